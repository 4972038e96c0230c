// Who gets the next description fetch of an SSDP search: hosts in turn, one
// fetch each at a time, a few answers each, silent hosts asked once, and a
// bounded number of hosts and bytes, whatever a flood sends.

#include "lqtest.h"

#include "device/ssdpfetchqueue.h"

namespace {
QUrl at(const QString& host, const QString& path = QStringLiteral("/d.xml"))
{
    return QUrl(QStringLiteral("http://%1:8080%2").arg(host, path));
}

// The fetches given out until none is left, each finished at once as
// served or not.
QStringList drain(SsdpFetchQueue& queue, const QSet<QString>& silentHosts = {})
{
    QStringList order;
    QString host;
    QUrl url;
    while (queue.takeTurn(&host, &url)) {
        order << host + url.path();
        queue.finished(host, !silentHosts.contains(host));
    }
    return order;
}
} // namespace

class TestSsdpFetchQueue : public QObject
{
    Q_OBJECT
private slots:
    void hostsTakeTurns();
    void fetchesAtOnceBounded();
    void silentHostAskedOnce();
    void admission_data();
    void admission();
    void hostLimit();
};

// A host with several answers goes to the back of the line after each of
// its fetches: a flooding host never keeps a later one waiting.
void TestSsdpFetchQueue::hostsTakeTurns()
{
    SsdpFetchQueue queue(1);
    QCOMPARE(queue.offer("a", "u1", at("a", "/1")), SsdpFetchQueue::Queued);
    QCOMPARE(queue.offer("a", "u2", at("a", "/2")), SsdpFetchQueue::Queued);
    QCOMPARE(queue.offer("a", "u3", at("a", "/3")), SsdpFetchQueue::Queued);
    QCOMPARE(queue.offer("b", "u1", at("b", "/1")), SsdpFetchQueue::Queued);
    QCOMPARE(queue.offer("c", "u1", at("c", "/1")), SsdpFetchQueue::Queued);
    QCOMPARE(drain(queue), (QStringList{"a/1", "b/1", "c/1", "a/2", "a/3"}));
    QCOMPARE(queue.waitingHosts(), 0);
    QCOMPARE(queue.fetching(), 0);
}

void TestSsdpFetchQueue::fetchesAtOnceBounded()
{
    SsdpFetchQueue queue(2);
    for (const char* host : {"a", "b", "c"})
        QCOMPARE(queue.offer(host, "u", at(host)), SsdpFetchQueue::Queued);
    // One host, one fetch at a time, even with room for more.
    QCOMPARE(queue.offer("a", "v", at("a", "/2")), SsdpFetchQueue::Queued);
    QString host;
    QUrl url;
    QVERIFY(queue.takeTurn(&host, &url));
    QCOMPARE(host, QStringLiteral("a"));
    QVERIFY(queue.takeTurn(&host, &url));
    QCOMPARE(host, QStringLiteral("b"));
    QVERIFY(!queue.takeTurn(&host, &url));
    QCOMPARE(queue.fetching(), 2);
    queue.finished("b", true);
    QVERIFY(queue.takeTurn(&host, &url));
    QCOMPARE(host, QStringLiteral("c"));
    QVERIFY(!queue.takeTurn(&host, &url));
    queue.finished("a", true);
    QVERIFY(queue.takeTurn(&host, &url));
    QCOMPARE(host + url.path(), QStringLiteral("a/2"));
}

// A host whose fetch found nobody to answer is asked nothing more in this
// search, however many answers it had waiting or sends later.
void TestSsdpFetchQueue::silentHostAskedOnce()
{
    SsdpFetchQueue queue(1);
    QCOMPARE(queue.offer("a", "u1", at("a", "/1")), SsdpFetchQueue::Queued);
    QCOMPARE(queue.offer("a", "u2", at("a", "/2")), SsdpFetchQueue::Queued);
    QCOMPARE(queue.offer("b", "u1", at("b", "/1")), SsdpFetchQueue::Queued);
    QCOMPARE(drain(queue, {"a"}), (QStringList{"a/1", "b/1"}));
    QVERIFY(!queue.accepts("a"));
    QCOMPARE(queue.offer("a", "u3", at("a", "/3")), SsdpFetchQueue::HostDone);
    QVERIFY(queue.accepts("b"));
    // A new search starts over.
    queue.clear();
    QVERIFY(queue.accepts("a"));
    QCOMPARE(queue.offer("a", "u1", at("a", "/1")), SsdpFetchQueue::Queued);
}

