// The Nikon driver's live-view control and property rules over the real USB
// transport (libusb on the umockdev testbed) against the simulated Nikon:
// starting and ending live view with the recording destination and host
// mode, a start the camera refuses, zoom steps over hidden values and quick
// zoom, the BLV movie values, the property getters, conversions and texts,
// and the writes that are refused without traffic. Runs under
// umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "usbcamerafixture.h"

#include "device/dslrdevicesettings.h"
#include "device/dslrpropertybase.h"
#include "ptp/nikon/nikonflash.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommunicatorusb.h"
#include "ptp/ptpproperty.h"

#include "simcamera.h"

#include <QPointer>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

using namespace lqsim;

namespace {

using P = SimProperty;

// The driver with its protected write path reachable.
class NikonUnderTest : public PtpDeviceNikon
{
public:
    using PtpDeviceNikon::PtpDeviceNikon;
    using PtpDeviceNikon::sendPropertyValue;

    // While set, the fetch asks the camera for no frame, as a fetch that
    // pauses does, with live view and the fetch left on.
    std::atomic<bool> framesPaused{false};

protected:
    DslrBuffer* fetchLvFrame() override { return framesPaused ? nullptr : PtpDeviceNikon::fetchLvFrame(); }
};

QString describe(const SimOpRecord& r)
{
    QStringList p;
    for (quint32 v : r.params)
        p << QString::number(v, 16);
    QString text = QStringLiteral("%1(%2)").arg(r.code, 4, 16, QLatin1Char('0')).arg(p.join(QLatin1Char(',')));
    if (r.code == 0x1016 && !r.dataOut.isEmpty())
        text += QLatin1Char('=') + QString::fromLatin1(r.dataOut.toHex());
    return text;
}

// The log as text, without what comes between the operations under test:
// the event polls with their level reads, description reads, and the host
// mode's program rewrite.
QStringList logText(const QVector<SimOpRecord>& log)
{
    QStringList out;
    for (const SimOpRecord& r : log) {
        const quint32 code = r.params.value(0);
        if (r.code == 0x941C || r.code == 0x90C7 || r.code == 0x1014)
            continue;
        if (r.code == 0x1015 && (code == 0xD067 || code == 0xD07D || code == 0xD07E))
            continue;
        if (r.code == 0x1016 && (code == 0x500E || code == 0x5013))
            continue;
        out << describe(r);
    }
    return out;
}

SimPersonality nikonWith(quint16 product, const QVector<SimProperty>& extra)
{
    SimPersonality p = SimPersonality::nikon(product);
    for (const SimProperty& q : extra)
        p.setProperty(q);
    return p;
}

} // namespace

class TestNikonLvUsb : public QObject
{
    Q_OBJECT
private:
    lqtest::UsbCameraFixture m_fx;
    QPointer<NikonUnderTest> m_device;

    bool open(const SimPersonality& personality)
    {
        return m_fx.open(personality, [this](PtpCommunicatorUsb* transport) {
            m_device = new NikonUnderTest(transport);
            return m_device.data();
        });
    }

    void onDevice(const std::function<void()>& call)
    {
        QMetaObject::invokeMethod(m_device, call, Qt::BlockingQueuedConnection);
    }

    // Waits until the driver's copy of the property holds the value.
    bool waitForValue(quint16 code, const QVariant& value)
    {
        return lqtest::waitFor(
            [&] {
                DslrPropertyBase* p = m_device->dslrProperty(code);
                return p && p->currentValue().toLongLong() == value.toLongLong();
            },
            lqtest::scaled(5000), QStringLiteral("property %1 to read %2").arg(code, 4, 16).arg(value.toString()));
    }

    // The value the camera reports after the driver changed it.
    void cameraSets(quint16 code, const QVariant& value)
    {
        m_fx.camera()->setPropertyValue(code, value);
        QVERIFY(waitForValue(code, value));
    }

private slots:
    void initTestCase() { QVERIFY2(lqtest::UsbCameraFixture::prepareProcess(), "run this test under umockdev-wrapper"); }
    void init() { QVERIFY(m_fx.init()); }
    void cleanup() { QVERIFY(m_fx.cleanup()); }

