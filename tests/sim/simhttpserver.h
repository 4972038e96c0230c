#pragma once
// A small HTTP server of fixed documents for the simulated Wi-Fi cameras:
// the UPnP description a camera's SSDP answer points to, served by path, and
// the ways a hostile or broken host serves one (not found, dripping slowly,
// never ending, huge, redirecting elsewhere). One GET per connection, then
// the server closes it. It lives on the thread that creates it.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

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
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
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
};

} // namespace lqsim
