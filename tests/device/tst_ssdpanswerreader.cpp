// The SSDP socket's reader on loopback, with real datagrams from several
// loopback hosts: what it hands over (each host's share of distinct
// datagrams, in the order read, tagged with the search), what it drops
// (repeats, a host past its share, anything outside a search), how much of
// a long datagram it keeps and how much the socket holds unread.

#include "lqtest.h"

#include "device/ssdpanswerreader.h"
#include "device/ssdpfetchqueue.h"
#include "udpreceivequeue.h"

#include <QFile>
#include <QHostAddress>
#include <QUdpSocket>

namespace {
const QHostAddress kGroup(QStringLiteral("239.255.255.250"));
const QHostAddress kLoopback(QHostAddress::LocalHost);
const QHostAddress kHostA(QStringLiteral("127.1.0.1"));
const QHostAddress kHostB(QStringLiteral("127.1.0.2"));
const QHostAddress kMarkerHost(QStringLiteral("127.1.0.99"));
const QByteArray kMarker("marker");
} // namespace

class TestSsdpAnswerReader : public QObject
{
    Q_OBJECT

private:
    SsdpAnswerReader* m_reader = nullptr;
    QVector<SsdpAnswerReader::Datagram> m_taken;

    void send(const QHostAddress& from, const QByteArray& bytes)
    {
        QUdpSocket socket;
        QVERIFY(socket.bind(from, 0));
        QCOMPARE(socket.writeDatagram(bytes, kLoopback, m_reader->localPort()), qint64(bytes.size()));
    }

    // Sends a datagram of its own after what was sent before and waits
    // until it is handed over: all before it has been read by then.
    bool sendMarkerAndWait()
    {
        static int n = 0;
        const QByteArray marker = kMarker + QByteArray::number(++n);
        send(kMarkerHost, marker);
        return lqtest::waitFor(
            [&] {
                for (const SsdpAnswerReader::Datagram& d : qAsConst(m_taken)) {
                    if (d.bytes == marker)
                        return true;
                }
                return false;
            },
            lqtest::scaled(15000), "the marker handed over");
    }

    // What was handed over from `host`, in order.
    QList<QByteArray> from(const QHostAddress& host) const
    {
        QList<QByteArray> bytes;
        for (const SsdpAnswerReader::Datagram& d : m_taken) {
            if (d.sender == host)
                bytes.append(d.bytes);
        }
        return bytes;
    }

    // Waits until the reader has read everything sent so far.
    bool allRead()
    {
        return lqtest::waitForUnreadAtMost(m_reader->localPort(), 0, lqtest::scaled(15000));
    }

private slots:
    void init()
    {
        m_taken.clear();
        m_reader = new SsdpAnswerReader;
        QVERIFY2(m_reader->open(kGroup, 4), qPrintable(m_reader->errorString()));
        QVERIFY(m_reader->localPort() != 0);
        connect(m_reader, &SsdpAnswerReader::datagramsReady, this, [this] { m_taken += m_reader->takeDatagrams(); });
    }

    void cleanup()
    {
        delete m_reader;
        m_reader = nullptr;
    }

    // Each host's first distinct datagrams up to the search's share of a
    // host, in the order they came, each once; another host has a share of
    // its own. The first host past its share is told, once.
    void takesEachHostsShareOnce()
    {
        QStringList dropped;
        connect(m_reader, &SsdpAnswerReader::hostDropped, this,
                [&dropped](quint64 search, int admission, const QString& host) {
                    dropped.append(QStringLiteral("%1 %2 %3").arg(search).arg(admission).arg(host));
                });
        m_reader->setSearch(1);
        const int share = SsdpFetchQueue::AnswersPerHost;
        for (int i = 0; i < share + 2; ++i) {
            send(kHostA, "answer " + QByteArray::number(i));
            send(kHostA, "answer " + QByteArray::number(i));
        }
        send(kHostB, "answer 0");
        QVERIFY(sendMarkerAndWait());
        QList<QByteArray> expected;
        for (int i = 0; i < share; ++i)
            expected.append("answer " + QByteArray::number(i));
        QCOMPARE(from(kHostA), expected);
        QCOMPARE(from(kHostB), QList<QByteArray>{"answer 0"});
        for (const SsdpAnswerReader::Datagram& d : qAsConst(m_taken))
            QCOMPARE(d.search, quint64(1));
        QVERIFY(lqtest::waitFor([&] { return !dropped.isEmpty(); }, lqtest::scaled(15000), "the drop told"));
        QCoreApplication::processEvents();
        QCOMPARE(dropped, QStringList{QStringLiteral("1 %1 127.1.0.1").arg(SsdpFetchQueue::HostHasEnough)});
    }

    // Outside a search datagrams are read and dropped; a new search takes
    // them again, each host with a new share.
    void searchesTakeAndForget()
    {
        m_reader->setSearch(1);
        for (int i = 0; i < SsdpFetchQueue::AnswersPerHost; ++i)
            send(kHostA, "answer " + QByteArray::number(i));
        QVERIFY(sendMarkerAndWait());
        QCOMPARE(from(kHostA).size(), SsdpFetchQueue::AnswersPerHost);

        m_reader->setSearch(0);
        send(kHostB, "between searches");
        QVERIFY(allRead());

        m_reader->setSearch(2);
        m_taken.clear();
        send(kHostA, "answer 0");
        QVERIFY(sendMarkerAndWait());
        QCOMPARE(from(kHostA), QList<QByteArray>{"answer 0"});
        QVERIFY(from(kHostB).isEmpty());
        for (const SsdpAnswerReader::Datagram& d : qAsConst(m_taken))
            QCOMPARE(d.search, quint64(2));
    }

    // The socket holds as much unread as the search asks for, or as much
    // as the system lets any socket hold (the kernel reports twice the
    // bytes granted).
    void largeReceiveBuffer()
    {
        QFile limit(QStringLiteral("/proc/sys/net/core/rmem_max"));
        if (!limit.open(QIODevice::ReadOnly))
            QSKIP("the system's limit cannot be read");
        const qint64 rmemMax = limit.readAll().trimmed().toLongLong();
        QVERIFY(rmemMax > 0);
        QCOMPARE(qint64(m_reader->receiveBufferBytes()), 2 * qMin<qint64>(SsdpAnswerReader::ReceiveBufferBytes, rmemMax));
    }

    // A long datagram is kept only as far as it is looked at.
    void longDatagramCut()
    {
        m_reader->setSearch(1);
        send(kHostA, QByteArray(SsdpAnswerReader::MaximumDatagramBytes + 1000, 'x'));
        QVERIFY(sendMarkerAndWait());
        QCOMPARE(from(kHostA), QList<QByteArray>{QByteArray(SsdpAnswerReader::MaximumDatagramBytes, 'x')});
    }
};

LQ_TEST_MAIN_CORE(TestSsdpAnswerReader)
#include "tst_ssdpanswerreader.moc"
