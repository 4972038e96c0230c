// The Sony Wi-Fi driver against the simulated Sony camera on loopback: the
// start sequence and the API versions, the long-polling event feed (never
// two requests out), each row of the event table, property writes with
// their retries, the value formatting, the close, and a start through every
// named fault of the camera's answers.

#include "camerarun.h"
#include "lqtest.h"
#include "simsony.h"
#include "sonytestcamera.h"

#include "device/dslrcommunicatorbase.h"
#include "device/ssdpdevice.h"
#include "sony/sonyrpccommunicator.h"
#include "sony/sonyrpcdevice.h"
#include "sony/sonyrpcproperty.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTemporaryDir>

#include <limits>
#include <memory>

using namespace lqsim;

// Qt Test keeps row data in QVariant, so the fault enum has to be a declared metatype before
// addColumn and QFETCH can carry it in startThroughFaults.
Q_DECLARE_METATYPE(SimSony::Fault)

namespace {

// Builds one event object as the camera would send it. The type is inserted into a copy of the
// members last, so it replaces a "type" the caller may have put there.
QJsonObject entry(const QString& type, const QJsonObject& members)
{
    QJsonObject object = members;
    object.insert(QStringLiteral("type"), type);
    return object;
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so no row sees
// the simulator state or properties of another. A test prepares m_sim first when the start itself
// has to see special answers, then calls startCamera(), and judges the driver by its getters and
// by the simulator's request log. The device works on a thread of its own: direct calls into it go
// through onDevice(), and results that arrive over the event feed are awaited with
// lqtest::waitFor.
class TestSonyRpcDevice : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void startSequence();
    void versionMerge_data();
    void versionMerge();
    void withoutGetEventListed();
    void oneLongPollAtATime();
    void eventRows_data();
    void eventRows();
    void writes_data();
    void writes();
    void writeRetries_data();
    void writeRetries();
    void formatting_data();
    void formatting();
    void closeGivesUpLongPoll();
    void startThroughFaults_data();
    void startThroughFaults();

private:
    // Takes the timeout for the driver's calls and hands it on unchanged. Only startThroughFaults
    // passes a value of its own; the result must be checked before m_run->device() is used.
    bool startCamera(int callTimeoutMs = 0);
    // Runs `call` on the camera's thread and waits for it.
    void onDevice(const std::function<void()>& call);

    // Holds the directory given to the camera settings. cleanup() leaves it in place, so it
    // outlasts the run and goes when the next init() replaces it or the test object is destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SimSony> m_sim;
    // Declared after m_sim, so it is also destroyed before it, in the same order as the resets in
    // cleanup().
    std::unique_ptr<lqtest::CameraRunOf<SonyRpcDevice>> m_run;
};

void TestSonyRpcDevice::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The settings are prepared before the run is created, so nothing in the run can be set up
    // ahead of them.
    lqtest::prepareCameraSettings(m_dir->path());
    m_sim = std::make_unique<SimSony>();
    QVERIFY(m_sim->start());
    m_run = std::make_unique<lqtest::CameraRunOf<SonyRpcDevice>>();
}

void TestSonyRpcDevice::cleanup()
{
    // The run is created last in init(), so it is null when an earlier check there failed.
    // closeGivesUpLongPoll has already stopped its run by this point, so stop() must also succeed
    // when called a second time.
    if (m_run)
        QVERIFY(m_run->stop());
    // The driver goes before the simulator it talks to; in the other order it could still have
    // requests out to a server that no longer exists.
    m_run.reset();
    m_sim.reset();
}

bool TestSonyRpcDevice::startCamera(int callTimeoutMs)
{
    return sonytest::startSonyCamera(*m_sim, *m_run, callTimeoutMs);
}

// Blocking until the call has run is what lets the callers capture local variables by reference
// and read them right afterwards. It deadlocks if used from the device's own thread, and it needs
// that thread's event loop to be running, so call it only between startCamera() and stop().
void TestSonyRpcDevice::onDevice(const std::function<void()>& call)
{
    QMetaObject::invokeMethod(m_run->device(), call, Qt::BlockingQueuedConnection);
}

