/*
 * Checks the behaviour DslrDeviceBase gives every camera driver: start and close, busy status,
 * capture with delay, property stepping, BLV, profiles and the interval channel. A recording
 * driver logs each hook the base calls, with its thread, and tests compare that log and the
 * emitted signals with what they expect. Many tests keep the device on the test thread, where
 * results are there as soon as a call returns; others put it on a worker thread and wait.
 * Settings, profile manager and interval manager are single instances shared by the tests, so
 * tests reset or remove what they leave there.
 */
#include "lqtest.h"
#include "signallog.h"

#include "automation/dslrcustombracketing.h"
#include "automation/dslrfocusstacking.h"
#include "automation/dslrintervaltimer.h"
#include "automation/dslrlrtimelapse.h"
#include "automation/dslrskystacking.h"
#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicesettings.h"
#include "device/dslrfocuspoint.h"
#include "device/dslrprofile.h"
#include "device/dslrprofilemanager.h"
#include "device/dslrpropertybase.h"
#include "image/dslrthumb.h"
#include "interval/intervalchannel.h"
#include "interval/intervalmanager.h"
#include "core/dslrsettings.h"
#include "core/threadworker.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QThread>

#include <atomic>

namespace {

// A transport that moves no bytes; tests raise its error by hand.
class FakeTransport : public DslrCommunicatorBase
{
    Q_OBJECT
public:
    quint8 communicatorType() const override { return COMMUNICATOR_USB; }
    // For a device on the emitting thread the whole abnormal close has run by the time this
    // returns, which the close tests rely on.
    void raiseError() { emit communicatorError(this); }

protected:
    void startConnection() override {}
    void stopConnection() override {}
    void sendCommand(DslrCommandBase*) override {}
};

// A property whose description the test sets directly.
class TestProperty : public DslrPropertyBase
{
    Q_OBJECT
public:
    // Without a parent for devices on another thread; those tests delete it.
    TestProperty(DslrDeviceBase* device, quint16 code, QObject* parent)
        : DslrPropertyBase(device, code, parent)
    {
    }
    // Takes the device as parent, so it suits only a device living on the calling thread, as Qt
    // requires of parent and child.
    TestProperty(DslrDeviceBase* device, quint16 code)
        : DslrPropertyBase(device, code, device)
    {
    }
    quint8 propertyKind() const override { return PROPERTY_PTP; }

    void setRange(qint64 minimum, qint64 maximum, qint64 step, qint64 current)
    {
        // Form, limits, step and current value change under one lock, so code that takes the same
        // mutex on the device thread never sees half of a new description.
        QMutexLocker locker(&m_mutex);
        m_formFlag = FormRange;
        m_minValue = minimum;
        m_maxValue = maximum;
        m_stepValue = step;
        m_currentValue = current;
    }
    // The order of `values` is the order in which steps move: from 1 in the list 1, 2, 3 a step of
    // +1 goes to 2.
    void setEnumeration(const QVariantList& values, const QVariant& current)
    {
        QMutexLocker locker(&m_mutex);
        m_formFlag = FormEnumeration;
        m_values = values;
        m_currentValue = current;
    }
    // Leaves the form and its limits alone. The recording driver uses it on the device thread to
    // play a camera that accepted a value.
    void setCurrent(const QVariant& value)
    {
        QMutexLocker locker(&m_mutex);
        m_currentValue = value;
    }
};

struct Write
{
    quint16 code;
    QVariant value;
    // Holds the flag given to setPropertyValueImpl; writes through setDslrPropertyValueImpl have
    // no such flag and are stored with false.
    bool update;
    quint16 subCode;
};

// A driver that records what the device base asks of it, with the thread it
// was asked on and a snapshot of the device at that moment.
class RecordingDevice : public DslrDeviceBase
{
    Q_OBJECT
public:
    explicit RecordingDevice(DslrCommunicatorBase* transport = nullptr)
        : DslrDeviceBase(transport)
    {
    }

    // These switches are plain fields, so they must be set from the device's own thread or before
    // the device is put to work. The tests that use them keep the device on the test thread.
    bool initOk = true;
    bool captureOk = true;
    // A failing release still marks the camera capturing first, as a driver
    // does before it talks to the camera.
    bool markCapturingBeforeFailing = true;
    QSet<int> skipped;
    // Atomic because the poll counts on the device's thread while tests read from theirs.
    std::atomic<int> polls{0};
    std::atomic<int> closeImplCalls{0};

    QStringList calls() const
    {
        QMutexLocker locker(&m_logMutex);
        return m_calls;
    }
    QList<QThread*> callThreads() const
    {
        // Entry i is the thread of entry i in calls(), because log() appends to both lists under
        // one lock.
        QMutexLocker locker(&m_logMutex);
        return m_threads;
    }
    QList<Write> writes() const
    {
        QMutexLocker locker(&m_logMutex);
        return m_writes;
    }
    QList<quint64> captures() const
    {
        QMutexLocker locker(&m_logMutex);
        return m_captures;
    }
    // Clears the lists but not the two counters, so tests that compare poll or close counts are
    // not disturbed.
    void clearLog()
    {
        QMutexLocker locker(&m_logMutex);
        m_calls.clear();
        m_threads.clear();
        m_writes.clear();
        m_captures.clear();
    }

    // Exposure properties of the BLV tests, made on demand.
    TestProperty* shutter = nullptr;
    TestProperty* aperture = nullptr;
    TestProperty* iso = nullptr;
    TestProperty* ev = nullptr;
    TestProperty* program = nullptr;
    // Until this has run the accessors below return null, which stands for a camera without
    // exposure properties. The properties become children of the device, so call it on the
    // device's thread.
    void makeExposureProperties()
    {
        shutter = new TestProperty(this, 0x500D);
        aperture = new TestProperty(this, 0x5007);
        iso = new TestProperty(this, 0x500F);
        ev = new TestProperty(this, 0x5010);
        program = new TestProperty(this, 0x500E);
        for (TestProperty* p : {shutter, aperture, iso, ev, program})
            addDslrProperty(p);
    }

    // The base class finds the exposure properties through these overrides and not by their codes.
    DslrPropertyBase* shutterSpeedProperty() const override { return shutter; }
    DslrPropertyBase* apertureProperty() const override { return aperture; }
    DslrPropertyBase* isoProperty() const override { return iso; }
    DslrPropertyBase* exposureCompensationProperty() const override { return ev; }
    DslrPropertyBase* exposureProgramModeProperty() const override { return program; }

    bool isPropertyValueSkipped(DslrPropertyBase*, const QVariant& value) const override
    {
        // The property is ignored: a value in the set is skipped for whichever property is being
        // stepped.
        return skipped.contains(value.toInt());
    }

