// The focus-stacking engine on a camera thread with the recording FakeCamera:
// the step, direction and frame count worked out from the two remembered
// lens positions (Nikon and Canon), the setters' limits, an end point that
// is unchecked, the stack's frames and lens drives with pauses between
// them, a stop during a pause, and the busy bit of a stack that brackets
// each of its frames.

#include "camerathreadfixture.h"
#include "lqtest.h"
#include "signallog.h"

#include "automation/dslrcustombracketing.h"
#include "automation/dslrfocusstacking.h"
#include "device/dslrfocuspoint.h"

#include <QMutex>
#include <QScopeGuard>

// The release times are read from the wall clock in whole ms.
constexpr qint64 kClockSlackMs = 2;

class TestDslrFocusStacking : public QObject
{
    Q_OBJECT

private:
    CameraThreadFixture m_fx;
    DslrFocusStacking* m_engine = nullptr;

    FakeCamera* camera() const { return m_fx.camera(); }

    bool open(quint16 vendor, bool freeStep = true)
    {
        if (!m_fx.close() || !m_fx.open(vendor))
            return false;
        m_engine = camera()->focusStacking();
        camera()->setHasFocusStep(freeStep);
        return m_engine != nullptr;
    }
    // Remembers the two lens positions, on the camera's thread as a driver
    // does.
    void remember(int first, int second)
    {
        m_fx.onCamera([&] {
            camera()->focusPoint(0)->setFocusPoint(first);
            camera()->focusPoint(1)->setFocusPoint(second);
        });
    }
    QStringList stackLog() const
    {
        QStringList out;
        for (const QString& line : camera()->log()) {
            if (line.startsWith("release") || line.startsWith("drive"))
                out << line;
        }
        return out;
    }
    bool waitEnded()
    {
        return lqtest::waitFor([this] { return !m_engine->isStarted(); }, lqtest::scaled(10000),
                               QStringLiteral("the stack ended"))
            && m_fx.waitIdle();
    }

private Q_SLOTS:
    void init() { QVERIFY(open(0x04B0)); }
    void cleanup()
    {
        m_engine = nullptr;
        QVERIFY(m_fx.close());
    }

    void recalculation_data()
    {
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("pointStep");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("framesAfter");
        QTest::newRow("Nikon 100 to 400, 5 frames") << 0x04B0 << 100 << 400 << 5 << 0 << 2 << 75 << 5;
        QTest::newRow("Nikon 400 to 100, 4 frames") << 0x04B0 << 400 << 100 << 4 << 0 << 1 << 100 << 4;
        // One frame has no step between frames: the one set stays.
        QTest::newRow("Nikon, one frame") << 0x04B0 << 100 << 400 << 1 << 0 << 2 << 7 << 1;
        QTest::newRow("Canon 12 to 4, step 2") << 0x04A9 << 12 << 4 << 5 << 2 << 2 << 2 << 8;
        QTest::newRow("Canon 4 to 12, step 3") << 0x04A9 << 4 << 12 << 5 << 3 << 1 << 3 << 8;
        QTest::newRow("Canon without a step") << 0x04A9 << 12 << 4 << 5 << 0 << 1 << 7 << 5;
        QTest::newRow("Panasonic: as set") << 0x04DA << 100 << 400 << 5 << 2 << 1 << 7 << 5;
        QTest::newRow("equal ends") << 0x04B0 << 300 << 300 << 5 << 0 << 1 << 7 << 5;
    }
    void recalculation()
    {
        QFETCH(int, vendor);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(int, frames);
        QFETCH(int, pointStep);
        QFETCH(int, direction);
        QFETCH(int, step);
        QFETCH(int, framesAfter);
        QVERIFY(open(quint16(vendor)));
        m_engine->setFocusStep(7);
        m_engine->incDecFrameCount(frames - m_engine->frameCount());
        QCOMPARE(m_engine->frameCount(), frames);
        camera()->setFocusPointStep(pointStep);
        remember(start, end);
        m_engine->setFocusPointStart(1);
        m_engine->setFocusPointEnd(2);
        QCOMPARE(m_engine->focusPointStart(), 1u);
        QCOMPARE(m_engine->focusPointEnd(), 2u);
        QCOMPARE(m_engine->focusDirection(), direction);
        QCOMPARE(m_engine->focusStep(), step);
        QCOMPARE(m_engine->frameCount(), framesAfter);
    }

