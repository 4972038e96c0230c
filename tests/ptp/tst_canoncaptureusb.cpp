// The Canon driver's release sequences over the real USB transport (libusb on
// the umockdev testbed) against the simulated Canon: one table of capture
// requests and the release operations the camera received, each row ending
// with the capture finished by the camera's own records; the refusals of a
// stage and the camera unplugged between stages; the lens drive, the
// remembered focus points, autofocus ended by the AF-frame record, and movie
// recording around the destination bit. Runs under umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "signallog.h"
#include "usbcamerafixture.h"

#include "device/dslrdevicesettings.h"
#include "device/dslrfocuspoint.h"
#include "ptp/canon/ptpdevicecanon.h"
#include "ptp/ptpcommunicatorusb.h"

#include "simcamera.h"
#include "simwire.h"

#include <QElapsedTimer>
#include <QPointer>

using namespace lqsim;

namespace {

// Gives the text form the expected lists are written in: the code as four lower-case hex digits,
// the parameters in unpadded hex. 0x9128 with 2, 0, 0 reads "9128(2,0,0)", and 0x910F without
// parameters reads "910f()".
QString describe(const SimOpRecord& r)
{
    QStringList p;
    for (quint32 v : r.params)
        p << QString::number(v, 16);
    return QStringLiteral("%1(%2)").arg(r.code, 4, 16, QLatin1Char('0')).arg(p.join(QLatin1Char(',')));
}

// The operations of these codes in the camera's log, described.
QStringList opsOf(const QVector<SimOpRecord>& log, const QSet<quint16>& codes)
{
    QStringList out;
    for (const SimOpRecord& r : log) {
        if (codes.contains(r.code))
            out << describe(r);
    }
    return out;
}

// Event polls and property writes share the log with the release sequence. Filtering by this set
// keeps them out, so a row can demand an exact list; a release operation missing here would go
// unnoticed by the comparisons.
const QSet<quint16> kReleaseOps = {0x910F, 0x9125, 0x9126, 0x9128, 0x9129};

} // namespace

// Each test opens its own simulated body, sets the modes, clears the camera's log, makes the
// request and then compares what the camera logged. Two views are checked against each other: the
// driver's flags through m_device and the camera's records through m_fx. They change at different
// moments, so a test waits for one before it relies on the other.
class TestCanonCaptureUsb : public QObject
{
    Q_OBJECT
private:
    lqtest::UsbCameraFixture m_fx;
    // Turns null when the device object is deleted, which can happen once the camera is unplugged.
    // Code that may run after that has to test it first.
    QPointer<PtpDeviceCanon> m_device;

    // Stops at the first step that fails. The order matters: the camera is plugged before the
    // transport opens, and the device is built on that transport. Any change to the personality
    // has to be made before this call.
    bool open(const SimPersonality& personality)
    {
        if (!m_fx.plug(personality))
            return false;
        PtpCommunicatorUsb* transport = m_fx.openTransport();
        if (!transport)
            return false;
        auto* device = new PtpDeviceCanon(transport);
        m_device = device;
        // Initialisation alone is not enough here: the tests call setters on deviceSettings()
        // straight after open() without a null check, so the settings object is waited for as
        // well.
        return m_fx.start(device) && m_fx.run().initialised()
            && lqtest::waitFor([&] { return m_device && m_device->deviceSettings(); }, lqtest::scaled(5000),
                               QStringLiteral("device options"));
    }

    // Waits by the driver's own rhythm instead of a fixed sleep. The target counts from now: with
    // 7 polls logged and n = 3 it returns at 10. The tests use it to leave time in which an
    // unwanted extra operation would show up.
    bool waitPolls(int n)
    {
        const int target = m_fx.camera()->operationCount(0x9116) + n;
        return lqtest::waitFor([&] { return m_fx.camera()->operationCount(0x9116) >= target; }, lqtest::scaled(10000),
                               QStringLiteral("%1 more event polls").arg(n));
    }

    QStringList releaseOps() const { return opsOf(m_fx.camera()->operationLog(), kReleaseOps); }