    void startAndStop_data()
    {
        QTest::addColumn<bool>("cardOnly");
        QTest::addColumn<bool>("hostModeBefore");
        QTest::newRow("plain") << false << false;
        QTest::newRow("0xD1A4 bit 0: destination moved and put back") << true << false;
        QTest::newRow("host mode already on: left on") << false << true;
        QTest::newRow("both") << true << true;
    }
    void startAndStop()
    {
        QFETCH(bool, cardOnly);
        QFETCH(bool, hostModeBefore);
        QVERIFY(open(nikonWith(0x0430, {P::enumeration(0xD1A4, Dt::UInt32, cardOnly ? 1u : 0u, {0u, 1u}, false)})));
        if (hostModeBefore) {
            m_device->changeHostMode(true);
            QVERIFY(lqtest::waitFor([&] { return m_device->isHostModeEnabled(); }, lqtest::scaled(5000),
                                    QStringLiteral("host mode")));
        }
        QList<uint> busy;
        connect(m_device, &DslrDeviceBase::busyStatusChanged, this,
                [&busy](uint, uint now) { busy.append(now); }, Qt::DirectConnection);
        m_fx.camera()->clearLog();
        m_device->changeLiveviewMode(true);
        QVERIFY(lqtest::waitFor([&] { return m_device->isLiveviewStarted(); }, lqtest::scaled(10000),
                                QStringLiteral("live view on")));
        onDevice([] {});
        QStringList expected = {QStringLiteral("1015(d1a4)")};
        if (cardOnly)
            expected << QStringLiteral("1016(d10b)=01");
        expected << QStringLiteral("90c2(1)");
        expected << QStringLiteral("9201()") << QStringLiteral("90c8()") << QStringLiteral("90c8()");
        if (cardOnly)
            expected << QStringLiteral("1016(d10b)=00");
        expected << QStringLiteral("1015(d1a2)");
        QCOMPARE(logText(m_fx.camera()->operationLog()), expected);
        QVERIFY(busy.contains(uint(DslrDeviceBase::BUSY_STARTING_LIVEVIEW)));
        QCOMPARE(m_device->busyStatus() & DslrDeviceBase::BUSY_STARTING_LIVEVIEW, 0u);
        QCOMPARE(m_fx.camera()->propertyValue(0xD10B).toUInt(), 0u);

        m_fx.camera()->clearLog();
        m_device->changeLiveviewMode(false);
        QVERIFY(lqtest::waitFor([&] { return !m_device->isLiveviewStarted(); }, lqtest::scaled(10000),
                                QStringLiteral("live view off")));
        onDevice([] {});
        expected = QStringList{QStringLiteral("9202()"), QStringLiteral("90c8()")};
        if (!hostModeBefore) {
            // The start switched host mode on: the end switches it off.
            expected << QStringLiteral("90c2(0)");
        }
        expected << QStringLiteral("1015(d1a2)");
        QCOMPARE(logText(m_fx.camera()->operationLog()), expected);
        QCOMPARE(m_device->isHostModeEnabled(), hostModeBefore);
    }

    void refusedStartLeavesTheCameraState_data()
    {
        QTest::addColumn<bool>("alreadyOn");
        QTest::newRow("camera off") << false;
        QTest::newRow("camera already in live view") << true;
    }
    void refusedStartLeavesTheCameraState()
    {
        QFETCH(bool, alreadyOn);
        QVERIFY(open(SimPersonality::nikon(0x0430)));
        QVERIFY(!m_device->isLiveviewStarted());
        // The camera switched live view on by itself, unannounced.
        if (alreadyOn)
            m_fx.camera()->setPropertyValue(0xD1A2, 1, false);
        m_fx.camera()->injectFault(SimFault::DeviceBusy, 0x9201, 1);
        m_fx.camera()->clearLog();
        onDevice([this] { m_device->changeLiveviewMode(true); });
        const QStringList log = logText(m_fx.camera()->operationLog());
        QCOMPARE(log.count(QStringLiteral("9201()")), 1);
        QVERIFY(!log.isEmpty());
        QCOMPARE(log.last(), QStringLiteral("1015(d1a2)"));
        QCOMPARE(m_device->isLiveviewStarted(), alreadyOn);
        QCOMPARE(m_device->busyStatus(), 0u);
    }