void TestSonyRpcDevice::startSequence()
{
    QVERIFY(startCamera());
    SonyRpcDevice* device = m_run->device();
    // The held request is the sixth in the expected sequence. Waiting for it ensures that the
    // start is over and that log.at(5) below has something to read.
    QVERIFY(lqtest::waitFor([this] { return m_sim->heldEvents() == 1; }, lqtest::scaled(10000), "a long poll"));

    // A copy of the log, so the indexes keep their meaning while the event feed goes on adding
    // requests.
    const QList<SimSony::LoggedRequest> log = m_sim->log();
    QStringList start;
    // The bound on log.size() makes a short log fail in the comparison below, which prints both
    // lists, instead of reading past the end.
    for (int i = 0; i < 5 && i < log.size(); ++i)
        start.append(log.at(i).method);
    QCOMPARE(start, (QStringList{QStringLiteral("getMethodTypes"), QStringLiteral("getVersions"),
                                 QStringLiteral("getAvailableApiList"), QStringLiteral("startRecMode"),
                                 QStringLiteral("getEvent")}));
    QCOMPARE(log.at(0).params, QJsonArray{QString()});
    // The parameter tells the two kinds of event request apart: false asks for the present state
    // at once and belongs to the start, true lets the camera hold the request until something
    // changes.
    QCOMPARE(log.at(4).params, QJsonArray{false});
    // The very first event request already carries the merged version, so the answer to
    // getMethodTypes has to be evaluated before getEvent goes out.
    QCOMPARE(log.at(4).version, QStringLiteral("1.2"));
    QCOMPARE(log.at(5).method, QStringLiteral("getEvent"));
    QCOMPARE(log.at(5).params, QJsonArray{true});
    QVERIFY(m_sim->recMode());

    QCOMPARE(device->vendorName(), QStringLiteral("Sony Corporation"));
    QVERIFY(!device->productName().isEmpty());
    QCOMPARE(device->apiVersion(QStringLiteral("getEvent")), QStringLiteral("1.2"));
    // A method the camera never listed falls back to version 1.0. versionMerge and
    // startThroughFaults rely on the same fallback.
    QCOMPARE(device->apiVersion(QStringLiteral("neverListed")), QStringLiteral("1.0"));
    QVERIFY(device->hasLiveview());
    QVERIFY(device->hasMovieRecording());
    QCOMPARE(device->shutterSpeedProperty()->currentValue().toString(), QStringLiteral("1/125"));
    QCOMPARE(device->apertureProperty()->currentValue().toString(), QStringLiteral("5.6"));
    QCOMPARE(device->isoProperty()->values().size(), 5);
    QVERIFY(device->isoProperty()->isWritable());
    QCOMPARE(device->whiteBalanceProperty()->currentValue().toString(), QStringLiteral("Auto WB"));
    // Exposure compensation is the one setting checked here that is a range and not a list of
    // candidates. Its limits are whole steps, not exposure values: at step index 1, which means
    // thirds, -9 stands for -3 EV.
    QCOMPARE(device->exposureCompensationProperty()->formFlag(), quint8(DslrPropertyBase::FormRange));
    QCOMPARE(device->exposureCompensationProperty()->minValue().toInt(), -9);
    QCOMPARE(device->exposureProgramModeProperty()->currentValue().toString(), QStringLiteral("Manual"));
    QCOMPARE(device->remainingFreeImages(), QStringLiteral("[ 125 ]"));
    QVERIFY(device->hasDslrProperty(SonyRpcDevice::ShootMode));
    QVERIFY(device->hasDslrProperty(SonyRpcDevice::BatteryLevel));
    // The battery property is registered under its code, yet the named accessor returns null. Code
    // that uses these accessors must therefore test for null even when hasDslrProperty() is true
    // for the code.
    QVERIFY(!device->batteryLevelProperty());
    QVERIFY(!device->flashCompensationProperty());
    QVERIFY(!device->focalLengthProperty());
    QCOMPARE(device->communicator()->usbVendorId(), quint16(0x054C));
    QVERIFY(device->lrTimelapseRequirements().isEmpty());

    // A change on the camera comes back through the held request.
    m_sim->setValue(QStringLiteral("fNumber"), QStringLiteral("11"));
    QVERIFY(lqtest::waitFor([device] { return device->apertureProperty()->currentValue().toString() == QLatin1String("11"); },
                            lqtest::scaled(10000), "the change through the event feed"));
}

void TestSonyRpcDevice::versionMerge_data()
{
    QTest::addColumn<QStringList>("versions");
    QTest::newRow("rising") << QStringList{QStringLiteral("1.0"), QStringLiteral("1.1"), QStringLiteral("1.2")};
    QTest::newRow("falling") << QStringList{QStringLiteral("1.2"), QStringLiteral("1.1"), QStringLiteral("1.0")};
    QTest::newRow("highest in the middle") << QStringList{QStringLiteral("1.1"), QStringLiteral("1.2"), QStringLiteral("1.0")};
}

