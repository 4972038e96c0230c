// When a camera on a network link counts as gone: only after it has said
// nothing for the silence time while it was waited for. Failures do not
// count, signs of life (answers, events, frames) start the count afresh,
// and quiet time in which nothing was asked is not held against it.

#include "lqtest.h"

#include "device/linksilencerule.h"

#include <QtTest>

class TestLinkSilenceRule : public QObject
{
    Q_OBJECT
private slots:
    void rule_data()
    {
        // A script of what happens (times in ms): "w<from>-<to>" the camera
        // is waited for, looked at every 250 ms as the transports do (a
        // single "w<t>" waits at that moment only); "h<t>" something
        // arrives from it; "<from>-<to>/<step>" at every step instead
        // (live-view frames, a poll renewed). The time of the first moment
        // that finds the camera gone, or -1.
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<int>("goneAt");
        QTest::newRow("waited for in silence") << QStringList{"w0-15000"} << 10000;
        QTest::newRow("a 5 s stall is kept") << QStringList{"w0-5000", "h5000", "w5000-14000"} << -1;
        QTest::newRow("silent after the stall") << QStringList{"w0-5000", "h5000", "w5000-20000"} << 15000;
        // Before, two failed calls any time apart gave the camera up,
        // whatever arrived between them (a live view's frames, answers).
        QTest::newRow("failures at 10 s and 20 s with frames between keep it")
            << QStringList{"w0-30000", "h0-30000/33"} << -1;
        QTest::newRow("frames stop, the wait goes on")
            << QStringList{"w0-30000", "h0-12000/33"} << 22000;
        QTest::newRow("silence while nothing is asked is no loss") << QStringList{"h0", "w60000-69000"} << -1;
        QTest::newRow("the wait after a quiet minute counts from its start")
            << QStringList{"h0", "w60000-75000"} << 70000;
        // A poll renewed every 25 ms after each failed call never stops
        // being a wait, though the checks may find no call out.
        QTest::newRow("a poll failing again and again")
            << QStringList{"h0", "w0-12000/2000"} << 10000;
        QTest::newRow("a pause in asking ends the wait")
            << QStringList{"h0", "w0-6000", "w11000-20000"} << -1;
        QTest::newRow("a stall after a pause is kept")
            << QStringList{"h0", "w0", "w3900-8900", "h8900", "w8900-15000"} << -1;
        QTest::newRow("an answer now and then keeps it") << QStringList{"w0-40000", "h0-40000/9000"} << -1;
    }

    void rule()
    {
        QFETCH(QStringList, script);
        QFETCH(int, goneAt);
        // Every moment the script names, in order of time, with what
        // happens then.
        QMap<int, QPair<bool, bool>> moments; // time -> (heard, waited)
        for (const QString& step : script) {
            const bool heard = step.startsWith(QLatin1Char('h'));
            const QStringList stepParts = step.mid(1).split(QLatin1Char('/'));
            const QStringList range = stepParts.first().split(QLatin1Char('-'));
            const int from = range.first().toInt();
            const int to = range.size() > 1 ? range.at(1).toInt() : from;
            const int every = stepParts.size() > 1 ? stepParts.at(1).toInt() : 250;
            for (int t = from; t <= to; t += every) {
                auto& moment = moments[t];
                (heard ? moment.first : moment.second) = true;
            }
        }
        LinkSilenceRule rule;
        int gone = -1;
        for (auto it = moments.cbegin(); it != moments.cend() && gone < 0; ++it) {
            if (it.value().first)
                rule.heard(it.key());
            if (it.value().second)
                rule.waiting(it.key());
            if (rule.isLost(it.key()))
                gone = it.key();
        }
        QCOMPARE(gone, goneAt);
    }

    // The clock runs on between checks: a camera is judged by the time of
    // the check, not by the last thing that happened.
    void silenceGrowsWithTheClock()
    {
        LinkSilenceRule rule;
        rule.heard(0);
        rule.waiting(100);
        QCOMPARE(rule.silentMs(600), qint64(500));
        QVERIFY(!rule.isLost(9000));
        // Nothing waited for since 100: the wait ended after its gap.
        QCOMPARE(rule.silentMs(100 + LinkSilenceRule::WaitGapMs + 1), qint64(0));
        rule.reset();
        QCOMPARE(rule.silentMs(600), qint64(0));
    }
};

LQ_TEST_MAIN_CORE(TestLinkSilenceRule)
#include "tst_linksilencerule.moc"
