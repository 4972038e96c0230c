// The Sony JSON-RPC transport: the live-view cutter fed raw chunks, the
// hand-over of the newest frame, and against the simulated camera on
// loopback the exact request (headers, body, ids), every named fault of an
// answer and of the stream, deadlines, and the stop.

#include "lqtest.h"
#include "simsony.h"
#include "simssdpdescription.h"

#include "device/dslrbuffer.h"
#include "device/dslrdevicebase.h"
#include "device/ssdpdevice.h"
#include "sony/sonylvcutter.h"
#include "sony/sonyrpccommand.h"
#include "sony/sonyrpccommunicator.h"

#include "camerarun.h"
#include "core/threadworker.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QJsonDocument>
#include <QPointer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <memory>

using namespace lqsim;

Q_DECLARE_METATYPE(SimSony::Fault)
Q_DECLARE_METATYPE(SimSony::StreamFault)

namespace {

// A packet of the camera's layout: 8 bytes, the start code, the size and
// the padding, the rest of the payload header, then `size` bytes of `fill`.
QByteArray packet(int size, int padding, char fill = 'J', char marker = 0)
{
    QByteArray p(8, char(0xFF));
    p[1] = marker;
    p += SonyLvCutter::StartCode;
    p += char((size >> 16) & 0xFF);
    p += char((size >> 8) & 0xFF);
    p += char(size & 0xFF);
    p += char(padding);
    p += QByteArray(120, '\0');
    p += QByteArray(size, fill);
    p += QByteArray(padding, '\0');
    return p;
}

QList<QByteArray> bytewise(const QByteArray& bytes)
{
    QList<QByteArray> chunks;
    for (char c : bytes)
        chunks.append(QByteArray(1, c));
    return chunks;
}

// A hostile camera's stream: the GET is answered with packets of the
// largest size the header allows, written as fast as the connection takes
// them. It runs on the test's thread and counts what the kernel took.
class GiantStreamPeer : public QObject
{
public:
    bool start()
    {
        m_packet = SimSony::streamPacket(1, QByteArray(0xFFFFFF, 'J'), 0xFF);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            if (m_socket)
                return;
            m_socket = m_server.nextPendingConnection();
            connect(m_socket, &QTcpSocket::readyRead, this, [this] {
                m_request += m_socket->readAll();
                if (!m_answering && m_request.contains("\r\n\r\n")) {
                    m_answering = true;
                    m_socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nConnection: close\r\n\r\n");
                    pump();
                }
            });
            connect(m_socket, &QTcpSocket::bytesWritten, this, [this](qint64 n) {
                m_written += n;
                m_sinceProgress.start();
                pump();
            });
        });
        m_sinceProgress.start();
        return m_server.listen(QHostAddress::LocalHost);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/liveview/liveviewstream").arg(m_server.serverPort()); }
    qint64 written() const { return m_written; }
    qint64 msSinceProgress() const { return m_sinceProgress.elapsed(); }

private:
    void pump()
    {
        // A few MB queued in the socket at all times: the peer never waits
        // for anything but the connection.
        constexpr int slice = 1024 * 1024;
        while (m_socket && m_socket->bytesToWrite() < 4 * slice) {
            const int n = qMin(slice, m_packet.size() - m_offset);
            m_socket->write(m_packet.constData() + m_offset, n);
            m_offset = (m_offset + n) % m_packet.size();
        }
    }

    QTcpServer m_server;
    QTcpSocket* m_socket = nullptr;
    QByteArray m_request;
    QByteArray m_packet;
    int m_offset = 0;
    bool m_answering = false;
    qint64 m_written = 0;
    QElapsedTimer m_sinceProgress;
};

} // namespace

class TestSonyRpcCommunicator : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void cutter_data();
    void cutter();
    void newestFrameTakenOnce();
    void commandFields();
    void requestOnTheWire();
    void answers_data();
    void answers();
    void stopReleasesBlockedCaller();
    void longRunningReportsLater();
    void liveViewStream_data();
    void liveViewStream();
    void giantPacketsHoldTheCameraBack();
    void liveViewOnlyFromTheCamera_data();
    void liveViewOnlyFromTheCamera();
    void descriptionWithoutSonyApi();