    // Accepts more than count operations, so it only proves that enough have arrived. The callers
    // compare the exact list afterwards, usually after waitPolls(). A count of 0 is met at once,
    // as in the row that expects no release.
    bool waitReleaseOps(int count, int timeoutMs = 10000)
    {
        return lqtest::waitFor([&] { return releaseOps().size() >= count; }, lqtest::scaled(timeoutMs),
                               QStringLiteral("%1 release operations").arg(count));
    }

    // The camera's dial turned and the driver has seen it.
    bool dial(quint16 code, quint32 value, const std::function<bool()>& seen, const QString& what)
    {
        // The value changes on the camera's side, and the driver learns of it later. A capture
        // requested before seen() holds could still run in the old mode.
        canonTurnDial(*m_fx.camera(), code, value);
        return lqtest::waitFor(seen, lqtest::scaled(10000), what);
    }

    // Needs a living device: with m_device null the condition stays false and the wait runs into
    // its timeout. The flag and the busy bits are checked together, so a bit left over after the
    // capture fails the test.
    bool idle()
    {
        return lqtest::waitFor([&] { return m_device && !m_device->isPerformingCapture() && m_device->busyStatus() == 0; },
                               lqtest::scaled(15000), QStringLiteral("the capture finished and no busy bit"));
    }

private slots:
    void initTestCase() { QVERIFY2(lqtest::UsbCameraFixture::prepareProcess(), "run this test under umockdev-wrapper"); }
    // Qt Test runs init() and cleanup() around each data row as well as each plain test, so a row
    // does not inherit the camera of the row before.
    void init() { QVERIFY(m_fx.init()); }
    void cleanup() { QVERIFY(m_fx.cleanup()); }

    void release_data()
    {
        QTest::addColumn<int>("product");
        // Operations the body leaves out of its DeviceInfo, and adds.
        QTest::addColumn<QList<int>>("without");
        QTest::addColumn<QList<int>>("with");
        // Modes: "af", "bulb", "continuous", "mirror", "sound".
        QTest::addColumn<QStringList>("modes");
        // Milliseconds handed to performCapture(). Above 0 it is also the shortest time the
        // capture may take; a bulb row with 0 has to be ended by "stopBulb".
        QTest::addColumn<int>("bulbTime");
        // What follows the request: "" nothing, "stopBulb", "stopContinuous",
        // "mirrorNext" (the mirror waits up; the next request).
        QTest::addColumn<QString>("then");
        // The complete release sequence in order. An empty list means that nothing is released,
        // and release() then also demands that no picture was taken.
        QTest::addColumn<QStringList>("expected");

        const int normal = SimPersonality::CanonDefaultProduct;
        // The stages are let go in reverse order of pressing, 2 before 1. Compared with the
        // autofocus row below, the second parameter of both presses is what changes: (1,1) and
        // (2,0,0) here, (1,0) and (2,1,0) there.
        const QStringList single = {"9128(1,1)", "9128(2,0,0)", "9129(2)", "9129(1)"};
        QTest::newRow("single") << normal << QList<int>{} << QList<int>{} << QStringList{} << 0 << "" << single;
        QTest::newRow("single with autofocus")
            << normal << QList<int>{} << QList<int>{} << QStringList{"af"} << 0 << ""
            << QStringList{"9128(1,0)", "9128(2,1,0)", "9129(2)", "9129(1)"};
        QTest::newRow("bulb 5000 ms") << normal << QList<int>{} << QList<int>{} << QStringList{"bulb"} << 5000 << ""
                                      << single;
        QTest::newRow("bulb 0 until stopped")
            << normal << QList<int>{} << QList<int>{} << QStringList{"bulb"} << 0 << "stopBulb" << single;
        QTest::newRow("continuous and its stop")
            << normal << QList<int>{} << QList<int>{} << QStringList{"continuous"} << 0 << "stopContinuous" << single;
        // The first three operations lift the mirror and let go; the last two come from the second
        // request and take the picture.
        QTest::newRow("mirror-up delay 0, then the next request")
            << normal << QList<int>{} << QList<int>{} << QStringList{"mirror"} << 0 << "mirrorNext"
            << QStringList{"9128(1,1)", "9128(2,0,0)", "9129(3)", "9128(3,0)", "9129(3)"};
        // The same five operations as the row above, but with no second request: with the sound
        // trigger on, a single performCapture() has to run through to the exposure even though the
        // delay is 0.
        QTest::newRow("mirror-up under the sound trigger")
            << normal << QList<int>{} << QList<int>{} << QStringList{"mirror", "sound"} << 0 << ""
            << QStringList{"9128(1,1)", "9128(2,0,0)", "9129(3)", "9128(3,0)", "9129(3)"};
        // This product does the whole press in one stage, 3, so one press and one release replace
        // the four operations of the default body.
        QTest::newRow("stage-3 body") << 0x3299 << QList<int>{} << QList<int>{} << QStringList{} << 0 << ""
                                      << QStringList{"9128(3,0)", "9129(3)"};
        QTest::newRow("stage-3 body, bulb end")
            << 0x3299 << QList<int>{} << QList<int>{} << QStringList{"bulb"} << 0 << "stopBulb"
            << QStringList{"9128(3,0)", "9129(3)"};
        // With no release operation to use, the request must still end cleanly: idle() has to
        // succeed although the camera was sent nothing from the release set.
        QTest::newRow("neither 0x9128 nor 0x910F")
            << normal << QList<int>{0x9128} << QList<int>{} << QStringList{} << 0 << "" << QStringList{};
        QTest::newRow("single release without stages")
            << normal << QList<int>{0x9128} << QList<int>{0x910F} << QStringList{} << 0 << "" << QStringList{"910f()"};
        // Here the exposure is opened and closed by two separate operations without parameters,
        // 0x9125 at the request and 0x9126 at the stop.
        QTest::newRow("bulb without stages")
            << normal << QList<int>{0x9128, 0x9129} << QList<int>{0x9125, 0x9126} << QStringList{"bulb"} << 0
            << "stopBulb" << QStringList{"9125()", "9126()"};
    }

