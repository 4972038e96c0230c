/*
 * Drives a simulated camera server from a test's own thread. The server object lives on a separate
 * thread between start() and stop(), and the two sides share its fields under one mutex, which the
 * accessors here lock for each read or write. Work that must run on the server's thread is posted
 * there: blocking where a result is needed, queued where it is not. start() has to succeed before
 * startSsdp() can, and stop() brings the server back so that it can be started again or deleted.
 * Two static helpers build live-view packets and test pictures without touching the server.
 */
#include "simsony.h"

#include "simsonyserver.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>

#include <chrono>

namespace lqsim {

SimSony::SimSony(QObject* parent)
    : QObject(parent)
    , m_thread(QStringLiteral("simulated sony"))
{
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread.
    m_server = new SimSonyServer;
}

SimSony::~SimSony()
{
    // Ends the thread and brings the server back first, so the delete below never happens while
    // its thread still runs.
    stop();
    delete m_server;
}

bool SimSony::start(const QHostAddress& address, quint16 port)
{
    // Fails while a thread already runs. If the server's own start returns false, the thread stays
    // up, so stop() must come before another try.
    if (!m_thread.launch(m_server))
        return false;
    bool ok = false;
    // The call has to block: the slot writes its result into `ok` on this stack frame.
    QMetaObject::invokeMethod(m_server, "start", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, ok),
                              Q_ARG(QHostAddress, address), Q_ARG(quint16, port));
    return ok;
}

void SimSony::stop()
{
    // A freeze is released first, so stopping does not wait out its bound. Does nothing when no
    // thread runs.
    m_thread.finish(m_server, thread());
}

void SimSony::freeze(int maximumMs)
{
    // The hold is queued, so isFrozen() may still be false just after this returns. It takes no
    // mutex, so the plain getters and setters keep working meanwhile.
    m_thread.freeze(m_server, maximumMs);
}

void SimSony::thaw()
{
    m_thread.thaw();
}

bool SimSony::isFrozen() const
{
    return m_thread.isFrozen();
}

bool SimSony::startSsdp(const QHostAddress& interfaceAddress, int delayMs)
{
    // Without its own thread the server lives on this object's thread, where a blocking queued
    // call from that same thread would deadlock.
    if (!m_thread.isRunning())
        return false;
    bool ok = false;
    QMetaObject::invokeMethod(m_server, "startSsdp", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, ok),
                              Q_ARG(QHostAddress, interfaceAddress), Q_ARG(int, delayMs));
    return ok;
}

quint16 SimSony::port() const
{
    QMutexLocker lock(&m_server->mutex);
    return m_server->port;
}

QString SimSony::baseUrl() const
{
    QMutexLocker lock(&m_server->mutex);
    return m_server->baseUrl();
}

QString SimSony::descriptionUrl() const
{
    // baseUrl() locks the mutex itself, so the URL helpers must not be called with it held.
    return baseUrl() + QStringLiteral("/desc.xml");
}

QString SimSony::actionListUrl() const
{
    return baseUrl() + QStringLiteral("/sony");
}

QString SimSony::liveviewUrl() const
{
    return baseUrl() + QStringLiteral("/liveview/liveviewstream");
}

QByteArray SimSony::description() const
{
    QMutexLocker lock(&m_server->mutex);
    return m_server->descriptionDocument();
}

void SimSony::setValue(const QString& name, const QJsonValue& current)
{
    {
        // The inner scope drops the lock before notifyChange() takes the same mutex again.
        QMutexLocker lock(&m_server->mutex);
        m_server->values.insert(name, current);
    }
    notifyChange();
}

QJsonValue SimSony::value(const QString& name) const
{
    QMutexLocker lock(&m_server->mutex);
    return m_server->values.value(name);
}

void SimSony::setCandidates(const QString& name, const QJsonArray& candidates)
{
    {
        QMutexLocker lock(&m_server->mutex);
        m_server->candidates.insert(name, candidates);
    }
    notifyChange();
}

