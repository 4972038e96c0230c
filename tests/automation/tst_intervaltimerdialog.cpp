// The interval-timer dialog's model over the intervalometer of a camera on
// its own thread (the recording FakeCamera): the movie calculator, the
// interval that recomputes it, the easing list, the toggling pause, every
// timer announcement made on another thread announced again once, a run of
// three frames started from the dialog, the dialog closing when its camera
// goes, and the fixed defaults without a camera.

#include "camerathreadfixture.h"
#include "lqtest.h"

#include "automation/dslrintervaltimer.h"
#include "automation/intervaltimerdialog.h"
#include "shell/dslrbuttonmodel.h"

#include <QMetaMethod>
#include <QSignalSpy>

#include <memory>

// Each test builds its own dialog, because the moment matters: some set the timer up first, to see
// what the dialog picks up from it, others change the timer while the dialog is there. The dialog
// gets no window here, so its properties and signals are read directly.
class TestIntervalTimerDialog : public QObject
{
    Q_OBJECT

private:
    CameraThreadFixture m_fx;
    // Owned by the test, since the dialog is built without a window. cleanup() empties it after
    // every test.
    std::unique_ptr<IntervalTimerDialog> m_dialog;

    // Valid while the fixture has a camera: the pointer is followed without a check. After the
    // camera has gone, ask the dialog for its timer instead, as closesWhenTheCameraGoes() does.
    DslrIntervalTimer* timer() const { return m_fx.camera()->intervalTimer(); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_fx.open());
        // When a check in init() fails, QtTest does not run the test function, so the tests can
        // use timer() without looking at it again.
        QVERIFY(timer());
    }
    void cleanup()
    {
        // The dialog goes before the camera it was built over. closesWhenTheCameraGoes() turns
        // that order round on purpose.
        m_dialog.reset();
        // closesWhenTheCameraGoes() has already closed the fixture when this runs, so close() has
        // to succeed a second time.
        QVERIFY(m_fx.close());
    }

    // The frames are the whole seconds of the movie times the rate, and the capture time is the
    // frames times the interval: 10 s at 25 give 250 frames, and 250 x 2000 ms are 500000 ms.
    // fpsIndex is a position in the list 24, 25, 30.
    void movieCalculator_data()
    {
        QTest::addColumn<qulonglong>("movieTime");
        QTest::addColumn<int>("fpsIndex");
        QTest::addColumn<qulonglong>("interval");
        QTest::addColumn<int>("frames");
        QTest::addColumn<qulonglong>("captureTime");
        QTest::newRow("10 s at 25") << qulonglong(10000) << 1 << qulonglong(2000) << 250 << qulonglong(500000);
        // A part of a second is dropped before the multiplication: 10999 ms count as 10 s, which
        // gives 10 x 24 = 240 frames and not 263.
        QTest::newRow("10999 ms at 24") << qulonglong(10999) << 0 << qulonglong(2000) << 240 << qulonglong(480000);
        QTest::newRow("0 ms at 30") << qulonglong(0) << 2 << qulonglong(2000) << 0 << qulonglong(0);
        // 60 s x 30 are 1800 frames, and 1800 x 5000 ms are 9000000 ms, a capture of two and a
        // half hours.
        QTest::newRow("1 min at 30, 5 s") << qulonglong(60000) << 2 << qulonglong(5000) << 1800 << qulonglong(9000000);
    }
    void movieCalculator()
    {
        QFETCH(qulonglong, movieTime);
        QFETCH(int, fpsIndex);
        QFETCH(qulonglong, interval);
        QFETCH(int, frames);
        QFETCH(qulonglong, captureTime);
        // Set before the dialog exists, so no change signal can tell it the interval: the capture
        // time has to come from what it finds on the timer.
        timer()->setInterval(interval);
        m_dialog.reset(new IntervalTimerDialog(nullptr, m_fx.camera()));
        QCOMPARE(m_dialog->movieFpsBtn()->title(), QStringLiteral("25"));
        m_dialog->movieFpsBtn()->setItemIndex(fpsIndex);
        QCOMPARE(m_dialog->movieFpsBtn()->title(), (QStringList{"24", "25", "30"}.at(fpsIndex)));
        m_dialog->setMovieTime(movieTime);
        QCOMPARE(m_dialog->movieRequiredFrames(), frames);
        QCOMPARE(m_dialog->movieCaptureTime(), captureTime);
        // "Set required frames" makes them the run's frame count (0: no end).
        timer()->setFrameCount(7);
        // The 7 set just before shows that the count is really overwritten, also by the 0 of the
        // row without any movie time.
        m_dialog->setRequiredMovieFrames();
        QCOMPARE(m_dialog->frameCount(), uint(frames));
        // Read back from the timer without a wait: the count has to be there when the dialog's
        // call returns.
        m_dialog->clearFrames();
        QCOMPARE(timer()->frameCount(), 0u);
    }

    // A new interval, from wherever it comes, recomputes the capture time.
    void newIntervalRecomputes()
    {
        m_dialog.reset(new IntervalTimerDialog(nullptr, m_fx.camera()));
        m_dialog->setMovieTime(10000);
        // No interval was set here, so this rests on the timer's starting value of 2000 ms: 250
        // frames x 2000 ms.
        QCOMPARE(m_dialog->movieCaptureTime(), qulonglong(500000));
        // Created after the first calculation, so that it counts the two recomputations below and
        // nothing before them.
        QSignalSpy captureTime(m_dialog.get(), &IntervalTimerDialog::movieCaptureTimeChanged);
        m_dialog->setInterval(3000);
        // 250 frames x 3000 ms are 750000 ms.
        QVERIFY(lqtest::waitFor([&] { return m_dialog->movieCaptureTime() == 750000; }, lqtest::scaled(5000),
                                "the capture time recomputed"));
        // The change is made on the camera's thread and has to cross to the dialog's before 250 x
        // 1000 ms = 250000 ms can show.
        m_fx.onCamera([&] { timer()->setInterval(1000); });
        QVERIFY(lqtest::waitFor([&] { return m_dialog->movieCaptureTime() == 250000; }, lqtest::scaled(5000),
                                "the capture time recomputed from the camera's thread"));
        // One signal for each new interval; a third would mean that a change was worked through
        // twice.
        QCOMPARE(captureTime.count(), 2);
    }

    void easingList()
    {
        // A position in this list is the timer's easing type, numbered as in QEasingCurve::Type,
        // where InOutSine is 19, OutBack 34 and CosineCurve 44. An entry put in or moved would
        // shift the meaning of the numbers after it.
        const QStringList names = IntervalTimerDialog::easingNames();
        QCOMPARE(names.size(), 45);
        QCOMPARE(names.at(19), QStringLiteral("InOutSine"));
        QCOMPARE(names.last(), QStringLiteral("CosineCurve"));
        // Set before the dialog is built: its button has to open on the timer's type and not on
        // the first entry.
        timer()->setEasingType(34);
        m_dialog.reset(new IntervalTimerDialog(nullptr, m_fx.camera()));
        QCOMPARE(m_dialog->easingBtn()->title(), QStringLiteral("OutBack"));
        QCOMPARE(m_dialog->easingBtn()->dialogTitle(), QStringLiteral("Easing type"));
        QCOMPARE(m_dialog->movieFpsBtn()->dialogTitle(), QStringLiteral("Movie FPS"));
        QCOMPARE(m_dialog->easingBtn()->valueList().size(), 45);
        // Choosing an entry writes its position through to the timer, so "InOutSine" arrives there
        // as 19.
        m_dialog->easingBtn()->setItemIndex(names.indexOf("InOutSine"));
        QCOMPARE(timer()->easingType(), 19);
        QCOMPARE(m_dialog->easingBtn()->title(), QStringLiteral("InOutSine"));
    }

    // Each announcement the timer makes on another thread reaches the view
    // once; the easing type is not one of them.
    void announcementsFromAnotherThread()
    {
        m_dialog.reset(new IntervalTimerDialog(nullptr, m_fx.camera()));
        // The two lists run in parallel. Two names differ between them: the timer's
        // bulbStartChanged is the dialog's bulbTimeChanged, and lastIntervalTimeChanged is
        // lastIntervalChanged. A new signal has to be added to both.
        const QStringList timerSignals = {
            "isStartedChanged", "isPausedChanged", "isBulbModeChanged", "isValidChanged", "bulbStartChanged",
            "isIntervalRampingEnabledChanged", "frameCountChanged", "currentFrameChanged", "intervalChanged",
            "currentIntervalChanged", "lastIntervalTimeChanged", "totalElapsedChanged",
            "intervalRampingDurationChanged", "intervalRampingIntervalChanged", "intervalRampingElapsedChanged",
            "isShutterIntervalEnabledChanged"};
        const QStringList modelSignals = {
            "isStartedChanged", "isPausedChanged", "isBulbModeChanged", "isValidChanged", "bulbTimeChanged",
            "isIntervalRampingEnabledChanged", "frameCountChanged", "currentFrameChanged", "intervalChanged",
            "currentIntervalChanged", "lastIntervalChanged", "totalElapsedChanged",
            "intervalRampingDurationChanged", "intervalRampingIntervalChanged", "intervalRampingElapsedChanged",
            "isShutterIntervalEnabledChanged"};
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        const QMetaObject* meta = m_dialog->metaObject();
        for (const QString& name : modelSignals) {
            // The signals are looked up by name at run time, so a renamed or removed one fails
            // here under its name, before a spy would wait for it in vain.
            const int index = meta->indexOfSignal(QMetaObject::normalizedSignature(qPrintable(name + "()")));
            QVERIFY2(index >= 0, qPrintable(name));
            spies.emplace_back(new QSignalSpy(m_dialog.get(), meta->method(index)));
        }
        QSignalSpy movieFrames(m_dialog.get(), &IntervalTimerDialog::movieRequiredFramesChanged);
        m_fx.onCamera([&] {
            const QMetaObject* timerMeta = timer()->metaObject();
            for (const QString& name : timerSignals) {
                const int index = timerMeta->indexOfSignal(qPrintable(name + "()"));
                QVERIFY2(index >= 0, qPrintable(name));
                // A direct invocation emits the signal on the camera's thread without changing any
                // value, so what arrives at the dialog is the bare announcement.
                timerMeta->method(index).invoke(timer(), Qt::DirectConnection);
            }
            // No spy listens for this one. It is sent to see that it does not make one of the
            // others fire a second time.
            emit timer()->easingTypeChanged();
        });
        QVERIFY(lqtest::waitFor(
            [&] {
                for (const auto& spy : spies) {
                    if (spy->count() < 1)
                        return false;
                }
                return true;
            },
            lqtest::scaled(5000), "every announcement"));
        // The wait ends as soon as each spy has one signal; this gives a late duplicate the chance
        // to arrive before the exact counts are compared.
        QCoreApplication::processEvents();
        for (int i = 0; i < int(spies.size()); ++i)
            QVERIFY2(spies.at(i)->count() == 1, qPrintable(modelSignals.at(i)));
        // intervalChanged was among the signals sent, but the required frames depend on movie time
        // and rate alone, so they are not announced.
        QCOMPARE(movieFrames.count(), 0);
    }

    // Three frames at the shortest interval, started from the dialog: each
    // is an interval capture; pause and resume toggle whatever the argument.
    void runFromTheDialog()
    {
        m_dialog.reset(new IntervalTimerDialog(nullptr, m_fx.camera()));
        // One millisecond below the limit: with 999 the dialog is not valid, with 1000 and three
        // frames it is.
        m_dialog->setInterval(999);
        QVERIFY(!m_dialog->isValid());
        m_dialog->setInterval(1000);
        m_dialog->setFrameCount(3);
        QVERIFY(m_dialog->isValid());
        QSignalSpy started(m_dialog.get(), &IntervalTimerDialog::isStartedChanged);
        m_dialog->startTimer();
        QVERIFY(lqtest::waitFor([&] { return m_dialog->isStarted(); }, lqtest::scaled(5000), "the run"));
        m_dialog->pauseTimer(true);
        // The pause has to be seen before the next toggle. Otherwise the wait for "resumed" could
        // succeed at once, without a pause ever having taken place.
        QVERIFY(lqtest::waitFor([&] { return m_dialog->isPaused(); }, lqtest::scaled(5000), "paused"));
        m_dialog->pauseTimer(true);
        QVERIFY(lqtest::waitFor([&] { return !m_dialog->isPaused(); }, lqtest::scaled(5000), "resumed"));
        // Both conditions are needed: the third release does not tell that the run is over, and
        // the end of the run does not tell how many frames it took.
        QVERIFY(lqtest::waitFor([&] { return m_fx.camera()->releases().size() == 3 && !m_dialog->isStarted(); },
                                lqtest::scaled(15000), "three frames"));
        QVERIFY(m_fx.waitIdle());
        for (const auto& release : m_fx.camera()->releases())
            QVERIFY(release.isIntervalCapture);
        QCOMPARE(m_dialog->currentFrame(), 3u);
        // The announcement comes from another thread, so the second one may still be on its way
        // when the run already reads as ended.
        QVERIFY(lqtest::waitFor([&] { return started.count() == 2; }, lqtest::scaled(5000), "start and end announced"));
    }

    // The dialog leaves with its camera, and then reads nothing of it.
    void closesWhenTheCameraGoes()
    {
        m_dialog.reset(new IntervalTimerDialog(nullptr, m_fx.camera()));
        QSignalSpy closing(m_dialog.get(), &UiDialogBase::doCloseDialog);
        // The camera lives on another thread, so Qt queues this call there and the test goes on at
        // once; hence the wait for the dialog.
        QMetaObject::invokeMethod(m_fx.camera(), "closeDevice");
        QVERIFY(lqtest::waitFor([&] { return closing.count() == 1; }, lqtest::scaled(5000), "the dialog closed"));
        // When the dialog asks to be closed it must already have let go of the timer, since the
        // camera may be gone right after.
        QVERIFY(!m_dialog->timer());
        QVERIFY(m_fx.close());
        // With no timer to ask, the dialog answers with its fixed 2000 ms, the same as in
        // withoutCamera().
        QCOMPARE(m_dialog->interval(), qulonglong(2000));
        // Neither call has a timer to act on any more; both have to return without doing anything.
        m_dialog->startTimer();
        m_dialog->setInterval(10);
    }

    void withoutCamera()
    {
        m_dialog.reset(new IntervalTimerDialog(nullptr, nullptr));
        QCOMPARE(m_dialog->dialogTitle(), QStringLiteral("Interval timer"));
        QCOMPARE(m_dialog->uiPath(), QStringLiteral("IntervalTimerDialog.qml"));
        // Without a camera the button models are not built, so whoever uses these two getters must
        // expect null.
        QVERIFY(!m_dialog->easingBtn());
        QVERIFY(!m_dialog->movieFpsBtn());
        QVERIFY(!m_dialog->isStarted());
        QVERIFY(!m_dialog->isValid());
        QCOMPARE(m_dialog->interval(), qulonglong(2000));
        QCOMPARE(m_dialog->frameCount(), 0u);
        m_dialog->setMovieTime(10000);
        // The calculator needs no camera: without the button for the rate it uses 25, and 10 s x
        // 25 are 250 frames.
        QCOMPARE(m_dialog->movieRequiredFrames(), 250);
        m_dialog->startTimer();
        m_dialog->pauseTimer(true);
        m_dialog->setFrameCount(5);
        // The frame count is kept by the timer and not by the dialog, so the 5 has nowhere to go
        // and the count still reads 0.
        QCOMPARE(m_dialog->frameCount(), 0u);
    }
};

LQ_TEST_MAIN(TestIntervalTimerDialog)
#include "tst_intervaltimerdialog.moc"