    void zoomStepsOverHiddenValues_data()
    {
        QTest::addColumn<int>("product");
        // Pairs: step amount, zoom value after it.
        QTest::addColumn<QList<int>>("steps");
        QTest::newRow("0x0436 skips 3 and 5")
            << 0x0436 << QList<int>{1, 1, 1, 2, 1, 4, 1, 6, 1, 7, 1, 8, 1, 8, -1, 7, -1, 6, -1, 4, -1, 2, -1, 1, -1, 0, -1, 0};
        QTest::newRow("0x0430 skips 1") << 0x0430 << QList<int>{1, 2, 1, 3, -1, 2, -1, 0, -1, 0};
        QTest::newRow("0x0428 skips none") << 0x0428 << QList<int>{1, 1, 1, 2, -1, 1};
    }
    void zoomStepsOverHiddenValues()
    {
        QFETCH(int, product);
        QFETCH(QList<int>, steps);
        QVERIFY(open(SimPersonality::nikon(quint16(product))));
        // The driver hides the values of this model's row only.
        DslrPropertyBase* zoom = m_device->dslrProperty(0xD1A3);
        QVERIFY(zoom);
        QCOMPARE(m_device->isPropertyValueSkipped(zoom, 3), product == 0x0436);
        QCOMPARE(m_device->isPropertyValueSkipped(zoom, 1), product == 0x0430);
        QVERIFY(!m_device->isPropertyValueSkipped(nullptr, 1));
        for (int i = 0; i + 1 < steps.size(); i += 2) {
            const int before = m_fx.camera()->operationCount(0x1016);
            const int was = m_fx.camera()->propertyValue(0xD1A3).toInt();
            onDevice([&] { m_device->changeLvZoomRatio(0, steps[i]); });
            const int now = m_fx.camera()->propertyValue(0xD1A3).toInt();
            QCOMPARE(now, steps[i + 1]);
            // Nothing is written past either end.
            QCOMPARE(m_fx.camera()->operationCount(0x1016) - before, was == now ? 0 : 1);
            QVERIFY(waitForValue(0xD1A3, now));
        }
    }

    void quickZoomToggles()
    {
        QVERIFY(open(SimPersonality::nikon(0x0430)));
        DslrDeviceSettings* settings = m_device->deviceSettings();
        // With zoom 0 there is nothing to remember.
        onDevice([&] { m_device->toggleQuickZoom(); });
        QVERIFY(!settings->isLvQuickZoomEnabled());
        onDevice([&] { m_device->changeLvZoomRatio(0, 4); });
        QVERIFY(waitForValue(0xD1A3, 4));
        onDevice([&] { m_device->toggleQuickZoom(); });
        QVERIFY(settings->isLvQuickZoomEnabled());
        QCOMPARE(settings->lvQuickZoomValue(), 4);
        onDevice([&] { m_device->changeQuickZoom(); });
        QCOMPARE(m_fx.camera()->propertyValue(0xD1A3).toInt(), 0);
        onDevice([&] { m_device->changeQuickZoom(); });
        QCOMPARE(m_fx.camera()->propertyValue(0xD1A3).toInt(), 4);
        onDevice([&] { m_device->toggleQuickZoom(); });
        QVERIFY(!settings->isLvQuickZoomEnabled());
        const int writes = m_fx.camera()->operationCount(0x1016);
        onDevice([&] { m_device->changeQuickZoom(); });
        QCOMPARE(m_fx.camera()->operationCount(0x1016), writes);
    }

