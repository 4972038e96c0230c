/*
 * Answers HTTP requests on plain TCP sockets, from a table of fixed documents or through a
 * handler. Bytes gather in a per-socket Connection entry until a head is complete; serveNext()
 * then either answers from the table or passes the request to handOver(), which waits for the
 * body. The entry's answered and busy flags keep a second request from being served too early.
 * Long answers are sent piecemeal by feed() and drip(), driven by the socket's signals and by
 * timers. Each of these callbacks looks the socket up in m_connections first, so removing the
 * entry is what ends the work on it.
 */
#include "simhttpserver.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace lqsim {

namespace {
// A request head longer than this is not a client of ours.
constexpr int kMaximumRequestHead = 16 * 1024;
constexpr int kStreamChunk = 16 * 1024;
// Keep at most this much queued on a streaming connection.
constexpr qint64 kStreamQueue = 64 * 1024;

// Each entry of `headers` comes without its line ending. The Connection line is added last, with
// the blank line that ends the head, so callers must not add either.
QByteArray head(int status, const char* reason, const QList<QByteArray>& headers, bool keepAlive = false)
{
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    for (const QByteArray& h : headers)
        text += h + "\r\n";
    return text + (keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n");
}

const char* reasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}
}

SimHttpServer::SimHttpServer(QObject* parent)
    : QObject(parent)
{
}

SimHttpServer::~SimHttpServer()
{
    stop();
}

// Returns false while already listening, and after a failed listen, which leaves no server behind
// so start() can be tried again. Port 0 lets the system choose a free port, which port() then
// reports.
bool SimHttpServer::start(const QHostAddress& address, quint16 port)
{
    if (m_server)
        return false;
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &SimHttpServer::onNewConnection);
    if (!m_server->listen(address, port)) {
        delete m_server;
        m_server = nullptr;
        return false;
    }
    m_address = address;
    return true;
}

void SimHttpServer::stop()
{
    // The table is emptied before the sockets are aborted, so a callback still due for one of them
    // finds no entry and returns.
    const QList<QTcpSocket*> sockets = m_connections.keys();
    m_connections.clear();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
}

quint16 SimHttpServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QString SimHttpServer::url(const QString& path) const
{
    return QStringLiteral("http://%1:%2%3").arg(m_address.toString()).arg(port()).arg(path);
}

void SimHttpServer::setDocument(const QString& path, const QByteArray& body, Mode mode, const QString& redirectTarget)
{
    m_documents.insert(path, Document{body, mode, redirectTarget});
}

void SimHttpServer::clear()
{
    m_documents.clear();
    m_requests.clear();
}

// The body is looked up at release, not at the request: a document replaced meanwhile is sent in
// its new form, and one cleared meanwhile as an empty body.
void SimHttpServer::releaseHeld()
{
    // The list is taken over and emptied first, so each held request is answered once; those whose
    // connection has ended are skipped.
    const auto held = m_held;
    m_held.clear();
    for (const auto& entry : held) {
        if (!m_connections.contains(entry.first))
            continue;
        const QByteArray body = m_documents.value(entry.second).body;
        entry.first->write(head(200, "OK", {"Content-Type: text/xml", "Content-Length: " + QByteArray::number(body.size())}));
        entry.first->write(body);
        entry.first->disconnectFromHost();
    }
}

int SimHttpServer::requestCount(const QString& path) const
{
    // Counts exact matches of method and path, so a POST or the same path with a query string is
    // not included.
    return m_requests.count(QStringLiteral("GET ") + path);
}

void SimHttpServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        m_connections.insert(socket, Connection());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { feed(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { finish(socket); });
    }
}

void SimHttpServer::onReadyRead(QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->request += socket->readAll();
    // Bytes arriving during an answer are kept for later, up to one head plus one body (16384 +
    // 1048576 bytes); beyond that the connection is dropped.
    if (it->answered || it->busy) {
        if (it->request.size() > kMaximumRequestHead + MaximumRequestBody)
            finish(socket);
        return;
    }
    serveNext(socket);
}

void SimHttpServer::serveNext(QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end() || it->answered || it->busy)
        return;
    const int end = it->request.indexOf("\r\n\r\n");
    // An incomplete head stays in the buffer and is searched again when more bytes arrive.
    if (end < 0) {
        if (it->request.size() > kMaximumRequestHead)
            finish(socket);
        return;
    }
    // Set before anything is sent, so a fixed document is the connection's only answer, whatever
    // else the client sends.
    it->answered = true;
    const QList<QByteArray> words = it->request.left(it->request.indexOf("\r\n")).split(' ');
    const QString method = QString::fromLatin1(words.value(0));
    const QString path = QString::fromLatin1(words.value(1));
    // A fixed document takes precedence over the handler. The flag is taken back for the handler
    // because its connection may serve further requests.
    if (m_handler && !m_documents.contains(path)) {
        it->answered = false;
        handOver(socket, end, method, path);
        return;
    }
    m_requests.append(method + QLatin1Char(' ') + path);
    emit requested(path);
    if (method != QLatin1String("GET") || !m_documents.contains(path)) {
        socket->write(head(404, "Not Found", {"Content-Length: 0"}));
        socket->disconnectFromHost();
        return;
    }
    answer(socket, path);
}

