#include "lumixdevice.h"

#include "device/dslrbuffer.h"
#include "device/dslrcommunicatorbase.h"
#include "device/lvdata.h"
#include "helper/chistlib.h"
#include "lumix/lumixcommand.h"
#include "lumix/lumixproperty.h"

#include <QDomDocument>
#include <QLoggingCategory>
#include <QUdpSocket>

#include <utility>

#include <opencv2/core.hpp>

namespace {
Q_LOGGING_CATEGORY(lcLumix, "lq.lumix")

const QString kCgiPath = QStringLiteral("cam.cgi");
constexpr quint16 kShutterCode = 1;
constexpr quint16 kApertureCode = 2;
} // namespace

LumixDevice::LumixDevice(DslrCommunicatorBase* transport, QObject* parent)
    : DslrDeviceBase(transport, parent)
{
}

LumixDevice::~LumixDevice() = default;

QString LumixDevice::clientIdentity()
{
    return QStringLiteral("7C1F2E6B-93A7-4B5E-9C3D-6E8F1A2B7D94");
}

QString LumixDevice::applicationName()
{
    return QStringLiteral("qLumenquarters");
}

int LumixDevice::datagramJpegOffset(const char* data, int size)
{
    if (!data || size < DatagramHeaderBytes)
        return -1;
    const int offset = DatagramHeaderBytes + int(quint8(data[DatagramHeaderBytes - 1]));
    return size > offset ? offset : -1;
}

LumixProperty* LumixDevice::lumixProperty(quint16 code) const
{
    return qobject_cast<LumixProperty*>(dslrProperty(code));
}

DslrPropertyBase* LumixDevice::shutterSpeedProperty() const
{
    return lumixProperty(kShutterCode);
}

DslrPropertyBase* LumixDevice::apertureProperty() const
{
    return lumixProperty(kApertureCode);
}

bool LumixDevice::request(int kind, const QString& type, const QString& value, const QString& value2,
                          QString* reply)
{
    DslrCommunicatorBase* transport = communicator();
    if (!transport)
        return false;
    LumixCommand command(kCgiPath);
    command.setCommand(kind, type, value, value2);
    const bool answered = transport->execute(&command);
    if (answered && reply)
        *reply = command.replyText();
    return answered;
}

bool LumixDevice::initializeDevice()
{
    // The camera's answers name no model this driver reads: the camera is
    // shown and told (a lost connection, the camera list) by its maker.
    setVendorName(QStringLiteral("Panasonic"));
    setProductName(QStringLiteral("Wi-Fi camera"));
    request(LUMIX_ACCCTRL, QStringLiteral("req_acc"), clientIdentity(), applicationName());
    request(LUMIX_SETSETTING, QStringLiteral("device_name"), applicationName());
    request(LUMIX_GETSETTING, QStringLiteral("pa"));
    QString capability;
    if (request(LUMIX_GETINFO, QStringLiteral("capability"), QString(), QString(), &capability)) {
        // Read for its result only; nothing depends on it yet.
        QDomDocument document;
        if (document.setContent(capability) && document.documentElement().tagName() == QLatin1String("camrply"))
            qCDebug(lcLumix) << "capability:"
                             << document.documentElement().firstChildElement(QStringLiteral("result")).text();
    }
    request(LUMIX_GETINFO, QStringLiteral("allmenu"));
    request(LUMIX_GETINFO, QStringLiteral("curmenu"));
    request(LUMIX_GETINFO, QStringLiteral("lens"), QString(), QString(), &m_lensInfo);
    request(LUMIX_GETSTATE);
    request(LUMIX_CAMCMD, QString(), QStringLiteral("playmode"));
    for (quint16 code : {kShutterCode, kApertureCode}) {
        if (!hasDslrProperty(code))
            addDslrProperty(new LumixProperty(this, code, this));
    }
    createStreamSocket();
    changeLiveviewModeImpl(true);
    return true;
}

