#include "lqtest.h"

#include "moco/mococommand.h"
#include "moco/mococommunicatorserial.h"
#include "core/threadworker.h"

#include "nmxreplytime.h"
#include "nmxsimulator.h"

#include <QElapsedTimer>
#include <QPointer>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

Q_DECLARE_METATYPE(NmxSimulator::Fault)

namespace {

struct Sent {
    bool accepted = false;
    qint64 elapsedMs = 0;
};

// Sends from the calling thread and measures how long the link held it.
Sent send(MocoCommunicatorBase* link, MocoCommand* command)
{
    QElapsedTimer timer;
    timer.start();
    Sent result;
    result.accepted = link->sendCommand(command);
    result.elapsedMs = timer.elapsed();
    return result;
}

// What a link reported, recorded on the link's thread and read on the test's.
class LinkReports
{
public:
    explicit LinkReports(MocoCommunicatorBase* link)
    {
        QObject::connect(link, &MocoCommunicatorBase::isInitializedChanged, link,
                         [this](MocoCommunicatorBase* sender, bool value) {
                             std::lock_guard<std::mutex> lock(m_mutex);
                             m_senders.append(sender);
                             m_initialized.append(value);
                         }, Qt::DirectConnection);
        QObject::connect(link, &MocoCommunicatorBase::communicatorError, link,
                         [this](MocoCommunicatorBase*) {
                             std::lock_guard<std::mutex> lock(m_mutex);
                             ++m_errors;
                         }, Qt::DirectConnection);
    }
    QList<bool> initialized() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_initialized;
    }
    QList<MocoCommunicatorBase*> senders() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_senders;
    }
    int errors() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }

private:
    mutable std::mutex m_mutex;
    QList<bool> m_initialized;
    QList<MocoCommunicatorBase*> m_senders;
    int m_errors = 0;
};

} // namespace

// The serial link against the simulated controller on a pseudo-terminal:
// real port, real framing, real threads.
class TestMocoCommunicatorSerial : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void identityAndRequestsOnTheWire();
    void linkRunsOnItsNamedThread();
    void callersOnManyThreadsGetTheirOwnReplies();
    void oneCommandInFlightAtATime();
    void requestsTheControllerNeverAnswers_data();
    void requestsTheControllerNeverAnswers();
    void silenceEndsACommandAfterItsAllowedTime_data();
    void silenceEndsACommandAfterItsAllowedTime();
    void slowChunkedReplyRenewsTheWait();
    void faultyReplies_data();
    void faultyReplies();
    void secondReplyInOneReadIsNotTakenByTheNextCommand();
    void stopFinishesEveryWaitingCommand();
    void refusedBeforeInitialisationAndAfterStop();
    void secondStartDoesNothing();
    void disconnectEndsTheLinkWithAnError();
    void missingPortFailsCleanly();

private:
    void startLink();
    void stopLink();
    // For the tests of the wait itself: the link waits as in the field.
    void useFieldReplyTime();
    Sent query(quint8 subAddress, quint8 command, MocoCommand* out = nullptr);

    std::unique_ptr<NmxSimulator> m_sim;
    QPointer<MocoCommunicatorSerial> m_link;
    std::unique_ptr<LinkReports> m_reports;
};

void TestMocoCommunicatorSerial::init()
{
    m_sim = std::make_unique<NmxSimulator>(3);
    QString error;
    QVERIFY2(m_sim->start(&error), qPrintable(error));
    m_sim->withController([](NmxSimController& c) {
        c.motors[0].position = 100;
        c.motors[1].position = -200;
        c.motors[2].position = 300;
    });
    startLink();
}

void TestMocoCommunicatorSerial::startLink()
{
    m_link = new MocoCommunicatorSerial(m_sim->slavePath());
    QCOMPARE(m_link->linkTimeout(), MocoCommunicatorBase::kSerialLinkTimeout);
    m_link->setLinkTimeout(nmxtest::relaxedReplyTimeMs());
    m_reports = std::make_unique<LinkReports>(m_link.data());
    new ThreadWorker(MocoCommunicatorSerial::threadName(m_sim->slavePath()), m_link);
    m_link->startCommunicator();
    QVERIFY(lqtest::waitFor([this] { return m_link->isInitialized(); }, 3000, "the link to open the port"));
}