void TestSonyRpcDevice::versionMerge()
{
    QFETCH(QStringList, versions);
    // Each entry is an array of method name, parameter types, result types and version. Only the
    // first and the last position matter to the merge, so the two in between stay empty.
    QJsonArray types;
    for (const QString& version : versions)
        types.append(QJsonArray{QStringLiteral("getEvent"), QJsonArray(), QJsonArray(), version});
    // Entries that say nothing usable are passed over.
    types.append(QJsonArray{QStringLiteral("getEvent"), QJsonArray(), QJsonArray(), 7});
    types.append(QStringLiteral("not an entry"));
    // The table has to be in place before the start, because that is when the driver asks for it.
    m_sim->setMethodTypes(types);
    QVERIFY(startCamera());
    QCOMPARE(m_run->device()->apiVersion(QStringLiteral("getEvent")), QStringLiteral("1.2"));
    // The repeated getEvent entries collapse into one key, and the two malformed entries add none.
    QCOMPARE(m_run->device()->methodVersions().size(), 1);
    // With two event requests in the log, the check below covers the immediate one of the start
    // and at least one long poll.
    QVERIFY(lqtest::waitFor([this] { return m_sim->count(QStringLiteral("getEvent")) >= 2; }, lqtest::scaled(10000),
                            "event requests"));
    // The table set above replaced the simulator's own and lists getEvent alone, so every other
    // method has to go out with the fallback version.
    for (const SimSony::LoggedRequest& r : m_sim->log()) {
        if (r.method == QLatin1String("getEvent"))
            QCOMPARE(r.version, QStringLiteral("1.2"));
        else
            QCOMPARE(r.version, QStringLiteral("1.0"));
    }
}

void TestSonyRpcDevice::withoutGetEventListed()
{
    // Starts from the simulator's full list and takes out one name, so the rest of the start runs
    // as usual.
    QStringList methods = m_sim->apiList();
    methods.removeAll(QStringLiteral("getEvent"));
    m_sim->setApiList(methods);
    // The camera still answers the event request, as cameras do that leave it
    // out of their list.
    QVERIFY(startCamera());
    QVERIFY(lqtest::waitFor([this] { return m_sim->count(QStringLiteral("getEvent")) >= 2; }, lqtest::scaled(10000),
                            "long polls"));
    // Without getEvent in the list the start leaves out its immediate request, but the feed still
    // begins. Every event request therefore has to carry true, the first one included.
    for (const SimSony::LoggedRequest& r : m_sim->log()) {
        if (r.method == QLatin1String("getEvent"))
            QCOMPARE(r.params, QJsonArray{true});
    }
}

void TestSonyRpcDevice::oneLongPollAtATime()
{
    // A short hold limit makes the camera answer by itself when nothing changes, so each round
    // sees both ways in which a long poll can end.
    m_sim->setHoldLimitMs(300);
    QVERIFY(startCamera());
    // Several answers by change and by hold limit; a new request follows each.
    for (int i = 0; i < 4; ++i) {
        // The wait asks for more than one request beyond this count: from 3 it has to reach 5. The
        // change accounts for one new request, and the second needs the following poll to be
        // answered as well.
        const int before = m_sim->count(QStringLiteral("getEvent"));
        // The values alternate 400, 200, 400, 200, so each round is a real change against the
        // round before.
        m_sim->setValue(QStringLiteral("isoSpeedRate"), i % 2 ? QStringLiteral("200") : QStringLiteral("400"));
        QVERIFY(lqtest::waitFor([&] { return m_sim->count(QStringLiteral("getEvent")) > before + 1; },
                                lqtest::scaled(10000), "the next long poll"));
    }
    // The peak is checked and not the present number, because an overlap could be over before the
    // test looks.
    QCOMPARE(m_sim->maxHeldEvents(), 1);
    QVERIFY(m_run->device()->isEventRequestPending() || m_sim->heldEvents() <= 1);
}

