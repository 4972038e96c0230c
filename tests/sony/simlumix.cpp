/*
 * Answers the camera's HTTP queries and streams pictures over UDP from a worker object on its own
 * thread. SimLumix is the handle for other threads: it starts the worker through a blocking queued
 * call, and its setters and getters reach the worker's public fields under the worker's mutex. A
 * "startstream" query sets a timer going that sends one datagram per tick. A changed setting
 * therefore takes effect at the next request or tick, not at once.
 */
#include "simlumix.h"

#include "simhttpserver.h"
#include "simsony.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <QUrlQuery>

namespace sonytest {

// The working part, on the camera's thread.
class SimLumixServer : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE bool start()
    {
        // The server, socket and timer are made here and not in a constructor, because they must
        // belong to the thread that runs them.
        m_http = new lqsim::SimHttpServer(this);
        // Port 0 lets the system choose a free port, which is read back below for port().
        if (!m_http->start(QHostAddress::LocalHost, 0))
            return false;
        m_http->setHandler([this](QTcpSocket* socket, const lqsim::SimHttpServer::Request& request) {
            onRequest(socket, request);
        });
        m_udp = new QUdpSocket(this);
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, &SimLumixServer::sendDatagram);
        QMutexLocker lock(&mutex);
        port = m_http->port();
        return true;
    }
    Q_INVOKABLE void stop()
    {
        // The timer goes first, so no tick can find the UDP socket gone. Each pointer is nulled
        // after its delete, so a second call has nothing left to delete.
        delete m_timer;
        m_timer = nullptr;
        delete m_udp;
        m_udp = nullptr;
        if (m_http)
            m_http->stop();
        delete m_http;
        m_http = nullptr;
    }

    // Guards the public fields below, which SimLumix's callers share with this thread.
    mutable QMutex mutex;
    quint16 port = 0;
    QString lensAnswer = QStringLiteral("ok,0x0001,LUMIX G VARIO 12-32/F3.5-5.6,22,35,56,12,32");
    int extension = 0;
    QByteArray streamJpeg;
    QStringList queries;
    quint64 sent = 0;

private:
    void onRequest(QTcpSocket* socket, const lqsim::SimHttpServer::Request& request)
    {
        // For "/cam.cgi?mode=getstate" the mark is at 8: the path is "/cam.cgi" and the logged
        // text "mode=getstate".
        const int mark = request.path.indexOf(QLatin1Char('?'));
        const QString path = mark < 0 ? request.path : request.path.left(mark);
        if (request.method != QLatin1String("GET") || path != QLatin1String("/cam.cgi")) {
            m_http->respond(socket, 404, QByteArray(), QByteArray());
            return;
        }
        const QString text = mark < 0 ? QString() : request.path.mid(mark + 1);
        const QUrlQuery query(text);
        const QString mode = query.queryItemValue(QStringLiteral("mode"));
        const QString type = query.queryItemValue(QStringLiteral("type"));
        QByteArray answer = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<camrply><result>ok</result></camrply>";
        {
            // Logging the query and choosing the lens answer share one lock, and both come before
            // the reply is sent. A client that has its reply can thus count on finding its query
            // in the log.
            QMutexLocker lock(&mutex);
            queries.append(text);
            if (mode == QLatin1String("getinfo") && type == QLatin1String("lens"))
                answer = lensAnswer.toUtf8();
        }
        if (mode == QLatin1String("getinfo") && type == QLatin1String("capability"))
            answer = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<camrply><result>ok</result>"
                     "<comm_proto_ver>2.1</comm_proto_ver><product_info><model_name>DMC-SIM</model_name>"
                     "</product_info></camrply>";
        if (mode == QLatin1String("startstream")) {
            m_streamPort = quint16(query.queryItemValue(QStringLiteral("value")).toUInt());
            if (m_streamPort != 0)
                m_timer->start(20);
        } else if (mode == QLatin1String("stopstream")) {
            m_timer->stop();
        }
        m_http->respond(socket, 200, "text/xml", answer);
    }

    void sendDatagram()
    {
        if (m_jpeg.isEmpty())
            m_jpeg = lqsim::SimSony::testJpeg(320, 240, 2);
        int bytes;
        QByteArray given;
        {
            // Copied out, so that a setter need not wait while the datagram is built and sent.
            QMutexLocker lock(&mutex);
            bytes = extension;
            given = streamJpeg;
        }
        m_udp->writeDatagram(SimLumix::datagram(given.isEmpty() ? m_jpeg : given, bytes), QHostAddress::LocalHost,
                             m_streamPort);
        QMutexLocker lock(&mutex);
        ++sent;
    }

    lqsim::SimHttpServer* m_http = nullptr;
    QUdpSocket* m_udp = nullptr;
    QTimer* m_timer = nullptr;
    quint16 m_streamPort = 0;
    QByteArray m_jpeg;
};

SimLumix::SimLumix()
    : m_thread(QStringLiteral("simulated lumix"))
    , m_server(new SimLumixServer)
{
}

SimLumix::~SimLumix()
{
    // The thread has to be done with the worker before the worker is deleted.
    stop();
    delete m_server;
}

bool SimLumix::start()
{
    if (!m_thread.launch(m_server))
        return false;
    bool ok = false;
    // Waits for the worker's thread to run start(), so the port is known on return.
    QMetaObject::invokeMethod(m_server, "start", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, ok));
    return ok;
}

void SimLumix::stop()
{
    m_thread.finish(m_server, thread());
}

void SimLumix::freeze(int maximumMs)
{
    m_thread.freeze(m_server, maximumMs);
}

void SimLumix::thaw()
{
    m_thread.thaw();
}

bool SimLumix::isFrozen() const
{
    return m_thread.isFrozen();
}

quint16 SimLumix::port() const
{
    QMutexLocker lock(&m_server->mutex);
    return m_server->port;
}

void SimLumix::setLensAnswer(const QString& text)
{
    QMutexLocker lock(&m_server->mutex);
    m_server->lensAnswer = text;
}

void SimLumix::setHeaderExtension(int bytes)
{
    QMutexLocker lock(&m_server->mutex);
    // The length has to fit one byte: 300 becomes 255.
    m_server->extension = qBound(0, bytes, 255);
}

void SimLumix::setStreamJpeg(const QByteArray& jpeg)
{
    QMutexLocker lock(&m_server->mutex);
    m_server->streamJpeg = jpeg;
}

QStringList SimLumix::queries() const
{
    QMutexLocker lock(&m_server->mutex);
    return m_server->queries;
}

quint64 SimLumix::datagramsSent() const
{
    QMutexLocker lock(&m_server->mutex);
    return m_server->sent;
}

QByteArray SimLumix::datagram(const QByteArray& jpeg, int extension)
{
    // With an extension of 16, the picture begins at byte 48.
    QByteArray bytes(32 + extension, '\x5A');
    bytes[31] = char(quint8(extension));
    return bytes + jpeg;
}

} // namespace sonytest

#include "simlumix.moc"