    using DslrDeviceBase::addDslrProperty;

protected:
    bool initializeDevice() override
    {
        // The snapshot is taken before anything else, so the log shows how little of the device
        // exists when the driver is asked to open the camera.
        log(QStringLiteral("initializeDevice settings=%1 engines=%2 points=%3")
                .arg(deviceSettings() != nullptr)
                .arg(customBracketing() != nullptr)
                .arg(focusPoint(0) != nullptr));
        // The product name later becomes the channel's name, and the serial is the key under which
        // the profile tests find their profile.
        setProductName(QStringLiteral("Test Camera"));
        setDeviceSerial(QStringLiteral("SN-1"));
        return initOk;
    }
    void closeDeviceImpl() override
    {
        // Counted as well as logged, so the close tests can compare a number without searching the
        // log.
        ++closeImplCalls;
        log(QStringLiteral("closeDeviceImpl"));
    }
    // Only counted, not logged: the timer fires at its own pace and its entries would upset the
    // exact call lists the tests compare.
    void pollEvents() override { ++polls; }
    bool setDslrPropertyValueImpl(DslrPropertyBase* property, const QVariant& value, quint16 sub) override
    {
        // Logged as plain hexadecimal, so 0x5005 appears as "5005".
        log(QStringLiteral("setDslrPropertyValueImpl %1").arg(property->propertyCode(), 0, 16));
        {
            // The lock has its own block and comes after log(), because log() takes the same mutex
            // and a QMutex locked twice by one thread deadlocks.
            QMutexLocker locker(&m_logMutex);
            m_writes.append({property->propertyCode(), value, false, sub});
        }
        // The camera takes the value at once.
        if (auto* p = qobject_cast<TestProperty*>(property))
            p->setCurrent(value);
        return true;
    }
    bool setPropertyValueImpl(DslrPropertyBase* property, const QVariant& value, bool update,
                              quint16 sub) override
    {
        // Must come before the locker below, since log() takes the same non-recursive mutex.
        // Unlike the other write hook, this one leaves the property's current value as it was.
        log(QStringLiteral("setPropertyValueImpl"));
        QMutexLocker locker(&m_logMutex);
        m_writes.append({property->propertyCode(), value, update, sub});
        return value.toInt() != 13; // the camera refuses 13
    }
    bool performCaptureImpl(quint64 bulbTime, bool af, bool) override
    {
        log(QStringLiteral("performCaptureImpl %1 af=%2").arg(bulbTime).arg(af));
        {
            QMutexLocker locker(&m_logMutex);
            // The bulb time is recorded before the outcome is decided, so captures() also counts
            // releases that fail.
            m_captures.append(bulbTime);
        }
        // Plays two kinds of failing driver: one that has already marked the camera as capturing
        // and one that has marked nothing. The base must end up idle after both.
        if (!captureOk) {
            if (markCapturingBeforeFailing)
                setIsPerformingCapture(true);
            return false;
        }
        // Nothing here ends the capture again, so the device stays busy until the test calls
        // captureFinished().
        setIsPerformingCapture(true);
        return true;
    }
    void continueCaptureImpl() override { log(QStringLiteral("continueCaptureImpl")); }
    void changeLiveviewModeImpl(bool on) override
    {
        const IntervalChannel* channel = intervalChannel();
        // Records the state of the device at the moment live view is requested, which lets a test
        // check the order of the start-up steps from one string. The engines count as present only
        // if all five exist.
        log(QStringLiteral("changeLiveviewModeImpl %1 initialized=%2 settings=%3 engines=%4 points=%5 channel=%6")
                .arg(on)
                .arg(isInitialized())
                .arg(deviceSettings() != nullptr)
                .arg(customBracketing() && skyStacking() && focusStacking() && lrTimelapse() && intervalTimer())
                .arg(focusPoint(0) && focusPoint(1))
                .arg(channel ? channel->channelName() : QString()));
    }
    void performAfImpl(bool on) override { log(QStringLiteral("performAfImpl %1").arg(on)); }
    void moveFocusImpl(quint8 direction, quint16 steps) override
    {
        log(QStringLiteral("moveFocusImpl %1 %2").arg(direction).arg(steps));
    }
    void changeLvZoomRatioImpl(int index, int amount) override
    {
        log(QStringLiteral("changeLvZoomRatioImpl %1 %2").arg(index).arg(amount));
    }
    void startMovieRecordingImpl() override { log(QStringLiteral("startMovieRecordingImpl")); }
    void stopMovieRecordingImpl() override { log(QStringLiteral("stopMovieRecordingImpl")); }
    void stopBulbCaptureImpl() override { log(QStringLiteral("stopBulbCaptureImpl")); }

private:
    void log(const QString& call)
    {
        // One lock covers both appends, which keeps calls and threads at matching indexes.
        QMutexLocker locker(&m_logMutex);
        m_calls.append(call);
        m_threads.append(QThread::currentThread());
    }
    mutable QMutex m_logMutex;
    QStringList m_calls;
    QList<QThread*> m_threads;
    QList<Write> m_writes;
    QList<quint64> m_captures;
};

// A camera class that supplies nothing but its set-up.
class BareDevice : public DslrDeviceBase
{
    Q_OBJECT
public:
    BareDevice()
        : DslrDeviceBase(nullptr)
    {
    }

protected:
    // Success is all that initialize() needs, so every other answer of this device comes from the
    // base class.
    bool initializeDevice() override { return true; }
};

// Makes a device on a "dslr device worker" thread, as discovery does.
template <typename Device>
Device* startOnWorker(Device* device)
{
    // The worker takes the device to its thread, so afterwards calls made by the test cross
    // threads and their effects have to be waited for.
    new ThreadWorker(QStringLiteral("dslr device worker"), device);
    return device;
}

bool deleteOnItsThread(QObject* object)
{
    // The guard turns null when the object is destroyed, so the raw pointer is not touched after
    // deleteLater(). False means the object still existed when the time ran out.
    QPointer<QObject> guard(object);
    object->deleteLater();
    return lqtest::waitFor([&] { return guard.isNull(); }, lqtest::scaled(5000), "device deleted");
}

} // namespace

class TestDslrDeviceBaseCore : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void initializeRunsInOrder();
    void failingInitializeAnnouncesCloseOnly();
    void closeNormalAndAbnormal_data();
    void closeNormalAndAbnormal();
    void closeRunsOnce();
    void closeBeforeInitializeTouchesNoTimer();
    void proxyFlagPausesPoll();
    void busyStatusSignalsOnlyChanges();
    void heldBusyBitsOutlastTheirSteps();
    void performingCaptureDrivesBusyBits();
    void callsFromGuiRunOnDeviceThread();
    void blockingWriteReturnsDriverResult();
    void captureDelayTimeline();
    void captureDelayCancel();
    void captureWithoutDelayIsImmediate();
    void failedReleaseStillFinishes_data();
    void failedReleaseStillFinishes();
    void incDecPropertyValue_data();
    void incDecPropertyValue();
    void blvRestoreTwiceIsIdentity();
    void blvSwitchedOffByCustomMode();
    void profileDocuments_data();
    void profileDocuments();
    void lastProfileIsCreatedOnceAndReused();
    void saveFilePathIsInSaveFolder();
    void bareDriverAnswersAsBase();
    void movieAndAutofocusPassThroughs();
    void channelFromWorkerThreadRenamedAndUnregistered();
};

void TestDslrDeviceBaseCore::init()
{
    // The settings object outlives a test. Without this reset, the auto start switched on by one
    // test would add a live-view call to the logs of those that follow.
    DslrSettings::instance()->setLiveViewAutoStart(false);
}

void TestDslrDeviceBaseCore::initializeRunsInOrder()
{
    DslrSettings::instance()->setLiveViewAutoStart(true);
    // Built after the setting is changed, and with no transport, since this driver needs no
    // connection to report success.
    RecordingDevice device;
    QSignalSpy initialized(&device, &DslrDeviceBase::isInitializedChanged);
    QSignalSpy closed(&device, &DslrDeviceBase::deviceClosed);
    // The channel exists from construction under a general name; the camera's own name is known
    // only once the driver has opened it.
    QCOMPARE(device.intervalChannel()->channelName(), QString("DSLR"));

    device.initialize();

    const QStringList calls = device.calls();
    QCOMPARE(calls.size(), 2);
    // The driver opens the camera before anything of the device exists.
    QCOMPARE(calls.at(0), QString("initializeDevice settings=0 engines=0 points=0"));
    // Live view starts after options, engines and focus points, before the
    // channel is renamed and before the device reports initialised.
    QCOMPARE(calls.at(1),
             QString("changeLiveviewModeImpl 1 initialized=0 settings=1 engines=1 points=1 channel=DSLR"));
    QCOMPARE(initialized.count(), 1);
    // The second argument of the signal carries the new state.
    QCOMPARE(initialized.at(0).at(1).toBool(), true);
    QCOMPARE(device.intervalChannel()->channelName(), QString("Test Camera"));
    QCOMPARE(closed.count(), 0);
    QCOMPARE(device.focusPoint(0)->focusIndex(), 0);
    QCOMPARE(device.focusPoint(1)->focusIndex(), 1);
    // There are exactly two focus points, so index 2 gives null and not a new point.
    QVERIFY(!device.focusPoint(2));

    // The 25 ms poll runs.
    QVERIFY(lqtest::waitFor([&] { return device.polls.load() >= 2; }, lqtest::scaled(2000), "event polls"));

    // A second initialize sets nothing up again.
    DslrDeviceSettings* settings = device.deviceSettings();
    // The settings pointer must stay the same: building the objects again would leave callers
    // holding pointers to the old ones.
    device.initialize();
    QCOMPARE(device.deviceSettings(), settings);
    QCOMPARE(device.calls().size(), 2);
    QCOMPARE(initialized.count(), 1);
}