// Each row feeds "events" to handleEvent() and lists in "expect" only what it wants checked. Keys
// with a colon name a property by its hexadecimal code, so "value:500d" is the current value of
// property 0x500D. "calls" counts the getAvailableWhiteBalance requests the row caused.
void TestSonyRpcDevice::eventRows_data()
{
    QTest::addColumn<QJsonArray>("events");
    QTest::addColumn<QVariantMap>("expect");

    const QJsonObject idle = entry(QStringLiteral("cameraStatus"), {{QStringLiteral("cameraStatus"), QStringLiteral("IdLe")}});
    const QJsonObject capturing =
        entry(QStringLiteral("cameraStatus"), {{QStringLiteral("cameraStatus"), QStringLiteral("StillCapturing")}});
    const QJsonObject saving = entry(QStringLiteral("cameraStatus"), {{QStringLiteral("cameraStatus"), QStringLiteral("StillSaving")}});
    QTest::newRow("still capturing") << QJsonArray{capturing} << QVariantMap{{"busy", true}, {"capturing", true}};
    // The capture comes first so that both flags are set before the idle status clears them; idle
    // alone would also pass if it were ignored. The mixed case and the inner array must make no
    // difference.
    QTest::newRow("idle in any case, inside an array")
        << QJsonArray{capturing, QJsonArray{idle}} << QVariantMap{{"busy", false}, {"capturing", false}};
    QTest::newRow("another status: busy, capture unchanged")
        << QJsonArray{saving} << QVariantMap{{"busy", true}, {"capturing", false}};
    // The capture at the end proves that the walk goes on past the blank entries and does not stop
    // at the first one.
    QTest::newRow("empty array, null and empty object skipped")
        << QJsonArray{QJsonArray(), QJsonValue(), QJsonObject(), capturing}
        << QVariantMap{{"busy", true}, {"capturing", true}};
    QTest::newRow("shootMode movie")
        << QJsonArray{entry(QStringLiteral("shootMode"),
                            {{QStringLiteral("currentShootMode"), QStringLiteral("movie")},
                             {QStringLiteral("shootModeCandidates"), QJsonArray{QStringLiteral("still"), QStringLiteral("movie")}}})}
        << QVariantMap{{"movieMode", true}, {"value:5013", QStringLiteral("movie")}, {"writable:5013", true}};
    // An empty candidate list makes the property read-only, while the value still sets the bulb
    // flag whatever its case.
    QTest::newRow("shutter BULB in any case")
        << QJsonArray{entry(QStringLiteral("shutterSpeed"), {{QStringLiteral("currentShutterSpeed"), QStringLiteral("BuLb")},
                                                              {QStringLiteral("shutterSpeedCandidates"), QJsonArray()}})}
        << QVariantMap{{"bulb", true}, {"writable:500d", false}};
    // Two entries of the same type are applied in order: BULB sets the flag and 1/8 has to clear
    // it again.
    QTest::newRow("shutter not bulb")
        << QJsonArray{entry(QStringLiteral("shutterSpeed"), {{QStringLiteral("currentShutterSpeed"), QStringLiteral("BULB")}}),
                      entry(QStringLiteral("shutterSpeed"), {{QStringLiteral("currentShutterSpeed"), QStringLiteral("1/8")}})}
        << QVariantMap{{"bulb", false}, {"value:500d", QStringLiteral("1/8")}};
    // Step index 0 makes the setting read-only although the range from -15 to 15 is valid. The
    // current value 2 is taken over all the same.
    QTest::newRow("exposure compensation step index 0")
        << QJsonArray{entry(QStringLiteral("exposureCompensation"),
                            {{QStringLiteral("currentExposureCompensation"), 2},
                             {QStringLiteral("minExposureCompensation"), -15},
                             {QStringLiteral("maxExposureCompensation"), 15},
                             {QStringLiteral("stepIndexOfExposureCompensation"), 0}})}
        << QVariantMap{{"writable:5010", false}, {"value:5010", 2}};
    // An array where text belongs and text where an array belongs both read as empty, so no
    // candidate is left and the property is not writable.
    QTest::newRow("members of the wrong type read as empty")
        << QJsonArray{entry(QStringLiteral("fNumber"), {{QStringLiteral("currentFNumber"), QJsonArray{1}},
                                                         {QStringLiteral("fNumberCandidates"), QStringLiteral("2.8")}})}
        << QVariantMap{{"writable:5007", false}};
    // A value of -1 means that the count does not apply. Images win when there are any, as in 125
    // giving "[ 125 ]"; otherwise minutes are shown, 42 giving "[ 42 min]"; with -1 and 0 the text
    // is "[E]".
    const auto storage = [](int images, int minutes) {
        return QJsonArray{QJsonArray{entry(QStringLiteral("storageInformation"),
                                           {{QStringLiteral("numberOfRecordableImages"), images},
                                            {QStringLiteral("recordableTime"), minutes}})}};
    };
    QTest::newRow("125 images") << storage(125, -1) << QVariantMap{{"remaining", QStringLiteral("[ 125 ]")}};
    QTest::newRow("42 minutes") << storage(-1, 42) << QVariantMap{{"remaining", QStringLiteral("[ 42 min]")}};
    QTest::newRow("nothing left") << storage(-1, 0) << QVariantMap{{"remaining", QStringLiteral("[E]")}};
    // With checkAvailability true the mode in the event is not used: the driver makes one
    // getAvailableWhiteBalance call, and its answer supplies both the current value "Auto WB" and
    // the four candidates. The next row has false, so "Shade" is taken directly and no call is
    // made.
    QTest::newRow("white balance availability")
        << QJsonArray{entry(QStringLiteral("whiteBalance"), {{QStringLiteral("checkAvailability"), true},
                                                              {QStringLiteral("currentWhiteBalanceMode"), QStringLiteral("Shade")}})}
        << QVariantMap{{"value:5005", QStringLiteral("Auto WB")}, {"count:5005", 4}, {"calls", 1}};
    QTest::newRow("white balance current only")
        << QJsonArray{entry(QStringLiteral("whiteBalance"), {{QStringLiteral("checkAvailability"), false},
                                                              {QStringLiteral("currentWhiteBalanceMode"), QStringLiteral("Shade")}})}
        << QVariantMap{{"value:5005", QStringLiteral("Shade")}, {"calls", 0}};
    QTest::newRow("zoom and live-view status")
        << QJsonArray{entry(QStringLiteral("zoomInformation"), {{QStringLiteral("zoomPosition"), 40}}),
                      entry(QStringLiteral("liveviewStatus"), {{QStringLiteral("liveviewStatus"), QStringLiteral("yes")}})}
        << QVariantMap{{"zoom", 40}, {"liveview", false}};
    QTest::newRow("contents transfer")
        << QJsonArray{entry(QStringLiteral("cameraFunction"), {{QStringLiteral("currentCameraFunction"), QStringLiteral("Contents Transfer")}})}
        << QVariantMap{{"hostMode", true}};
    QTest::newRow("still quality created again when missing")
        << QJsonArray{entry(QStringLiteral("stillQuality"), {{QStringLiteral("stillQuality"), QStringLiteral("RAW+JPEG")},
                                                              {QStringLiteral("candidate"), QJsonArray{QStringLiteral("RAW+JPEG")}}})}
        << QVariantMap{{"value:5004", QStringLiteral("RAW+JPEG")}, {"count:5004", 1}};
    // The expected value is an invalid QVariant, which compares as empty text. The property has to
    // exist, but the event must not fill it.
    QTest::newRow("battery read, not applied")
        << QJsonArray{QJsonArray{entry(QStringLiteral("batteryInfo"), {{QStringLiteral("levelNumer"), 1}})}}
        << QVariantMap{{"value:5001", QVariant()}};
}