    void blvMovieValues_data()
    {
        QTest::addColumn<bool>("movie");
        QTest::newRow("movie live view") << true;
        QTest::newRow("photo live view") << false;
    }
    void blvMovieValues()
    {
        QFETCH(bool, movie);
        QVERIFY(open(nikonWith(0x0430, {P::enumeration(0xD1A6, Dt::UInt8, movie ? 1u : 0u, {0u, 1u})})));
        QCOMPARE(m_device->isLiveviewMovieMode(), movie);
        onDevice([&] { m_device->saveBlvValues(); });
        // The user turns the movie settings (and the still shutter speed).
        cameraSets(0xD1A8, 0x0001001Eu);
        cameraSets(0xD1A9, 800u);
        cameraSets(0xD1AA, 100u);
        cameraSets(0xD1AB, 1000);
        cameraSets(0xD100, 0x0001007Du);
        m_fx.camera()->clearLog();
        onDevice([&] { m_device->restoreBlvValues(); });
        QStringList writes;
        for (const SimOpRecord& r : m_fx.camera()->operationLog()) {
            if (r.code == 0x1016)
                writes << describe(r);
        }
        QStringList expected = {QStringLiteral("1016(d100)=fa000100")};
        if (movie)
            expected << QStringLiteral("1016(d1a8)=32000100") << QStringLiteral("1016(d1a9)=3002")
                     << QStringLiteral("1016(d1aa)=90010000") << QStringLiteral("1016(d1ab)=0000");
        QCOMPARE(writes, expected);
        QCOMPARE(m_fx.camera()->propertyValue(0xD1A8).toUInt(), movie ? 0x00010032u : 0x0001001Eu);

        // A second restore brings back what the first replaced.
        QVERIFY(waitForValue(0xD100, 0x000100FAu));
        onDevice([&] { m_device->restoreBlvValues(); });
        QCOMPARE(m_fx.camera()->propertyValue(0xD100).toUInt(), 0x0001007Du);
        QCOMPARE(m_fx.camera()->propertyValue(0xD1A8).toUInt(), 0x0001001Eu);
        QCOMPARE(m_fx.camera()->propertyValue(0xD1A9).toUInt(), 800u);
        QCOMPARE(m_fx.camera()->propertyValue(0xD1AA).toUInt(), 100u);
        QCOMPARE(m_fx.camera()->propertyValue(0xD1AB).toInt(), 1000);
    }

    void gettersAndTexts()
    {
        QVERIFY(open(nikonWith(0x0430, {P::enumeration(0xD0B4, Dt::UInt16, 800u, {100u, 800u}),
                                        P::enumeration(0xD056, Dt::UInt8, 1u, {0u, 1u, 2u}),
                                        P::enumeration(0x5005, Dt::UInt16, 2u, {2u, 4u})})));
        struct Getter
        {
            DslrPropertyBase* property;
            int code;
        };
        const QList<Getter> getters = {{m_device->shutterSpeedProperty(), 0xD100},
                                       {m_device->apertureProperty(), 0x5007},
                                       {m_device->isoProperty(), 0xD0B4},
                                       {m_device->exposureCompensationProperty(), 0x5010},
                                       {m_device->flashCompensationProperty(), 0xD126},
                                       {m_device->whiteBalanceProperty(), 0x5005},
                                       {m_device->exposureProgramModeProperty(), 0x500E},
                                       {m_device->batteryLevelProperty(), 0x5001},
                                       {m_device->focalLengthProperty(), 0x5008}};
        for (const Getter& g : getters) {
            QVERIFY2(g.property, qPrintable(QString::number(g.code, 16)));
            QCOMPARE(int(g.property->propertyCode()), g.code);
        }
        QCOMPARE(m_device->evStepValue(), 0.5);
        cameraSets(0xD056, 2u);
        QCOMPARE(m_device->evStepValue(), 1.0);
        cameraSets(0xD056, 0u);
        QCOMPARE(m_device->evStepValue(), 1.0 / 3.0);
        QCOMPARE(m_device->isoStepValue(), 1.0 / 3.0);

        QCOMPARE(m_device->shutterSpeedSeconds(), 1.0 / 250.0);
        QCOMPARE(m_device->fNumber(), 5.6);
        QCOMPARE(m_device->isoNumber(), 800.0);
        QCOMPARE(m_device->shutterSpeedToSeconds(0x00050000u), 0.0);

        DslrPropertyBase* shutter = m_device->shutterSpeedProperty();
        double number = 1;
        QString text = QStringLiteral("x");
        m_device->formatPropertyValue(shutter, 0x000A0019u, number, text);
        QCOMPARE(text, QStringLiteral("1/2.5"));
        QCOMPARE(number, 0.4);
        m_device->formatPropertyValue(shutter, 0xFFFFFFFFu, number, text);
        QCOMPARE(text, QStringLiteral("Bulb"));
        QCOMPARE(number, std::numeric_limits<double>::max());
        text = QStringLiteral("vocabulary");
        m_device->formatPropertyValue(shutter, 0x00050000u, number, text);
        QCOMPARE(text, QStringLiteral("vocabulary"));
        QCOMPARE(number, 0.0);
        m_device->formatPropertyValue(m_device->exposureCompensationProperty(), -700, number, text);
        QCOMPARE(text, QStringLiteral("-0.7 EV"));
        QCOMPARE(number, -700.0);
        // Any other property keeps what the vocabulary gave.
        number = 7;
        text = QStringLiteral("Auto");
        m_device->formatPropertyValue(m_device->whiteBalanceProperty(), 2, number, text);
        QCOMPARE(text, QStringLiteral("Auto"));
        QCOMPARE(number, 7.0);
        m_device->formatPropertyValue(nullptr, 2, number, text);
        QVERIFY(text.isEmpty());
        QCOMPARE(number, 0.0);

        // Program 1 is manual exposure; auto ISO follows 0xD054.
        QVERIFY(m_device->isManualExposureMode());
        QVERIFY(!m_device->isAutoIsoEnabled());
        cameraSets(0xD054, 1u);
        QVERIFY(m_device->isAutoIsoEnabled());
    }

