#pragma once

#include "device/dslrdevicebase.h"

#include <QAbstractSocket>
#include <QString>

class LumixCommand;
class LumixProperty;
class QUdpSocket;

// A Panasonic camera on Wi-Fi, driven by GET requests to its "cam.cgi"
// interface; its live view comes as UDP datagrams, one JPEG each. A small
// driver: access registration, status queries, live view and a single
// release; its two properties carry no values.
class LumixDevice : public DslrDeviceBase
{
    Q_OBJECT
public:
    // The port the camera is told to stream live view to.
    static constexpr quint16 StreamPort = 49152;
    // Datagrams read per fetch at most, the newest kept: a flood cannot hold
    // the camera's thread in one fetch.
    static constexpr int MaxDatagramsPerFetch = 512;
    // The header of a live-view datagram: the byte at 31 is the length of
    // the rest of the header, the JPEG follows it.
    static constexpr int DatagramHeaderBytes = 32;

    explicit LumixDevice(DslrCommunicatorBase* transport, QObject* parent = nullptr);
    ~LumixDevice() override;

    // The client identity and application name sent with the access request.
    static QString clientIdentity();
    static QString applicationName();
    // Where the JPEG of a datagram of `size` bytes starts; -1 when the
    // datagram carries no picture.
    static int datagramJpegOffset(const char* data, int size);

    LumixProperty* lumixProperty(quint16 code) const;
    // Device thread.
    QString lensInfo() const { return m_lensInfo; }

    DslrPropertyBase* shutterSpeedProperty() const override;
    DslrPropertyBase* apertureProperty() const override;

protected:
    bool initializeDevice() override;
    void pollEvents() override;
    bool setDslrPropertyValueImpl(DslrPropertyBase* property, const QVariant& value,
                                  quint16 subPropertyCode) override;
    bool performCaptureImpl(quint64 bulbTime, bool af, bool isIntervalCapture) override;
    void changeLiveviewModeImpl(bool on) override;
    DslrBuffer* fetchLvFrame() override;
    void decodeLvFrame(LvData* job, cv::Mat& image, cv::Mat& overlay, cv::Mat& pictureInPicture,
                       bool& noGhost) override;

    void createStreamSocket();

private slots:
    void onUdpError(QAbstractSocket::SocketError error);

private:
    // Runs one request; true when answered. `reply` takes the answer text.
    bool request(int kind, const QString& type = QString(), const QString& value = QString(),
                 const QString& value2 = QString(), QString* reply = nullptr);

    QUdpSocket* m_streamSocket = nullptr;
    QString m_lensInfo;
};