void TestDslrDeviceBaseCore::failingInitializeAnnouncesCloseOnly()
{
    RecordingDevice device;
    device.initOk = false;
    QSignalSpy initialized(&device, &DslrDeviceBase::isInitializedChanged);
    QSignalSpy closed(&device, &DslrDeviceBase::deviceClosed);

    device.initialize();
    // Even a device that never came up announces its close, so whoever waits for the outcome hears
    // of the failure, while no initialised signal is sent.
    QCOMPARE(closed.count(), 1);
    QCOMPARE(initialized.count(), 0);
    QVERIFY(!device.deviceSettings());
    QVERIFY(!device.customBracketing());
    QVERIFY(!device.focusPoint(0));

    // 100 ms is four periods of the 25 ms poll, enough for a timer started by mistake to show.
    QTest::qWait(100);
    QCOMPARE(device.polls.load(), 0);

    // Neither a retry nor a later close announces the camera again.
    device.initialize();
    // A normal close would call the driver's closeDeviceImpl, but the failed start has already
    // closed this device, so the call has no effect and the counter stays at 0.
    device.closeDevice(true);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(initialized.count(), 0);
    QCOMPARE(device.closeImplCalls.load(), 0);
}

void TestDslrDeviceBaseCore::closeNormalAndAbnormal_data()
{
    QTest::addColumn<bool>("normal");
    QTest::newRow("normal stop") << true;
    QTest::newRow("transport error") << false;
}

void TestDslrDeviceBaseCore::closeNormalAndAbnormal()
{
    QFETCH(bool, normal);
    auto* transport = new FakeTransport;
    RecordingDevice device(transport);
    device.initialize();
    // Set before the spies are made, so they see only the changes that closing itself causes.
    device.setIsLiveviewStarted(true);
    QSignalSpy initialized(&device, &DslrDeviceBase::isInitializedChanged);
    QSignalSpy closed(&device, &DslrDeviceBase::deviceClosed);
    QSignalSpy closing(&device, &DslrDeviceBase::isClosingChanged);
    QSignalSpy liveview(&device, &DslrDeviceBase::isLiveviewStartedChanged);

    if (normal)
        device.closeDevice();
    else
        transport->raiseError();

    // No waiting is needed: device and transport share the test thread, so the close has finished
    // when the call above returns.
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closing.count(), 1);
    QVERIFY(device.isClosing());
    QCOMPARE(initialized.count(), 1);
    QCOMPARE(initialized.at(0).at(1).toBool(), false);
    QCOMPARE(device.isNormalStop(), normal);
    // Only a normal stop talks to the camera; an abnormal one clears the
    // live-view flag itself because the camera can no longer say so.
    QCOMPARE(device.closeImplCalls.load(), normal ? 1 : 0);
    QCOMPARE(liveview.count(), normal ? 0 : 1);
    // After a normal stop the flag is still true, since the base leaves it to the driver and this
    // driver does not clear it.
    QCOMPARE(device.isLiveviewStarted(), normal);

    // The poll has stopped.
    const int polls = device.polls.load();
    // Four poll periods without a new count show that the timer has stopped.
    QTest::qWait(100);
    QCOMPARE(device.polls.load(), polls);
}

void TestDslrDeviceBaseCore::closeRunsOnce()
{
    auto* transport = new FakeTransport;
    RecordingDevice device(transport);
    device.initialize();
    QSignalSpy closed(&device, &DslrDeviceBase::deviceClosed);
    QSignalSpy initialized(&device, &DslrDeviceBase::isInitializedChanged);

    // The first close decides. The repeated calls, the abnormal close and the late transport error
    // must neither signal again nor turn the normal stop into an abnormal one.
    device.closeDevice(true);
    device.closeDevice(true);
    device.closeDevice(false);
    transport->raiseError(); // late error after a normal close

    QCOMPARE(closed.count(), 1);
    QCOMPARE(initialized.count(), 1);
    QCOMPARE(device.closeImplCalls.load(), 1);
    QVERIFY(device.isNormalStop());
}

void TestDslrDeviceBaseCore::closeBeforeInitializeTouchesNoTimer()
{
    RecordingDevice device;
    QSignalSpy closed(&device, &DslrDeviceBase::deviceClosed);
    // The close is announced although the device was never initialised, and it has to cope with a
    // poll timer that may not exist yet.
    device.closeDevice(false);
    QCOMPARE(closed.count(), 1);
    // A closed device never comes up.
    device.initialize();
    // An empty log shows that the driver was not even asked to open the camera.
    QVERIFY(device.calls().isEmpty());
    QVERIFY(!device.isInitialized());
}

void TestDslrDeviceBaseCore::proxyFlagPausesPoll()
{
    auto* device = startOnWorker(new RecordingDevice);
    QSignalSpy proxy(device, &DslrDeviceBase::isProxyDeviceChanged);
    // Runs on the worker thread and need not be finished when this returns, hence the wait for the
    // first polls.
    device->initialize();
    QVERIFY(lqtest::waitFor([&] { return device->polls.load() >= 2; }, lqtest::scaled(2000), "polls running"));

    device->setIsProxyDevice(true);
    device->setIsProxyDevice(true);
    // Setting the same value twice gives one signal. The signal carries the device's id first and
    // the new state second.
    QCOMPARE(proxy.count(), 1);
    QCOMPARE(proxy.at(0).at(0).toUuid(), device->deviceId());
    QCOMPARE(proxy.at(0).at(1).toBool(), true);
    // A poll already under way on the device's thread ends first.
    QVERIFY(lqtest::waitForThreadOf(device));
    // Read only after the device thread has finished what it was doing; an earlier reading could
    // miss a poll in progress and make the comparison fail.
    const int paused = device->polls.load();
    QTest::qWait(200);
    QCOMPARE(device->polls.load(), paused);

    device->setIsProxyDevice(false);
    QCOMPARE(proxy.count(), 2);
    // Two polls beyond the paused count show a running timer and not a single late event.
    QVERIFY(lqtest::waitFor([&] { return device->polls.load() >= paused + 2; }, lqtest::scaled(2000),
                            "polls resumed"));
    QVERIFY(deleteOnItsThread(device));
}

