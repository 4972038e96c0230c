#include "lqtest.h"

#include "device/lvfetchpacer.h"

#include <algorithm>
#include <cmath>

namespace {

// A camera that makes a new picture every `pictureMs` (from `phaseMs` on),
// asked at the pacer's intervals on a simulated clock; `jitterMs` delays
// every third request, `lateMs` every one. Counts over the last `measureMs`: requests, new
// pictures brought and pictures skipped (made and replaced before any
// request saw them).
struct Run
{
    int requests = 0;
    int newPictures = 0;
    int skipped = 0;
    int lastInterval = 0;
    int fastestInterval = 0; // over the whole run
};

Run drive(LvFetchPacer& pacer, qint64& now, double pictureMs, int runMs, int measureMs, int jitterMs = 0,
          int lateMs = 0)
{
    Run r;
    const qint64 start = now;
    int lastPicture = -1;
    int count = 0;
    while (now - start < runMs) {
        const int picture = int(std::floor(double(now) / pictureMs));
        const bool isNew = picture != lastPicture;
        const bool measured = now - start >= runMs - measureMs;
        if (measured) {
            ++r.requests;
            if (isNew)
                ++r.newPictures;
            if (isNew && lastPicture >= 0 && picture > lastPicture + 1)
                r.skipped += picture - lastPicture - 1;
        }
        lastPicture = picture;
        r.lastInterval = pacer.noteAnswer(now, isNew);
        if (r.fastestInterval == 0 || r.lastInterval < r.fastestInterval)
            r.fastestInterval = r.lastInterval;
        now += r.lastInterval + lateMs + (++count % 3 == 0 ? jitterMs : 0);
    }
    return r;
}

} // namespace

// The live-view tick's pace against cameras of known rates, on a simulated
// clock: a little faster than the camera, never skipping a picture, back
// to the fastest when the camera gets faster.
class TestLvFetchPacer : public QObject
{
    Q_OBJECT
private slots:
    void followsTheCamera_data()
    {
        QTest::addColumn<double>("pictureMs");
        QTest::addColumn<int>("jitterMs");
        QTest::addColumn<int>("interval"); // expected, within 10 %
        QTest::newRow("25 a second") << 40.0 << 0 << 32;
        QTest::newRow("30 a second") << 1000.0 / 30 << 0 << 27;
        QTest::newRow("10 a second") << 100.0 << 0 << 80;
        QTest::newRow("25 a second, requests late by 4 ms") << 40.0 << 4 << 32;
        QTest::newRow("2 a second: at the slowest") << 500.0 << 0 << LvFetchPacer::SlowestMs;
        QTest::newRow("faster than the fastest tick") << 10.0 << 0 << LvFetchPacer::FastestMs;
    }
    void followsTheCamera()
    {
        QFETCH(double, pictureMs);
        QFETCH(int, jitterMs);
        QFETCH(int, interval);
        LvFetchPacer pacer;
        QCOMPARE(pacer.intervalMs(), int(LvFetchPacer::FastestMs));
        qint64 now = 1000;
        const Run r = drive(pacer, now, pictureMs, 10000, 5000, jitterMs);
        QVERIFY2(qAbs(r.lastInterval - interval) <= interval / 10,
                 qPrintable(QStringLiteral("interval %1 ms").arg(r.lastInterval)));
        QVERIFY(r.newPictures > 0);
        // A camera faster than the fastest tick loses pictures whatever the
        // pace; any other loses none.
        if (pictureMs > LvFetchPacer::FastestMs)
            QCOMPARE(r.skipped, 0);
        const double perPicture = double(r.requests) / r.newPictures;
        if (pictureMs > LvFetchPacer::FastestMs && pictureMs < LvFetchPacer::SlowestMs)
            QVERIFY2(perPicture <= 1.3, qPrintable(QString::number(perPicture)));
    }