private:
    bool open(int callTimeoutMs = 0);
    // Runs the command from a thread of its own, bounded; false on time-out.
    bool run(SonyRpcCommand* command, bool* result, int timeoutMs = 20000);

    std::unique_ptr<SimSony> m_sim;
    QPointer<SonyRpcCommunicator> m_transport;
};

void TestSonyRpcCommunicator::init()
{
    m_sim = std::make_unique<SimSony>();
    QVERIFY(m_sim->start());
}

void TestSonyRpcCommunicator::cleanup()
{
    if (m_transport) {
        m_transport->stopCommunicator();
        m_transport->deleteLater();
        QVERIFY(lqtest::waitFor([this] { return m_transport.isNull(); }, lqtest::scaled(5000), "transport gone"));
    }
    m_sim.reset();
}

bool TestSonyRpcCommunicator::open(int callTimeoutMs)
{
    QSharedPointer<SsdpDevice> description = SsdpDevice::fromDescription(QString::fromUtf8(m_sim->description()));
    if (!description)
        return false;
    m_transport = new SonyRpcCommunicator(description);
    if (callTimeoutMs > 0)
        m_transport->setCallTimeoutMs(callTimeoutMs);
    return lqtest::startTransport(m_transport, QStringLiteral("sony rpc communicator"), 10000,
                                  QStringLiteral("the Sony transport to start"));
}

bool TestSonyRpcCommunicator::run(SonyRpcCommand* command, bool* result, int timeoutMs)
{
    return lqtest::executeOffThread(m_transport, command, timeoutMs, result);
}

// ---------------------------------------------------------------------------

void TestSonyRpcCommunicator::cutter_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<int>("cut");
    QTest::addColumn<QByteArray>("newest");
    QTest::addColumn<QByteArray>("left");

    const QByteArray p1164 = packet(1024, 4);
    QCOMPARE(p1164.size(), 1164);
    QTest::newRow("one packet, then the next byte") << QList<QByteArray>{p1164 + "N"} << 1 << p1164 << QByteArray("N");
    QTest::newRow("one packet, byte by byte") << bytewise(p1164) << 1 << p1164 << QByteArray();
    QTest::newRow("one packet short of its padding") << QList<QByteArray>{p1164.left(1163)} << 0 << QByteArray()
                                                    << p1164.left(1163);
    const QByteArray a = packet(300, 0, 'a', 1);
    const QByteArray b = packet(200, 7, 'b', 2);
    QTest::newRow("two packets in one read: the newest") << QList<QByteArray>{a + b} << 2 << b << QByteArray();
    QTest::newRow("junk in front of a packet") << QList<QByteArray>{QByteArray(50, 'z') + a} << 1 << a << QByteArray();
    const QByteArray early = QByteArray("abc") + SonyLvCutter::StartCode + QByteArray(20, 'q');
    QTest::newRow("start code at 3 is no packet") << QList<QByteArray>{early} << 0 << QByteArray()
                                                  << QByteArray(11, 'q');
    QTest::newRow("start code at 3, then a packet") << QList<QByteArray>{early, b} << 1 << b << QByteArray();
    QByteArray huge = packet(0, 0);
    huge[12] = char(0xFF);
    huge[13] = char(0xFF);
    huge[14] = char(0xFF);
    huge += QByteArray(5000, 'h');
    QTest::newRow("size 0xFFFFFF, then the stream stops") << QList<QByteArray>{huge} << 0 << QByteArray() << huge;
    QTest::newRow("no start code at all") << QList<QByteArray>{QByteArray(100000, 'g')} << 0 << QByteArray()
                                          << QByteArray(11, 'g');
    QTest::newRow("start code split across reads")
        << QList<QByteArray>{a.left(10), a.mid(10, 1), a.mid(11)} << 1 << a << QByteArray();
}