void TestDslrDeviceBaseCore::busyStatusSignalsOnlyChanges()
{
    RecordingDevice device;
    QSignalSpy busy(&device, &DslrDeviceBase::busyStatusChanged);

    // Traced status: 0 to 0x8, no change, no change, 0x8 to 0x1008, 0x1008 to 0x1000, no change.
    // That makes three signals for six calls. Clearing a bit that is not set counts as no change,
    // even next to one that is set.
    device.setBusyStatusBits(DslrDeviceBase::BUSY_DOWNLOAD);
    device.setBusyStatusBits(DslrDeviceBase::BUSY_DOWNLOAD);
    device.clearBusyStatusBits(DslrDeviceBase::BUSY_CAPTURE);
    device.setBusyStatusBits(DslrDeviceBase::BUSY_MIRROR_UP | DslrDeviceBase::BUSY_DOWNLOAD);
    device.clearBusyStatusBits(DslrDeviceBase::BUSY_DOWNLOAD | DslrDeviceBase::BUSY_BULB);
    device.clearBusyStatusBits(DslrDeviceBase::BUSY_DOWNLOAD);

    QCOMPARE(busy.count(), 3);
    QCOMPARE(busy.at(0).at(0).toUInt(), 0u);
    QCOMPARE(busy.at(0).at(1).toUInt(), 0x8u);
    QCOMPARE(busy.at(1).at(0).toUInt(), 0x8u);
    QCOMPARE(busy.at(1).at(1).toUInt(), 0x1008u);
    QCOMPARE(busy.at(2).at(1).toUInt(), 0x1000u);
    QCOMPARE(device.busyStatus(), 0x1000u);
}

// A job of many steps holds its bit from its start to its end: the steps'
// own sets and clears, and a status assigned whole meanwhile, change nothing
// of it, and nested holds end with the last.
void TestDslrDeviceBaseCore::heldBusyBitsOutlastTheirSteps()
{
    RecordingDevice device;
    // Must run first because it creates the device settings that the next line uses.
    device.initialize();
    // Long enough that the delay is cancelled before it ends.
    device.deviceSettings()->setCaptureDelayTime(lqtest::scaled(60000));
    QSignalSpy busy(&device, &DslrDeviceBase::busyStatusChanged);

    device.holdBusyStatusBits(DslrDeviceBase::BUSY_DOWNLOAD);
    for (int step = 0; step < 3; ++step) {
        device.setBusyStatusBits(DslrDeviceBase::BUSY_DOWNLOAD);
        device.clearBusyStatusBits(DslrDeviceBase::BUSY_DOWNLOAD);
    }
    // The single signal comes from the hold. The three rounds of set and clear find the bit
    // already on and are not allowed to take it off.
    QCOMPARE(busy.count(), 1);
    QCOMPARE(device.busyStatus(), 0x8u);
    // A capture meanwhile comes and goes beside it.
    device.setBusyStatusBits(DslrDeviceBase::BUSY_CAPTURE);
    // Of the two bits named here only the capture bit goes, because the download bit is held.
    device.clearBusyStatusBits(DslrDeviceBase::BUSY_CAPTURE | DslrDeviceBase::BUSY_DOWNLOAD);
    QCOMPARE(device.busyStatus(), 0x8u);
    device.startCaptureDelay(true);
    // A capture delay replaces the whole status, but the held bit is added back: 0x4 with 0x8
    // gives 0xC. Cancelling the delay then leaves 0x8 and not 0.
    QCOMPARE(device.busyStatus(), uint(DslrDeviceBase::BUSY_CAPTURE_DELAY | DslrDeviceBase::BUSY_DOWNLOAD));
    device.cancelCaptureDelay();
    QCOMPARE(device.busyStatus(), 0x8u);

    // Holds are counted: this is the second on the bit, so the first release brings the count from
    // 2 to 1 and the bit stays until the next one.
    device.holdBusyStatusBits(DslrDeviceBase::BUSY_DOWNLOAD);
    device.releaseBusyStatusBits(DslrDeviceBase::BUSY_DOWNLOAD);
    QCOMPARE(device.busyStatus(), 0x8u);
    const int before = busy.count();
    device.releaseBusyStatusBits(DslrDeviceBase::BUSY_DOWNLOAD);
    QCOMPARE(device.busyStatus(), 0u);
    QCOMPARE(busy.count(), before + 1);
    QCOMPARE(busy.last().at(0).toUInt(), 0x8u);
    QCOMPARE(busy.last().at(1).toUInt(), 0u);
    // A release without a hold takes nothing away.
    device.setBusyStatusBits(DslrDeviceBase::BUSY_DOWNLOAD);
    // The bit was set the ordinary way and nothing holds it, so the release leaves it on.
    device.releaseBusyStatusBits(DslrDeviceBase::BUSY_DOWNLOAD);
    QCOMPARE(device.busyStatus(), 0x8u);
}

void TestDslrDeviceBaseCore::performingCaptureDrivesBusyBits()
{
    RecordingDevice device;
    QSignalSpy busy(&device, &DslrDeviceBase::busyStatusChanged);
    QSignalSpy capturing(&device, &DslrDeviceBase::isPerformingCaptureChanged);

    // Traced status: 0, 0x1, 0x3, unchanged, 0x1, 0. Four changes give four busy signals, while
    // the capturing flag itself changes only twice, the repeated true being ignored.
    device.setIsPerformingCapture(true);
    device.setIsPerformingBulbCapture(true);
    device.setIsPerformingCapture(true);
    QCOMPARE(device.busyStatus(), 0x3u);
    QCOMPARE(capturing.count(), 1);
    device.setIsPerformingBulbCapture(false);
    device.setIsPerformingCapture(false);
    QCOMPARE(device.busyStatus(), 0u);
    QCOMPARE(busy.count(), 4);
    QCOMPARE(capturing.count(), 2);
}

void TestDslrDeviceBaseCore::callsFromGuiRunOnDeviceThread()
{
    auto* device = startOnWorker(new RecordingDevice);
    device->initialize();
    QVERIFY(lqtest::waitFor([&] { return device->isInitialized(); }, lqtest::scaled(5000), "initialised"));
    QThread* deviceThread = device->thread();
    QVERIFY(deviceThread != QThread::currentThread());
    // Drops the entry of initializeDevice, so that the list compared below starts with the first
    // call of this test.
    device->clearLog();

    // It has no parent because the device lives on another thread. The scoped pointer keeps the
    // property alive until the device has been deleted at the end, so the queued calls find it
    // valid.
    QScopedPointer<TestProperty> property(new TestProperty(device, 0x5005, nullptr));
    property->setRange(0, 10, 1, 4);
    device->addDslrProperty(property.data());

    device->performAf(true);
    device->moveFocus(2, 7);
    device->changeLvZoomRatio(3, -1);
    // The cast picks the overload that looks the property up by its code; the next line passes the
    // property itself. Both end in the same driver hook.
    device->setDslrPropertyValue(quint16(0x5005), QVariant(6));
    device->setDslrPropertyValue(property.data(), QVariant(8), 0);
    device->setDslrPropertyValue(quint16(0x9999), QVariant(1)); // no such property: nothing
    // Goes through setPropertyValueImpl, the hook with the update flag, and so appears under
    // another name in the log.
    device->incDecPropertyValue(0x5005, 1);
    device->performCapture(0);

    QVERIFY(lqtest::waitFor([&] { return device->calls().size() >= 7; }, lqtest::scaled(5000), "calls ran"));
    // The wait above ends at seven calls. This short pause gives an unexpected eighth, such as one
    // for the unknown code, time to show up.
    QTest::qWait(50);
    const QStringList calls = device->calls();
    QCOMPARE(calls,
             QStringList({"performAfImpl 1", "moveFocusImpl 2 7", "changeLvZoomRatioImpl 3 -1",
                          "setDslrPropertyValueImpl 5005", "setDslrPropertyValueImpl 5005", "setPropertyValueImpl",
                          "performCaptureImpl 0 af=0"}));
    for (QThread* thread : device->callThreads())
        QCOMPARE(thread, deviceThread);
    // The step started from the value the queued write left: 8 + 1.
    QCOMPARE(device->writes().last().value.toInt(), 9);
    QVERIFY(deleteOnItsThread(device));
}