void TestSonyRpcDevice::eventRows()
{
    QFETCH(QJsonArray, events);
    QFETCH(QVariantMap, expect);

    // The camera's own feed is held for the whole row, so only the row's
    // events change the camera.
    m_sim->setHoldLimitMs(600000);
    QVERIFY(startCamera());
    SonyRpcDevice* device = m_run->device();
    // Once the long poll is held, the event requests of the start are behind the driver and cannot
    // overwrite what the row is about to set.
    QVERIFY(lqtest::waitFor([this] { return m_sim->heldEvents() == 1; }, lqtest::scaled(10000), "a long poll"));
    // The start may already have asked for the white balance, so the row is judged by the
    // difference from this count.
    const int availabilityBefore = m_sim->count(QStringLiteral("getAvailableWhiteBalance"));
    // handleEvent() runs on the device's thread and has returned before the checks begin. They do
    // not wait, so a request counted under "calls" has to be made inside handleEvent() itself.
    onDevice([device, events] { device->handleEvent(events); });

    for (auto it = expect.constBegin(); it != expect.constEnd(); ++it) {
        const QString key = it.key();
        const QVariant want = it.value();
        // For "value:5013" this gives 0x5013. A key without a colon gives 0, which is harmless
        // because only the prefixed branches use the code.
        const quint16 code = quint16(key.section(QLatin1Char(':'), 1).toUInt(nullptr, 16));
        if (key == QLatin1String("busy"))
            QCOMPARE(device->isCameraBusy(), want.toBool());
        else if (key == QLatin1String("capturing"))
            QCOMPARE(device->isPerformingCapture(), want.toBool());
        else if (key == QLatin1String("movieMode"))
            QCOMPARE(device->isLiveviewMovieMode(), want.toBool());
        else if (key == QLatin1String("bulb"))
            QCOMPARE(device->isBulbModeEnabled(), want.toBool());
        else if (key == QLatin1String("remaining"))
            QCOMPARE(device->remainingFreeImages(), want.toString());
        else if (key == QLatin1String("zoom"))
            QCOMPARE(device->lvZoomValue(), want.toInt());
        else if (key == QLatin1String("liveview"))
            QCOMPARE(device->isLiveviewStarted(), want.toBool());
        else if (key == QLatin1String("hostMode"))
            QCOMPARE(device->isHostModeEnabled(), want.toBool());
        else if (key == QLatin1String("calls"))
            QCOMPARE(m_sim->count(QStringLiteral("getAvailableWhiteBalance")) - availabilityBefore, want.toInt());
        else if (key.startsWith(QLatin1String("value:"))) {
            // The property is checked first because the next line dereferences it; the message
            // names the key that failed.
            QVERIFY2(device->dslrProperty(code), qPrintable(key));
            QCOMPARE(device->dslrProperty(code)->currentValue().toString(), want.toString());
        } else if (key.startsWith(QLatin1String("writable:"))) {
            QVERIFY2(device->dslrProperty(code), qPrintable(key));
            QCOMPARE(device->dslrProperty(code)->isWritable(), want.toBool());
        } else if (key.startsWith(QLatin1String("count:"))) {
            QVERIFY2(device->dslrProperty(code), qPrintable(key));
            QCOMPARE(device->dslrProperty(code)->values().size(), want.toInt());
        } else
            QFAIL(qPrintable(QStringLiteral("unknown expectation ") + key));
    }
}

