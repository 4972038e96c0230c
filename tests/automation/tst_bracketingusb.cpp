// A custom-bracketing series on the simulated Nikon over the real USB
// transport (libusb on the umockdev testbed), set up through the panel model
// the bracketing panel uses, read from the camera's operation log: two under,
// the reference and two over steps one EV apart around 1/250 s, with the
// second step left out. Four releases, each after the write of its own
// shutter speed, the left-out speed never written, and the reference put back
// at the end. Runs under umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "usbcamerafixture.h"

#include "automation/dslrcustombracketing.h"
#include "automation/dslrcustombracketingvalue.h"
#include "camera/custbracketingmodel.h"
#include "camera/dslrdevicebuttons.h"
#include "core/dslrsettings.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommunicatorusb.h"

#include "simcamera.h"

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

} // namespace

class TestBracketingUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::UsbCameraFixture m_fx;
    QPointer<PtpDeviceNikon> m_device;
    std::unique_ptr<DslrDeviceButtons> m_buttons;

    SimCamera* camera() const { return m_fx.camera(); }
    void onDevice(const std::function<void()>& call)
    {
        QMetaObject::invokeMethod(m_device, call, Qt::BlockingQueuedConnection);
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
};

LQ_TEST_MAIN(TestBracketingUsb)
#include "tst_bracketingusb.moc"