    // A slow camera makes few pictures in a second: a window that counted
    // one picture too few for where it began and ended took the camera for
    // a fifth slower than it is, and a pace within a few per cent of the
    // camera's skipped a picture whenever a request came a little late.
    // Whatever the phase of the camera's pictures against the requests, the
    // pace keeps a tenth ahead, and no picture is skipped.
    void slowCameraKeepsItsLead_data()
    {
        QTest::addColumn<double>("pictureMs");
        QTest::newRow("5 a second") << 200.0;
        QTest::newRow("6 a second") << 1000.0 / 6;
        QTest::newRow("8 a second") << 125.0;
    }
    void slowCameraKeepsItsLead()
    {
        QFETCH(double, pictureMs);
        for (int phase = 0; phase < int(pictureMs); phase += 7) {
            LvFetchPacer pacer;
            qint64 now = 1000 + phase;
            drive(pacer, now, pictureMs, 4000, 0);
            int slowest = 0;
            int skipped = 0;
            for (int i = 0; i < 8; ++i) {
                const Run r = drive(pacer, now, pictureMs, 1000, 1000);
                slowest = std::max(slowest, r.lastInterval);
                skipped += r.skipped;
            }
            QVERIFY2(slowest <= 0.9 * pictureMs,
                     qPrintable(QStringLiteral("phase %1 ms: an interval of %2 ms").arg(phase).arg(slowest)));
            QCOMPARE(skipped, 0);
        }
    }

    void probesUpwardsWhenTheCameraGetsFaster()
    {
        LvFetchPacer pacer;
        qint64 now = 0;
        drive(pacer, now, 100.0, 5000, 0);
        QVERIFY(pacer.intervalMs() >= 70);
        // Now three times as fast: every answer is new, so the pace goes up
        // and settles on the new rate within a few windows.
        const Run r = drive(pacer, now, 100.0 / 3, 5000, 2000);
        QVERIFY2(qAbs(r.lastInterval - 27) <= 3, qPrintable(QString::number(r.lastInterval)));
        QCOMPARE(r.skipped, 0);
    }

    // A still scene (the same picture for seconds) slows the requests down
    // no further than the slowest pace, and once the pictures move again
    // the pace is back within a few windows without a picture skipped.
    void stillSceneAndBack()
    {
        LvFetchPacer pacer;
        qint64 now = 0;
        drive(pacer, now, 40.0, 5000, 0);
        for (int i = 0; i < 100; ++i) {
            QVERIFY(pacer.noteAnswer(now, false) <= LvFetchPacer::SlowestMs);
            now += pacer.intervalMs();
        }
        const Run r = drive(pacer, now, 40.0, 5000, 2000);
        QVERIFY2(qAbs(r.lastInterval - 32) <= 3, qPrintable(QString::number(r.lastInterval)));
        QCOMPARE(r.skipped, 0);
    }

    // A busy machine runs every request late for seconds, so every answer
    // brings a new picture although the requests keep ahead of the camera
    // on their own pace. Asking more often would bring nothing sooner: the
    // pace stays, and when the machine is free again the requests come at
    // the camera's pace at once, not at several a picture. A camera that
    // truly got faster is still followed, requests a little late or not.
    void lateRequestsLeaveThePace_data()
    {
        QTest::addColumn<double>("pictureMs");
        QTest::addColumn<int>("lateMs");
        QTest::newRow("5 a second, requests late by 150 ms") << 200.0 << 150;
        QTest::newRow("25 a second, requests late by 30 ms") << 40.0 << 30;
        QTest::newRow("10 a second, requests late by a whole picture") << 100.0 << 100;
    }
    void lateRequestsLeaveThePace()
    {
        QFETCH(double, pictureMs);
        QFETCH(int, lateMs);
        LvFetchPacer pacer;
        qint64 now = 0;
        drive(pacer, now, pictureMs, 6000, 0);
        const int settled = pacer.intervalMs();
        QVERIFY2(settled > LvFetchPacer::FastestMs && settled < pictureMs, qPrintable(QString::number(settled)));
        const Run late = drive(pacer, now, pictureMs, 8000, 8000, 0, lateMs);
        QCOMPARE(late.newPictures, late.requests);
        // Measured again where a window took in answers from before, never
        // halved.
        QVERIFY2(late.fastestInterval * 10 >= settled * 9,
                 qPrintable(QStringLiteral("%1 ms after %2 ms").arg(late.fastestInterval).arg(settled)));
        // The first second the machine is free again: no burst.
        const Run after = drive(pacer, now, pictureMs, 1000, 1000);
        const double perPicture = double(after.requests) / after.newPictures;
        QVERIFY2(perPicture <= 1.6, qPrintable(QString::number(perPicture)));
        // A window that took in late answers counted fewer pictures than
        // the camera made; the next windows find its pace again.
        const Run later = drive(pacer, now, pictureMs, 4000, 2000);
        QCOMPARE(later.skipped, 0);
    }

