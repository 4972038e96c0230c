#pragma once

#include "device/dslrdevicebase.h"

#include <QHash>
#include <QJsonArray>
#include <QMutex>
#include <QPointer>
#include <QStringList>

class SonyRpcCommand;
class SonyRpcCommunicator;
class SonyRpcProperty;

// A Sony camera driven through its JSON-RPC camera API over Wi-Fi. The API
// has no PTP properties: the camera's settings are mapped onto PTP property
// codes, so that screens, engines and profiles treat it like the others, and
// they are kept current from the camera's event feed, one long-polling
// "getEvent" kept on the wire by the 25 ms poll.
//
// Capture, downloads, live view, focus, zoom, movie and the contents transfer
// live in sonyrpcdevicecapture.cpp.
class SonyRpcDevice : public DslrDeviceBase
{
    Q_OBJECT
public:
    enum PropertyCode : quint16 {
        BatteryLevel = 0x5001,
        PostviewImageSize = 0x5003,
        StillQuality = 0x5004,
        WhiteBalance = 0x5005,
        FNumber = 0x5007,
        FocusMode = 0x500A,
        ShutterSpeed = 0x500D,
        ExposureMode = 0x500E,
        IsoSpeedRate = 0x500F,
        ExposureCompensation = 0x5010,
        ShootMode = 0x5013,
    };
    // Between the attempts of a property write the camera is given this long.
    static constexpr int WriteRetryPauseMs = 10;
    static constexpr int WriteAttempts = 4;

    explicit SonyRpcDevice(DslrCommunicatorBase* transport, QObject* parent = nullptr);
    ~SonyRpcDevice() override;

    SonyRpcCommunicator* sonyCommunicator() const;
    // The highest version the camera offers for the method; "1.0" when none.
    QString apiVersion(const QString& method) const;
    QHash<QString, QString> methodVersions() const;
    SonyRpcProperty* sonyProperty(quint16 code) const;

    // One "getEvent": blocking and applied at once, or the long poll.
    void requestEvent(bool longPolling);
    bool isEventRequestPending() const { return m_eventRequestPending; }
    void handleEvent(const QJsonArray& result);
    bool writeProperty(DslrPropertyBase* property, const QVariant& value);
    bool isCameraBusy() const;
    QStringList eventTypeNames() const { return m_eventTypeNames; }

    // Seconds by the shutter rule: "bulb" the largest finite double, "2.5\""
    // 2.5, "1/125" 0.008 (a zero denominator 0), otherwise the number.
    static double shutterRule(const QString& text);

    DslrPropertyBase* shutterSpeedProperty() const override;
    DslrPropertyBase* apertureProperty() const override;
    DslrPropertyBase* isoProperty() const override;
    DslrPropertyBase* exposureCompensationProperty() const override;
    DslrPropertyBase* flashCompensationProperty() const override;
    DslrPropertyBase* whiteBalanceProperty() const override;
    DslrPropertyBase* exposureProgramModeProperty() const override;
    DslrPropertyBase* batteryLevelProperty() const override;
    DslrPropertyBase* focalLengthProperty() const override;
    void formatPropertyValue(DslrPropertyBase* property, const QVariant& value, double& number,
                             QString& text) const override;
    double shutterSpeedSeconds() const override;
    QString lrTimelapseRequirements() const override;

public slots:
    void onLongEventFinished(SonyRpcCommand* cmd, bool isTimeout);

protected:
    bool initializeDevice() override;
    void closeDeviceImpl() override;
    void pollEvents() override;
    bool setDslrPropertyValueImpl(DslrPropertyBase* property, const QVariant& value,
                                  quint16 subPropertyCode) override;
    bool setPropertyValueImpl(DslrPropertyBase* property, const QVariant& value, bool update,
                              quint16 subPropertyCode) override;

    // The capture side (sonyrpcdevicecapture.cpp).
    void downloadPostviewUrls(const QJsonArray& urls);
    void downloadBulbShootingUrls(const QJsonArray& urls);
    void listContents();

private:
    // The property under `code`, made and entered when missing.
    SonyRpcProperty* ensureProperty(quint16 code);
    // Runs a blocking call; true when answered (with or without an error).
    bool run(SonyRpcCommand& command);
    void applyEventEntry(const QJsonObject& entry);
    void applyStorageInformation(const QJsonObject& storage);
    void setCameraBusy(bool value);

    const QStringList m_eventTypeNames;
    mutable QMutex m_eventMutex;
    mutable QMutex m_cameraBusyMutex;
    bool m_eventRequestPending = false;
    bool m_cameraBusy = false;
    QString m_liveviewUrl;
    int m_touchAfX = 500;
    int m_touchAfY = 500;
    mutable QMutex m_versionMutex;
    QHash<QString, QString> m_methodVersions;
    QStringList m_contentSources;
    // The long-polling request on the wire; it lives on the transport thread.
    SonyRpcCommand* m_longCommand = nullptr;
};