    void release()
    {
        QFETCH(int, product);
        QFETCH(QList<int>, without);
        QFETCH(QList<int>, with);
        QFETCH(QStringList, modes);
        QFETCH(int, bulbTime);
        QFETCH(QString, then);
        QFETCH(QStringList, expected);

        SimPersonality personality = SimPersonality::canon(quint16(product));
        for (int op : without)
            personality.operations.removeAll(quint16(op));
        for (int op : with)
            personality.addOperations({quint16(op)});
        QVERIFY(open(personality));
        DslrDeviceSettings* settings = m_device->deviceSettings();
        // Autofocus and sound are set in both directions, on or off, so a row does not depend on
        // the defaults of the settings object.
        settings->setAfBeforeCapture(modes.contains("af"));
        settings->setAudioCaptureEnabled(modes.contains("sound"));
        settings->setMirrorUpDelay(0);
        if (modes.contains("bulb"))
            QVERIFY(dial(0xD105, 4, [&] { return m_device->isBulbModeEnabled(); }, "bulb mode"));
        if (modes.contains("continuous"))
            QVERIFY(dial(0xD106, 1, [&] { return m_device->isContinousCaptureEnabled(); }, "continuous drive"));
        if (modes.contains("mirror"))
            QVERIFY(dial(0xD1BF, 1, [&] { return m_device->isMirrorUpEnabled(); }, "mirror lock-up"));
        // Comes after the dials and before the request, so that the log compared below holds this
        // capture alone. Pictures are counted against handlesBefore instead.
        m_fx.camera()->clearLog();
        const int handlesBefore = m_fx.camera()->capturedHandles().size();

        QElapsedTimer exposure;
        exposure.start();
        m_device->performCapture(quint64(bulbTime));
        if (then == "stopBulb") {
            // All but the last expected operation must arrive without the stop; the last one is
            // what stopBulbCapture() adds. For the stage-3 body that is 9128(3,0) before and
            // 9129(3) after.
            QVERIFY(waitReleaseOps(expected.size() - 1));
            QVERIFY(waitPolls(3));
            // Held open until stopped: nothing more comes by itself.
            QCOMPARE(releaseOps(), expected.mid(0, expected.size() - 1));
            QVERIFY(m_device->isPerformingBulbCapture());
            m_device->stopBulbCapture();
        } else if (then == "stopContinuous") {
            // Only the two presses may be seen while the drive runs. Both releases have to wait
            // for stopContinousCapture().
            QVERIFY(waitReleaseOps(2));
            QVERIFY(lqtest::waitFor([&] { return m_device->busyStatus() & DslrDeviceBase::BUSY_CONTINUOUS_CAPTURE; },
                                    lqtest::scaled(5000), QStringLiteral("the continuous bit")));
            QVERIFY(waitPolls(3));
            QCOMPARE(releaseOps(), expected.mid(0, 2));
            m_device->stopContinousCapture();
        } else if (then == "mirrorNext") {
            // Three operations mean the lift is complete. The busy bit and the reported mirror
            // state are then waited for one by one, since neither has to be set at the moment the
            // camera logs the last of the three.
            QVERIFY(waitReleaseOps(3));
            QVERIFY(lqtest::waitFor([&] { return m_device->busyStatus() & DslrDeviceBase::BUSY_MIRROR_UP; },
                                    lqtest::scaled(5000), QStringLiteral("the mirror-up bit")));
            QVERIFY(lqtest::waitFor([&] { return m_device->isMirrorUp(); }, lqtest::scaled(5000),
                                    QStringLiteral("the mirror reported up")));
            QVERIFY(waitPolls(3));
            QCOMPARE(releaseOps(), expected.mid(0, 3));
            // No picture while the mirror waits.
            QCOMPARE(m_fx.camera()->capturedHandles().size(), handlesBefore);
            m_device->performMirrorUpCapture(0);
        }
        // Twice the default time, because the timed bulb row spends 5 of these seconds on the
        // exposure itself.
        QVERIFY(waitReleaseOps(expected.size(), 20000));
        QVERIFY(idle());
        // Read before the poll wait below, which would add to the elapsed time and could hide a
        // bulb that ended too early.
        if (bulbTime > 0)
            QVERIFY2(exposure.elapsed() >= bulbTime, "the bulb timer let go before its time");
        QVERIFY(waitPolls(3));
        const QStringList seen = releaseOps();
        qInfo().noquote() << QTest::currentDataTag() << ":" << seen.join(QLatin1Char(' '));
        QCOMPARE(seen, expected);
        // A released row took its picture; a row that released nothing
        // took none and still ended the capture.
        QCOMPARE(m_fx.camera()->capturedHandles().size() > handlesBefore, !expected.isEmpty());
        QVERIFY(!m_device->isPerformingBulbCapture());
    }