void SimSony::setEventOverride(const QJsonArray& result)
{
    // Unlike setValue(), this does not signal a change; call notifyChange() to wake held requests.
    QMutexLocker lock(&m_server->mutex);
    m_server->eventOverride = result;
}

void SimSony::notifyChange()
{
    {
        QMutexLocker lock(&m_server->mutex);
        // Set before the wake-up is posted, so the slot finds the flag when it runs.
        m_server->unreported = true;
    }
    QMetaObject::invokeMethod(m_server, "wakeHeld", Qt::QueuedConnection);
}

void SimSony::setApiList(const QStringList& methods)
{
    QMutexLocker lock(&m_server->mutex);
    m_server->apiList = methods;
}

QStringList SimSony::apiList() const
{
    QMutexLocker lock(&m_server->mutex);
    return m_server->apiList;
}

void SimSony::setMethodTypes(const QJsonArray& results)
{
    QMutexLocker lock(&m_server->mutex);
    m_server->methodTypes = results;
}

void SimSony::setHoldLimitMs(int ms)
{
    QMutexLocker lock(&m_server->mutex);
    // Zero and negative limits become 1 ms.
    m_server->holdLimitMs = qMax(1, ms);
}

void SimSony::setFault(const QString& method, Fault fault)
{
    QMutexLocker lock(&m_server->mutex);
    m_server->faults.insert(method, fault);
}

void SimSony::failNext(const QString& method, int count, int code)
{
    QMutexLocker lock(&m_server->mutex);
    // A second call for the same method replaces the first: counts of 2 and then 1 leave 1, not 3.
    m_server->failNext.insert(method, {count, code});
}

void SimSony::clearFaults()
{
    QMutexLocker lock(&m_server->mutex);
    // Only the faults set per method go; the stream fault and the refused postviews stay.
    m_server->faults.clear();
    m_server->failNext.clear();
}

void SimSony::setPostview(const QString& name, const QByteArray& bytes)
{
    QMutexLocker lock(&m_server->mutex);
    m_server->postviews.insert(name, bytes);
}

QString SimSony::postviewUrl(const QString& name) const
{
    return baseUrl() + QStringLiteral("/postview/") + name;
}

void SimSony::setPictureUrls(const QStringList& urls)
{
    QMutexLocker lock(&m_server->mutex);
    m_server->pictureUrls = urls;
}

void SimSony::refusePostview(const QString& name)
{
    QMutexLocker lock(&m_server->mutex);
    m_server->refusedPostviews.append(name);
}

void SimSony::setIdleAfterBulb(bool value)
{
    QMutexLocker lock(&m_server->mutex);
    m_server->idleAfterBulb = value;
}

void SimSony::setBulbUrls(const QStringList& urls)
{
    QMutexLocker lock(&m_server->mutex);
    m_server->bulbUrls = urls;
}

void SimSony::setContentCount(int count)
{
    QMutexLocker lock(&m_server->mutex);
    m_server->contentCount = count;
}

void SimSony::setStreamFormat(int width, int height, int framesPerSecond)
{
    QMutexLocker lock(&m_server->mutex);
    // Out-of-range sizes are clamped, not rejected: a width of 10 becomes 16, and 10000 becomes
    // 8192.
    m_server->streamWidth = qBound(16, width, 8192);
    m_server->streamHeight = qBound(16, height, 8192);
    m_server->streamFps = qMax(0, framesPerSecond);
}

void SimSony::setStreamFault(StreamFault fault)
{
    QMutexLocker lock(&m_server->mutex);
    m_server->streamFault = fault;
}

void SimSony::endLiveviewQuietly()
{
    {
        QMutexLocker lock(&m_server->mutex);
        // Both fields change under one lock, so the server never sees one without the other.
        // `unreported` is left alone, which keeps the ending quiet.
        m_server->values.insert(QStringLiteral("liveviewStatus"), false);
        m_server->streamRefused = true;
    }
    QMetaObject::invokeMethod(m_server, "endStreams", Qt::QueuedConnection);
}