void TestMocoCommunicatorSerial::stopLink()
{
    if (!m_link)
        return;
    QThread* linkThread = m_link->thread();
    QPointer<QThread> watch(linkThread);
    m_link->stopCommunicator();
    m_link->deleteLater();
    lqtest::waitFor([this] { return m_link.isNull(); }, 3000, "the link to be deleted");
    lqtest::waitFor([&watch] { return watch.isNull(); }, 3000, "the link thread to end");
}

void TestMocoCommunicatorSerial::useFieldReplyTime()
{
    m_link->setLinkTimeout(MocoCommunicatorBase::kSerialLinkTimeout);
}

void TestMocoCommunicatorSerial::cleanup()
{
    stopLink();
    m_reports.reset();
    if (m_sim)
        m_sim->stop();
    m_sim.reset();
}

Sent TestMocoCommunicatorSerial::query(quint8 subAddress, quint8 command, MocoCommand* out)
{
    MocoCommand local(3, subAddress, command);
    MocoCommand* cmd = out ? out : &local;
    return send(m_link, cmd);
}

void TestMocoCommunicatorSerial::identityAndRequestsOnTheWire()
{
    MocoCommand name(3, 0, 1);
    name.appendUInt8(2);
    QVERIFY(send(m_link, &name).accepted);
    QVERIFY(name.isComplete());
    QCOMPARE(name.value().toString(), QStringLiteral("OMAXISVX"));

    name.reset(1, 0);
    name.appendUInt8(3);
    QVERIFY(send(m_link, &name).accepted);
    QVERIFY(name.isComplete());
    QCOMPARE(name.value().toUInt(), 68u);

    MocoCommand move(3, 2, 15);
    move.appendUInt8(1);
    move.appendUInt32(150);
    QVERIFY(send(m_link, &move).accepted);
    QVERIFY(move.isReplyValid());

    const QList<NmxSimulator::Request> requests = m_sim->requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests.at(0).raw.toHex(' '), QByteArray("00 00 00 00 00 ff 03 00 01 01 02"));
    QCOMPARE(requests.at(1).raw.toHex(' '), QByteArray("00 00 00 00 00 ff 03 00 01 01 03"));
    QCOMPARE(requests.at(2).raw, move.request());
    QCOMPARE(requests.at(2).payload.toHex(' '), QByteArray("01 00 00 00 96"));
}

void TestMocoCommunicatorSerial::linkRunsOnItsNamedThread()
{
    QCOMPARE(m_link->thread()->objectName(), QStringLiteral("moco serial ") + m_sim->slavePath());
    QCOMPARE(m_link->communicatorName(), m_sim->slavePath());
    QVERIFY(!m_link->isBle());
    // Sending from the link's own thread would block the pump it waits for.
    bool accepted = true;
    QTest::ignoreMessage(QtWarningMsg, "sendCommand called on the link's own thread; refused");
    QMetaObject::invokeMethod(m_link, [&] {
        MocoCommand cmd(3, 0, 101);
        accepted = m_link->sendCommand(&cmd);
    }, Qt::BlockingQueuedConnection);
    QVERIFY(!accepted);
}

