// A custom-bracketing series on the simulated Nikon over the real USB
// transport (libusb on the umockdev testbed), set up through the panel model
// the bracketing panel uses, read from the camera's operation log: two under,
// the reference and two over steps one EV apart around 1/250 s, with the
// second step left out. Four releases, each after the write of its own
// shutter speed, the left-out speed never written, and the reference put back
// at the end.
//
// Then the simulated Nikon and Canon (USB) and Sony (Wi-Fi, on loopback),
// each offering only 30", 1", 1/30, 1/125, 1/1000 and 1/4000: the plan the
// panel shows is the plan shot, no exposure comes twice, and the camera is
// back at its own speed, read from the camera, when the series is over.
// Once the camera's answers of the series are all read, the bottom bar still
// shows that speed, and an interval run with the bracketing armed plans and
// shoots its series around it again.
// The delay chosen on the panel waits between the steps on every camera.
// The panel marks the camera's own speed as the base of its plan, also when
// one side of the plan ends early at the end of the list.
// The plan the panel shows follows a new shutter speed (or compensation)
// chosen in the program or on the camera at once.
// Runs under umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "usbcamerafixture.h"

#include "automation/dslrcustombracketing.h"
#include "automation/dslrcustombracketingvalue.h"
#include "automation/dslrintervaltimer.h"
#include "camera/custbracketingmodel.h"
#include "camera/dslrdevicebuttons.h"
#include "core/dslrsettings.h"
#include "device/dslrpropertybase.h"
#include "ptp/canon/ptpdevicecanon.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommunicatorusb.h"
#include "shell/dslrbuttonmodel.h"
#include "sony/sonyrpcdevice.h"

#include "simcamera.h"
#include "simcanonrecords.h"
#include "simsony.h"
#include "sonytestcamera.h"

#include <QPointer>

#include <memory>

using namespace lqsim;