    // A request that comes in while the mirror-up delay runs starts no
    // second sequence inside the first: one lift, one exposure.
    void requestDuringTheMirrorWait()
    {
        QVERIFY(open(SimPersonality::canon()));
        // The delay is in seconds. Two leave room for the second request to arrive while the first
        // capture is still waiting with the mirror up.
        m_device->deviceSettings()->setMirrorUpDelay(2);
        QVERIFY(dial(0xD1BF, 1, [&] { return m_device->isMirrorUpEnabled(); }, "mirror lock-up"));
        m_fx.camera()->clearLog();
        m_device->performCapture(0);
        QVERIFY(waitReleaseOps(3));
        // An interval capture is not held back by the capture in progress.
        m_device->performCapture(0, true);
        QVERIFY(waitReleaseOps(5, 20000));
        QVERIFY(idle());
        QVERIFY(waitPolls(3));
        // A second sequence would show as another 9128(1,1) and a second picture, so both the list
        // and the count are checked.
        QCOMPARE(releaseOps(), (QStringList{"9128(1,1)", "9128(2,0,0)", "9129(3)", "9128(3,0)", "9129(3)"}));
        QCOMPARE(m_fx.camera()->capturedHandles().size(), 1);
    }

    // The camera goes during the mirror-up delay: the wait ends with it and
    // nothing more is sent.
    void cameraGoesDuringTheMirrorWait()
    {
        QVERIFY(open(SimPersonality::canon()));
        m_device->deviceSettings()->setMirrorUpDelay(600);
        QVERIFY(dial(0xD1BF, 1, [&] { return m_device->isMirrorUpEnabled(); }, "mirror lock-up"));
        m_fx.camera()->clearLog();
        m_device->performCapture(0);
        QVERIFY(waitReleaseOps(3));
        // Shows that the driver goes on polling during the delay. The fault below is tied to the
        // poll operation, so without polls it would not be triggered.
        QVERIFY(waitPolls(2));
        m_fx.camera()->injectFault(SimFault::Unplug, 0x9116, 1);
        // Far sooner than the ten minutes of the delay.
        QVERIFY(lqtest::waitFor([&] { return m_fx.run().closed(); }, lqtest::scaled(20000),
                                QStringLiteral("the camera to close")));
        QCOMPARE(releaseOps(), (QStringList{"9128(1,1)", "9128(2,0,0)", "9129(3)"}));
    }

