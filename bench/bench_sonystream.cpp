// The Sony live-view stream at full loopback speed: 640 x 480 packets from
// the simulated Sony camera, read
//   (anchor) by a plain reader that only counts the bytes, and
//   (ours)   by the Sony transport, which cuts every packet and keeps the
//            newest, while a reader takes a frame every 20 ms,
// one after the other in the same run. Prints bytes per second of each and
// the ratio of our time to the anchor's (goal: at most 1.25, ours at least
// 0.8 of the anchor's rate), and for the frames
// taken whether each was the newest packet cut at the moment it was taken,
// and its age (from the camera making it to the take).
//
//   bench_sonystream [seconds per reader]

#include "core/threadworker.h"
#include "device/dslrbuffer.h"
#include "device/ssdpdevice.h"
#include "sony/sonyrpccommunicator.h"

#include "simsony.h"

#include "lqbenchratio.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

quint64 nowNs()
{
    return quint64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count());
}

double anchorBytesPerSecond(const QString& url, int seconds)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    QNetworkReply* reply = manager.get(request);
    qint64 bytes = 0;
    QElapsedTimer clock;
    bool started = false;
    QObject::connect(reply, &QIODevice::readyRead, [&] {
        if (!started) {
            started = true;
            clock.start();
        }
        bytes += reply->readAll().size();
    });
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double elapsed = started ? clock.nsecsElapsed() / 1e9 : 1.0;
    reply->abort();
    reply->deleteLater();
    return bytes / elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 3;

    lqsim::SimSony sim;
    if (!sim.start()) {
        std::fprintf(stderr, "bench_sonystream: the simulated camera did not start\n");
        return 1;
    }
    sim.setStreamFormat(640, 480, 0);
    const int jpegBytes = lqsim::SimSony::testJpeg(640, 480, 0).size();
    const int packetBytes = 136 + jpegBytes + 4;

    const double anchor = anchorBytesPerSecond(sim.liveviewUrl(), seconds);
    QThread::msleep(200);

    QSharedPointer<SsdpDevice> description = SsdpDevice::fromDescription(QString::fromUtf8(sim.description()));
    auto* made = new SonyRpcCommunicator(description);
    // Watched as a plain object: it is destroyed on its own thread.
    QPointer<QObject> watch(made);
    SonyRpcCommunicator* transport = made;
    new ThreadWorker(QStringLiteral("sony rpc communicator"), transport);
    transport->startCommunicator();
    QElapsedTimer wait;
    wait.start();
    while (!transport->isInitialized() && wait.elapsed() < 10000)
        QThread::msleep(5);
    const quint64 firstSequence = sim.streamPacketsSent() > 0 ? sim.lastStreamSequence() + 1 : 0;
    transport->startLvFetch(sim.liveviewUrl());

    std::vector<double> agesMs;
    int taken = 0;
    int newest = 0;
    QElapsedTimer clock;
    bool started = false;
    quint64 cutAtStart = 0;
    QTimer take;
    take.setTimerType(Qt::PreciseTimer);
    QObject::connect(&take, &QTimer::timeout, [&] {
        const quint64 before = transport->lvPacketsCut();
        if (!started && before > 0) {
            started = true;
            cutAtStart = before;
            clock.start();
        }
        DslrBuffer* frame = transport->takeLvFrame();
        const quint64 after = transport->lvPacketsCut();
        if (!frame)
            return;
        const quint64 now = nowNs();
        ++taken;
        const QByteArray bytes = frame->byteArray();
        const quint16 sequence = qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(bytes.constData()) + 2);
        const quint64 made = qFromBigEndian<quint64>(reinterpret_cast<const uchar*>(bytes.constData()) + 16);
        agesMs.push_back((now - made) / 1e6);
        // The k-th packet cut (from 1) carries the sequence firstSequence + k - 1.
        for (quint64 k = before; k <= after; ++k) {
            if (k > 0 && quint16(firstSequence + k - 1) == sequence) {
                ++newest;
                break;
            }
        }
        delete frame;
    });
    take.start(20);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    take.stop();
    const double elapsed = started ? clock.nsecsElapsed() / 1e9 : 1.0;
    const double ours = double(transport->lvPacketsCut() - cutAtStart) * packetBytes / elapsed;
    transport->stopCommunicator();
    transport->deleteLater();
    while (watch && wait.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    sim.stop();

    std::sort(agesMs.begin(), agesMs.end());
    const auto percentile = [&](double p) {
        return agesMs.empty() ? 0.0 : agesMs[std::min(agesMs.size() - 1, size_t(p * (agesMs.size() - 1) + 0.5))];
    };
    std::printf("Sony live-view stream, 640 x 480 packets of %d bytes, %d s per reader (%s)\n", packetBytes, seconds,
                lqbench::kDirection);
    std::printf("  anchor (plain reader, bytes only): %.1f MB/s\n", anchor / 1e6);
    std::printf("  ours (cutting, take every 20 ms):  %.1f MB/s\n", ours / 1e6);
    // Rates: our time over the anchor's is the anchor's rate over ours.
    const double ratio = ours > 0 ? anchor / ours : -1.0;
    std::printf("  ratio ours/anchor time: %.2f (goal <= %.2f: %s)\n", ratio, 1 / 0.8,
                ratio > 0 && ratio <= 1 / 0.8 ? "met" : "not met");
    std::printf("  frames taken: %d, the newest packet at the take: %d (%s)\n", taken, newest,
                taken > 0 && newest == taken ? "all" : "NOT all");
    std::printf("  frame age at the take: median %.2f ms, 95th percentile %.2f ms, max %.2f ms\n", percentile(0.5),
                percentile(0.95), agesMs.empty() ? 0.0 : agesMs.back());
    return taken > 0 && newest == taken ? 0 : 2;
}