// Each row pairs a property code and value with the one request it must turn into. The JSON type
// counts as much as the value: text settings go out as strings, but exposure compensation goes out
// as the number -3.
void TestSonyRpcDevice::writes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonArray>("params");

    QTest::newRow("shutter speed") << 0x500D << QVariant(QStringLiteral("1/1000")) << QStringLiteral("setShutterSpeed")
                                   << QJsonArray{QStringLiteral("1/1000")};
    QTest::newRow("f-number") << 0x5007 << QVariant(QStringLiteral("8.0")) << QStringLiteral("setFNumber")
                              << QJsonArray{QStringLiteral("8.0")};
    QTest::newRow("ISO") << 0x500F << QVariant(QStringLiteral("400")) << QStringLiteral("setIsoSpeedRate")
                         << QJsonArray{QStringLiteral("400")};
    QTest::newRow("exposure compensation") << 0x5010 << QVariant(-3) << QStringLiteral("setExposureCompensation")
                                           << QJsonArray{-3};
    // White balance takes three parameters: the mode, whether a colour temperature is given, and
    // the temperature. Choosing a mode by name sends false and 0 for the last two.
    QTest::newRow("white balance") << 0x5005 << QVariant(QStringLiteral("Shade")) << QStringLiteral("setWhiteBalance")
                                   << QJsonArray{QStringLiteral("Shade"), false, 0};
    QTest::newRow("focus mode") << 0x500A << QVariant(QStringLiteral("MF")) << QStringLiteral("setFocusMode")
                                << QJsonArray{QStringLiteral("MF")};
    QTest::newRow("exposure mode") << 0x500E << QVariant(QStringLiteral("Aperture")) << QStringLiteral("setExposureMode")
                                   << QJsonArray{QStringLiteral("Aperture")};
    QTest::newRow("postview size") << 0x5003 << QVariant(QStringLiteral("Original"))
                                   << QStringLiteral("setPostviewImageSize") << QJsonArray{QStringLiteral("Original")};
    QTest::newRow("still quality") << 0x5004 << QVariant(QStringLiteral("RAW+JPEG")) << QStringLiteral("setStillQuality")
                                   << QJsonArray{QStringLiteral("RAW+JPEG")};
    QTest::newRow("shoot mode") << 0x5013 << QVariant(QStringLiteral("movie")) << QStringLiteral("setShootMode")
                                << QJsonArray{QStringLiteral("movie")};
}

void TestSonyRpcDevice::writes()
{
    QFETCH(int, code);
    QFETCH(QVariant, value);
    QFETCH(QString, method);
    QFETCH(QJsonArray, params);

    QVERIFY(startCamera());
    SonyRpcDevice* device = m_run->device();
    DslrPropertyBase* property = device->dslrProperty(quint16(code));
    QVERIFY(property);
    // Drops the requests of the start, so the count and the order below concern this write alone.
    m_sim->clearLog();
    bool ok = false;
    onDevice([&] { ok = device->writeProperty(property, value); });
    QVERIFY(ok);
    QList<SimSony::LoggedRequest> log = m_sim->log();
    int index = -1;
    // Remembers where the set request stands. If it occurred twice this would be the last one, but
    // the count below insists on exactly one.
    for (int i = 0; i < log.size(); ++i) {
        if (log.at(i).method == method)
            index = i;
    }
    QVERIFY(index >= 0);
    QCOMPARE(log.at(index).params, params);
    QCOMPARE(m_sim->count(method), 1);
    // The new value comes back through one synchronous event request.
    bool eventAfter = false;
    // The search begins behind the set request, since an earlier event could not contain the new
    // value. The parameter false keeps an ordinary long poll from being taken for the follow-up
    // request.
    for (int i = index + 1; i < log.size(); ++i)
        eventAfter = eventAfter || (log.at(i).method == QLatin1String("getEvent") && log.at(i).params == QJsonArray{false});
    QVERIFY(eventAfter);
    QVERIFY(lqtest::waitFor([&] { return property->currentValue() == value || property->currentValue().toInt() == value.toInt(); },
                            lqtest::scaled(10000), "the written value to come back"));
}

// The driver tries four times at most, so the attempts are the failures plus one, up to 4. Three
// failures still end in success at the fourth attempt; the fourth failure makes the write fail,
// and no further error is ever requested.
void TestSonyRpcDevice::writeRetries_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("attempts");

    QTest::newRow("accepted at once") << 0 << true << 1;
    QTest::newRow("accepted at the fourth attempt") << 3 << true << 4;
    QTest::newRow("four errors") << 4 << false << 4;
    QTest::newRow("the camera refuses for good") << 100 << false << 4;
}