namespace {

constexpr quint32 k1000 = 0x000103E8u;
constexpr quint32 k500 = 0x000101F4u;
constexpr quint32 k250 = 0x000100FAu;
constexpr quint32 k125 = 0x0001007Du;
constexpr quint32 k60 = 0x0001003Cu;

QString speedName(quint32 value)
{
    switch (value) {
    case k1000: return QStringLiteral("1/1000");
    case k500: return QStringLiteral("1/500");
    case k250: return QStringLiteral("1/250");
    case k125: return QStringLiteral("1/125");
    case k60: return QStringLiteral("1/60");
    default: return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
    }
}

// The shutter-speed writes and the releases, in order.
QStringList bracketingActions(const QVector<SimOpRecord>& log)
{
    QStringList out;
    for (const SimOpRecord& r : log) {
        if (r.code == 0x1016 && r.params.value(0) == 0xD100 && r.dataOut.size() == 4) {
            const auto* d = reinterpret_cast<const uchar*>(r.dataOut.constData());
            out << QStringLiteral("write ") + speedName(quint32(d[0]) | quint32(d[1]) << 8 | quint32(d[2]) << 16
                                                        | quint32(d[3]) << 24);
        } else if (r.code == 0x9207 || r.code == 0x90C0 || r.code == 0x100E) {
            out << QStringLiteral("capture");
        }
    }
    return out;
}

// The sparse list every vendor offers here, by the names the test uses, and
// each vendor's own value for them (the Sony's are its texts).
const QStringList kSparseNames{"30s", "1s", "1/30", "1/125", "1/1000", "1/4000"};

QVariant vendorValue(const QString& vendor, const QString& name)
{
    static const QHash<QString, QVariantList> table{
        {"nikon", {0x001E0001u, 0x00010001u, 0x0001001Eu, 0x0001007Du, 0x000103E8u, 0x00010FA0u}},
        {"canon", {0x10u, 0x38u, 0x60u, 0x70u, 0x88u, 0x98u}},
        {"sony", {"30\"", "1\"", "1/30", "1/125", "1/1000", "1/4000"}},
    };
    return table.value(vendor).value(kSparseNames.indexOf(name));
}

QString nameOf(const QString& vendor, const QVariant& value)
{
    for (const QString& name : kSparseNames) {
        const QVariant mine = vendorValue(vendor, name);
        if (vendor == QLatin1String("sony") ? mine.toString() == value.toString() : mine.toUInt() == value.toUInt())
            return name;
    }
    return QStringLiteral("?") + value.toString();
}

quint32 u32At(const QByteArray& bytes, int at)
{
    const auto* d = reinterpret_cast<const uchar*>(bytes.constData()) + at;
    return quint32(d[0]) | quint32(d[1]) << 8 | quint32(d[2]) << 16 | quint32(d[3]) << 24;
}

// "write <name>" and "capture" from a PTP camera's log.
QStringList ptpActions(const QString& vendor, const QVector<SimOpRecord>& log)
{
    QStringList out;
    for (const SimOpRecord& r : log) {
        if (r.response != 0x2001)
            continue;
        if (vendor == QLatin1String("nikon") && r.code == 0x1016 && r.params.value(0) == 0xD100 && r.dataOut.size() == 4)
            out << QStringLiteral("write ") + nameOf(vendor, u32At(r.dataOut, 0));
        else if (vendor == QLatin1String("canon") && r.code == 0x9110 && r.dataOut.size() >= 12
                 && u32At(r.dataOut, 4) == 0xD102)
            out << QStringLiteral("write ") + nameOf(vendor, u32At(r.dataOut, 8));
        else if ((vendor == QLatin1String("nikon") && (r.code == 0x9207 || r.code == 0x90C0 || r.code == 0x100E))
                 || (vendor == QLatin1String("canon")
                     && (r.code == 0x910F || (r.code == 0x9128 && r.params.value(0) >= 2))))
            out << QStringLiteral("capture");
    }
    return out;
}

// When each release arrived at the camera, ms on the steady clock.
QList<qint64> ptpReleaseTimes(const QString& vendor, const QVector<SimOpRecord>& log)
{
    QList<qint64> out;
    for (const SimOpRecord& r : log) {
        if (r.response != 0x2001)
            continue;
        if ((vendor == QLatin1String("nikon") && (r.code == 0x9207 || r.code == 0x90C0 || r.code == 0x100E))
            || (vendor == QLatin1String("canon") && (r.code == 0x910F || (r.code == 0x9128 && r.params.value(0) >= 2))))
            out << r.receivedNs / 1000000;
    }
    return out;
}

QList<qint64> sonyReleaseTimes(const QList<SimSony::LoggedRequest>& log)
{
    QList<qint64> out;
    for (const SimSony::LoggedRequest& r : log) {
        if (r.method == QLatin1String("actTakePicture"))
            out << r.receivedNs / 1000000;
    }
    return out;
}

QStringList sonyActions(const QList<SimSony::LoggedRequest>& log)
{
    QStringList out;
    for (const SimSony::LoggedRequest& r : log) {
        if (r.method == QLatin1String("setShutterSpeed"))
            out << QStringLiteral("write ") + nameOf("sony", r.params.at(0).toString());
        else if (r.method == QLatin1String("actTakePicture"))
            out << QStringLiteral("capture");
    }
    return out;
}

} // namespace

class TestBracketingUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::UsbCameraFixture m_fx;
    QPointer<PtpDeviceNikon> m_device;
    std::unique_ptr<DslrDeviceButtons> m_buttons;
    std::unique_ptr<SimSony> m_sony;
    std::unique_ptr<lqtest::CameraRunOf<SonyRpcDevice>> m_sonyRun;

    SimCamera* camera() const { return m_fx.camera(); }
    void onDevice(const std::function<void()>& call)
    {
        QMetaObject::invokeMethod(m_device, call, Qt::BlockingQueuedConnection);
    }

    // The vendor's simulated camera offering the sparse list, at
    // `reference`; in shutter priority (no shutter bracketing) when
    // `manual` is false.
    DslrDeviceBase* openSparse(const QString& vendor, const QString& reference, bool manual = true)
    {
        QVariantList sparse;
        for (const QString& name : kSparseNames)
            sparse << vendorValue(vendor, name);
        if (vendor == QLatin1String("sony")) {
            m_sony = std::make_unique<SimSony>();
            if (!m_sony->start())
                return nullptr;
            m_sony->setCandidates("shutterSpeed", QJsonArray::fromVariantList(sparse));
            m_sony->setValue("shutterSpeed", reference);
            if (!manual)
                m_sony->setValue("exposureMode", QStringLiteral("Aperture"));
            m_sonyRun = std::make_unique<lqtest::CameraRunOf<SonyRpcDevice>>();
            if (!sonytest::startSonyCamera(*m_sony, *m_sonyRun))
                return nullptr;
            return m_sonyRun->device();
        }
        if (vendor == QLatin1String("nikon")) {
            SimPersonality p = SimPersonality::nikon(0x0430);
            p.setProperty(SimProperty::enumeration(0xD100, Dt::UInt32, vendorValue(vendor, reference),
                                                   sparse + QVariantList{0xFFFFFFFFu}));
            if (!m_fx.open(p, [](PtpCommunicatorUsb* usb) { return new PtpDeviceNikon(usb); }))
                return nullptr;
            return m_fx.run().device();
        }
        SimPersonality p = SimPersonality::canon();
        for (SimProperty& property : p.hiddenProperties) {
            if (property.code == 0xD102)
                property = SimProperty::enumeration(0xD102, Dt::UInt32, vendorValue(vendor, reference), sparse);
            if (property.code == 0xD105 && !manual)
                property.current = 2u;
        }
        if (!m_fx.open(p, [](PtpCommunicatorUsb* usb) { return new PtpDeviceCanon(usb); }))
            return nullptr;
        return m_fx.run().device();
    }

    // Waits (bounded) until the program shows the camera back at
    // `reference`, on its property and on the bottom bar's button, then
    // until the camera's thread has handled what it was reading and the
    // window's thread what it was handed, and checks that both still show
    // it: no late answer of the series put a step's speed back.
    bool backAtReference(const QString& vendor, const QString& reference, DslrDeviceBase* device,
                         DslrButtonModel* button)
    {
        const auto shown = [&] {
            return nameOf(vendor, device->shutterSpeedProperty()->currentValue()) == reference
                && nameOf(vendor, button->propertyValue()) == reference;
        };
        if (!lqtest::waitFor(shown, lqtest::scaled(10000), "the camera's own speed shown"))
            return false;
        if (!lqtest::waitForThreadOf(device) || !lqtest::waitForThreadOf(button))
            return false;
        if (!shown()) {
            qWarning().noquote() << "shown afterwards:" << nameOf(vendor, device->shutterSpeedProperty()->currentValue())
                                 << nameOf(vendor, button->propertyValue());
            return false;
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(lqtest::UsbCameraFixture::prepareProcess(), "run this test under umockdev-wrapper"); }
    void init()
    {
        QVERIFY(m_fx.init());
        DslrSettings::instance()->setRestoreNikonHdr(false);
    }
    void cleanup()
    {
        m_buttons.reset();
        if (m_sonyRun)
            QVERIFY(m_sonyRun->stop());
        m_sonyRun.reset();
        m_sony.reset();
        QVERIFY(m_fx.cleanup());
    }

    void seriesWithStepLeftOut()
    {
        QVERIFY(m_fx.open(SimPersonality::nikon(0x0430), [this](PtpCommunicatorUsb* usb) {
            m_device = new PtpDeviceNikon(usb);
            return m_device.data();
        }));
        m_buttons.reset(new DslrDeviceButtons(nullptr, m_device.data()));
        auto* model = qobject_cast<CustBracketingModel*>(m_buttons->custBracketingModel());
        QVERIFY(model);
        DslrCustomBracketing* engine = m_device->customBracketing();
        // A fresh HOME holds no profile of this camera: the engine starts
        // from its defaults, two under and two over, three steps of 1/3 EV
        // apart, shot first to last.
        onDevice([&] { m_device->switchCustomMode(1); });
        QVERIFY(engine->isEnabled());
        QVERIFY(lqtest::waitFor([&] { return model->values().size() == 5; }, lqtest::scaled(5000),
                                "the panel's copy of the series"));
        QStringList series;
        for (const DslrCustomBracketingValue* value : model->values())
            series << speedName(value->propertyValue().toUInt());
        QCOMPARE(series, (QStringList{"1/1000", "1/500", "1/250", "1/125", "1/60"}));

        // The panel's tick box of the second step.
        model->changeCaptureStatus(1, false);
        bool leftOut = false;
        onDevice([&] { leftOut = !engine->series().at(1)->doPerformCapture(); });
        QVERIFY(leftOut);

        camera()->clearLog();
        m_device->performCapture(0);
        QVERIFY(lqtest::waitFor([&] { return bracketingActions(camera()->operationLog()).count("capture") == 4; },
                                lqtest::scaled(30000), "four releases"));
        QVERIFY(lqtest::waitFor([&] { return !engine->isStarted() && m_device->busyStatus() == 0; },
                                lqtest::scaled(15000), "the series to end"));
        const QStringList actions = bracketingActions(camera()->operationLog());
        qInfo().noquote() << "bracketing series, second step left out, simulated Nikon:" << actions.join(", ");

        // The speed in force at each release, from the writes before it.
        QStringList released;
        QString current = QStringLiteral("1/250");
        for (const QString& action : actions) {
            if (action.startsWith(QLatin1String("write ")))
                current = action.mid(6);
            else
                released << current;
        }
        QCOMPARE(released, (QStringList{"1/1000", "1/250", "1/125", "1/60"}));
        QVERIFY(!actions.contains(QStringLiteral("write 1/500")));
        QCOMPARE(actions.last(), QStringLiteral("write 1/250"));
        QCOMPARE(camera()->propertyValue(0xD100).toUInt(), k250);
    }

    void sparseListPlan_data()
    {
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("reference");
        QTest::addColumn<int>("under");
        QTest::addColumn<int>("over");
        QTest::addColumn<QStringList>("plan");
        for (const QString vendor : {"nikon", "canon", "sony"}) {
            // One EV apart: 1/2000 has no listed speed, 1/1000 is taken, so the
            // over step is the nearest speed not yet in the series.
            QTest::addRow("%s three from 1/1000", qPrintable(vendor))
                << vendor << "1/1000" << 1 << 1 << QStringList{"1/4000", "1/1000", "1/125"};
            QTest::addRow("%s five from 1/125", qPrintable(vendor))
                << vendor << "1/125" << 2 << 2 << QStringList{"1/4000", "1/1000", "1/125", "1/30", "1s"};
            // Nothing shorter than 1/4000 is left for a second under step: the
            // series is shorter, not repeated.
            QTest::addRow("%s five from 1/1000", qPrintable(vendor))
                << vendor << "1/1000" << 2 << 2 << QStringList{"1/4000", "1/1000", "1/125", "1/30"};
        }
    }

    void sparseListPlan()
    {
        QFETCH(QString, vendor);
        QFETCH(QString, reference);
        QFETCH(int, under);
        QFETCH(int, over);
        QFETCH(QStringList, plan);

        DslrDeviceBase* device = openSparse(vendor, reference);
        QVERIFY(device);
        auto onCamera = [device](const std::function<void()>& call) {
            QMetaObject::invokeMethod(device, call, Qt::BlockingQueuedConnection);
        };
        auto cameraValue = [&]() -> QString {
            if (m_sony)
                return nameOf(vendor, m_sony->value("shutterSpeed").toVariant());
            return nameOf(vendor, m_fx.camera()->propertyValue(vendor == QLatin1String("nikon") ? 0xD100 : 0xD102));
        };
        auto actions = [&]() {
            return m_sony ? sonyActions(m_sony->log()) : ptpActions(vendor, m_fx.camera()->operationLog());
        };

        m_buttons.reset(new DslrDeviceButtons(nullptr, device));
        auto* model = qobject_cast<CustBracketingModel*>(m_buttons->custBracketingModel());
        QVERIFY(model);
        DslrCustomBracketing* engine = device->customBracketing();
        onCamera([&] {
            // One EV, whatever the camera's own step.
            engine->setBracketingEvStep(qRound(1.0 / device->evStepValue()));
            engine->setUnderExposureCount(under);
            engine->setOverExposureCount(over);
            engine->setBracketingOrder(0);
            device->switchCustomMode(1);
        });
        QVERIFY(engine->isEnabled());
        QStringList shown;
        const bool planShown = lqtest::waitFor(
            [&] {
                shown.clear();
                for (const DslrCustomBracketingValue* value : model->values())
                    shown << nameOf(vendor, value->propertyValue());
                return shown == plan && model->count() == plan.size();
            },
            lqtest::scaled(10000), "the panel's plan");
        QVERIFY2(planShown, qPrintable(shown.join(" · ")));
        // The panel marks as the base the value the series is planned
        // around, also when one side ends early at the end of the list.
        QCOMPARE(model->referenceIndex(), plan.indexOf(reference));

        if (m_sony)
            m_sony->clearLog();
        else
            m_fx.camera()->clearLog();
        device->performCapture(0, false);
        QVERIFY(lqtest::waitFor([&] { return actions().count("capture") == plan.size(); }, lqtest::scaled(30000),
                                "every release of the plan"));
        QVERIFY(lqtest::waitFor([&] { return !engine->isStarted() && device->busyStatus() == 0; },
                                lqtest::scaled(15000), "the series to end"));
        QVERIFY(lqtest::waitFor([&] { return cameraValue() == reference; }, lqtest::scaled(5000),
                                "the camera back at its own speed"));
        const QStringList done = actions();
        qInfo().noquote() << vendor << "sparse list:" << done.join(", ");

        // The speed in force at each release, from the writes before it.
        QStringList released;
        QString current = reference;
        for (const QString& action : done) {
            if (action.startsWith(QLatin1String("write ")))
                current = action.mid(6);
            else
                released << current;
        }
        QCOMPARE(released, plan);
        QCOMPARE(QSet<QString>(released.begin(), released.end()).size(), released.size());
        QCOMPARE(done.last(), QStringLiteral("write ") + reference);

        // Once every answer the camera gave during the series is read, the
        // bottom bar shows the speed the camera is back at, not a step's.
        DslrButtonModel* shutterButton = m_buttons->shutterBtn();
        QVERIFY(shutterButton);
        QVERIFY(backAtReference(vendor, reference, device, shutterButton));

        // An interval run with the bracketing armed plans its series around
        // that speed again, and leaves the camera there.
        const bool planKept = lqtest::waitFor(
            [&] {
                shown.clear();
                for (const DslrCustomBracketingValue* value : model->values())
                    shown << nameOf(vendor, value->propertyValue());
                return shown == plan;
            },
            lqtest::scaled(5000), "the panel's plan after the series");
        QVERIFY2(planKept, qPrintable(shown.join(" · ")));
        if (m_sony)
            m_sony->clearLog();
        else
            m_fx.camera()->clearLog();
        DslrIntervalTimer* timer = device->intervalTimer();
        timer->setInterval(1000);
        timer->setFrameCount(1);
        timer->startTimer();
        QVERIFY(lqtest::waitFor([&] { return actions().count("capture") == plan.size(); }, lqtest::scaled(30000),
                                "every release of the second series"));
        QVERIFY(lqtest::waitFor([&] { return !timer->isStarted() && !engine->isStarted() && device->busyStatus() == 0; },
                                lqtest::scaled(15000), "the run to end"));
        const QStringList again = actions();
        qInfo().noquote() << vendor << "second series:" << again.join(", ");
        released.clear();
        current = reference;
        for (const QString& action : again) {
            if (action.startsWith(QLatin1String("write ")))
                current = action.mid(6);
            else
                released << current;
        }
        QCOMPARE(released, plan);
        QCOMPARE(again.last(), QStringLiteral("write ") + reference);
        QVERIFY(lqtest::waitFor([&] { return cameraValue() == reference; }, lqtest::scaled(5000),
                                "the camera back at its own speed again"));
        QVERIFY(backAtReference(vendor, reference, device, shutterButton));
    }

    // The delay chosen on the panel waits between the steps of a series on
    // every camera: the releases the camera logs lie at least that far
    // apart, and the series is shot whole, around the camera's own speed.
    void delayBetweenSteps_data()
    {
        QTest::addColumn<QString>("vendor");
        for (const QString vendor : {"nikon", "canon", "sony"})
            QTest::newRow(qPrintable(vendor)) << vendor;
    }

    void delayBetweenSteps()
    {
        QFETCH(QString, vendor);
        DslrDeviceBase* device = openSparse(vendor, "1/125");
        QVERIFY(device);
        m_buttons.reset(new DslrDeviceButtons(nullptr, device));
        auto* model = qobject_cast<CustBracketingModel*>(m_buttons->custBracketingModel());
        QVERIFY(model);
        DslrCustomBracketing* engine = device->customBracketing();
        QMetaObject::invokeMethod(device, [&] {
            engine->setBracketingEvStep(qRound(1.0 / device->evStepValue()));
            engine->setUnderExposureCount(1);
            engine->setOverExposureCount(1);
            engine->setBracketingOrder(0);
            device->switchCustomMode(1);
        }, Qt::BlockingQueuedConnection);
        QVERIFY(engine->isEnabled());
        constexpr qint64 delay = 1500;
        // As the panel's Delay button writes it.
        model->setBracketingDelay(delay);
        QVERIFY(lqtest::waitFor([&] { return engine->bracketingDelay() == delay && model->values().size() == 3; },
                                lqtest::scaled(5000), "the delay and the plan"));
        auto times = [&] {
            return m_sony ? sonyReleaseTimes(m_sony->log()) : ptpReleaseTimes(vendor, m_fx.camera()->operationLog());
        };
        if (m_sony)
            m_sony->clearLog();
        else
            m_fx.camera()->clearLog();
        bool sawDelay = false;
        device->performCapture(0, false);
        QVERIFY(lqtest::waitFor(
            [&] {
                sawDelay = sawDelay || model->isStepDelayed();
                return times().size() == 3 && !engine->isStarted() && device->busyStatus() == 0;
            },
            lqtest::scaled(30000), "the series, its steps apart"));
        QVERIFY(sawDelay);
        const QList<qint64> released = times();
        QStringList gaps;
        for (int i = 1; i < released.size(); ++i)
            gaps << QString::number(released.at(i) - released.at(i - 1));
        qInfo().noquote() << vendor << "delay" << delay << "ms, releases apart:" << gaps.join(", ") << "ms";
        for (int i = 1; i < released.size(); ++i)
            QVERIFY2(released.at(i) - released.at(i - 1) >= delay, qPrintable(gaps.join(", ")));
        const QStringList done = m_sony ? sonyActions(m_sony->log()) : ptpActions(vendor, m_fx.camera()->operationLog());
        QCOMPARE(done.last(), QStringLiteral("write 1/125"));
    }

    // The panel's plan follows a new value of the bracketed setting at
    // once, whether it was chosen in the program or on the camera, without
    // anything on the panel touched.
    void planFollowsTheSetting_data()
    {
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<bool>("onCamera");
        for (const QString vendor : {"nikon", "canon", "sony"}) {
            QTest::addRow("%s shutter, from the program", qPrintable(vendor)) << vendor << true << false;
            QTest::addRow("%s shutter, on the camera", qPrintable(vendor)) << vendor << true << true;
        }
        QTest::addRow("canon compensation, from the program") << "canon" << false << false;
        QTest::addRow("sony compensation, from the program") << "sony" << false << false;
        QTest::addRow("sony compensation, on the camera") << "sony" << false << true;
    }

    void planFollowsTheSetting()
    {
        QFETCH(QString, vendor);
        QFETCH(bool, manual);
        QFETCH(bool, onCamera);
        DslrDeviceBase* device = openSparse(vendor, "1/125", manual);
        QVERIFY(device);
        auto onDeviceThread = [device](const std::function<void()>& call) {
            QMetaObject::invokeMethod(device, call, Qt::BlockingQueuedConnection);
        };
        m_buttons.reset(new DslrDeviceButtons(nullptr, device));
        auto* model = qobject_cast<CustBracketingModel*>(m_buttons->custBracketingModel());
        QVERIFY(model);
        DslrCustomBracketing* engine = device->customBracketing();
        DslrPropertyBase* property = nullptr;
        onDeviceThread([&] {
            // One EV apart for the shutter, one camera step for the
            // compensation.
            engine->setBracketingEvStep(manual ? qRound(1.0 / device->evStepValue()) : 1);
            engine->setUnderExposureCount(1);
            engine->setOverExposureCount(1);
            engine->setBracketingOrder(0);
            device->switchCustomMode(1);
            property = engine->bracketProperty();
        });
        QVERIFY(engine->isEnabled());
        QVERIFY(property);
        QCOMPARE(engine->isShutterBracketing(), manual);
        auto shownReference = [&]() -> QVariant {
            const QList<DslrCustomBracketingValue*>& values = model->values();
            return values.size() == 3 && values.at(1) ? values.at(1)->propertyValue() : QVariant();
        };
        const QVariant before = property->currentValue();
        QVERIFY(lqtest::waitFor([&] { return shownReference().isValid() && shownReference() == before; },
                                lqtest::scaled(10000), "the plan around the camera's value"));

        QVariant changed;
        if (manual)
            changed = vendorValue(vendor, "1/1000");
        else
            changed = vendor == QLatin1String("sony") ? QVariant(3) : QVariant(0x03u);
        if (!onCamera) {
            device->setDslrPropertyValue(property, changed, 0);
        } else if (m_sony) {
            if (manual)
                m_sony->setValue("shutterSpeed", changed.toString());
            else
                m_sony->setValue("exposureCompensation", changed.toInt());
        } else if (vendor == QLatin1String("nikon")) {
            QVERIFY(m_fx.camera()->setPropertyValue(0xD100, changed));
        } else {
            // A Canon tells a turned dial in its event list.
            SimCamera* canon = m_fx.camera();
            QVERIFY(canon->setPropertyValue(0xD102, changed, false));
            canon->runLocked([canon] { canonsim::queuePropertyValue(*canon, 0xD102); });
        }
        const bool followed = lqtest::waitFor(
            [&] { return property->currentValue() == changed && shownReference() == changed; },
            lqtest::scaled(5000), "the plan around the new value");
        QVERIFY2(followed, qPrintable(QStringLiteral("camera %1, plan around %2")
                                          .arg(property->currentValue().toString(), shownReference().toString())));
        if (manual) {
            QStringList shown;
            for (const DslrCustomBracketingValue* value : model->values())
                shown << nameOf(vendor, value->propertyValue());
            QCOMPARE(shown, (QStringList{"1/4000", "1/1000", "1/125"}));
        }
    }
};

LQ_TEST_MAIN(TestBracketingUsb)
#include "tst_bracketingusb.moc"
