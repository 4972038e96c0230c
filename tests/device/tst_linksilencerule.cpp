// When a camera that keeps failing its calls counts as gone: only after
// failures spanning the grace time with no answer in between.

#include "lqtest.h"

#include "device/linksilencerule.h"

#include <QtTest>

class TestLinkSilenceRule : public QObject
{
    Q_OBJECT
private slots:
    void rule_data()
    {
        // Events at their times (ms): "f" a failure, "a" an answer; the
        // time of the first failure that gives the camera up, or -1.
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("goneAt");
        QTest::newRow("one failure proves nothing") << QStringList{"f0"} << -1;
        QTest::newRow("failures within the grace time") << QStringList{"f0", "f1000", "f2999"} << -1;
        QTest::newRow("failures spanning the grace time") << QStringList{"f0", "f25", "f3000"} << 3000;
        QTest::newRow("one call timing out twice") << QStringList{"f10000", "f20000"} << 20000;
        QTest::newRow("an answer in between starts afresh") << QStringList{"f0", "a2000", "f2500", "f5000"} << -1;
        QTest::newRow("failing again after an answer") << QStringList{"f0", "a100", "f200", "f3200"} << 3200;
    }

    void rule()
    {
        QFETCH(QStringList, events);
        QFETCH(int, goneAt);
        LinkSilenceRule rule(3000);
        int gone = -1;
        for (const QString& event : events) {
            const int at = event.mid(1).toInt();
            if (event.startsWith(QLatin1Char('a'))) {
                rule.answered();
                QVERIFY(!rule.isSilent());
            } else if (rule.failed(at) && gone < 0) {
                gone = at;
            }
        }
        QCOMPARE(gone, goneAt);
    }
};

LQ_TEST_MAIN_CORE(TestLinkSilenceRule)
#include "tst_linksilencerule.moc"