void TestSonyRpcDevice::writeRetries()
{
    QFETCH(int, failures);
    QFETCH(bool, result);
    QFETCH(int, attempts);

    QVERIFY(startCamera());
    SonyRpcDevice* device = m_run->device();
    // Armed after the start, so the failures are spent on the write under test.
    m_sim->failNext(QStringLiteral("setFNumber"), failures);
    m_sim->clearLog();
    // Begins as the opposite of the expected result, so the comparison fails if the call never
    // sets it.
    bool ok = !result;
    onDevice([&] { ok = device->writeProperty(device->apertureProperty(), QStringLiteral("4.0")); });
    QCOMPARE(ok, result);
    QCOMPARE(m_sim->count(QStringLiteral("setFNumber")), attempts);
    bool syncEvent = false;
    for (const SimSony::LoggedRequest& r : m_sim->log())
        syncEvent = syncEvent || (r.method == QLatin1String("getEvent") && r.params == QJsonArray{false});
    // The immediate event request follows an accepted write only. After four errors there is no
    // new value to fetch, and it must not appear.
    QCOMPARE(syncEvent, result);

    // A setting the camera has no set method for: nothing is sent.
    m_sim->clearLog();
    onDevice([&] { ok = device->writeProperty(device->dslrProperty(SonyRpcDevice::BatteryLevel), 3); });
    QVERIFY(!ok);
    // The event feed keeps running beside the write, so getEvent may appear in the log at any
    // time. Any other method would have come from the refused write.
    for (const SimSony::LoggedRequest& r : m_sim->log())
        QCOMPARE(r.method, QStringLiteral("getEvent"));
    onDevice([&] { ok = device->writeProperty(nullptr, 3); });
    QVERIFY(!ok);
}

// "step" matters to the exposure compensation rows only. "number" is the value to calculate or
// sort with, "text" is what is shown, and the two can differ in precision.
void TestSonyRpcDevice::formatting_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("step");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<double>("number");
    QTest::addColumn<QString>("text");

    QTest::newRow("1/4000") << 0x500D << 0 << QVariant(QStringLiteral("1/4000")) << 0.00025 << QStringLiteral("1/4000");
    QTest::newRow("1/125") << 0x500D << 0 << QVariant(QStringLiteral("1/125")) << 0.008 << QStringLiteral("1/125");
    // A trailing double quote marks whole or decimal seconds; it is dropped for the number and
    // kept in the text.
    QTest::newRow("30 seconds") << 0x500D << 0 << QVariant(QStringLiteral("30\"")) << 30.0 << QStringLiteral("30\"");
    QTest::newRow("2.5 seconds") << 0x500D << 0 << QVariant(QStringLiteral("2.5\"")) << 2.5 << QStringLiteral("2.5\"");
    // Bulb has no fixed length, so it counts as the largest double and ranks above every timed
    // exposure.
    QTest::newRow("bulb") << 0x500D << 0 << QVariant(QStringLiteral("Bulb")) << std::numeric_limits<double>::max()
                          << QStringLiteral("Bulb");
    // A zero denominator gives 0 and not infinity, while the text stays as the camera sent it.
    QTest::newRow("zero denominator") << 0x500D << 0 << QVariant(QStringLiteral("1/0")) << 0.0 << QStringLiteral("1/0");
    QTest::newRow("plain number") << 0x500D << 0 << QVariant(QStringLiteral("4")) << 4.0 << QStringLiteral("4");
    // The step index selects the fraction: index 2 means halves, so 3 becomes 3/2 = 1.5; index 1
    // means thirds, so -2 becomes -2/3, shown as "-0.7". Index 0 means no step, and the result is
    // 0 whatever the value.
    QTest::newRow("3 at step 2") << 0x5010 << 2 << QVariant(3) << 1.5 << QStringLiteral("1.5");
    QTest::newRow("-2 at step 1") << 0x5010 << 1 << QVariant(-2) << -2.0 / 3.0 << QStringLiteral("-0.7");
    QTest::newRow("3 at step 0") << 0x5010 << 0 << QVariant(3) << 0.0 << QStringLiteral("0.0");
    // Codes other than shutter speed and exposure compensation give 0 and empty text, even where
    // the value looks like a number.
    QTest::newRow("other code") << 0x5007 << 0 << QVariant(QStringLiteral("5.6")) << 0.0 << QString();
}