    void isoFallsBackToTheStandardProperty()
    {
        QVERIFY(open(SimPersonality::nikon(0x0430)));
        QVERIFY(m_device->isoProperty());
        QCOMPARE(int(m_device->isoProperty()->propertyCode()), 0x500F);
        QCOMPARE(m_device->isoNumber(), 200.0);
    }

    void imageQuality_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("rawOnly");
        QTest::newRow("0x0410: 3 is raw only") << 0x0410 << 3;
        QTest::newRow("0x0430: 4 is raw only") << 0x0430 << 4;
    }
    void imageQuality()
    {
        QFETCH(int, product);
        QFETCH(int, rawOnly);
        QVERIFY(open(SimPersonality::nikon(quint16(product))));
        for (int quality : {rawOnly - 1, rawOnly, rawOnly + 1}) {
            cameraSets(0x5004, uint(quality));
            QCOMPARE(m_device->isJpegOnly(), quality < rawOnly);
            QCOMPARE(m_device->isRawOnly(), quality == rawOnly);
            QCOMPARE(m_device->isRawPlusJpeg(), quality > rawOnly);
        }
    }

    void userModesAndLevels()
    {
        QVERIFY(open(nikonWith(0x0430, {P::enumeration(0x500E, Dt::UInt16, 0x8050u, {1u, 2u, 0x8050u, 0x8051u}, false),
                                        P::enumeration(0xD0FC, Dt::UInt8, 0x16u, {0x10u, 0x16u})})));
        QVERIFY(m_device->isManualExposureMode());
        cameraSets(0xD0FC, 0x10u);
        QVERIFY(!m_device->isManualExposureMode());
        // U2 without its property is not manual.
        cameraSets(0x500E, 0x8051u);
        QVERIFY(!m_device->isManualExposureMode());
        cameraSets(0x500E, 2u);
        QVERIFY(!m_device->isManualExposureMode());

        // The camera counts the angle down from 360 degrees in 1/65536.
        cameraSets(0xD067, 360u << 16);
        QVERIFY(lqtest::waitFor([&] { return m_device->angleLevel() == 0.0; }, lqtest::scaled(5000),
                                QStringLiteral("angle 0")));
        cameraSets(0xD067, 0u);
        QVERIFY(lqtest::waitFor([&] { return m_device->angleLevel() == 360.0; }, lqtest::scaled(5000),
                                QStringLiteral("angle 360")));
    }

    // While frames are fetched the event poll keeps to its slower live-view
    // pace, so frame requests are not crowded out, and the camera's events
    // still come through.
    void eventPollGivesWayToFrames()
    {
        QVERIFY(open(SimPersonality::nikon(0x0430)));
        QCOMPARE(m_device->eventOperation(), quint16(0x941C));
        m_device->changeLiveviewMode(true);
        QVERIFY(lqtest::waitFor([&] { return m_device->isLiveviewStarted(); }, lqtest::scaled(10000),
                                QStringLiteral("live view on")));
        m_device->startStopLiveviewFetch(true);
        QVERIFY(lqtest::waitFor([&] { return m_device->isLiveviewFetchEnabled(); }, lqtest::scaled(5000),
                                QStringLiteral("frames fetched")));
        m_fx.camera()->clearLog();

        // An event raised during live view reaches the driver.
        const auto polls = [this] { return m_fx.camera()->operationCount(0x941C); };
        QVERIFY(lqtest::waitFor([&] { return polls() >= 2; }, lqtest::scaled(10000), QStringLiteral("polls")));
        cameraSets(0xD054, 1u);

        QVERIFY(lqtest::waitFor([&] { return polls() >= 12 && m_fx.camera()->operationCount(0x9203) >= 12; },
                                lqtest::scaled(30000), QStringLiteral("polls and frame requests")));
        // The log as it stands when the fetch ends, taken on the device
        // thread that sends both: every poll in it ran while frames were
        // fetched (after the fetch the poll keeps its own quicker pace).
        QVector<SimOpRecord> log;
        onDevice([&] {
            log = m_fx.camera()->operationLog();
            m_device->startStopLiveviewFetch(false);
        });
        std::vector<qint64> pollAt;
        // Frames are never starved, however long each takes: between any
        // two polls the camera was asked for a frame.
        int fetchesSincePoll = -1;
        for (const SimOpRecord& r : log) {
            if (r.code == 0x941C) {
                // (unless the fetch kept the poll waiting its longest)
                const qint64 sinceLastMs = pollAt.empty() ? 0 : (r.receivedNs - pollAt.back()) / 1000000;
                QVERIFY2(fetchesSincePoll != 0 || sinceLastMs >= PtpDeviceNikon::LiveviewEventPollMaxWaitMs - 25,
                         qPrintable(QStringLiteral("event poll %1 follows poll %2 after %3 ms without a frame request")
                                        .arg(pollAt.size() + 1).arg(pollAt.size()).arg(sinceLastMs)));
                fetchesSincePoll = 0;
                pollAt.push_back(r.receivedNs);
            } else if (r.code == 0x9203 && fetchesSincePoll >= 0) {
                ++fetchesSincePoll;
            }
        }
        std::vector<qint64> gaps;
        for (size_t i = 1; i < pollAt.size(); ++i)
            gaps.push_back(pollAt[i] - pollAt[i - 1]);
        std::sort(gaps.begin(), gaps.end());
        // The poll's own clock allows a tick of slack below the interval; a
        // slow machine only makes the gaps longer. At the 25 ms pace of a
        // camera without live view the typical gap is a quarter of this.
        const qint64 medianGapMs = gaps[gaps.size() / 2] / 1000000;
        QVERIFY2(medianGapMs >= PtpDeviceNikon::LiveviewEventPollMs - 25,
                 qPrintable(QStringLiteral("median gap between event polls %1 ms").arg(medianGapMs)));
    }

    // A fetch that stops asking for frames while live view stays on does not
    // hold the camera's events back: the poll, which otherwise waits for a
    // frame request, runs once its longest wait has passed, no sooner and
    // not much later.
    void eventPollRunsWhileFramesPause()
    {
        QVERIFY(open(SimPersonality::nikon(0x0430)));
        m_device->changeLiveviewMode(true);
        QVERIFY(lqtest::waitFor([&] { return m_device->isLiveviewStarted(); }, lqtest::scaled(10000),
                                QStringLiteral("live view on")));
        m_device->startStopLiveviewFetch(true);
        QVERIFY(lqtest::waitFor([&] { return m_fx.camera()->operationCount(0x9203) >= 2; }, lqtest::scaled(10000),
                                QStringLiteral("frames fetched")));
        // Paused on the device thread, which asks for the frames: no request
        // is under way, and the log holds only what comes after.
        onDevice([&] {
            m_device->framesPaused = true;
            m_fx.camera()->clearLog();
        });
        const auto polls = [this] { return m_fx.camera()->operationCount(0x941C); };
        // The first poll may still count a frame asked before the pause; the
        // eight after it wait their longest.
        constexpr int kPolls = 9;
        QVERIFY(lqtest::waitFor([&] { return polls() >= kPolls; },
                                lqtest::scaled(kPolls * PtpDeviceNikon::LiveviewEventPollMaxWaitMs + 5000),
                                QStringLiteral("event polls without frame requests")));
        QVector<SimOpRecord> log;
        onDevice([&] {
            log = m_fx.camera()->operationLog();
            m_device->startStopLiveviewFetch(false);
        });
        QVERIFY(m_device->isLiveviewStarted());
        std::vector<qint64> pollAt;
        for (const SimOpRecord& r : log) {
            QVERIFY2(r.code != 0x9203, "a frame was asked for during the pause");
            if (r.code == 0x941C)
                pollAt.push_back(r.receivedNs / 1000000);
        }
        QVERIFY(pollAt.size() >= size_t(kPolls));
        std::vector<qint64> gaps;
        for (size_t i = 2; i < pollAt.size(); ++i)
            gaps.push_back(pollAt[i] - pollAt[i - 1]);
        // The camera sees each poll when it arrives, which a loaded machine
        // delays now and then: that one comes late and the next one seems
        // early by as much, so no single gap tells whether a poll waited.
        // Over the whole run the delays cancel but for the run's first
        // poll, so "no sooner" is judged there, with a second's room for
        // that one delay; the poll's clock allows a tick of slack below its
        // bound. Polls that do not wait at all, or wait a good part less
        // than their longest, still fall short of it.
        const qint64 span = pollAt.back() - pollAt[1];
        const qint64 intervals = qint64(pollAt.size()) - 2;
        QVERIFY2(span >= intervals * (PtpDeviceNikon::LiveviewEventPollMaxWaitMs - 25) - 1000,
                 qPrintable(QStringLiteral("%1 event polls came within %2 ms").arg(intervals).arg(span)));
        std::sort(gaps.begin(), gaps.end());
        // The poll's timer ticks every 25 ms; a loaded machine delays a tick
        // now and then, which the median leaves out, and a second's room is
        // still well short of a poll that waited twice its longest.
        const qint64 medianGap = gaps[gaps.size() / 2];
        QVERIFY2(medianGap < 2 * PtpDeviceNikon::LiveviewEventPollMaxWaitMs,
                 qPrintable(QStringLiteral("median gap between event polls %1 ms").arg(medianGap)));
    }

    void refusedWritesSendNothing()
    {
        QVERIFY(open(SimPersonality::nikon(0x0430)));
        QVERIFY(m_device->nikonFlashCount() > 0);
        m_fx.camera()->clearLog();
        quint16 unknown = 0, single = 0, none = 0;
        onDevice([&] {
            unknown = m_device->writePropertyValue(0xD9F0, 1, true);
            NikonFlash* flash = m_device->nikonFlashAt(0);
            single = m_device->sendPropertyValue(flash ? flash->property(0x1002) : nullptr, 1u, true, 0);
            none = m_device->sendPropertyValue(nullptr, 1u, true, 0);
        });
        QCOMPARE(unknown, quint16(0x2000));
        QCOMPARE(single, quint16(0x2000));
        QCOMPARE(none, quint16(0x2000));
        QCOMPARE(logText(m_fx.camera()->operationLog()), QStringList());
    }
};

LQ_TEST_MAIN_CORE(TestNikonLvUsb)
#include "tst_nikonlvusb.moc"