void TestDslrDeviceBaseCore::blockingWriteReturnsDriverResult()
{
    auto* device = startOnWorker(new RecordingDevice);
    // A property on the stack will do because setPropertyValue returns only after the driver has
    // answered, and the device is deleted before the function ends.
    TestProperty property(device, 0x5005, nullptr);
    device->addDslrProperty(&property);

    QVERIFY(device->setPropertyValue(&property, QVariant(12), true, 3));
    // The driver refuses 13, and its false has to travel back across threads as the return value.
    // This call also shows the defaults: update false and sub code 0.
    QVERIFY(!device->setPropertyValue(&property, QVariant(13)));
    QVERIFY(!device->setPropertyValue(nullptr, QVariant(12)));

    const QList<Write> writes = device->writes();
    // Two writes for three calls: the null property is refused before the driver is asked.
    QCOMPARE(writes.size(), 2);
    QCOMPARE(writes.at(0).value.toInt(), 12);
    QCOMPARE(writes.at(0).update, true);
    QCOMPARE(writes.at(0).subCode, quint16(3));
    QCOMPARE(writes.at(1).update, false);
    QCOMPARE(writes.at(1).subCode, quint16(0));
    for (QThread* thread : device->callThreads())
        QCOMPARE(thread, device->thread());
    QVERIFY(deleteOnItsThread(device));
}

void TestDslrDeviceBaseCore::captureDelayTimeline()
{
    const int delay = lqtest::scaled(300);
    RecordingDevice device;
    device.initialize();
    device.deviceSettings()->setCaptureDelayTime(delay);
    // Set only to show that the delay replaces it; unlike a held bit it does not come back
    // afterwards.
    device.setBusyStatusBits(DslrDeviceBase::BUSY_DOWNLOAD);
    QSignalSpy inDelay(&device, &DslrDeviceBase::inCaptureDelayChanged);
    QSignalSpy busy(&device, &DslrDeviceBase::busyStatusChanged);

    QElapsedTimer clock;
    clock.start();
    device.performCapture(1234);
    // The delay owns the whole busy status.
    QCOMPARE(device.busyStatus(), uint(DslrDeviceBase::BUSY_CAPTURE_DELAY));
    QVERIFY(device.inCaptureDelay());
    QCOMPARE(inDelay.count(), 1);
    // Both bounds are needed: 0 would mean no delay is running, and more than `delay` that the
    // remaining time is miscounted.
    QVERIFY(device.captureDelayRemainTime() > 0 && device.captureDelayRemainTime() <= delay);
    // A second request during the delay is dropped.
    device.performCapture(999);
    QVERIFY(device.captures().isEmpty());

    // Waiting lets the delay timer fire on this thread. The limit of ten delays is generous on
    // purpose, as only the lower bound on the elapsed time is being tested.
    QVERIFY(lqtest::waitFor([&] { return !device.captures().isEmpty(); }, delay * 10, "delayed capture"));
    // Coarse timers may fire up to 5 % early.
    QVERIFY2(clock.elapsed() >= delay * 95 / 100, qPrintable(QString::number(clock.elapsed())));
    // The bulb time of the first request survives the delay, and 999 from the dropped one does not
    // appear.
    QCOMPARE(device.captures(), QList<quint64>({1234}));
    QCOMPARE(inDelay.count(), 2);
    QCOMPARE(inDelay.at(1).at(0).toBool(), false);
    QVERIFY(!device.inCaptureDelay());
    // The capture bit remains because the driver marked the capture and this test never finishes
    // it.
    QCOMPARE(device.busyStatus(), uint(DslrDeviceBase::BUSY_CAPTURE));
    QCOMPARE(device.deviceSettings()->lastBulbTime(), 1234);
    QCOMPARE(device.captureDelayRemainTime(), 0);
    // Status steps: 0x8 -> 0x4 -> 0x0 -> 0x1.
    QCOMPARE(busy.count(), 3);
    QCOMPARE(busy.at(0).at(1).toUInt(), 0x4u);
    QCOMPARE(busy.at(1).at(1).toUInt(), 0x0u);
    QCOMPARE(busy.at(2).at(1).toUInt(), 0x1u);
}

void TestDslrDeviceBaseCore::captureDelayCancel()
{
    const int delay = lqtest::scaled(200);
    RecordingDevice device;
    device.initialize();
    device.deviceSettings()->setCaptureDelayTime(delay);
    QSignalSpy inDelay(&device, &DslrDeviceBase::inCaptureDelayChanged);

    device.performCapture(0);
    QVERIFY(device.inCaptureDelay());
    device.cancelCaptureDelay();
    QVERIFY(!device.inCaptureDelay());
    QCOMPARE(device.busyStatus(), 0u);
    // One signal for entering the delay and one for leaving it through the cancel.
    QCOMPARE(inDelay.count(), 2);
    // Twice the delay, so a timer the cancel had failed to stop would have fired by now.
    QTest::qWait(delay * 2);
    QVERIFY(device.captures().isEmpty());

    // A new request after the cancel is taken.
    device.performCapture(5);
    QVERIFY(device.inCaptureDelay());
    // Closes in the middle of the second delay; the wait that follows covers the time at which the
    // release would have come.
    device.closeDevice();
    QTest::qWait(delay * 2);
    // Closing dropped the pending release.
    QVERIFY(device.captures().isEmpty());
}

void TestDslrDeviceBaseCore::captureWithoutDelayIsImmediate()
{
    RecordingDevice device;
    device.initialize();
    // The setting is handed to the driver as the `af` argument, which the log shows as af=1.
    device.deviceSettings()->setAfBeforeCapture(true);
    QSignalSpy inDelay(&device, &DslrDeviceBase::inCaptureDelayChanged);

    device.performCapture(40);
    QCOMPARE(device.calls().last(), QString("performCaptureImpl 40 af=1"));
    QCOMPARE(inDelay.count(), 0);
    // Capturing: a further request is dropped unless an interval sequence sends it.
    device.performCapture(41);
    QCOMPARE(device.captures().size(), 1);
    // The second argument marks a request from an interval sequence, which is let through although
    // the first capture has not finished.
    device.performCapture(42, true);
    QCOMPARE(device.captures(), QList<quint64>({40, 42}));
    // Normally the end of a capture is reported by the driver; here the test does it, and that
    // must clear both the flag and the busy bit.
    device.captureFinished();
    QVERIFY(!device.isPerformingCapture());
    QCOMPARE(device.busyStatus(), 0u);
}

void TestDslrDeviceBaseCore::failedReleaseStillFinishes_data()
{
    QTest::addColumn<bool>("markCapturing");
    QTest::newRow("driver marked the capture") << true;
    QTest::newRow("driver marked nothing") << false;
}

void TestDslrDeviceBaseCore::failedReleaseStillFinishes()
{
    QFETCH(bool, markCapturing);
    RecordingDevice device;
    device.initialize();
    device.captureOk = false;
    device.markCapturingBeforeFailing = markCapturing;
    // Asks the device to tell its interval channel when the capture is over. A sequence waiting
    // for that signal would hang if a failed release stayed silent.
    device.setIcNotifyCaptureComplete(true);
    QSignalSpy complete(device.intervalChannel(), &IntervalChannel::dslrCaptureComplete);

    device.performCapture(0);
    QCOMPARE(device.captures().size(), 1);
    // The end of the capture is waited for, not expected at once, as the base may finish a failed
    // release after performCapture has returned.
    QVERIFY(lqtest::waitFor([&] { return device.calls().contains("continueCaptureImpl"); }, lqtest::scaled(2000),
                            "capture finished"));
    // Checked in both rows: a driver that set the flag before failing must not leave the device
    // capturing, or the next request would be dropped.
    QVERIFY(!device.isPerformingCapture());
    QCOMPARE(device.busyStatus(), 0u);
    QVERIFY(lqtest::waitFor([&] { return complete.count() == 1; }, lqtest::scaled(2000), "interval frame told"));

    // The camera is free for the next request.
    device.captureOk = true;
    device.performCapture(7);
    QCOMPARE(device.captures().size(), 2);
}