void TestSsdpFetchQueue::admission_data()
{
    QTest::addColumn<QStringList>("before"); // "usn url" answers from host a, all queued
    QTest::addColumn<QString>("usn");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("admission");
    QTest::addColumn<bool>("acceptsAfter");
    const QString d = at("a").toString();
    const QString e = at("a", "/e.xml").toString();
    QTest::newRow("first") << QStringList{} << "u" << d << int(SsdpFetchQueue::Queued) << true;
    QTest::newRow("same USN, other location") << QStringList{"u " + d} << "u" << e << int(SsdpFetchQueue::Duplicate) << true;
    QTest::newRow("same location, other USN") << QStringList{"u " + d} << "v" << d << int(SsdpFetchQueue::Duplicate) << true;
    QTest::newRow("location we do not fetch") << QStringList{} << "u" << QString() << int(SsdpFetchQueue::Refused) << false;
    QStringList full;
    for (int i = 0; i < SsdpFetchQueue::AnswersPerHost; ++i)
        full << QStringLiteral("u%1 %2").arg(i).arg(at("a", QStringLiteral("/%1").arg(i)).toString());
    QTest::newRow("one answer too many") << full << "w" << e << int(SsdpFetchQueue::HostHasEnough) << false;
    QTest::newRow("USN too long") << QStringList{} << QString(SsdpFetchQueue::MaximumTextLength + 1, 'u') << d
                                  << int(SsdpFetchQueue::TooLong) << true;
    QTest::newRow("USN at the limit") << QStringList{} << QString(SsdpFetchQueue::MaximumTextLength, 'u') << d
                                      << int(SsdpFetchQueue::Queued) << true;
    QTest::newRow("location too long")
        << QStringList{} << "u" << at("a", "/" + QString(SsdpFetchQueue::MaximumTextLength, 'p')).toString()
        << int(SsdpFetchQueue::TooLong) << true;
}

void TestSsdpFetchQueue::admission()
{
    QFETCH(QStringList, before);
    QFETCH(QString, usn);
    QFETCH(QString, url);
    QFETCH(int, admission);
    QFETCH(bool, acceptsAfter);
    SsdpFetchQueue queue(4);
    for (const QString& answer : qAsConst(before))
        QCOMPARE(queue.offer("a", answer.section(' ', 0, 0), QUrl(answer.section(' ', 1))), SsdpFetchQueue::Queued);
    QCOMPARE(int(queue.offer("a", usn, QUrl(url))), admission);
    QCOMPARE(queue.accepts("a"), acceptsAfter);
}

// However many hosts answer, the search remembers a bounded number, and
// every one of them keeps its place in line: a host that answers after
// thousands of others that hold their fetches still gets its turn, and in
// the order it answered.
void TestSsdpFetchQueue::hostLimit()
{
    SsdpFetchQueue queue(16);
    const auto name = [](int i) { return QStringLiteral("10.%1.%2.%3").arg(i >> 16).arg((i >> 8) & 255).arg(i & 255); };
    // The queue does not look at the location's host: one will do.
    const QUrl url = at(QStringLiteral("10.0.0.1"));
    bool allQueued = true;
    for (int hosts = 0; hosts < SsdpFetchQueue::HostLimit; ++hosts)
        allQueued = allQueued && queue.offer(name(hosts), "u", url) == SsdpFetchQueue::Queued;
    QVERIFY(allQueued);
    QCOMPARE(queue.knownHosts(), SsdpFetchQueue::HostLimit);
    QVERIFY(!queue.accepts("10.255.0.1"));
    QCOMPARE(queue.offer("10.255.0.1", "u", url), SsdpFetchQueue::TooManyHosts);
    QVERIFY(queue.accepts(name(0)));

    const QStringList order = drain(queue);
    QCOMPARE(order.size(), SsdpFetchQueue::HostLimit);
    QCOMPARE(order.last(), name(SsdpFetchQueue::HostLimit - 1) + QStringLiteral("/d.xml"));
    QCOMPARE(queue.waitingHosts(), 0);
    // Hosts that were asked are still remembered: the search hears no more.
    QCOMPARE(queue.knownHosts(), SsdpFetchQueue::HostLimit);
    QCOMPARE(queue.offer("10.255.0.1", "u", url), SsdpFetchQueue::TooManyHosts);
}

LQ_TEST_MAIN_CORE(TestSsdpFetchQueue)
#include "tst_ssdpfetchqueue.moc"
