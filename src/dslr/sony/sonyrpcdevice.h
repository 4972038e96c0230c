#pragma once

#include "device/dslrdevicebase.h"

#include <QHash>
#include <QJsonArray>
#include <QMutex>
#include <QPointer>
#include <QStringList>

#include <atomic>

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
    // After a bulb exposure the camera is asked this often whether it is idle
    // again, at most for the wait limit (a camera that never says so must
    // not keep the device thread for ever).
    static constexpr int BulbIdlePollMs = 50;
    static constexpr int DefaultBulbIdleWaitMs = 30000;
    // The camera's error for a picture that is still being made.
    static constexpr int ErrorStillProcessing = 40403;
    // Where the JPEG of a live-view packet starts (common and payload
    // headers).
    static constexpr int LvJpegOffset = 136;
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
    // A short event request: the long poll may be held by the camera.
    void readBackProperties() override;
    bool isEventRequestPending() const { return m_eventRequestPending; }
    // Applies an event answer; with `stateToo` false only what the camera
    // tells once (the URLs of new pictures), not its settings.
    void handleEvent(const QJsonArray& result, bool stateToo = true);
    bool writeProperty(DslrPropertyBase* property, const QVariant& value);
    bool isCameraBusy() const;
    QStringList eventTypeNames() const { return m_eventTypeNames; }

    // Seconds by the shutter rule: "bulb" the largest finite double, "2.5\""
    // 2.5, "1/125" 0.008 (a zero denominator 0), otherwise the number.
    static double shutterRule(const QString& text);

    // A click at (x, y) on a live-view item of width x height showing the
    // picture aspect-fitted, as tenths of a percent of the picture's width
    // and height (0 to 1000 each). False for an empty item or picture.
    static bool clickToTouchAf(double itemWidth, double itemHeight, int x, int y, int pictureWidth,
                               int pictureHeight, int* fx, int* fy);
    int touchAfX() const { return m_touchAfX; }
    int touchAfY() const { return m_touchAfY; }
    // Any thread; takes effect for the next bulb exposure.
    void setBulbIdleWaitMs(int ms) { m_bulbIdleWaitMs = qMax(0, ms); }
    QStringList contentSources() const;
    // Picture downloads still on the wire (device thread).
    int pendingPictureDownloads() const { return m_downloads.size(); }
    QString liveviewUrl() const { return m_liveviewUrl; }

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
    // The camera's f-number text ("5.6", "11") as a number; 0 for what is no
    // f-number ("--" from a lens without contacts, an empty text).
    double apertureToFNumber(const QVariant& value) const override;
    double fNumber() const override;
    QString lrTimelapseRequirements() const override;

public slots:
    void onLongEventFinished(SonyRpcCommand* cmd, bool isTimeout);
    void onImageDownloadFinished(SonyRpcCommand* cmd, bool success);

protected:
    bool initializeDevice() override;
    void closeDeviceImpl() override;
    void pollEvents() override;
    bool setDslrPropertyValueImpl(DslrPropertyBase* property, const QVariant& value,
                                  quint16 subPropertyCode) override;
    bool setPropertyValueImpl(DslrPropertyBase* property, const QVariant& value, bool update,
                              quint16 subPropertyCode) override;

    // The capture side (sonyrpcdevicecapture.cpp).
    bool performCaptureImpl(quint64 bulbTime, bool af, bool isIntervalCapture) override;
    void stopBulbCaptureImpl() override;
    void changeMovieRecordingModeImpl(bool on) override;
    void startMovieRecordingImpl() override;
    void stopMovieRecordingImpl() override;
    void changeHostModeImpl(bool on) override;
    void downloadPostviewUrls(const QJsonArray& urls);
    void downloadBulbShootingUrls(const QJsonArray& urls);
    void listContents();

    // Live view, touch AF and zoom (sonyrpcdeviceliveview.cpp).
    void changeLiveviewModeImpl(bool on) override;
    DslrBuffer* fetchLvFrame() override;
    void decodeLvFrame(LvData* job, cv::Mat& image, cv::Mat& overlay, cv::Mat& pictureInPicture,
                       bool& noGhost) override;
    void changeLvFocusImpl(int fx, int fy) override;
    void performAfImpl(bool on) override;
    void changeLvZoomRatioImpl(int currentIndex, int amount) override;
    void startLvStream(const QString& url);
    // Asks the camera for its live view (startLiveview) and opens the
    // stream it names; false when it named none.
    bool openLiveview();

private:
    // The property under `code`, made and entered when missing.
    SonyRpcProperty* ensureProperty(quint16 code);
    // Runs a blocking call; true when answered (with or without an error).
    bool run(SonyRpcCommand& command);
    void applyEventEntry(const QJsonObject& entry, bool stateToo);
    void applyStorageInformation(const QJsonObject& storage);
    void setCameraBusy(bool value);
    // One picture the camera offers at `url`, fetched beside everything else.
    void downloadPicture(const QString& url, int priority);
    // The answer of a picture-taking call: the capture is over, its
    // pictures are fetched.
    void takePictureAnswered(const SonyRpcCommand& command);
    // Stores a fetched picture; false when nothing was kept.
    bool storePicture(const QByteArray& data);
    void mergeMethodTypes(const QJsonArray& entries);
    // One call to the contents service; true when answered without error.
    bool runContents(SonyRpcCommand& command);

    const QStringList m_eventTypeNames;
    mutable QMutex m_eventMutex;
    mutable QMutex m_cameraBusyMutex;
    bool m_eventRequestPending = false;
    bool m_cameraBusy = false;
    QString m_liveviewUrl;
    std::atomic<int> m_touchAfX{500};
    std::atomic<int> m_touchAfY{500};
    mutable QMutex m_versionMutex;
    QHash<QString, QString> m_methodVersions;
    QStringList m_contentSources;
    mutable QMutex m_contentMutex;
    std::atomic<int> m_bulbIdleWaitMs{DefaultBulbIdleWaitMs};
    // The picture downloads on the wire (device thread only); an answer of
    // a command not listed here is not read.
    QList<QPointer<SonyRpcCommand>> m_downloads;
    // The long-polling request on the wire; it lives on the transport thread.
    SonyRpcCommand* m_longCommand = nullptr;
    // Short event reads made so far (device thread), and how many had been
    // made when the long poll on the wire was sent. The camera answers a
    // long poll as soon as something changes, but the answer is read only
    // when the device thread is free again: after a write and its own short
    // read, or a whole bracketing series of them, it may be older than the
    // settings shown, and must not overwrite them.
    quint64 m_shortEventReads = 0;
    quint64 m_shortReadsAtLongPoll = 0;
};
