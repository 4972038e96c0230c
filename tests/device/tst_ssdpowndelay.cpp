// Our own delay in hearing the hosts of an SSDP search: the smallest of the
// recent delays after which hosts were first heard, so that a backlog of
// ours raises it and a slow host does not, and our own aborts count as
// nothing heard.

#include "lqtest.h"

#include "device/ssdpowndelay.h"

namespace {
// Fetches first heard of, in order: "h40" headers 40 ms after the request,
// "e3" a network error (a refusal) after 3 ms, "a1" our own abort after 1 ms.
QString repeated(const QString& event, int times)
{
    QStringList events;
    for (int i = 0; i < times; ++i)
        events << event;
    return events.join(QLatin1Char(' '));
}

// Several ever slower fetches, as when a backlog grows: "e<from> e<from+step>
// ...".
QString growing(char kind, int from, int step, int times)
{
    QStringList events;
    for (int i = 0; i < times; ++i)
        events << QStringLiteral("%1%2").arg(QLatin1Char(kind)).arg(from + i * step);
    return events.join(QLatin1Char(' '));
}

bool feed(SsdpOwnDelay& delay, const QString& events)
{
    for (const QString& event : events.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 ms = event.mid(1).toLongLong(&ok);
        if (!ok)
            return false;
        switch (event.at(0).toLatin1()) {
        case 'h':
            delay.heard(ms, SsdpOwnDelay::Headers);
            break;
        case 'e':
            delay.heard(ms, SsdpOwnDelay::NetworkError);
            break;
        case 'a':
            delay.heard(ms, SsdpOwnDelay::OurAbort);
            break;
        default:
            return false;
        }
    }
    return true;
}
} // namespace

class TestSsdpOwnDelay : public QObject
{
    Q_OBJECT
private slots:
    void delay_data();
    void delay();
    void newSearchForgets();
};

void TestSsdpOwnDelay::delay_data()
{
    QTest::addColumn<QString>("events");
    QTest::addColumn<qint64>("expected");
    const int kept = SsdpOwnDelay::Kept;
    QTest::newRow("nothing heard yet") << QString() << qint64(0);
    QTest::newRow("fast refusals") << QStringLiteral("e3 e1 e2 e4") << qint64(1);
    QTest::newRow("headers") << QStringLiteral("h40 h25 h31") << qint64(25);
    QTest::newRow("headers and refusals") << QStringLiteral("h40 e12 h9 e30") << qint64(9);
    QTest::newRow("one slow host among fast ones") << QStringLiteral("e2 e1 h4000 e3 e2") << qint64(1);
    QTest::newRow("slow host first") << QStringLiteral("e4800 e2 e3") << qint64(2);
    const QString slowAmidFast = repeated(QStringLiteral("e3"), 4) + QLatin1Char(' ')
                                 + repeated(QStringLiteral("e4000"), kept - 10) + QLatin1Char(' ')
                                 + repeated(QStringLiteral("e5"), 4);
    QTest::newRow("slow hosts, fewer than kept, among fast ones") << slowAmidFast << qint64(3);
    QTest::newRow("backlog: every recent host slow") << growing('e', 1500, 37, kept) << qint64(1500);
    QTest::newRow("backlog after fast hosts")
        << repeated(QStringLiteral("e2"), 10) + QLatin1Char(' ') + growing('e', 1200, 50, kept) << qint64(1200);
    QTest::newRow("backlog drains") << growing('e', 2000, 10, kept) + QStringLiteral(" e6") << qint64(6);
    QTest::newRow("backlog, headers too")
        << growing('h', 900, 20, kept / 2) + QLatin1Char(' ') + growing('e', 950, 20, kept / 2) << qint64(900);
    QTest::newRow("our aborts only") << QStringLiteral("a0 a1 a5000") << qint64(0);
    QTest::newRow("our aborts among slow refusals") << QStringLiteral("a1 e900 a0 e1000 a2") << qint64(900);
    const QString abortsAfterAnswers
        = repeated(QStringLiteral("e700"), kept) + QLatin1Char(' ') + repeated(QStringLiteral("a1"), kept * 2);
    QTest::newRow("our aborts do not push answers out") << abortsAfterAnswers << qint64(700);
    QTest::newRow("bounded") << QStringLiteral("e60000 h99999") << SsdpOwnDelay::LimitMs;
    QTest::newRow("clock read backwards") << QStringLiteral("e-5 e40") << qint64(0);
}

void TestSsdpOwnDelay::delay()
{
    QFETCH(QString, events);
    QFETCH(qint64, expected);
    SsdpOwnDelay delay;
    QVERIFY2(feed(delay, events), qPrintable(events));
    QCOMPARE(delay.delayMs(), expected);
}

// A new search starts from nothing heard: the last search's backlog is not
// this one's.
void TestSsdpOwnDelay::newSearchForgets()
{
    SsdpOwnDelay delay;
    QVERIFY(feed(delay, growing('e', 2500, 1, SsdpOwnDelay::Kept)));
    QCOMPARE(delay.delayMs(), qint64(2500));
    delay.clear();
    QCOMPARE(delay.delayMs(), qint64(0));
    QVERIFY(feed(delay, QStringLiteral("e7 e9")));
    QCOMPARE(delay.delayMs(), qint64(7));
}

LQ_TEST_MAIN_CORE(TestSsdpOwnDelay)
#include "tst_ssdpowndelay.moc"