void TestMocoCommunicatorSerial::callersOnManyThreadsGetTheirOwnReplies()
{
    // Each thread asks its own motor for its position; a reply handed to the
    // wrong caller shows as a wrong position.
    const int perThread = 12;
    const int expected[3] = {100, -200, 300};
    std::atomic<int> wrong{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int motor = 1; motor <= 3; ++motor) {
        threads.emplace_back([&, motor] {
            for (int i = 0; i < perThread; ++i) {
                MocoCommand cmd(3, quint8(motor), 106);
                if (!m_link->sendCommand(&cmd) || !cmd.isComplete() || cmd.value().toInt() != expected[motor - 1])
                    ++wrong;
                ++done;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    QCOMPARE(done.load(), 3 * perThread);
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(m_sim->requestCount(), 3 * perThread);
}

void TestMocoCommunicatorSerial::oneCommandInFlightAtATime()
{
    // With every reply 60 ms late, a second request written before the first
    // reply arrived would show as two requests closer than that.
    m_sim->setReplyDelay(60);
    std::thread other([this] {
        MocoCommand cmd(3, 1, 106);
        m_link->sendCommand(&cmd);
    });
    MocoCommand cmd(3, 2, 106);
    QVERIFY(send(m_link, &cmd).accepted);
    other.join();
    QVERIFY(cmd.isComplete());
    const QList<NmxSimulator::Request> requests = m_sim->requests();
    QCOMPARE(requests.size(), 2);
    QVERIFY2(requests.at(1).atMs - requests.at(0).atMs >= 60,
             qPrintable(QString::number(requests.at(1).atMs - requests.at(0).atMs)));
}

void TestMocoCommunicatorSerial::requestsTheControllerNeverAnswers_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("subAddress");
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("linkFinishesIt");
    QTest::addColumn<bool>("error");

    QTest::newRow("speed to the slider") << 3 << 1 << 13 << true << true;
    QTest::newRow("speed to the pan motor") << 3 << 2 << 13 << true << true;
    QTest::newRow("speed to the tilt motor, any address") << 9 << 3 << 13 << true << true;
    QTest::newRow("broadcast query") << 0 << 0 << 101 << true << false;
    QTest::newRow("broadcast to a motor") << 0 << 2 << 106 << true << false;
    QTest::newRow("command 13 to the controller waits for a reply") << 3 << 0 << 13 << false << false;
    QTest::newRow("command 13 to the camera waits for a reply") << 3 << 4 << 13 << false << false;
}

void TestMocoCommunicatorSerial::requestsTheControllerNeverAnswers()
{
    QFETCH(int, address);
    QFETCH(int, subAddress);
    QFETCH(int, command);
    QFETCH(bool, linkFinishesIt);
    QFETCH(bool, error);
    // The link finishes an unanswered request after a short hold of its
    // own, never after the reply wait, which here is long enough that a
    // busy machine's delays cannot be mistaken for either; a request that
    // gets a reply waits for it however long the machine takes.
    constexpr quint64 kLongWaitMs = 10000;
    if (linkFinishesIt)
        m_link->setLinkTimeout(kLongWaitMs);

    MocoCommand cmd{quint8(address), quint8(subAddress), quint8(command)};
    if (command == 13)
        cmd.appendFloat(500.0f);
    const Sent sent = send(m_link, &cmd);
    QVERIFY(sent.accepted);
    QCOMPARE(cmd.isError(), error);
    QVERIFY(m_sim->waitForRequests(1, lqtest::scaled(1000)));
    QCOMPARE(m_sim->requests().first().raw, cmd.request());
    if (linkFinishesIt) {
        // Held for its 20 ms, never for the reply wait.
        QVERIFY2(sent.elapsedMs >= 19, qPrintable(QString::number(sent.elapsedMs)));
        QVERIFY2(sent.elapsedMs < qint64(kLongWaitMs) - 1000, qPrintable(QString::number(sent.elapsedMs)));
        QVERIFY(cmd.reply().isEmpty());
        QVERIFY(!cmd.isReplyValid());
    } else {
        // The simulated controller refuses command 13 there: a reply arrived.
        QVERIFY(cmd.hasReplyHeader());
        QVERIFY(!cmd.isReplyValid());
    }
    // The link goes on with the next command.
    m_link->setLinkTimeout(nmxtest::relaxedReplyTimeMs());
    MocoCommand next(3, 0, 1);
    next.appendUInt8(2);
    QVERIFY(send(m_link, &next).accepted);
    QCOMPARE(next.value().toString(), QStringLiteral("OMAXISVX"));
}

void TestMocoCommunicatorSerial::silenceEndsACommandAfterItsAllowedTime_data()
{
    QTest::addColumn<int>("linkTimeout"); // 0: the link's own
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("expectedMs");
    QTest::newRow("default 300 ms") << 0 << 300 << 300;
    QTest::newRow("shorter than the link's own: 300 ms") << 0 << 100 << 300;
    QTest::newRow("program start: 2000 ms") << 0 << 2000 << 2000;
    QTest::newRow("link given longer: 800 ms") << 800 << 300 << 800;
    QTest::newRow("program start on that link: 2000 ms") << 800 << 2000 << 2000;
}

void TestMocoCommunicatorSerial::silenceEndsACommandAfterItsAllowedTime()
{
    QFETCH(int, linkTimeout);
    QFETCH(int, timeout);
    QFETCH(int, expectedMs);
    useFieldReplyTime();
    if (linkTimeout > 0)
        m_link->setLinkTimeout(quint64(linkTimeout));
    m_sim->queueFault(NmxSimulator::Fault::NoAnswer);
    MocoCommand cmd(3, 0, 2);
    cmd.setTimeout(quint64(timeout));
    const Sent sent = send(m_link, &cmd);
    QVERIFY(sent.accepted);
    QVERIFY(cmd.isError());
    QVERIFY(cmd.reply().isEmpty());
    QVERIFY2(sent.elapsedMs >= expectedMs, qPrintable(QString::number(sent.elapsedMs)));
    // Not much later: the next longer wait of these rows is further off
    // than this, and a busy machine's delays stay well inside it.
    QVERIFY2(sent.elapsedMs < expectedMs + 1000, qPrintable(QString::number(sent.elapsedMs)));
    // No retry: the request went once; the next command is served. The
    // link gave the request up after its wait, which on a busy machine may
    // come before the simulator's thread has read it.
    QVERIFY(m_sim->waitForRequests(1, lqtest::scaled(5000)));
    QCOMPARE(m_sim->requestCount(), 1);
    m_link->setLinkTimeout(nmxtest::relaxedReplyTimeMs());
    QVERIFY(query(1, 106).accepted);
    QCOMPARE(m_sim->requestCount(), 2);
}

void TestMocoCommunicatorSerial::slowChunkedReplyRenewsTheWait()
{
    // Starts after 1.8 s of silence and ends 1.8 s later: the whole reply
    // takes longer than the 3 s wait, but each chunk renews it, so the
    // reply is not timed out. Each silence leaves 1.2 s to spare for a busy
    // machine's delays.
    constexpr int kWaitMs = 3000;
    constexpr int kSilenceMs = 1800;
    m_link->setLinkTimeout(kWaitMs);
    m_sim->setReplyDelay(kSilenceMs);
    m_sim->setSplitDelay(kSilenceMs);
    m_sim->queueFault(NmxSimulator::Fault::SplitReply);
    MocoCommand cmd(3, 3, 106);
    const Sent sent = send(m_link, &cmd);
    QVERIFY(sent.accepted);
    QVERIFY(!cmd.isError());
    QVERIFY(cmd.isComplete());
    QCOMPARE(cmd.value().toInt(), 300);
    QVERIFY2(sent.elapsedMs > kWaitMs, qPrintable(QString::number(sent.elapsedMs)));
}

void TestMocoCommunicatorSerial::faultyReplies_data()
{
    QTest::addColumn<NmxSimulator::Fault>("fault");
    QTest::addColumn<bool>("error");     // the link gave up (time-out)
    QTest::addColumn<bool>("header");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("hasValue");

    using F = NmxSimulator::Fault;
    QTest::newRow("stray bytes ahead") << F::StrayBytes << false << true << true << true << true;
    QTest::newRow("split 7 + rest") << F::SplitReply << false << true << true << true << true;
    QTest::newRow("bad status byte") << F::BadStatus << false << true << false << false << false;
    QTest::newRow("short value") << F::ShortValue << false << true << true << true << false;
    QTest::newRow("truncated frame times out") << F::TruncatedFrame << true << false << false << false << false;
    QTest::newRow("negative length") << F::NegativeLength << false << false << false << false << false;
    QTest::newRow("no frame start: never a reply") << F::Garbage << true << false << false << false << false;
}

void TestMocoCommunicatorSerial::faultyReplies()
{
    QFETCH(NmxSimulator::Fault, fault);
    QFETCH(bool, error);
    QFETCH(bool, header);
    QFETCH(bool, valid);
    QFETCH(bool, complete);
    QFETCH(bool, hasValue);

    m_sim->queueFault(fault);
    MocoCommand cmd(3, 2, 106);
    QVERIFY(send(m_link, &cmd).accepted);
    QCOMPARE(cmd.isError(), error);
    QCOMPARE(cmd.hasReplyHeader(), header);
    QCOMPARE(cmd.isReplyValid(), valid);
    QCOMPARE(cmd.isComplete(), complete);
    QCOMPARE(cmd.value().isValid(), hasValue);
    if (hasValue)
        QCOMPARE(cmd.value().toInt(), -200);

    // Whatever was left of the bad frame does not reach the next command.
    MocoCommand next(3, 3, 106);
    QVERIFY(send(m_link, &next).accepted);
    QVERIFY(next.isComplete());
    QCOMPARE(next.value().toInt(), 300);
}

void TestMocoCommunicatorSerial::secondReplyInOneReadIsNotTakenByTheNextCommand()
{
    m_sim->queueFault(NmxSimulator::Fault::DoubleReply);
    MocoCommand first(3, 1, 106);
    QVERIFY(send(m_link, &first).accepted);
    QCOMPARE(first.value().toInt(), 100);
    for (int i = 0; i < 3; ++i) {
        MocoCommand next(3, 2, 106);
        QVERIFY(send(m_link, &next).accepted);
        QCOMPARE(next.value().toInt(), -200);
    }
}

void TestMocoCommunicatorSerial::stopFinishesEveryWaitingCommand()
{
    // The first command stays in flight (no answer, half a minute allowed),
    // two more wait in the queue behind it: the stop, not their wait, ends
    // them, which no busy machine can stretch to half a minute.
    constexpr int kAllowedMs = 30000;
    m_sim->queueFault(NmxSimulator::Fault::NoAnswer, 3);
    struct Caller {
        std::unique_ptr<MocoCommand> command;
        std::atomic<bool> returned{false};
        bool accepted = false;
    };
    Caller callers[3];
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        callers[i].command = std::make_unique<MocoCommand>(3, quint8(i + 1), 106);
        callers[i].command->setTimeout(kAllowedMs);
        threads.emplace_back([this, &callers, i] {
            callers[i].accepted = m_link->sendCommand(callers[i].command.get());
            callers[i].returned = true;
        });
        if (i == 0)
            QVERIFY(m_sim->waitForRequests(1, lqtest::scaled(2000)));
    }
    QVERIFY(lqtest::waitFor([this] { return m_link->queuedCommandCount() == 2; }, 2000, "two queued commands"));

    QElapsedTimer timer;
    timer.start();
    m_link->stopCommunicator();
    for (std::thread& t : threads)
        t.join();
    QVERIFY2(timer.elapsed() < kAllowedMs / 3, qPrintable(QString::number(timer.elapsed())));
    for (Caller& c : callers) {
        QVERIFY(c.returned);
        QVERIFY(c.accepted);
        QVERIFY(c.command->isFinished());
        QVERIFY(!c.command->isError());
        QVERIFY(c.command->reply().isEmpty());
        QVERIFY(!c.command->isReplyValid());
    }
    // Only the command in flight was ever written.
    QCOMPARE(m_sim->requestCount(), 1);
    QVERIFY(!m_link->isInitialized());
    QVERIFY(!m_link->isStarted());
    QVERIFY(!m_reports->initialized().isEmpty());
    QCOMPARE(m_reports->initialized().last(), false);
}

void TestMocoCommunicatorSerial::refusedBeforeInitialisationAndAfterStop()
{
    // A link that was never started refuses at once.
    {
        QThread idleThread;
        MocoCommunicatorSerial idle(m_sim->slavePath());
        idle.moveToThread(&idleThread);
        MocoCommand cmd(3, 0, 101);
        const Sent beforeStart = send(&idle, &cmd);
        QVERIFY(!beforeStart.accepted);
        QVERIFY(!cmd.isFinished());
    }
    MocoCommand cmd(3, 0, 101);

    m_link->stopCommunicator();
    QVERIFY(lqtest::waitFor([this] { return !m_link->isStarted(); }, 2000, "the stop"));
    // Refused at once: nothing was queued for the stopped link to finish.
    const Sent afterStop = send(m_link, &cmd);
    QVERIFY(!afterStop.accepted);
    QVERIFY(!cmd.isFinished());
    QCOMPARE(m_sim->requestCount(), 0);

    // Concurrent senders racing a stop are either refused or finished, never
    // left waiting (the watchdog would end the test).
    stopLink();
    startLink();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([this, &go] {
            while (!go) {
                std::this_thread::yield();
            }
            for (int n = 0; n < 50; ++n) {
                MocoCommand c(3, 1, 106);
                if (!m_link->sendCommand(&c))
                    break;
            }
        });
    }
    go = true;
    QTest::qWait(30);
    m_link->stopCommunicator();
    for (std::thread& t : threads)
        t.join();
}

void TestMocoCommunicatorSerial::secondStartDoesNothing()
{
    QCOMPARE(m_reports->initialized(), QList<bool>{true});
    m_link->startCommunicator();
    QTest::qWait(50);
    QCOMPARE(m_reports->initialized(), QList<bool>{true});
    QVERIFY(query(1, 106).accepted);
    QCOMPARE(m_sim->requestCount(), 1);
}

void TestMocoCommunicatorSerial::disconnectEndsTheLinkWithAnError()
{
    m_sim->queueFault(NmxSimulator::Fault::Disconnect);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("link failed"));
    // A reply wait far longer than any busy machine's delay.
    constexpr int kAllowedMs = 30000;
    MocoCommand cmd(3, 1, 106);
    cmd.setTimeout(kAllowedMs);
    const Sent sent = send(m_link, &cmd);
    QVERIFY(sent.accepted);
    QVERIFY(cmd.isError());
    QVERIFY(!cmd.isReplyValid());
    // Ended by the port's failure, not by the reply time-out.
    QVERIFY2(sent.elapsedMs < kAllowedMs / 3, qPrintable(QString::number(sent.elapsedMs)));
    QVERIFY(lqtest::waitFor([this] { return m_reports->errors() == 1; }, 2000, "communicatorError"));
    QVERIFY(lqtest::waitFor([this] { return m_reports->initialized() == QList<bool>({true, false}); }, 2000,
                            "isInitializedChanged(false)"));
    QVERIFY(!m_link->isInitialized());
    MocoCommand after(3, 1, 106);
    QVERIFY(!send(m_link, &after).accepted);
    // The failure is reported once, not for every notification of a dead port.
    QTest::qWait(100);
    QCOMPARE(m_reports->errors(), 1);
}

void TestMocoCommunicatorSerial::missingPortFailsCleanly()
{
    const QString missing = QStringLiteral("/dev/lq-no-such-moco-port");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot open serial port"));
    QPointer<MocoCommunicatorSerial> link = new MocoCommunicatorSerial(missing);
    LinkReports reports(link.data());
    new ThreadWorker(MocoCommunicatorSerial::threadName(missing), link);
    link->startCommunicator();
    QVERIFY(lqtest::waitFor([&reports] { return !reports.initialized().isEmpty(); }, 3000, "the open result"));
    QTest::qWait(50);
    QCOMPARE(reports.initialized(), QList<bool>{false});
    QCOMPARE(reports.senders().first(), static_cast<MocoCommunicatorBase*>(link.data()));
    QCOMPARE(reports.errors(), 0);
    QVERIFY(link->isStarted());
    MocoCommand cmd(3, 0, 101);
    QVERIFY(!send(link, &cmd).accepted);

    link->stopCommunicator();
    link->deleteLater();
    QVERIFY(lqtest::waitFor([&link] { return link.isNull(); }, 3000, "the link to be deleted"));
}

LQ_TEST_MAIN_CORE(TestMocoCommunicatorSerial)
#include "tst_mococommunicatorserial.moc"