void TestDslrDeviceBaseCore::incDecPropertyValue_data()
{
    // 1 stands for a range, 2 for an enumeration and 0 for a property without either.
    QTest::addColumn<int>("form");
    QTest::addColumn<QVariantList>("description"); // range: min, max, step
    QTest::addColumn<QVariant>("current");
    QTest::addColumn<QList<int>>("skip");
    QTest::addColumn<int>("step");
    QTest::addColumn<QVariant>("expected"); // invalid: nothing written

    const QVariantList list{1, 2, 3, 4, 5, 6};
    const QVariantList range{100, 200, 10};
    const QVariant none;
    // 195 + 10 = 205 lies above the limit and becomes 200. The next row mirrors it: 105 - 10 = 95
    // becomes 100.
    QTest::newRow("range clamps to maximum") << 1 << range << QVariant(195) << QList<int>() << 1 << QVariant(200);
    QTest::newRow("range clamps to minimum") << 1 << range << QVariant(105) << QList<int>() << -1 << QVariant(100);
    // 150 + 10 = 160 is skipped, so the step goes on in the same direction to 170.
    QTest::newRow("range passes skipped") << 1 << range << QVariant(150) << QList<int>{160} << 1 << QVariant(170);
    QTest::newRow("range two steps") << 1 << range << QVariant(150) << QList<int>() << -2 << QVariant(130);
    // 200 is the only value left in this direction and it is skipped, so nothing is written; the
    // step neither turns back nor leaves the range.
    QTest::newRow("range skipped maximum") << 1 << range << QVariant(190) << QList<int>{200} << 1 << none;
    // With a step value of 0 the search could never move off the skipped 150, so it has to stop by
    // itself. The row with step 0 checks the same for the caller's count.
    QTest::newRow("range zero step value") << 1 << QVariantList{100, 200, 0} << QVariant(150) << QList<int>{150}
                                           << 1 << none;
    QTest::newRow("range step 0") << 1 << range << QVariant(150) << QList<int>{150} << 0 << none;
    QTest::newRow("enum next two skipped") << 2 << list << QVariant(1) << QList<int>{2, 3} << 1 << QVariant(4);
    // A step of one passes over skipped values, but a step of two that lands on one is given up: 1
    // + 2 places is 3, which is skipped, and 4 is not tried.
    QTest::newRow("enum +2 onto skipped") << 2 << list << QVariant(1) << QList<int>{3} << 2 << none;
    QTest::newRow("enum -1 passes skipped") << 2 << list << QVariant(3) << QList<int>{2} << -1 << QVariant(1);
    // A step past the end is clamped to the last entry and still written, even though the value
    // does not change.
    QTest::newRow("enum last +1 rewrites last") << 2 << list << QVariant(6) << QList<int>() << 1 << QVariant(6);
    // 2 has index 1, and 1 - 3 = -2 is clamped to index 0, which holds 1.
    QTest::newRow("enum first -3 clamps") << 2 << list << QVariant(2) << QList<int>() << -3 << QVariant(1);
    QTest::newRow("enum skipped to the end") << 2 << list << QVariant(4) << QList<int>{5, 6} << 1 << none;
    // 9 is not in the list, so there is no index to start from.
    QTest::newRow("enum current unknown") << 2 << list << QVariant(9) << QList<int>() << 1 << none;
    QTest::newRow("enum step 0") << 2 << list << QVariant(3) << QList<int>{3} << 0 << none;
    QTest::newRow("no form") << 0 << list << QVariant(3) << QList<int>() << 1 << none;
}

void TestDslrDeviceBaseCore::incDecPropertyValue()
{
    QFETCH(int, form);
    QFETCH(QVariantList, description);
    QFETCH(QVariant, current);
    QFETCH(QList<int>, skip);
    QFETCH(int, step);
    QFETCH(QVariant, expected);

    RecordingDevice device;
    auto* property = new TestProperty(&device, 0x5003);
    // Turns the row into a property description; for a range the three entries are minimum,
    // maximum and step.
    if (form == 1)
        property->setRange(description.at(0).toInt(), description.at(1).toInt(), description.at(2).toInt(),
                           current.toInt());
    else if (form == 2)
        property->setEnumeration(description, current);
    else
        property->setCurrent(current);
    device.addDslrProperty(property);
    // Set before the step, since the device asks for skipped values while it looks for the target.
    device.skipped = QSet<int>(skip.begin(), skip.end());

    device.incDecPropertyValue(0x5003, step);
    device.incDecPropertyValue(0x1234, step); // not in the table: nothing

    const QList<Write> writes = device.writes();
    // An invalid QVariant in the row means that the driver must not be called at all, not even
    // with the old value.
    if (!expected.isValid()) {
        QCOMPARE(writes.size(), 0);
        return;
    }
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes.at(0).code, quint16(0x5003));
    QCOMPARE(writes.at(0).value.toInt(), expected.toInt());
    // Steps ask for an update, unlike a plain setPropertyValue call with its default of false.
    QCOMPARE(writes.at(0).update, true);
    QCOMPARE(writes.at(0).subCode, quint16(0));
}

void TestDslrDeviceBaseCore::blvRestoreTwiceIsIdentity()
{
    RecordingDevice device;
    device.initialize();
    device.makeExposureProperties();
    const QList<TestProperty*> props{device.shutter, device.aperture, device.iso, device.ev, device.program};
    const QList<int> before{10, 20, 30, 40, 1};
    // The fourth value, the compensation, is the same in both lists, so a restore has nothing to
    // send for it.
    const QList<int> changed{11, 21, 31, 40, 3};
    for (int i = 0; i < props.size(); ++i)
        props.at(i)->setCurrent(before.at(i));
    QSignalSpy blv(&device, &DslrDeviceBase::isBlvEnabledChanged);

    device.setIsBlvEnabled(true); // remembers `before`
    QCOMPARE(blv.count(), 1);
    for (int i = 0; i < props.size(); ++i)
        props.at(i)->setCurrent(changed.at(i));
    // Drops earlier writes, so the order compared below is that of the restore alone.
    device.clearLog();

    // A restore swaps: the remembered values go to the camera, and those it replaces are
    // remembered in turn. The shutter goes from 11 back to 10, and 11 is what the next restore
    // brings back.
    device.restoreBlvValues();
    for (int i = 0; i < props.size(); ++i)
        QCOMPARE(props.at(i)->currentValue().toInt(), before.at(i));
    // Program mode first, then shutter, aperture, ISO; the unchanged
    // compensation is not sent.
    QStringList order;
    for (const Write& write : device.writes())
        order << QString::number(write.code, 16);
    QCOMPARE(order, QStringList({"500e", "500d", "5007", "500f"}));

    device.restoreBlvValues();
    for (int i = 0; i < props.size(); ++i)
        QCOMPARE(props.at(i)->currentValue().toInt(), changed.at(i));
    // Two swaps cancel out, so after this pair the changed values are in force again.
    device.restoreBlvValues();
    device.restoreBlvValues();
    for (int i = 0; i < props.size(); ++i)
        QCOMPARE(props.at(i)->currentValue().toInt(), changed.at(i));

    // Switching BLV off restores as well; switching it off again does nothing.
    device.toggleLvBLV();
    QCOMPARE(blv.count(), 2);
    QVERIFY(!device.isBlvEnabled());
    for (int i = 0; i < props.size(); ++i)
        QCOMPARE(props.at(i)->currentValue().toInt(), before.at(i));
    device.setIsBlvEnabled(false);
    QCOMPARE(blv.count(), 2);
}

