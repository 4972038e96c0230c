#pragma once
// A small HTTP server of fixed documents for the simulated Wi-Fi cameras:
// the UPnP description a camera's SSDP answer points to, served by path, and
// the ways a hostile or broken host serves one (not found, dripping slowly,
// never ending, huge, redirecting elsewhere). One GET of a document per
// connection, then the server closes it. It lives on the thread that creates
// it.
//
// A simulated camera with an API of its own sets a request handler: every
// request for a path without a document then goes to it, whole (head and a
// body of Content-Length bytes), and the connection stays open for the next
// request once the handler has answered (HTTP/1.1 keep-alive). The handler
// answers at once or later with respond(), or takes the socket over for a
// stream of its own.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace lqsim {

class SimHttpServer : public QObject
{
    Q_OBJECT
public:
    enum class Mode {
        Normal,   // 200 with the document
        NotFound, // 404
        Slow,     // 200 with the document, one byte every SlowByteMs
        Endless,  // 200 without length, bytes until the client goes (or EndlessLimit)
        Huge,     // 200 announcing and sending HugeBytes
        Redirect, // 302 to the fixture's redirect target
        Held,     // 200 with the document once the test calls releaseHeld()
    };
    static constexpr int SlowByteMs = 100;
    static constexpr qint64 HugeBytes = 10 * 1024 * 1024;
    // An endless answer still ends by itself.
    static constexpr qint64 EndlessLimit = 256 * 1024 * 1024;

    // A request body larger than this closes the connection.
    static constexpr int MaximumRequestBody = 1024 * 1024;

    struct Request
    {
        QString method;
        QString path;
        QList<QPair<QByteArray, QByteArray>> headers; // in the order received
        QByteArray body;
        QByteArray head; // the request line and headers as received
    };
    using Handler = std::function<void(QTcpSocket* socket, const Request& request)>;

    explicit SimHttpServer(QObject* parent = nullptr);
    ~SimHttpServer() override;

    bool start(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    void stop();
    quint16 port() const;
    QHostAddress address() const { return m_address; }
    // "http://<address>:<port><path>"
    QString url(const QString& path) const;

    // What a GET of `path` gets. Unknown paths get 404.
    void setDocument(const QString& path, const QByteArray& body, Mode mode = Mode::Normal,
                     const QString& redirectTarget = QString());
    void clear();
    // Answers every request held so far.
    void releaseHeld();

    void setHandler(const Handler& handler) { m_handler = handler; }
    // Answers the handler's request on `socket`. Without `close` the
    // connection then serves the next request.
    void respond(QTcpSocket* socket, int status, const QByteArray& contentType, const QByteArray& body,
                 bool close = false);
    // Marks the handler's request on `socket` answered by other means (a
    // stream, a broken answer): the connection serves nothing more.
    void takeOver(QTcpSocket* socket);

    // Request lines received so far ("GET /desc.xml"), in order.
    QStringList requests() const { return m_requests; }
    int requestCount(const QString& path) const;
    // Connections the server still serves.
    int openConnections() const { return m_connections.size(); }

Q_SIGNALS:
    void requested(const QString& path);

private:
    struct Document
    {
        QByteArray body;
        Mode mode = Mode::Normal;
        QString redirectTarget;
    };
    struct Connection
    {
        QByteArray request;
        bool answered = false;
        QByteArray pending;  // bytes still to drip (slow mode)
        qint64 streamed = 0; // bytes streamed so far (endless and huge modes)
        qint64 streamLimit = 0;
        bool busy = false; // a handler's request is not answered yet
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void serveNext(QTcpSocket* socket);
    // True when the whole request was handed to the handler (or must wait).
    bool handOver(QTcpSocket* socket, int headEnd, const QString& method, const QString& path);
    void answer(QTcpSocket* socket, const QString& path);
    void feed(QTcpSocket* socket);
    void drip(QTcpSocket* socket);
    void finish(QTcpSocket* socket);

    QTcpServer* m_server = nullptr;
    QHostAddress m_address;
    QHash<QString, Document> m_documents;
    QHash<QTcpSocket*, Connection> m_connections;
    QStringList m_requests;
    QList<QPair<QTcpSocket*, QString>> m_held;
    Handler m_handler;
};

} // namespace lqsim