    // The camera refuses a stage, or goes between two: nothing is left
    // pressed that the camera took, and the capture ends with no busy bit.
    void refusal_data()
    {
        // Both columns name a stage by number, and 0 switches that fault off. A refused stage is
        // still followed by its own release: stage 1 refused gives 9129(1), stage 2 refused gives
        // 9129(2) and then 9129(1).
        QTest::addColumn<int>("refuseStage");
        QTest::addColumn<int>("unplugAfterStage");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("half press refused") << 1 << 0 << QStringList{"9128(1,1)", "9129(1)"};
        QTest::newRow("full press refused")
            << 2 << 0 << QStringList{"9128(1,1)", "9128(2,0,0)", "9129(2)", "9129(1)"};
        // The full press is the request the camera went away under.
        QTest::newRow("unplugged between stages") << 0 << 1 << QStringList{"9128(1,1)", "9128(2,0,0)"};
    }

    void refusal()
    {
        QFETCH(int, refuseStage);
        QFETCH(int, unplugAfterStage);
        QFETCH(QStringList, expected);
        QVERIFY(open(SimPersonality::canon()));
        m_fx.camera()->clearLog();
        canonSetReleaseFaults(*m_fx.camera(), quint32(refuseStage), quint32(unplugAfterStage));
        // Connected before the request, so that even a brief change to capturing and back would be
        // counted.
        lqtest::SignalLog captureChanges(m_device.data(), &DslrDeviceBase::isPerformingCaptureChanged);
        m_device->performCapture(0);
        QVERIFY(waitReleaseOps(expected.size()));
        if (unplugAfterStage != 0) {
            QVERIFY(lqtest::waitFor([&] { return m_fx.run().closed(); }, lqtest::scaled(20000),
                                    QStringLiteral("the camera to close")));
        } else {
            QVERIFY(waitPolls(3));
        }
        // After the unplug the device object may already be gone, and then there are no flags left
        // to check. The camera's log outlives it and is compared in either case.
        if (m_device) {
            QVERIFY(idle());
            // The capture never counted as started.
            QCOMPARE(captureChanges.count(), 0);
        }
        QCOMPARE(releaseOps(), expected);
        // (A camera that went away may have shot before it went.)
        if (unplugAfterStage == 0)
            QCOMPARE(m_fx.camera()->capturedHandles().size(), 0);
    }

    void lensDrive()
    {
        QVERIFY(open(SimPersonality::canon()));
        m_fx.camera()->clearLog();
        // 0xFFFE is -2 as a signed 16-bit number and must reach the camera as the amount 2.
        // Direction 2 shows as the top bit of the parameter: 0x8000 | 3 = 0x8003.
        m_device->moveFocus(1, 0xFFFE);
        m_device->moveFocus(2, 3);
        QVERIFY(lqtest::waitFor([&] { return m_fx.camera()->operationCount(0x9155) >= 2; }, lqtest::scaled(5000),
                                QStringLiteral("two lens drives")));
        QCOMPARE(opsOf(m_fx.camera()->operationLog(), {0x9155}), (QStringList{"9155(2)", "9155(8003)"}));
    }