void TestDslrDeviceBaseCore::blvSwitchedOffByCustomMode()
{
    RecordingDevice device;
    device.initialize();
    device.makeExposureProperties();
    device.shutter->setCurrent(10);
    device.setIsBlvEnabled(true);
    // Differs from the remembered 10, so the last check can tell a restore from a mere change of
    // the flag.
    device.shutter->setCurrent(99);
    QSignalSpy blv(&device, &DslrDeviceBase::isBlvEnabledChanged);

    // No engine gets enabled by mode 0: BLV stays.
    device.switchCustomMode(0);
    QVERIFY(device.isBlvEnabled());
    QCOMPARE(blv.count(), 0);

    // This mode does end BLV, and by the same route as switching it off by hand: the shutter
    // returns from 99 to 10.
    device.switchCustomMode(8);
    QVERIFY(!device.isBlvEnabled());
    QCOMPARE(blv.count(), 1);
    QCOMPARE(blv.at(0).at(0).toBool(), false);
    QCOMPARE(device.shutter->currentValue().toInt(), 10);
}

void TestDslrDeviceBaseCore::profileDocuments_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("loads");

    // QJsonObject keeps its keys sorted, so the expected texts list them alphabetically and can be
    // compared byte for byte with the compact output.
    const QByteArray flags = R"({"bracketingEnabled":false,"skyStackingEnabled":false})";
    QTest::newRow("general") << int(DslrProfile::GeneralProfile) << flags << true;
    QTest::newRow("device") << int(DslrProfile::DeviceProfile) << flags << true;
    QTest::newRow("dof") << int(DslrProfile::DOFProfile) << flags << true;
    QTest::newRow("rule 600") << int(DslrProfile::Rule600Profile) << flags << true;
    QTest::newRow("gallery") << int(DslrProfile::ImgGalleryProfile) << flags << true;
    // A new camera's bracketing engine writes its defaults.
    QTest::newRow("bracketing") << int(DslrProfile::BracketingProfile)
                                << QByteArray(R"({"bktSettings":{"bktBulbValue":30,"bktEvStep":3,"bktFocusFirst":false,)"
                                              R"("bktOrder":0,"bktOverCount":2,"bktOverEvStep":3,"bktUnderCount":2,)"
                                              R"("bktUseBulbForShutter":true,"bktUserSeparateEv":false}})")
                                << true;
    // A sky-stacking engine without rows stores an empty row list.
    QTest::newRow("sky stacking") << int(DslrProfile::SkyStackingProfile)
                                  << QByteArray(R"({"skyStackingSettings":[]})") << true;
    // The ramping engine of a camera without exposure lists: no limits, its
    // defaults, and (a named profile) no running state.
    QTest::newRow("lrtimelapse")
        << int(DslrProfile::LrTimelapseProfile)
        << QByteArray(R"({"lrtSettings":{"autoDirectionEnabled":false,"correctionFrameCount":2,"direction":0,)"
                      R"("evStep":1,"histogramMode":1,"maxIso":-1,"minIso":-1,"ntcEnabled":false,"ntcFactor":2,)"
                      R"("poolSize":1,"regionHistogramMode":1,"reverseCorrection":false,"reversePercent":40,)"
                      R"("slowestShutter":-1,"smallAperture":-1,"useAperture":false,"useRegion":false,)"
                      R"("wideAperture":-1}})")
        << true;
    // The device has nothing to store for this type, yet saving and loading it must succeed with
    // an empty object.
    QTest::newRow("patient info") << int(DslrProfile::PatientInfoProfile) << QByteArray("{}") << true;
}

void TestDslrDeviceBaseCore::profileDocuments()
{
    QFETCH(int, type);
    QFETCH(QByteArray, document);
    QFETCH(bool, loads);

    RecordingDevice device;
    device.initialize();
    DslrProfile* profile = DslrProfileManager::instance()->createProfile(
        QStringLiteral("doc"), static_cast<DslrProfile::ProfileType>(type), 0x04B0, 0x0442, "SN-1", false);
    QVERIFY(profile);
    // Saving comes first so that the load further down reads a document the device wrote itself,
    // making this a round trip.
    QVERIFY(device.saveProfileSettings(profile));
    QJsonObject saved = profile->loadSettings();
    // The ramping settings carry the moment they were written.
    if (saved.contains(QStringLiteral("lrtSettings"))) {
        // toObject() gives a copy, so once the date has been taken out the shortened object must
        // be put back into `saved`. The date only has to be valid ISO text, because its value
        // changes from run to run.
        QJsonObject ramping = saved.value(QStringLiteral("lrtSettings")).toObject();
        QVERIFY(QDateTime::fromString(ramping.take(QStringLiteral("lrtDate")).toString(), Qt::ISODate).isValid());
        saved.insert(QStringLiteral("lrtSettings"), ramping);
    }
    QCOMPARE(QJsonDocument(saved).toJson(QJsonDocument::Compact), document);
    QCOMPARE(device.loadProfileSettings(profile), loads);
    QVERIFY(!device.loadProfileSettings(nullptr));
    QVERIFY(!device.saveProfileSettings(nullptr));
    // Removes the stored profile from the manager; the object itself is still the test's to
    // delete.
    DslrProfileManager::instance()->removeProfile(profile);
    delete profile;
}

void TestDslrDeviceBaseCore::lastProfileIsCreatedOnceAndReused()
{
    auto* transport = new FakeTransport;
    // Set before the profile is saved, because the device writes these ids into it; they are read
    // back further down.
    transport->setUsbIds(0x04A9, 0x3218);
    RecordingDevice device(transport);
    device.initialize();
    DslrProfileManager* manager = DslrProfileManager::instance();
    // The index may already hold other profiles, so the test compares growth and not an absolute
    // count.
    const int before = manager->loadIndex().size();

    device.saveLastProfile(DslrProfile::DeviceProfile);
    // The second save must find the profile by type and serial and overwrite it; creating another
    // would raise the count by 2.
    device.saveLastProfile(DslrProfile::DeviceProfile);
    QCOMPARE(manager->loadIndex().size(), before + 1);

    DslrProfile found;
    QVERIFY(manager->findProfile(DslrProfile::DeviceProfile, "SN-1", &found));
    QCOMPARE(found.profileName(), QString("Last"));
    QVERIFY(found.isLast());
    QCOMPARE(found.vendorId(), quint16(0x04A9));
    QCOMPARE(found.productId(), quint16(0x3218));
    QVERIFY(found.loadSettings().contains("bracketingEnabled"));

    // A new camera with that serial applies it on start without complaint.
    RecordingDevice again;
    again.initialize();
    QVERIFY(again.isInitialized());
    // Other tests use devices with this serial too, and a profile left behind would be applied to
    // them on start.
    manager->removeProfile(&found);
}

void TestDslrDeviceBaseCore::saveFilePathIsInSaveFolder()
{
    // The rules for a camera's names are CameraFileName's (tst_camerafilename);
    // here only that the device applies them to the user's save folder.
    // The test's own HOME holds the folder; it goes with the process.
    const QString folder = QDir(lqtest::homePath()).absoluteFilePath(QStringLiteral("saved"));
    DslrSettings::instance()->setSavePath(folder);
    QCOMPARE(DslrSettings::instance()->savePath(), folder);
    RecordingDevice device;
    // Backslashes separate folders here too, so only the last part of the name is kept and the
    // file cannot land outside the save folder.
    QCOMPARE(device.saveFilePath(QStringLiteral("..\\..\\DSC_0001.NEF")), QDir(folder).absoluteFilePath("DSC_0001.NEF"));
    // The last part is "..", which names no file, so the result is an empty path for the caller to
    // check.
    QVERIFY(device.saveFilePath(QStringLiteral("DCIM/..")).isEmpty());
}