void LumixDevice::pollEvents()
{
    QString lens;
    if (!request(LUMIX_GETINFO, QStringLiteral("lens"), QString(), QString(), &lens))
        return;
    if (lens.startsWith(QLatin1String("ok")) && lens != m_lensInfo)
        m_lensInfo = lens;
}

bool LumixDevice::setDslrPropertyValueImpl(DslrPropertyBase*, const QVariant&, quint16)
{
    return false;
}

bool LumixDevice::performCaptureImpl(quint64, bool, bool)
{
    request(LUMIX_CAMCMD, QString(), QStringLiteral("capture"));
    request(LUMIX_CAMCMD, QString(), QStringLiteral("capture_cancel"));
    // The camera reports no end of its exposure: the base finishes the
    // capture itself.
    return false;
}

void LumixDevice::changeLiveviewModeImpl(bool on)
{
    if (on) {
        request(LUMIX_CAMCMD, QString(), QStringLiteral("recmode"));
        // The camera's answer to the stream request is its word that it
        // streams; without one live view is not on.
        const bool streaming = request(LUMIX_STARTSTREAM, QString(), QString::number(StreamPort));
        request(LUMIX_GETSTATE);
        setIsLiveviewStarted(streaming);
        return;
    }
    request(LUMIX_STOPSTREAM);
    request(LUMIX_CAMCMD, QString(), QStringLiteral("playmode"));
    setIsLiveviewStarted(false);
}

void LumixDevice::createStreamSocket()
{
    if (m_streamSocket)
        return;
    m_streamSocket = new QUdpSocket(this);
    connect(m_streamSocket, &QAbstractSocket::errorOccurred, this, &LumixDevice::onUdpError);
    if (!m_streamSocket->bind(QHostAddress::Any, StreamPort))
        qCWarning(lcLumix) << "live-view port not available:" << m_streamSocket->errorString();
}

void LumixDevice::onUdpError(QAbstractSocket::SocketError) {}

DslrBuffer* LumixDevice::fetchLvFrame()
{
    // Each datagram is a whole picture and only the newest is worth
    // showing. Taking one per fetch let a backlog build whenever the camera
    // sent faster than frames were fetched (and the fetch slows down while
    // pictures cannot be shown), so live view fell further and further
    // behind the camera. The older datagrams waiting are read and let go.
    if (!m_streamSocket)
        return nullptr;
    QByteArray newest;
    for (int i = 0; i < MaxDatagramsPerFetch && m_streamSocket->hasPendingDatagrams(); ++i) {
        const qint64 size = m_streamSocket->pendingDatagramSize();
        if (size <= 0) {
            // An empty datagram is taken off the socket so that it does not
            // stand before the next one.
            m_streamSocket->readDatagram(nullptr, 0);
            continue;
        }
        QByteArray bytes(int(size), '\0');
        const qint64 read = m_streamSocket->readDatagram(bytes.data(), size);
        if (read <= 0)
            continue;
        bytes.truncate(int(read));
        newest = std::move(bytes);
    }
    if (newest.isEmpty())
        return nullptr;
    return new DslrBuffer(newest);
}

void LumixDevice::decodeLvFrame(LvData* job, cv::Mat& image, cv::Mat& overlay, cv::Mat& pictureInPicture,
                                bool& noGhost)
{
    Q_UNUSED(noGhost)
    const DslrBuffer* frame = job ? job->frame : nullptr;
    if (!frame)
        return;
    const int size = int(frame->size());
    const int offset = datagramJpegOffset(frame->constData(), size);
    if (offset < 0)
        return;
    cv::Mat picture = decodeLvJpeg(frame->constData() + offset, size - offset);
    if (picture.empty())
        return;
    image = picture;
    drawHistogramOverlay(image, pictureInPicture, job->lvHistogramMode, 0);
    overlay = blackLvOverlay(image);
    drawLvOverlays(overlay, image.cols, image.rows, job);
}