    // A remembered point is driven back to with one drive per step counted
    // since, in the other direction, and no more.
    void focusPointDrivenBack()
    {
        QVERIFY(open(SimPersonality::canon()));
        m_device->focusPointRemember(0);
        QVERIFY(lqtest::waitFor([&] { return m_device->focusPoint(0)->isSet(); }, lqtest::scaled(5000),
                                QStringLiteral("the point remembered")));
        // Read after the point is remembered, so the checks below are relative and hold whatever
        // value the counter starts from.
        const int start = m_device->focusPointAmount();
        for (int i = 0; i < 4; ++i)
            m_device->moveFocus(1, 1);
        QVERIFY(lqtest::waitFor([&] { return m_device->focusPointAmount() == start + 4; }, lqtest::scaled(5000),
                                QStringLiteral("four steps counted")));
        // The driver's counter and the camera's log are waited for separately. All four outward
        // drives must be in the log before it is cleared, or a late one would be mixed with the
        // drives back.
        QVERIFY(lqtest::waitFor([&] { return m_fx.camera()->operationCount(0x9155) == 4; }, lqtest::scaled(5000),
                                QStringLiteral("four drives sent")));
        m_fx.camera()->clearLog();
        m_device->focusPointMoveTo(0);
        QVERIFY(lqtest::waitFor([&] { return m_device->focusPointAmount() == start; }, lqtest::scaled(5000),
                                QStringLiteral("back at the point")));
        // Gives a fifth drive time to appear before the exact comparison. The four expected ones
        // carry 0x8001, one step with the direction bit set.
        QVERIFY(waitPolls(2));
        QCOMPARE(opsOf(m_fx.camera()->operationLog(), {0x9155}),
                 (QStringList{"9155(8001)", "9155(8001)", "9155(8001)", "9155(8001)"}));
    }

    void autofocusEndsWithTheAfFrame()
    {
        QVERIFY(open(SimPersonality::canon()));
        m_fx.camera()->clearLog();
        m_device->performAf(true);
        // The test makes no call to stop the autofocus, so 0x9160 has to come from the driver
        // itself once the camera reports a result.
        QVERIFY(lqtest::waitFor([&] { return m_fx.camera()->operationCount(0x9160) == 1; }, lqtest::scaled(5000),
                                QStringLiteral("the autofocus stopped by its result")));
        QVERIFY(lqtest::waitFor([&] { return !m_device->isPerformingAf(); }, lqtest::scaled(5000),
                                QStringLiteral("the autofocus flag cleared")));
        QCOMPARE(opsOf(m_fx.camera()->operationLog(), {0x9154, 0x9160}), (QStringList{"9154()", "9160()"}));
    }

    void movieRecordingAroundTheDestinationBit()
    {
        QVERIFY(open(SimPersonality::canon()));
        // The starting state must have the bit set; otherwise finding it clear during recording
        // and set again afterwards would prove nothing.
        QCOMPARE(m_fx.camera()->propertyValue(0xD11C).toUInt() & 0x4, 0x4u);
        m_device->startStopMovieRecording(true);
        QVERIFY(lqtest::waitFor([&] { return m_device->isMovieRecordingStarted(); }, lqtest::scaled(5000),
                                QStringLiteral("recording")));
        // Read without a wait: once the driver reports recording, both the record property and the
        // cleared destination bit must already be in place on the camera.
        QCOMPARE(m_fx.camera()->propertyValue(0xD1B8).toUInt(), 4u);
        QCOMPARE(m_fx.camera()->propertyValue(0xD11C).toUInt() & 0x4, 0u);
        m_device->startStopMovieRecording(false);
        QVERIFY(lqtest::waitFor([&] { return !m_device->isMovieRecordingStarted(); }, lqtest::scaled(5000),
                                QStringLiteral("stopped")));
        // The bit may come back after the recording flag has cleared, so it gets a wait of its
        // own. By then the record property must be back to 0.
        QVERIFY(lqtest::waitFor([&] { return m_fx.camera()->propertyValue(0xD11C).toUInt() & 0x4; },
                                lqtest::scaled(5000), QStringLiteral("pictures to the computer again")));
        QCOMPARE(m_fx.camera()->propertyValue(0xD1B8).toUInt(), 0u);
    }
};

LQ_TEST_MAIN_CORE(TestCanonCaptureUsb)
#include "tst_canoncaptureusb.moc"