void TestDslrDeviceBaseCore::bareDriverAnswersAsBase()
{
    BareDevice device;
    device.initialize();
    QVERIFY(device.isInitialized());
    QVERIFY(!device.shutterSpeedProperty());
    QVERIFY(!device.apertureProperty());
    QVERIFY(!device.isoProperty());
    // With no exposure properties to derive a step from, both step sizes fall back to a third of a
    // stop.
    QCOMPARE(device.evStepValue(), 1.0 / 3.0);
    QCOMPARE(device.isoStepValue(), 1.0 / 3.0);
    QCOMPARE(device.lrTimelapseRequirements(), QString("LrTimelapse mode not supported on this device"));
    QVERIFY(device.isOperationSupported(0x1234));
    // The new property belongs to the device as its parent and is deleted with it. The base write
    // hook answers false because no driver implements it.
    QVERIFY(!device.setPropertyValue(new TestProperty(&device, 0x5001), 3));

    // A thumbnail it cannot load is reported at once as failed.
    DslrThumb thumb;
    QSignalSpy loaded(&thumb, &DslrThumb::thumbLoadFinished);
    device.loadThumb(&thumb);
    // Counted right after the call, so the failure is reported before loadThumb returns and a
    // caller must have connected beforehand.
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(loaded.at(0).at(0).toBool(), false);

    // A camera that cannot shoot leaves nothing waiting.
    device.setIcNotifyCaptureComplete(true);
    QSignalSpy complete(device.intervalChannel(), &IntervalChannel::dslrCaptureComplete);
    // The base class cannot release a shutter, so this runs into the same clean-up as a driver
    // whose release fails.
    device.performCapture(0);
    QVERIFY(lqtest::waitFor([&] { return complete.count() == 1; }, lqtest::scaled(2000), "capture complete"));
    QCOMPARE(device.busyStatus(), 0u);
    QVERIFY(!device.isPerformingCapture());

    // Live view, focus and movie requests are ignored.
    device.changeLiveviewMode(true);
    // The request must not even set the fetch flag, as no live view is running that could deliver
    // frames.
    device.startStopLiveviewFetch(true);
    QVERIFY(!device.isLiveviewFetchEnabled());
    device.startStopMovieRecording(true);
    device.performAf(true);
    QVERIFY(!device.isLiveviewStarted());
}

void TestDslrDeviceBaseCore::movieAndAutofocusPassThroughs()
{
    RecordingDevice device;
    device.initialize();
    device.clearLog();

    // Start only while not recording, stop only while recording.
    device.startStopMovieRecording(false);
    device.startStopMovieRecording(true);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    // The start request does not change the state itself; a driver reports it, and the test plays
    // that part here.
    device.setIsMovieRecordingStarted(true);
    QVERIFY(device.movieRecordingStartTime() >= before);
    device.startStopMovieRecording(true);
    device.startStopMovieRecording(false);
    QCOMPARE(device.calls(), QStringList({"startMovieRecordingImpl", "stopMovieRecordingImpl"}));

    // An autofocus forgets the remembered lens positions first.
    device.focusPoint(0)->setFocusPoint(120);
    device.focusPoint(1)->setFocusPoint(340);
    QSignalSpy checked(&device, &DslrDeviceBase::focusPointCheckedChanged);
    // Ending an autofocus does not move the lens to a new position, so the remembered points stay
    // set.
    device.performAf(false);
    QVERIFY(device.focusPoint(0)->isSet());
    device.performAf(true);
    QVERIFY(!device.focusPoint(0)->isSet());
    QVERIFY(!device.focusPoint(1)->isSet());
    // Only the mark that the point is set is removed; the stored number can still be read. The spy
    // was made after both points were set, so its two signals are one for each point cleared.
    QCOMPARE(device.focusPoint(1)->focusPoint(), 340);
    QCOMPARE(checked.count(), 2);

    // A bulb window closes itself through the driver.
    device.startBulbTimer(lqtest::scaled(50));
    QVERIFY(lqtest::waitFor([&] { return device.calls().contains("stopBulbCaptureImpl"); }, lqtest::scaled(2000),
                            "bulb closed"));
    // The window was closed by the timer and not by the test, and the elapsed time can still be
    // asked for afterwards.
    QVERIFY(device.bulbElapsedTime() >= 0);
}

void TestDslrDeviceBaseCore::channelFromWorkerThreadRenamedAndUnregistered()
{
    IntervalManager* manager = IntervalManager::instance();
    // Other channels may be registered already, so the checks below are relative to this count.
    const int available = manager->availableChannels().size();

    // Discovery makes devices on its own thread and hands them to a device
    // thread; registration blocks the making thread until the GUI thread has
    // created the channel.
    auto* worker = new QThread;
    worker->setObjectName("dslr device worker");
    worker->start();
    QThread maker;
    maker.start();
    QObject context;
    // A functor invoked on `context` runs on the thread the object belongs to, so the device below
    // is constructed on `maker`.
    context.moveToThread(&maker);
    std::atomic<RecordingDevice*> made{nullptr};
    QMetaObject::invokeMethod(&context, [&made, worker]() {
        auto* device = new RecordingDevice;
        device->moveToThread(worker);
        // Stored last, so the test thread sees the pointer only when the device is complete and
        // has been moved. It is atomic because two threads use it.
        made = device;
    }, Qt::QueuedConnection);
    // The wait must keep handling events on this thread: the constructor on `maker` is blocked
    // until the channel has been created here, and a plain blocking wait would deadlock.
    QVERIFY(lqtest::waitFor([&] { return made.load() != nullptr; }, lqtest::scaled(5000),
                            "device made on a worker thread"));
    maker.quit();
    maker.wait();
    RecordingDevice* device = made.load();
    // Sets up the clean-up chain: deleting the device ends the worker's event loop, and the
    // finished thread then deletes itself.
    connect(device, &QObject::destroyed, worker, &QThread::quit);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);

    // A QPointer, because the channel is deleted during the test and its disappearance is what the
    // end checks.
    QPointer<IntervalChannel> channel = device->intervalChannel();
    QVERIFY(channel);
    // The channel lives on the GUI thread although the device was made on one thread and runs on
    // another, so the two talk across threads.
    QCOMPARE(channel->thread(), QThread::currentThread());
    QCOMPARE(channel->channelName(), QString("DSLR"));
    QCOMPARE(channel->channelType(), IntervalChannel::IC_DSLR_CAMERA);
    QCOMPARE(channel->channelObject(), static_cast<QObject*>(device));
    QCOMPARE(channel->startingValue(), qint64(0));
    QVERIFY(channel->canAcceptOperator());
    QCOMPARE(manager->availableChannels().size(), available + 1);

    // The rename after initialisation on the device thread reaches the
    // channel on the GUI thread.
    lqtest::SignalLog renamed(channel.data(), &IntervalChannel::channelNameChanged);
    device->initialize();
    QVERIFY(lqtest::waitFor([&] { return channel->channelName() == "Test Camera"; }, lqtest::scaled(5000),
                            "channel renamed"));
    // One rename in all; setting the product name and finishing the start must not each announce
    // it.
    QCOMPARE(renamed.count(), 1);

    // The channel's readiness request is answered from the device.
    lqtest::SignalLog ready(channel.data(), &IntervalChannel::channelIsReady);
    channel->requestChannelReady(nullptr, 1);
    QVERIFY(lqtest::waitFor([&] { return ready.count() == 1; }, lqtest::scaled(5000), "channel ready"));

    // Created before the device is deleted, since the signal comes while the channel is being
    // taken down.
    lqtest::SignalLog closedChannel(channel.data(), &IntervalChannel::channelClosed);
    QVERIFY(deleteOnItsThread(device));
    QVERIFY(lqtest::waitFor([&] { return channel.isNull(); }, lqtest::scaled(5000), "channel deleted"));
    QCOMPARE(closedChannel.count(), 1);
    // Back to the count from the start: the channel has also left the manager's list, which would
    // otherwise still offer a camera that is gone.
    QCOMPARE(manager->availableChannels().size(), available);
}

// The moc file is included at the end because it needs the full definitions of the Q_OBJECT
// classes above.
LQ_TEST_MAIN_CORE(TestDslrDeviceBaseCore)
#include "tst_dslrdevicebasecore.moc"