bool SimHttpServer::handOver(QTcpSocket* socket, int headEnd, const QString& method, const QString& path)
{
    Connection& connection = m_connections[socket];
    Request request;
    request.method = method;
    request.path = path;
    request.head = connection.request.left(headEnd);
    qint64 length = 0;
    const QList<QByteArray> lines = request.head.split('\n');
    // Starts at 1 to skip the request line; trimming removes the '\r' left by splitting at '\n'.
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
    }
    if (length < 0 || length > MaximumRequestBody) {
        finish(socket);
        return true;
    }
    // With the head ending at 120 and a Content-Length of 50, 120 + 4 + 50 = 174 bytes are needed.
    // Until then neither flag is set, so the next bytes bring serveNext() back here to parse the
    // head again.
    if (connection.request.size() < headEnd + 4 + length)
        return false; // the body is still on its way
    request.body = connection.request.mid(headEnd + 4, int(length));
    // Only this request is removed; bytes behind it belong to the next one.
    connection.request.remove(0, headEnd + 4 + int(length));
    // Must precede the handler call: a handler that answers at once clears it through respond(),
    // and setting it afterwards would block the connection for good.
    connection.busy = true;
    m_requests.append(method + QLatin1Char(' ') + path);
    emit requested(path);
    m_handler(socket, request);
    return true;
}

void SimHttpServer::respond(QTcpSocket* socket, int status, const QByteArray& contentType, const QByteArray& body,
                            bool close)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    QList<QByteArray> headers;
    if (!contentType.isEmpty())
        headers.append("Content-Type: " + contentType);
    headers.append("Content-Length: " + QByteArray::number(body.size()));
    socket->write(head(status, reasonOf(status), headers, !close));
    socket->write(body);
    if (close) {
        it->answered = true;
        socket->disconnectFromHost();
        return;
    }
    // The next request goes through the event loop because respond() may be running inside the
    // handler, which serveNext() itself called.
    it->busy = false;
    // A request that came in behind this one is served now.
    if (!it->request.isEmpty())
        QTimer::singleShot(0, socket, [this, socket] { serveNext(socket); });
}

void SimHttpServer::takeOver(QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    // The entry stays in the table, so a disconnect still cleans up the socket.
    if (it != m_connections.end())
        it->answered = true;
}

void SimHttpServer::answer(QTcpSocket* socket, const QString& path)
{
    const Document document = m_documents.value(path);
    Connection& connection = m_connections[socket];
    const QByteArray xml = "Content-Type: text/xml; charset=\"utf-8\"";
    switch (document.mode) {
    case Mode::Normal:
        socket->write(head(200, "OK", {xml, "Content-Length: " + QByteArray::number(document.body.size())}));
        socket->write(document.body);
        socket->disconnectFromHost();
        return;
    case Mode::NotFound:
        socket->write(head(404, "Not Found", {"Content-Length: 0"}));
        socket->disconnectFromHost();
        return;
    case Mode::Redirect:
        socket->write(head(302, "Found", {"Location: " + document.redirectTarget.toUtf8(), "Content-Length: 0"}));
        socket->disconnectFromHost();
        return;
    case Mode::Held:
        m_held.append({socket, path});
        return;
    case Mode::Slow:
        socket->write(head(200, "OK", {xml, "Content-Length: " + QByteArray::number(document.body.size())}));
        connection.pending = document.body;
        drip(socket);
        return;
    // Without a Content-Length the client can tell the end only by the connection closing.
    case Mode::Endless:
        socket->write(head(200, "OK", {xml}));
        connection.streamLimit = EndlessLimit;
        feed(socket);
        return;
    case Mode::Huge:
        socket->write(head(200, "OK", {xml, "Content-Length: " + QByteArray::number(HugeBytes)}));
        connection.streamLimit = HugeBytes;
        feed(socket);
        return;
    }
}

// Tops up the socket's queue and returns; bytesWritten calls it again as the queue drains, so a
// large answer is never held in memory whole. Sockets that are not streaming have a limit of 0 and
// return at once.
void SimHttpServer::feed(QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end() || it->streamLimit == 0)
        return;
    // The document starts like a description and never closes.
    static const QByteArray opening = "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>";
    while (it->streamed < it->streamLimit && socket->bytesToWrite() < kStreamQueue) {
        QByteArray chunk;
        if (it->streamed == 0)
            chunk = opening;
        // Pads with spaces to a full chunk or to what remains. The opening counts towards the
        // first chunk, so HugeBytes is met exactly, after 640 chunks.
        chunk += QByteArray(int(qMin<qint64>(kStreamChunk, it->streamLimit - it->streamed)) - chunk.size(), ' ');
        socket->write(chunk);
        it->streamed += chunk.size();
    }
    if (it->streamed >= it->streamLimit) {
        // A zero limit stops the bytesWritten signals still to come from closing again.
        it->streamLimit = 0;
        socket->disconnectFromHost();
    }
}

void SimHttpServer::drip(QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    if (it->pending.isEmpty()) {
        socket->disconnectFromHost();
        return;
    }
    socket->write(it->pending.left(1));
    it->pending.remove(0, 1);
    // The first byte goes out at once and the rest 100 ms apart, so 600 bytes take about a minute.
    // The socket is the timer's context, so deleting it cancels the call.
    QTimer::singleShot(SlowByteMs, socket, [this, socket] { drip(socket); });
}

// Drops the connection at once, discarding unsent bytes, unlike disconnectFromHost(), which sends
// them first. A repeated call finds no entry and does nothing.
void SimHttpServer::finish(QTcpSocket* socket)
{
    if (m_connections.remove(socket) == 0)
        return;
    socket->disconnect(this);
    socket->abort();
    // Deletion is deferred because this can run inside one of the socket's own signals.
    socket->deleteLater();
}

} // namespace lqsim
