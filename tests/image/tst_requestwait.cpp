// How the reader waits for its next request: it looks for it without
// sleeping only while requests come close behind its answers, takes every
// packet whole however it came, and sleeps at once when they pause. Over a
// real packet socket pair; the windows are wide where a busy machine could
// otherwise stretch "close behind" past them.

#include "lqtest.h"

#include "picturereader/requestwait.h"

#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qint64 Ms = 1000 * 1000;

qint64 threadCpuNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool sendPacket(int socket, const QByteArray& bytes)
{
    return ::send(socket, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

} // namespace

class TestRequestWait : public QObject
{
    Q_OBJECT

private:
    int m_ends[2] = {-1, -1};
    int reader() const { return m_ends[0]; }
    int program() const { return m_ends[1]; }

private slots:
    void init()
    {
        QCOMPARE(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, m_ends), 0);
    }

    void cleanup()
    {
        for (int& end : m_ends) {
            if (end >= 0)
                ::close(end);
            end = -1;
        }
    }

    // Looking starts once a request came close behind an answer, and ends
    // with the first that comes later: a packet that arrives while the
    // reader looks, and one that arrives after it gave up looking, are both
    // taken whole.
    void looksOnlyWhileRequestsComeCloseBehind()
    {
        RequestWait wait(300 * Ms);
        picturewire::Inbox inbox;
        int passed = -1;
        QVERIFY(!wait.looking());

        // The first request: no answer before it says anything.
        QVERIFY(sendPacket(program(), "first"));
        QCOMPARE(wait.receive(inbox, reader(), &passed, -1), picturewire::Received::Packet);
        QVERIFY(!wait.looking());

        wait.answered();
        QVERIFY(sendPacket(program(), "close behind"));
        QCOMPARE(wait.receive(inbox, reader(), &passed, -1), picturewire::Received::Packet);
        QCOMPARE(QByteArray(inbox.data(), inbox.size()), QByteArray("close behind"));
        QVERIFY(wait.looking());

        // Comes while the reader looks.
        wait.answered();
        std::thread soon([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            sendPacket(program(), "while looking");
        });
        QCOMPARE(wait.receive(inbox, reader(), &passed, -1), picturewire::Received::Packet);
        soon.join();
        QCOMPARE(QByteArray(inbox.data(), inbox.size()), QByteArray("while looking"));
        QVERIFY(wait.looking());

        // Comes after the look ended: waited for, and the look is off.
        wait.answered();
        std::thread late([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            sendPacket(program(), "after a pause");
        });
        QCOMPARE(wait.receive(inbox, reader(), &passed, -1), picturewire::Received::Packet);
        late.join();
        QCOMPARE(QByteArray(inbox.data(), inbox.size()), QByteArray("after a pause"));
        QVERIFY(!wait.looking());
        QCOMPARE(passed, -1);
    }

    // A second packet before the next answer (the slots the program holds,
    // then its request) leaves the judgement as the first made it.
    void aPacketBetweenRequestsKeepsTheJudgement()
    {
        RequestWait wait(300 * Ms);
        picturewire::Inbox inbox;
        int passed = -1;
        wait.answered();
        QVERIFY(sendPacket(program(), "held"));
        QCOMPARE(wait.receive(inbox, reader(), &passed, -1), picturewire::Received::Packet);
        QVERIFY(wait.looking());
        std::thread late([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            sendPacket(program(), "request");
        });
        QCOMPARE(wait.receive(inbox, reader(), &passed, -1), picturewire::Received::Packet);
        late.join();
        QCOMPARE(QByteArray(inbox.data(), inbox.size()), QByteArray("request"));
        QVERIFY(wait.looking());
    }

    // Nothing comes: the wait's own timeout still holds, it ends the look,
    // and from then on the reader sleeps at once, spending no CPU on it.
    void aPauseEndsTheLookAndTheWaitSleeps()
    {
        RequestWait wait(20 * Ms);
        picturewire::Inbox inbox;
        int passed = -1;
        wait.answered();
        QVERIFY(sendPacket(program(), "close behind"));
        QCOMPARE(wait.receive(inbox, reader(), &passed, -1), picturewire::Received::Packet);
        QVERIFY(wait.looking());

        wait.answered();
        QElapsedTimer waited;
        waited.start();
        QCOMPARE(wait.receive(inbox, reader(), &passed, 60), picturewire::Received::TimedOut);
        QVERIFY2(waited.elapsed() >= 60, qPrintable(QString::number(waited.elapsed())));
        QVERIFY(!wait.looking());

        wait.answered();
        const qint64 cpuBefore = threadCpuNs();
        QCOMPARE(wait.receive(inbox, reader(), &passed, 100), picturewire::Received::TimedOut);
        const qint64 spent = threadCpuNs() - cpuBefore;
        QVERIFY2(spent < 10 * Ms, qPrintable(QStringLiteral("%1 ns of CPU asleep").arg(spent)));
    }

    // The program goes while the reader looks: said as such.
    void theProgramGoingEndsTheLook()
    {
        RequestWait wait(300 * Ms);
        picturewire::Inbox inbox;
        int passed = -1;
        wait.answered();
        QVERIFY(sendPacket(program(), "close behind"));
        QCOMPARE(wait.receive(inbox, reader(), &passed, -1), picturewire::Received::Packet);
        QVERIFY(wait.looking());
        wait.answered();
        ::close(m_ends[1]);
        m_ends[1] = -1;
        QCOMPARE(wait.receive(inbox, reader(), &passed, -1), picturewire::Received::Closed);
        QVERIFY(!wait.looking());
    }
};

LQ_TEST_MAIN_CORE(TestRequestWait)
#include "tst_requestwait.moc"