    void limits_data()
    {
        QTest::addColumn<bool>("freeStep");
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("step");
        QTest::newRow("10 without a free step") << false << 10 << 3;
        QTest::newRow("10 with one") << true << 10 << 10;
        QTest::newRow("50000") << true << 50000 << 32767;
        QTest::newRow("0") << true << 0 << 1;
        QTest::newRow("negative") << false << -4 << 1;
    }
    void limits()
    {
        QFETCH(bool, freeStep);
        QFETCH(int, asked);
        QFETCH(int, step);
        QVERIFY(open(0x04B0, freeStep));
        m_engine->setFocusStep(asked);
        QCOMPARE(m_engine->focusStep(), step);
        m_engine->incDecFrameCount(-10);
        QCOMPARE(m_engine->frameCount(), 1);
        m_engine->incDecFrameCount(std::numeric_limits<int>::max());
        QVERIFY(m_engine->frameCount() > 1);
        m_engine->setFocusDirection(0);
        QCOMPARE(m_engine->focusDirection(), 1);
        m_engine->setFocusDirection(9);
        QCOMPARE(m_engine->focusDirection(), 2);
    }

    // A point the camera has not remembered, or the other end's, is refused
    // and the kept value announced; unchecking the end point clears it, and
    // lens moves then change nothing.
    void endPoints()
    {
        lqtest::SignalLog ends(m_engine, &DslrFocusStacking::focusPointEndChanged);
        m_engine->setFocusPointEnd(2);
        QCOMPARE(m_engine->focusPointEnd(), 0u);
        QCOMPARE(ends.count(), 1);
        QCOMPARE(ends.takeFirst().first().toUInt(), 0u);
        remember(100, 400);
        m_engine->setFocusPointStart(1);
        m_engine->setFocusPointEnd(1);
        QCOMPARE(m_engine->focusPointEnd(), 0u);
        m_engine->setFocusPointEnd(2);
        QCOMPARE(m_engine->focusStep(), 75);

        m_fx.onCamera([&] { camera()->focusPoint(1)->setIsSet(false); });
        QVERIFY(lqtest::waitFor([this] { return m_engine->focusPointEnd() == 0; }, lqtest::scaled(5000),
                                "the end point cleared"));
        QCOMPARE(m_engine->focusPointStart(), 1u);
        m_fx.onCamera([&] { camera()->focusPoint(0)->setFocusPoint(0); });
        m_engine->incDecFrameCount(1);
        QCOMPARE(m_engine->focusStep(), 75);
    }

    // Three frames with a pause: capture, wait, drive, capture, wait,
    // drive, capture; no wait after the last frame.
    void framesWithPauses()
    {
        m_engine->incDecFrameCount(-2);
        m_engine->setFocusStep(40);
        m_engine->setFocusDirection(2);
        m_engine->setDelay(150);
        QList<int> waits;
        QMutex mutex;
        connect(m_engine, &DslrFocusStacking::startDelayTimer, m_engine,
                [&](int ms) {
                    QMutexLocker locker(&mutex);
                    waits << ms;
                },
                Qt::DirectConnection);
        m_engine->setEnabled(true);
        camera()->performCapture(0, false);
        QVERIFY(lqtest::waitFor([this] { return m_engine->isDelayed(); }, lqtest::scaled(5000), "the first pause"));
        QVERIFY(m_engine->delayRemainTime() <= 150);
        QVERIFY(camera()->busyStatus() & DslrDeviceBase::BUSY_FOCUS_STACKING);
        QVERIFY(waitEnded());
        QCOMPARE(stackLog(), (QStringList{"release 0", "drive 2,40", "release 0", "drive 2,40", "release 0"}));
        QCOMPARE(camera()->lensPosition(), 80);
        {
            QMutexLocker locker(&mutex);
            QCOMPARE(waits, (QList<int>{150, 150}));
        }
        const auto releases = camera()->releases();
        QVERIFY(releases.at(1).atMs - releases.at(0).atMs >= 150 - kClockSlackMs);
        QVERIFY(releases.at(2).atMs - releases.at(1).atMs >= 150 - kClockSlackMs);
        QCOMPARE(m_engine->currentFrame(), 3);
        // The pause is over: nothing left of it, not a wrapped huge value.
        QCOMPARE(m_engine->delayRemainTime(), qulonglong(0));
    }