void TestSonyRpcDevice::formatting()
{
    QFETCH(int, code);
    QFETCH(int, step);
    QFETCH(QVariant, value);
    QFETCH(double, number);
    QFETCH(QString, text);

    // Formatting needs no camera, so this device is built directly on the test's thread and called
    // without onDevice().
    SonyRpcDevice device(nullptr);
    auto* property = new SonyRpcProperty(&device, quint16(code), &device);
    device.addDslrProperty(property);
    // The step index reaches the formatter through the property's range, not as an argument. The
    // other codes get their value as the current one too, which shutterSpeedSeconds() reads
    // further down.
    if (code == 0x5010)
        property->setRange(0, -9, 9, step);
    else
        property->setCandidates(value.toString(), QJsonArray{value.toString()});
    // No row expects -1 or "unset", so an output the formatter leaves untouched is noticed.
    double gotNumber = -1;
    QString gotText = QStringLiteral("unset");
    device.formatPropertyValue(property, value, gotNumber, gotText);
    QCOMPARE(gotText, text);
    // The tolerance is relative to the expected number. For 0 it is 0, so the result must be
    // exact; for -2/3 it is below a millionth, so a number rounded to -0.7 like the text would
    // fail.
    QVERIFY2(qAbs(gotNumber - number) <= qAbs(number) * 1e-6, qPrintable(QString::number(gotNumber, 'g', 10)));
    if (code == 0x500D)
        QVERIFY(qAbs(device.shutterSpeedSeconds() - number) <= qAbs(number) * 1e-6);
    // The outputs still hold the previous result here, so a null property has to reset them
    // actively.
    device.formatPropertyValue(nullptr, value, gotNumber, gotText);
    QCOMPARE(gotNumber, 0.0);
    QVERIFY(gotText.isEmpty());
}

void TestSonyRpcDevice::closeGivesUpLongPoll()
{
    // Ten minutes is far beyond the waits in this test, so the camera cannot end the request by
    // its own limit.
    m_sim->setHoldLimitMs(600000);
    QVERIFY(startCamera());
    QVERIFY(lqtest::waitFor([this] { return m_sim->heldEvents() == 1; }, lqtest::scaled(10000), "a long poll"));
    QVERIFY(m_run->stop());
    // Read after stop() has returned, when the requests of the close must already have been sent.
    const QStringList methods = m_sim->loggedMethods();
    QVERIFY(methods.contains(QStringLiteral("stopLiveview")));
    QVERIFY(methods.contains(QStringLiteral("stopRecMode")));
    // Only the client giving up ends a request held this long.
    QVERIFY(lqtest::waitFor([this] { return m_sim->heldEvents() == 0; }, lqtest::scaled(10000),
                            "the long poll to be given up"));
    // An answer now finds nobody: the camera is gone and nothing breaks.
    m_sim->notifyChange();
}

// The rows cover answers that cannot be parsed, answers that parse but have the wrong shape, a
// proper error, and connections that stall, break off or deliver too much. All of them must lead
// to the same outcome.
void TestSonyRpcDevice::startThroughFaults_data()
{
    QTest::addColumn<SimSony::Fault>("fault");
    QTest::newRow("bad JSON") << SimSony::Fault::BadJson;
    QTest::newRow("array body") << SimSony::Fault::ArrayBody;
    QTest::newRow("empty body") << SimSony::Fault::EmptyBody;
    QTest::newRow("wrong member types") << SimSony::Fault::WrongTypes;
    QTest::newRow("error code") << SimSony::Fault::ErrorCode;
    QTest::newRow("no answer") << SimSony::Fault::NoAnswer;
    QTest::newRow("close in the middle of the body") << SimSony::Fault::CloseMidBody;
    QTest::newRow("body above the bound") << SimSony::Fault::HugeBody;
}

void TestSonyRpcDevice::startThroughFaults()
{
    QFETCH(SimSony::Fault, fault);
    // The "*" applies the fault to every method, and it is set before the start so that even the
    // first call fails. The 800 ms given to startCamera() below limit the wait in rows where an
    // answer never comes.
    m_sim->setFault(QStringLiteral("*"), fault);
    // Every call of the start fails; the camera still comes up, empty, and
    // its long polls go on failing without piling up.
    QVERIFY(startCamera(800));
    SonyRpcDevice* device = m_run->device();
    // The properties exist before the camera has said anything. Callers can rely on the pointer
    // after a failed start, but must expect an empty value list.
    QVERIFY(device->shutterSpeedProperty());
    QVERIFY(device->shutterSpeedProperty()->values().isEmpty());
    QCOMPARE(device->apiVersion(QStringLiteral("getEvent")), QStringLiteral("1.0"));
    // A second event request shows that a failed poll is followed by another one and does not end
    // the feed.
    QVERIFY(lqtest::waitFor([this] { return m_sim->count(QStringLiteral("getEvent")) >= 2; }, lqtest::scaled(20000),
                            "long polls after the failed start"));
    // Once the camera answers again, the feed fills the properties.
    m_sim->clearFaults();
    // The list was empty before, so its seven shutter speeds can only have come through the
    // running feed; nothing here restarts the camera.
    QVERIFY(lqtest::waitFor([device] { return device->shutterSpeedProperty()->values().size() == 7; },
                            lqtest::scaled(20000), "the event feed to recover"));
}

// The class with Q_OBJECT is declared in this source file and not in a header, so the generated
// moc code has to be included after it or the program does not link.
LQ_TEST_MAIN_CORE(TestSonyRpcDevice)
#include "tst_sonyrpcdevice.moc"