void TestSonyRpcCommunicator::cutter()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, cut);
    QFETCH(QByteArray, newest);
    QFETCH(QByteArray, left);

    SonyLvCutter cutter;
    int total = 0;
    QByteArray last;
    for (const QByteArray& chunk : chunks) {
        total += cutter.feed(chunk, &last);
        // Never more than one packet of the largest size and one read.
        QVERIFY(cutter.bufferedBytes() <= SonyLvCutter::MaximumPacketBytes + chunk.size());
    }
    QCOMPARE(total, cut);
    QCOMPARE(last, newest);
    QCOMPARE(cutter.buffer(), left);
}

void TestSonyRpcCommunicator::newestFrameTakenOnce()
{
    SonyRpcCommunicator transport({});
    QVERIFY(!transport.takeLvFrame());
    const QByteArray first = packet(64, 0, 'f', 1);
    const QByteArray second = packet(80, 2, 's', 2);
    transport.feedLvBytes(first);
    // Not taken before the next one is cut: it goes.
    transport.feedLvBytes(second);
    std::unique_ptr<DslrBuffer> frame(transport.takeLvFrame());
    QVERIFY(frame);
    QCOMPARE(frame->byteArray(), second);
    QVERIFY(!transport.takeLvFrame());
    QCOMPARE(transport.lvPacketsCut(), quint64(2));
    // No stream open: stop does nothing.
    transport.stopLvFetch();
    QVERIFY(!transport.isLvFetchActive());
}

void TestSonyRpcCommunicator::commandFields()
{
    SonyRpcCommand command(QStringLiteral("setFNumber"));
    QCOMPARE(command.version(), QStringLiteral("1.0"));
    QCOMPARE(command.service(), QStringLiteral("camera"));
    QCOMPARE(command.requestPriority(), 3);
    QVERIFY(!command.isLongRunning());
    QVERIFY(command.url().isEmpty());
    command.setService(QStringLiteral("system"));
    QCOMPARE(command.service(), QStringLiteral("camera"));
    command.setService(QStringLiteral("avContent"));
    QCOMPARE(command.service(), QStringLiteral("avContent"));
    command.appendParam(QStringLiteral("5.6")).appendParam(3);
    command.setVersion(QStringLiteral("1.1"));
    command.setRequestPriority(1);
    const QJsonObject request = command.requestObject(7);
    QCOMPARE(request.value(QStringLiteral("method")).toString(), QStringLiteral("setFNumber"));
    QCOMPARE(request.value(QStringLiteral("params")).toArray(), (QJsonArray{QStringLiteral("5.6"), 3}));
    QCOMPARE(request.value(QStringLiteral("id")).toInt(), 7);
    QCOMPARE(request.value(QStringLiteral("version")).toString(), QStringLiteral("1.1"));

    command.resetReply();
    QCOMPARE(command.method(), QStringLiteral("setFNumber"));
    QCOMPARE(command.params().size(), 2);
    QCOMPARE(command.service(), QStringLiteral("camera"));
    command.reset(QStringLiteral("getEvent"));
    QCOMPARE(command.method(), QStringLiteral("getEvent"));
    QVERIFY(command.params().isEmpty());
    QCOMPARE(command.version(), QStringLiteral("1.1"));
    QCOMPARE(command.requestPriority(), 1);

    SonyRpcCommand download(QStringLiteral("http://127.0.0.1:1/pict.jpg"), true);
    QCOMPARE(download.url(), QUrl(QStringLiteral("http://127.0.0.1:1/pict.jpg")));
}