    // A stop from the window during a pause ends the stack at once: no
    // further drive, no further frame.
    void stopDuringPause()
    {
        m_engine->setFocusStep(40);
        m_engine->setDelay(600000);
        m_engine->setEnabled(true);
        camera()->performCapture(0, false);
        QVERIFY(lqtest::waitFor([this] { return m_engine->isDelayed(); }, lqtest::scaled(5000), "the pause"));
        lqtest::SignalLog continues(m_engine, &DslrFocusStacking::continueCapture);
        m_engine->stopFocusStacking();
        QVERIFY(waitEnded());
        QTest::qWait(100); // nothing more may follow
        QCOMPARE(stackLog(), QStringList{"release 0"});
        QCOMPARE(continues.count(), 1);
        QCOMPARE(camera()->lensPosition(), 0);
    }

    // A stop during an exposure ends the stack after it.
    void stopDuringExposure()
    {
        m_engine->setFocusStep(40);
        m_engine->setEnabled(true);
        camera()->holdExposures = true;
        camera()->performCapture(0, false);
        QVERIFY(lqtest::waitFor([this] { return camera()->releases().size() == 1; }, lqtest::scaled(5000),
                                "the first frame"));
        m_engine->stopFocusStacking();
        camera()->finishHeldExposure();
        QVERIFY(waitEnded());
        QCOMPARE(stackLog(), QStringList{"release 0"});
    }

    // Each frame of the stack is a bracketing series: the stack's busy bit
    // stays from its first status to the end.
    void bracketedStackKeepsItsBit()
    {
        m_engine->incDecFrameCount(-3);
        m_engine->setFocusStep(40);
        QVector<uint> statuses;
        QMutex mutex;
        const QMetaObject::Connection watch = connect(
            camera(), &DslrDeviceBase::busyStatusChanged, m_engine,
            [&](uint, uint status) {
                QMutexLocker locker(&mutex);
                statuses << status;
            },
            Qt::DirectConnection);
        // The camera's thread outlives this function (and a failed check
        // leaves it early): it must not write into this frame afterwards.
        const auto unwatch = qScopeGuard([&] { disconnect(watch); });
        m_fx.onCamera([&] { camera()->customBracketing()->setEnabled(true); });
        QVERIFY(camera()->customBracketing()->isEnabled());
        const int perFrame = camera()->customBracketing()->bracketingCount();
        QVERIFY(perFrame > 1);
        m_engine->setEnabled(true);
        camera()->performCapture(0, false);
        QVERIFY(lqtest::waitFor([&] { return camera()->releases().size() == 2 * perFrame; }, lqtest::scaled(10000),
                                "two bracketed frames"));
        QVERIFY(waitEnded());
        QVERIFY2(stackLog().count("drive 1,40") == 1, qPrintable(camera()->log().join(", ")));
        // The camera clears its last bit on its own thread as it finishes
        // the capture, which may come after the stack has ended.
        const auto lastStatus = [&] {
            QMutexLocker locker(&mutex);
            return statuses.isEmpty() ? ~0u : statuses.last();
        };
        QVERIFY2(lqtest::waitFor([&] { return lastStatus() == 0u; }, lqtest::scaled(10000), "the camera idle"),
                 qPrintable(QString::number(lastStatus(), 16)));
        QMutexLocker locker(&mutex);
        for (int i = 0; i + 1 < statuses.size(); ++i)
            QVERIFY2(statuses.at(i) & DslrDeviceBase::BUSY_FOCUS_STACKING,
                     qPrintable(QStringLiteral("status %1 of %2: 0x%3").arg(i).arg(statuses.size()).arg(statuses.at(i), 0, 16)));
    }

    void offOrUnstarted()
    {
        // Without being switched on nothing is stacked.
        camera()->performCapture(0, false);
        QVERIFY(lqtest::waitFor([this] { return camera()->releases().size() == 1; }, lqtest::scaled(5000),
                                "one exposure"));
        QVERIFY(m_fx.waitIdle());
        QCOMPARE(stackLog(), QStringList{"release 0"});
        QVERIFY(!m_engine->isStarted());
        QVERIFY(!m_engine->onCaptureFinished());
        QVERIFY(!m_engine->startDelay());
    }
};

LQ_TEST_MAIN(TestDslrFocusStacking)
#include "tst_dslrfocusstacking.moc"