void SimSony::setStreamJpeg(const QByteArray& jpeg)
{
    QMutexLocker lock(&m_server->mutex);
    m_server->streamJpeg = jpeg;
}

quint64 SimSony::streamPacketsSent() const
{
    QMutexLocker lock(&m_server->mutex);
    return m_server->packetsSent;
}

quint32 SimSony::lastStreamSequence() const
{
    QMutexLocker lock(&m_server->mutex);
    return m_server->lastSequence;
}

QList<SimSony::LoggedRequest> SimSony::log() const
{
    QMutexLocker lock(&m_server->mutex);
    return m_server->log;
}

QStringList SimSony::loggedMethods() const
{
    QStringList methods;
    // log() returns a copy taken under the lock, so the loop runs without holding the mutex.
    for (const LoggedRequest& r : log())
        methods.append(r.method);
    return methods;
}

int SimSony::count(const QString& method) const
{
    return loggedMethods().count(method);
}

void SimSony::clearLog()
{
    QMutexLocker lock(&m_server->mutex);
    m_server->log.clear();
}

int SimSony::heldEvents() const
{
    QMutexLocker lock(&m_server->mutex);
    return m_server->held;
}

int SimSony::maxHeldEvents() const
{
    QMutexLocker lock(&m_server->mutex);
    return m_server->maxHeld;
}

bool SimSony::recMode() const
{
    QMutexLocker lock(&m_server->mutex);
    return m_server->recMode;
}

QByteArray SimSony::streamPacket(quint16 sequence, const QByteArray& jpeg, int padding)
{
    // An 8-byte header and a 128-byte one, zeroed, so bytes not set below stay 0. The picture and
    // the padding follow: 70000 bytes with padding 3 give 136 + 70000 + 3 = 70139.
    QByteArray packet(8 + 128, '\0');
    auto* p = reinterpret_cast<uchar*>(packet.data());
    p[0] = 0xFF;
    p[1] = 0x01; // a live-view image
    qToBigEndian<quint16>(sequence, p + 2);
    p[8] = 0x24;
    p[9] = 0x35;
    p[10] = 0x68;
    p[11] = 0x79;
    // The size field has three bytes, high byte first: 70000 is 0x011170, stored as 01 11 70. The
    // same masked size cuts the picture below, so header and body agree.
    const int size = jpeg.size() & 0xFFFFFF;
    p[12] = uchar(size >> 16);
    p[13] = uchar(size >> 8);
    p[14] = uchar(size);
    p[15] = uchar(qBound(0, padding, 255));
    // When the packet was made (steady clock, ns), in bytes the reader
    // passes over: benchmarks tell a frame's age by it.
    const quint64 now = quint64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
    qToBigEndian<quint64>(now, p + 16);
    packet += jpeg.left(size);
    packet += QByteArray(qBound(0, padding, 255), '\0');
    return packet;
}

QByteArray SimSony::testJpeg(int width, int height, int index)
{
    // A picture with detail everywhere, so that it compresses about as a
    // camera's live view does.
    QImage image(width, height, QImage::Format_RGB32);
    // The same arguments give the same pixels, as the seed depends on `index` alone. The generator
    // needs a non-zero state, since zero would stay zero through the shifts.
    quint32 state = 2463534242u + quint32(index);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int grain = int(state & 0x1F);
            // Grain of 0 to 31 is added to each gradient and wraps instead of saturating: at width
            // 256, x = 255 gives 254, and grain 31 makes 285, stored as 29.
            line[x] = qRgb((x * 255 / width + grain) & 0xFF, (y * 255 / height + grain) & 0xFF,
                           ((x + y + index * 40) / 3 + grain) & 0xFF);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 80);
    return bytes;
}

} // namespace lqsim