void TestSonyRpcCommunicator::requestOnTheWire()
{
    QVERIFY(open());
    QCOMPARE(m_transport->communicatorType(), quint8(DslrCommunicatorBase::COMMUNICATOR_SONY_RPC));
    QCOMPARE(m_transport->usbVendorId(), quint16(0x054C));
    QCOMPARE(m_transport->usbProductId(), quint16(0));
    QCOMPARE(m_transport->cameraUrl().toString(), m_sim->actionListUrl() + QStringLiteral("/camera"));

    SonyRpcCommand first(QStringLiteral("getVersions"));
    bool ok = false;
    QVERIFY(run(&first, &ok));
    QVERIFY(ok);
    QVERIFY(!first.hasError());
    QCOMPARE(first.resultArray().at(0).toArray().size(), 3);

    SonyRpcCommand second(QStringLiteral("getEvent"));
    second.appendParam(false).setVersion(QStringLiteral("1.2"));
    second.setService(QStringLiteral("camera"));
    QVERIFY(run(&second, &ok));
    QVERIFY(ok);

    const QList<SimSony::LoggedRequest> log = m_sim->log();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.at(0).path, QStringLiteral("/sony/camera"));
    QCOMPARE(log.at(0).id.toInt(), 1);
    QCOMPARE(log.at(1).id.toInt(), 2);
    QCOMPARE(log.at(1).method, QStringLiteral("getEvent"));
    QCOMPARE(log.at(1).params, QJsonArray{false});
    QCOMPARE(log.at(1).version, QStringLiteral("1.2"));
    // The body is the indented JSON text of the four members.
    const QByteArray expected = QJsonDocument(QJsonObject{{QStringLiteral("method"), QStringLiteral("getEvent")},
                                                          {QStringLiteral("params"), QJsonArray{false}},
                                                          {QStringLiteral("id"), 2},
                                                          {QStringLiteral("version"), QStringLiteral("1.2")}})
                                    .toJson(QJsonDocument::Indented);
    QCOMPARE(log.at(1).body, expected);
    // Our five headers, each once, with these values. The first three go in
    // this order; Qt's HTTP layer writes Connection and Content-Length itself
    // after them, in its own order (and adds Host and the encodings).
    const QList<QPair<QByteArray, QByteArray>> ours = {
        {"User-Agent", "qLQ v3.5"},
        {"X-Custom-User-Agent", "qLQ v3.5"},
        {"Content-Type", "application/json"},
        {"Content-Length", QByteArray::number(expected.size())},
        {"Connection", "Keep-Alive"},
    };
    QList<int> positions;
    for (const auto& header : ours) {
        int found = -1;
        for (int i = 0; i < log.at(1).headers.size(); ++i) {
            if (log.at(1).headers.at(i).first.compare(header.first, Qt::CaseInsensitive) == 0) {
                QVERIFY2(found < 0, header.first.constData());
                found = i;
            }
        }
        QVERIFY2(found >= 0, header.first.constData());
        QCOMPARE(log.at(1).headers.at(found).second, header.second);
        positions.append(found);
    }
    QVERIFY(positions.at(0) < positions.at(1));
    QVERIFY(positions.at(1) < positions.at(2));
    QVERIFY(positions.at(2) < positions.at(3));
    QVERIFY(positions.at(2) < positions.at(4));
}

void TestSonyRpcCommunicator::answers_data()
{
    QTest::addColumn<SimSony::Fault>("fault");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("hasError");

    QTest::newRow("good answer") << SimSony::Fault::None << true << false;
    QTest::newRow("error code") << SimSony::Fault::ErrorCode << true << true;
    QTest::newRow("members of the wrong type") << SimSony::Fault::WrongTypes << true << false;
    QTest::newRow("bad JSON") << SimSony::Fault::BadJson << false << false;
    QTest::newRow("array body") << SimSony::Fault::ArrayBody << false << false;
    QTest::newRow("empty body") << SimSony::Fault::EmptyBody << false << false;
    QTest::newRow("no answer") << SimSony::Fault::NoAnswer << false << false;
    QTest::newRow("close in the middle of the body") << SimSony::Fault::CloseMidBody << false << false;
    QTest::newRow("body above the bound") << SimSony::Fault::HugeBody << false << false;
}

