#include "lqtest.h"

#include "moco/mococommand.h"
#include "moco/mococommunicatorbase.h"
#include "core/threadworker.h"

#include <QPointer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A transport that moves no bytes: it records what the pump writes and lets
// the test finish, fail or drop the link from the link's own thread. It can
// take its time over a write, or hold bytes that "arrived" without this
// thread having read them yet.
class FakeLink : public MocoCommunicatorBase
{
    Q_OBJECT
public:
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};

    bool isBle() const override { return false; }

    QList<quint8> written() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_written;
    }
    void onOwnThread(const std::function<void()>& f) { QMetaObject::invokeMethod(this, f, Qt::BlockingQueuedConnection); }
    void fail(const QString& reason) { failLink(reason); }
    // Each write takes this long.
    void slowWrites(int writeMs) { m_writeMs = writeMs; }
    // When the last write returned.
    std::chrono::steady_clock::time_point lastWriteEnd() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastWriteEnd;
    }
    // Bytes that are there to be read, though nothing told this thread.
    void arriveUnread(const QByteArray& bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_unread += bytes;
    }

protected:
    void openCommunicator() override
    {
        ++opens;
        setInitialized(true);
    }
    void closeCommunicator() override { ++closes; }
    void writeCommand(MocoCommand* command) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_written.append(command->command());
        }
        QThread::msleep(ulong(m_writeMs.load()));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastWriteEnd = std::chrono::steady_clock::now();
    }
    void readArrived() override
    {
        QByteArray bytes;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            bytes.swap(m_unread);
        }
        if (!bytes.isEmpty())
            receiveBytes(bytes);
    }

private:
    mutable std::mutex m_mutex;
    QList<quint8> m_written;
    std::atomic<int> m_writeMs{0};
    std::chrono::steady_clock::time_point m_lastWriteEnd;
    QByteArray m_unread;
};

class TestMocoCommunicatorBase : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void lostInitialisationReleasesEveryWaiter();
    void transportFailureReleasesEveryWaiter();
    void deletingARunningLinkReleasesEveryWaiter();
    void reusedCommandWaitsForItsNewReply();
    void frameWithoutCommandInFlightIsDropped();
    void secondStartOpensOnce();
    void replyWaitingUnreadIsTaken();
    void slowWriteIsNoSilence();

private:
    struct Caller {
        std::unique_ptr<MocoCommand> command;
        std::atomic<bool> returned{false};
        std::atomic<bool> accepted{false};
    };
    // Sends `count` commands from threads of their own; the first is in
    // flight and the rest queued when this returns.
    void sendFromThreads(Caller* callers, int count);
    void joinAll();

    QPointer<FakeLink> m_link;
    std::vector<std::thread> m_threads;
};

void TestMocoCommunicatorBase::init()
{
    m_link = new FakeLink;
    new ThreadWorker(QStringLiteral("moco fake"), m_link);
    m_link->startCommunicator();
    QVERIFY(lqtest::waitFor([this] { return m_link->isInitialized(); }, 2000, "the fake link to open"));
}

void TestMocoCommunicatorBase::cleanup()
{
    if (m_link) {
        m_link->stopCommunicator();
        m_link->deleteLater();
        lqtest::waitFor([this] { return m_link.isNull(); }, 3000, "the link to be deleted");
    }
    joinAll();
}

void TestMocoCommunicatorBase::joinAll()
{
    for (std::thread& t : m_threads)
        t.join();
    m_threads.clear();
}

void TestMocoCommunicatorBase::sendFromThreads(Caller* callers, int count)
{
    for (int i = 0; i < count; ++i) {
        callers[i].command = std::make_unique<MocoCommand>(3, 1, quint8(100 + i));
        callers[i].command->setTimeout(60000);
        MocoCommunicatorBase* link = m_link;
        Caller* c = &callers[i];
        m_threads.emplace_back([link, c] {
            c->accepted = link->sendCommand(c->command.get());
            c->returned = true;
        });
        if (i == 0)
            QVERIFY(lqtest::waitFor([this] { return m_link->written().size() == 1; }, 2000, "the first write"));
    }
    QVERIFY(lqtest::waitFor([this, count] { return m_link->queuedCommandCount() == count - 1; }, 2000, "the queue"));
}

void TestMocoCommunicatorBase::lostInitialisationReleasesEveryWaiter()
{
    // A transport that loses its connection: the pump stops sending, so the
    // waiting senders are finished at once instead of waiting for a stop.
    Caller callers[3];
    sendFromThreads(callers, 3);
    m_link->onOwnThread([this] { m_link->setInitialized(false); });
    joinAll();
    for (Caller& c : callers) {
        QVERIFY(c.returned);
        QVERIFY(c.accepted);
        QVERIFY(c.command->isError());
        QVERIFY(!c.command->isReplyValid());
    }
    QCOMPARE(m_link->written(), QList<quint8>{100});
    MocoCommand refused(3, 1, 106);
    QVERIFY(!m_link->sendCommand(&refused));
}

