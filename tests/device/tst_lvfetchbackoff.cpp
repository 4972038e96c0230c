// How live view asks again after failed frame requests: the wait doubles
// from 40 ms to at most a second, a frame ends the run, and a run that has
// lasted 10 s with at least five requests in it is given up, never before.

#include "lqtest.h"

#include "device/lvfetchbackoff.h"

class TestLvFetchBackoff : public QObject
{
    Q_OBJECT
private slots:
    void waits_data();
    void waits();
    void frameEndsTheRun();
};

void TestLvFetchBackoff::waits_data()
{
    // Failures at these times (ms); the wait each returns (-1: give up).
    QTest::addColumn<QVector<qint64>>("at");
    QTest::addColumn<QVector<int>>("waits");
    QTest::newRow("doubling up to a second") << QVector<qint64>{0, 40, 120, 280, 600, 1240, 2240, 3240}
                                             << QVector<int>{40, 80, 160, 320, 640, 1000, 1000, 1000};
    QTest::newRow("given up once 10 s have passed") << QVector<qint64>{0, 2000, 4000, 6000, 8000, 9999, 10000}
                                                   << QVector<int>{40, 80, 160, 320, 640, 1000, -1};
    // A request that blocks long (a camera that does not answer) fails
    // seldom: the time alone does not give it up.
    QTest::newRow("ten seconds but four requests") << QVector<qint64>{0, 4000, 8000, 12000, 16000}
                                                   << QVector<int>{40, 80, 160, 320, -1};
    QTest::newRow("many failures within a second are kept")
        << QVector<qint64>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}
        << QVector<int>{40, 80, 160, 320, 640, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000};
}

void TestLvFetchBackoff::waits()
{
    QFETCH(QVector<qint64>, at);
    QFETCH(QVector<int>, waits);
    LvFetchBackoff backoff;
    QVERIFY(!backoff.isFailing());
    for (int i = 0; i < at.size(); ++i) {
        QCOMPARE(backoff.noteFailure(at.at(i)), waits.at(i));
        QCOMPARE(backoff.failures(), i + 1);
        QCOMPARE(backoff.failingForMs(at.at(i)), at.at(i) - at.first());
    }
}

void TestLvFetchBackoff::frameEndsTheRun()
{
    LvFetchBackoff backoff;
    for (qint64 t = 0; t < 9000; t += 1000)
        QVERIFY(backoff.noteFailure(t) > 0);
    backoff.reset();
    QVERIFY(!backoff.isFailing());
    QCOMPARE(backoff.failingForMs(9500), qint64(0));
    // A new run starts from the first wait and its own clock.
    QCOMPARE(backoff.noteFailure(10000), LvFetchBackoff::FirstWaitMs);
    for (qint64 t = 11000; t < 20000; t += 1000)
        QVERIFY(backoff.noteFailure(t) > 0);
    QCOMPARE(backoff.noteFailure(20000), -1);
}

LQ_TEST_MAIN_CORE(TestLvFetchBackoff)
#include "tst_lvfetchbackoff.moc"