void TestSonyRpcCommunicator::answers()
{
    QFETCH(SimSony::Fault, fault);
    QFETCH(bool, answered);
    QFETCH(bool, hasError);

    // A short deadline, so that a camera that says nothing fails the call soon.
    QVERIFY(open(1500));
    m_sim->setFault(QStringLiteral("getVersions"), fault);
    SonyRpcCommand command(QStringLiteral("getVersions"));
    bool ok = !answered;
    QVERIFY(run(&command, &ok));
    QCOMPARE(ok, answered);
    QCOMPARE(command.hasError(), hasError);
    if (hasError) {
        QCOMPARE(command.errorArray().at(0).toInt(), 40403);
        QVERIFY(command.resultArray().isEmpty());
    }
    if (fault == SimSony::Fault::WrongTypes)
        QVERIFY(command.resultArray().isEmpty());
    if (fault == SimSony::Fault::None)
        QCOMPARE(command.resultArray().size(), 1);

    // The transport goes on: the next call is answered.
    SonyRpcCommand next(QStringLiteral("getAvailableApiList"));
    QVERIFY(run(&next, &ok));
    QVERIFY(ok);
    QVERIFY(!next.resultArray().isEmpty());
}

void TestSonyRpcCommunicator::stopReleasesBlockedCaller()
{
    QVERIFY(open(600000));
    m_sim->setFault(QStringLiteral("getVersions"), SimSony::Fault::NoAnswer);
    SonyRpcCommand command(QStringLiteral("getVersions"));
    SonyRpcCommunicator* transport = m_transport;
    QFuture<bool> future = QtConcurrent::run([transport, &command] { return transport->execute(&command); });
    QVERIFY(lqtest::waitFor([this] { return m_sim->count(QStringLiteral("getVersions")) == 1; },
                            lqtest::scaled(10000), "the call to reach the camera"));
    m_transport->stopCommunicator();
    QVERIFY(lqtest::waitFor([&] { return future.isFinished(); }, lqtest::scaled(10000), "the caller to be released"));
    QVERIFY(!future.result());
    QVERIFY(!command.reply());
}

void TestSonyRpcCommunicator::longRunningReportsLater()
{
    QVERIFY(open());
    m_sim->setHoldLimitMs(600000);
    // Once the camera's state has been read, the next long poll is held.
    SonyRpcCommand state(QStringLiteral("getEvent"));
    state.appendParam(false);
    bool read = false;
    QVERIFY(run(&state, &read));
    QVERIFY(read);
    auto* command = new SonyRpcCommand(QStringLiteral("getEvent"));
    command->appendParam(true);
    command->setLongRunning(true);
    std::atomic<int> reports{0};
    std::atomic<bool> timedOut{true};
    QJsonArray result;
    connect(command, &SonyRpcCommand::longRunningCommandFinished, this,
            [&](SonyRpcCommand* cmd, bool timeOut) {
                ++reports;
                timedOut = timeOut;
                result = cmd->resultArray();
            },
            Qt::QueuedConnection);
    command->moveToThread(m_transport->thread());
    bool ok = false;
    // The call returns as soon as it is out; the camera holds it.
    QVERIFY(run(command, &ok));
    QVERIFY(ok);
    QVERIFY(lqtest::waitFor([this] { return m_sim->heldEvents() == 1; }, lqtest::scaled(10000), "the event to be held"));
    QCOMPARE(reports.load(), 0);
    // A blocking call goes by beside it.
    SonyRpcCommand versions(QStringLiteral("getVersions"));
    QVERIFY(run(&versions, &ok));
    QVERIFY(ok);
    m_sim->setValue(QStringLiteral("fNumber"), QStringLiteral("8.0"));
    QVERIFY(lqtest::waitFor([&] { return reports.load() == 1; }, lqtest::scaled(10000), "the held event's answer"));
    QVERIFY(!timedOut);
    QCOMPARE(result.at(27).toObject().value(QStringLiteral("currentFNumber")).toString(), QStringLiteral("8.0"));
    // It belongs to the transport until its receiver lets it go.
    QCOMPARE(command->parent(), m_transport.data());
    command->deleteLater();
}

void TestSonyRpcCommunicator::liveViewStream_data()
{
    QTest::addColumn<SimSony::StreamFault>("fault");
    QTest::addColumn<bool>("frames");

    QTest::newRow("plain stream") << SimSony::StreamFault::None << true;
    QTest::newRow("start code too early in front") << SimSony::StreamFault::EarlyStartCode << true;
    QTest::newRow("two packets in one write") << SimSony::StreamFault::TwoPackets << true;
    QTest::newRow("size 0xFFFFFF, then the end") << SimSony::StreamFault::HugeSizeThenCut << false;
}