void TestMocoCommunicatorBase::transportFailureReleasesEveryWaiter()
{
    std::atomic<int> errors{0};
    QList<bool> reports;
    std::mutex reportsMutex;
    // Declared last, so gone first: the connections end with this test.
    QObject context;
    connect(m_link, &MocoCommunicatorBase::communicatorError, &context, [&errors] { ++errors; }, Qt::DirectConnection);
    connect(m_link, &MocoCommunicatorBase::isInitializedChanged, &context, [&](MocoCommunicatorBase*, bool v) {
        std::lock_guard<std::mutex> lock(reportsMutex);
        reports.append(v);
    }, Qt::DirectConnection);
    Caller callers[2];
    sendFromThreads(callers, 2);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("link failed: \"cable pulled\""));
    m_link->onOwnThread([this] { m_link->fail(QStringLiteral("cable pulled")); });
    joinAll();
    for (Caller& c : callers) {
        QVERIFY(c.accepted);
        QVERIFY(c.command->isError());
    }
    QCOMPARE(m_link->closes.load(), 1);
    QCOMPARE(errors.load(), 1);
    {
        std::lock_guard<std::mutex> lock(reportsMutex);
        QCOMPARE(reports, QList<bool>{false});
    }
    MocoCommand refused(3, 1, 106);
    QVERIFY(!m_link->sendCommand(&refused));
}

void TestMocoCommunicatorBase::deletingARunningLinkReleasesEveryWaiter()
{
    Caller callers[3];
    sendFromThreads(callers, 3);
    m_link->deleteLater();
    QVERIFY(lqtest::waitFor([this] { return m_link.isNull(); }, 3000, "the link to be deleted"));
    joinAll();
    for (Caller& c : callers) {
        QVERIFY(c.returned);
        QVERIFY(c.accepted);
        QVERIFY(!c.command->isReplyValid());
    }
}

void TestMocoCommunicatorBase::reusedCommandWaitsForItsNewReply()
{
    const QByteArray reply = QByteArray::fromHex("0000000000FF030001020007");
    MocoCommand cmd(3, 0, 101);
    std::thread first([&] { m_link->sendCommand(&cmd); });
    QVERIFY(lqtest::waitFor([this] { return m_link->written().size() == 1; }, 2000, "the first write"));
    m_link->onOwnThread([&] { m_link->finishCurrentCommand(reply, false); });
    first.join();
    QVERIFY(cmd.isComplete());

    // Sent again without reset(): the old completion must not let the sender
    // return while the link still holds the command.
    std::atomic<bool> returned{false};
    std::thread second([&] {
        m_link->sendCommand(&cmd);
        returned = true;
    });
    QVERIFY(lqtest::waitFor([this] { return m_link->written().size() == 2; }, 2000, "the second write"));
    QTest::qWait(30);
    QVERIFY(!returned);
    m_link->onOwnThread([&] { m_link->finishCurrentCommand(QByteArray(), true); });
    second.join();
    QVERIFY(cmd.isError());
}

void TestMocoCommunicatorBase::frameWithoutCommandInFlightIsDropped()
{
    m_link->onOwnThread([this] {
        m_link->finishCurrentCommand(QByteArray::fromHex("0000000000FF03000102000A"), false);
    });
    MocoCommand cmd(3, 0, 101);
    std::thread sender([&] { m_link->sendCommand(&cmd); });
    QVERIFY(lqtest::waitFor([this] { return m_link->written().size() == 1; }, 2000, "the write"));
    QTest::qWait(20);
    QVERIFY(!cmd.isFinished());
    m_link->onOwnThread([this] { m_link->finishCurrentCommand(QByteArray(), true); });
    sender.join();
    QVERIFY(cmd.isError());
}

void TestMocoCommunicatorBase::secondStartOpensOnce()
{
    m_link->startCommunicator();
    m_link->onOwnThread([] {});
    QCOMPARE(m_link->opens.load(), 1);
}

// The link's thread ran late: the reply came in time but was not read when
// the pump looked at the clock. It is the command's answer, not silence.
void TestMocoCommunicatorBase::replyWaitingUnreadIsTaken()
{
    auto cmd = std::make_shared<MocoCommand>(3, 0, 101);
    MocoCommunicatorBase* link = m_link;
    // Joined by cleanup also when a check below fails.
    m_threads.emplace_back([link, cmd] { link->sendCommand(cmd.get()); });
    QVERIFY(lqtest::waitFor([this] { return m_link->written().size() == 1; }, 2000, "the write"));
    m_link->arriveUnread(QByteArray::fromHex("0000000000FF030001020007"));
    QVERIFY(lqtest::waitFor([&] { return cmd->isFinished(); }, 5000, "the pump to end the command"));
    joinAll();
    QVERIFY(cmd->isComplete());
    QCOMPARE(cmd->value().toInt(), 7);
}

// A write that took longer than the reply time (a full port, or this thread
// held up in it): the wait for the reply starts once the request is out, so
// a command never answered is given up no sooner than the reply time after
// its write returned (however much later a busy machine makes it).
void TestMocoCommunicatorBase::slowWriteIsNoSilence()
{
    const int replyTime = int(MocoCommunicatorBase::kSerialLinkTimeout);
    m_link->slowWrites(replyTime + 100);
    auto cmd = std::make_shared<MocoCommand>(3, 0, 101);
    auto givenUp = std::make_shared<std::chrono::steady_clock::time_point>();
    MocoCommunicatorBase* link = m_link;
    m_threads.emplace_back([link, cmd, givenUp] {
        link->sendCommand(cmd.get());
        *givenUp = std::chrono::steady_clock::now();
    });
    QVERIFY(lqtest::waitFor([&] { return cmd->isFinished(); }, 5000, "the pump to give the command up"));
    joinAll();
    QVERIFY(cmd->isError());
    const qint64 afterWrite =
        std::chrono::duration_cast<std::chrono::milliseconds>(*givenUp - m_link->lastWriteEnd()).count();
    QVERIFY2(afterWrite >= replyTime, qPrintable(QString::number(afterWrite)));
}

LQ_TEST_MAIN_CORE(TestMocoCommunicatorBase)
#include "tst_mococommunicatorbase.moc"