    // Requests a little late (here up to 6 % of the camera's picture time),
    // within the tenth that counts as keeping the pace, bring a new picture
    // more often than the pace promises: a short window of them may bring
    // nothing but new pictures from a camera that kept its rate. That is no
    // sign of a faster camera, and the pace is never halved for it, whatever
    // the phase of the camera's pictures.
    void steadyCameraAskedALittleLateKeepsItsPace_data()
    {
        QTest::addColumn<double>("pictureMs");
        QTest::newRow("5 a second") << 200.0;
        QTest::newRow("10 a second") << 100.0;
        QTest::newRow("25 a second") << 40.0;
    }
    void steadyCameraAskedALittleLateKeepsItsPace()
    {
        QFETCH(double, pictureMs);
        for (int phase = 0; phase < int(pictureMs); phase += 9) {
            LvFetchPacer pacer;
            qint64 now = 1000 + phase;
            drive(pacer, now, pictureMs, 6000, 0);
            const int settled = pacer.intervalMs();
            QVERIFY2(settled > LvFetchPacer::FastestMs && settled < pictureMs, qPrintable(QString::number(settled)));
            for (int lateMs = 1; lateMs <= int(pictureMs * 0.06); ++lateMs) {
                const Run r = drive(pacer, now, pictureMs, 8000, 8000, 0, lateMs);
                // A window measures the camera's rate to within a picture
                // of its count (a tenth); halved it would be a half.
                QVERIFY2(r.fastestInterval * 10 >= settled * 8,
                         qPrintable(QStringLiteral("phase %1 ms, requests late by %2 ms: %3 ms after %4 ms")
                                        .arg(phase)
                                        .arg(lateMs)
                                        .arg(r.fastestInterval)
                                        .arg(settled)));
                QCOMPARE(r.skipped, 0);
            }
        }
    }

    void fasterCameraFollowedThoughRequestsRunALittleLate()
    {
        LvFetchPacer pacer;
        qint64 now = 0;
        drive(pacer, now, 100.0, 5000, 0);
        // Three times as fast, every request 2 ms late (and a jitter):
        // within the tenth that counts as keeping the pace.
        const Run r = drive(pacer, now, 100.0 / 3, 6000, 2000, 4, 2);
        QVERIFY2(r.lastInterval <= 30, qPrintable(QString::number(r.lastInterval)));
        QCOMPARE(r.skipped, 0);
    }

    void resetStartsAtTheFastest()
    {
        LvFetchPacer pacer;
        qint64 now = 0;
        drive(pacer, now, 100.0, 3000, 0);
        QVERIFY(pacer.intervalMs() > LvFetchPacer::FastestMs);
        pacer.reset();
        QCOMPARE(pacer.intervalMs(), int(LvFetchPacer::FastestMs));
    }
};

LQ_TEST_MAIN_CORE(TestLvFetchPacer)
#include "tst_lvfetchpacer.moc"