void TestSonyRpcCommunicator::liveViewStream()
{
    QFETCH(SimSony::StreamFault, fault);
    QFETCH(bool, frames);

    QVERIFY(open());
    m_sim->setStreamFormat(160, 120, 50);
    m_sim->setStreamFault(fault);
    m_transport->startLvFetch(m_sim->liveviewUrl());
    QVERIFY(lqtest::waitFor([this] { return m_transport->isLvFetchActive(); }, lqtest::scaled(5000), "the stream"));
    // A second start while the stream is open changes nothing.
    m_transport->startLvFetch(m_sim->liveviewUrl());
    if (frames) {
        std::unique_ptr<DslrBuffer> frame;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(lqtest::waitFor([&] { frame.reset(m_transport->takeLvFrame()); return bool(frame); },
                                    lqtest::scaled(10000), "a live-view frame"));
            const QByteArray bytes = frame->byteArray();
            QCOMPARE(bytes.mid(8, 4), SonyLvCutter::StartCode);
            const int size = (uchar(bytes[12]) << 16) | (uchar(bytes[13]) << 8) | uchar(bytes[14]);
            QCOMPARE(bytes.size(), SonyLvCutter::HeaderBytes + size + uchar(bytes[15]));
            // A whole JPEG follows the header.
            QCOMPARE(bytes.mid(136, 2), QByteArray("\xFF\xD8", 2));
        }
        QVERIFY(m_transport->lvBufferedBytes() <= SonyLvCutter::MaximumPacketBytes);
        m_transport->stopLvFetch();
        QVERIFY(lqtest::waitFor([this] { return !m_transport->isLvFetchActive(); }, lqtest::scaled(5000),
                                "the stream to stop"));
    } else {
        // The camera ends the stream inside a packet: no frame, no bytes kept,
        // and the stream may be started again.
        QVERIFY(lqtest::waitFor([this] { return !m_transport->isLvFetchActive(); }, lqtest::scaled(10000),
                                "the stream to end"));
        QVERIFY(!m_transport->takeLvFrame());
        QCOMPARE(m_transport->lvBufferedBytes(), 0);
        m_sim->setStreamFault(SimSony::StreamFault::None);
        m_transport->startLvFetch(m_sim->liveviewUrl());
        std::unique_ptr<DslrBuffer> frame;
        QVERIFY(lqtest::waitFor([&] { frame.reset(m_transport->takeLvFrame()); return bool(frame); },
                                lqtest::scaled(10000), "a frame of the new stream"));
    }
}

// A stream faster than the transport takes it must not pile up in memory:
// while the transport is busy, what it has not read holds the camera back.
void TestSonyRpcCommunicator::giantPacketsHoldTheCameraBack()
{
    GiantStreamPeer peer;
    QVERIFY(peer.start());
    QVERIFY(open());
    m_transport->startLvFetch(peer.url());
    QVERIFY(lqtest::waitFor([this] { return m_transport->lvPacketsCut() >= 2; }, lqtest::scaled(60000),
                            "giant packets cut"));

    // The transport's thread is kept busy; the peer goes on writing.
    QSemaphore release;
    std::atomic<bool> held{false};
    QMetaObject::invokeMethod(
        m_transport.data(), [&] { held = true; release.acquire(); }, Qt::QueuedConnection);
    QVERIFY(lqtest::waitFor([&] { return held.load(); }, lqtest::scaled(10000), "the transport held"));
    const qint64 atHold = peer.written();
    // What may be on the way: the reply's read buffer and what the sockets
    // and the two kernels buffer (a few MB each on loopback).
    const qint64 bound = SonyRpcCommunicator::LvReadBufferBytes + 32 * 1024 * 1024;
    // Until the peer can write no more (or is past the bound).
    const bool settled = lqtest::waitFor([&] { return peer.written() - atHold > bound || peer.msSinceProgress() > 1000; },
                                         lqtest::scaled(60000), "the peer held back");
    const qint64 taken = peer.written() - atHold;
    release.release();
    QVERIFY(settled);
    QVERIFY2(taken <= bound, qPrintable(QStringLiteral("%1 bytes taken from the peer while the transport was busy").arg(taken)));

    // Once free, the transport reads again and cuts, and holds no more than
    // one packet and one read.
    const quint64 cut = m_transport->lvPacketsCut();
    QVERIFY(lqtest::waitFor([&] { return m_transport->lvPacketsCut() > cut; }, lqtest::scaled(60000),
                            "cutting again"));
    QVERIFY(m_transport->lvBufferedBytes() <= SonyLvCutter::MaximumPacketBytes + SonyRpcCommunicator::LvReadBufferBytes);
    m_transport->stopLvFetch();
    QVERIFY(lqtest::waitFor([this] { return !m_transport->isLvFetchActive(); }, lqtest::scaled(5000), "the stream to stop"));
}

void TestSonyRpcCommunicator::liveViewOnlyFromTheCamera_data()
{
    QTest::addColumn<QString>("url"); // "%1": the other host's own stream URL
    QTest::newRow("another host") << "%1";
    QTest::newRow("a host name") << "http://localhost:%2/liveview/liveviewstream";
    QTest::newRow("https") << "https://127.0.0.1:%2/liveview/liveviewstream";
    QTest::newRow("local file") << "file:///etc/hostname";
}

// The stream URL comes from the camera's answer: it must not send the
// long GET to any host but the camera's.
void TestSonyRpcCommunicator::liveViewOnlyFromTheCamera()
{
    QFETCH(QString, url);
    // A host that never answered the search, with a stream of its own.
    SimSony other;
    QVERIFY(other.start(QHostAddress(QStringLiteral("127.0.0.9"))));
    other.setStreamFormat(160, 120, 50);
    QVERIFY(open());
    const QString target = url.contains(QLatin1String("%1")) ? url.arg(other.liveviewUrl())
                                                             : QString(url).replace(QLatin1String("%2"), QString::number(m_sim->port()));
    m_transport->startLvFetch(target);
    // The start has run on the transport's thread.
    QMetaObject::invokeMethod(m_transport.data(), [] {}, Qt::BlockingQueuedConnection);
    QVERIFY(!m_transport->isLvFetchActive());
    QVERIFY(!m_transport->takeLvFrame());
    QVERIFY(other.log().isEmpty());
    QCOMPARE(other.streamPacketsSent(), quint64(0));

    // The camera's own stream still opens.
    m_sim->setStreamFormat(160, 120, 50);
    m_transport->startLvFetch(m_sim->liveviewUrl());
    std::unique_ptr<DslrBuffer> frame;
    QVERIFY(lqtest::waitFor([&] { frame.reset(m_transport->takeLvFrame()); return bool(frame); },
                            lqtest::scaled(10000), "a frame of the camera's stream"));
}

void TestSonyRpcCommunicator::descriptionWithoutSonyApi()
{
    SimCanonDescription canon;
    canon.urlBase = QStringLiteral("http://127.0.0.1:1/");
    QSharedPointer<SsdpDevice> description = SsdpDevice::fromDescription(QString::fromUtf8(canonDescription(canon)));
    QVERIFY(description);
    m_transport = new SonyRpcCommunicator(description);
    std::atomic<int> errors{0};
    connect(m_transport.data(), &DslrCommunicatorBase::communicatorError, this, [&] { ++errors; }, Qt::QueuedConnection);
    new ThreadWorker(QStringLiteral("sony rpc communicator"), m_transport);
    m_transport->startCommunicator();
    QVERIFY(lqtest::waitFor([&] { return errors.load() == 1; }, lqtest::scaled(5000), "the start to fail"));
    QVERIFY(!m_transport->isInitialized());
    // Nothing is sent through a transport that never started.
    SonyRpcCommand command(QStringLiteral("getVersions"));
    QVERIFY(!m_transport->execute(&command));
}

LQ_TEST_MAIN_CORE(TestSonyRpcCommunicator)
#include "tst_sonyrpccommunicator.moc"
