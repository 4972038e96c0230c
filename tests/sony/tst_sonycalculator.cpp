// The depth-of-field calculator following the Sony driver against the
// simulated Sony camera: the camera's f-number text as its event feed brings
// it. A text that is no f-number ("--" from a lens without contacts, an empty
// one, "0") leaves the calculator's own aperture, when the dialog opens and
// when the camera turns to it while the dialog is open; a real one is taken.

#include "camerarun.h"
#include "lqtest.h"
#include "simsony.h"

#include "../image/calculatorfixtures.h"

#include "device/dslrdevicemanager.h"
#include "device/ssdpdevice.h"
#include "image/dofcalculatordialog.h"
#include "sony/sonyrpccommunicator.h"
#include "sony/sonyrpcdevice.h"

#include <QPointer>
#include <QScopedPointer>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <memory>

using namespace calcfixtures;
using namespace lqsim;

namespace {

double number(const QString& text)
{
    return QLocale().toDouble(text.section(QLatin1Char(' '), 0, 0));
}

// The Sony driver on its transport, handed to the device manager as
// discovery hands it; the manager makes it the active camera.
SonyRpcDevice* openSony(SimSony& sim)
{
    QSharedPointer<SsdpDevice> description = SsdpDevice::fromDescription(QString::fromUtf8(sim.description()));
    if (!description)
        return nullptr;
    auto* transport = new SonyRpcCommunicator(description);
    if (!lqtest::startTransport(transport, QStringLiteral("sony rpc communicator"), 10000,
                                QStringLiteral("the Sony transport to start")))
        return nullptr;
    auto* device = new SonyRpcDevice(transport);
    DslrDeviceManager* manager = DslrDeviceManager::instance();
    lqtest::placeOnWorker(device);
    if (!lqtest::handToManager(manager, device))
        return nullptr;
    if (!lqtest::waitFor([&] { return manager->activeDevice() == device && device->apertureProperty(); },
                         lqtest::scaled(30000), "the Sony camera active with its aperture"))
        return nullptr;
    return device;
}

} // namespace

class TestSonyCalculator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTestLocale(); }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        lqtest::prepareCameraSettings(m_dir->path());
        forget(DslrProfile::DOFProfile);
    }

    void cleanup()
    {
        QVERIFY(closeCameras());
        m_sim.reset();
    }

    void apertureFromCamera_data()
    {
        QTest::addColumn<QString>("fNumber");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lens without contacts") << "--" << "2.8";
        QTest::newRow("empty") << "" << "2.8";
        QTest::newRow("0") << "0" << "2.8";
        QTest::newRow("f/5.6") << "5.6" << "5.6";
    }
    void apertureFromCamera()
    {
        QFETCH(QString, fNumber);
        QFETCH(QString, expected);
        store(DslrProfile::DOFProfile, {{"aperture", n(2.8, 1)}});
        m_sim = std::make_unique<SimSony>();
        SimSony& sim = *m_sim;
        QVERIFY(sim.start());
        sim.setValue(QStringLiteral("fNumber"), fNumber);
        SonyRpcDevice* camera = openSony(sim);
        QVERIFY(camera);
        QCOMPARE(camera->apertureProperty()->currentValue().toString(), fNumber);

        QScopedPointer<DofCalculatorDialog> dialog(loaded<DofCalculatorDialog>());
        QCOMPARE(dialog->aperture(), expected);
        // The results use that aperture: never the focal length as the
        // hyperfocal distance that an aperture of 0 gives.
        const double f = number(dialog->focalLength()), c = number(dialog->cocValue()), a = number(expected);
        QVERIFY2(std::fabs(number(dialog->hyperFocal()) - (f * f / (c * a) + f)) < 1e-3,
                 qPrintable(dialog->hyperFocal()));

        // While the dialog is open the camera turns to f/4, to the row's
        // value, then to f/8; every aperture the dialog shows is noted.
        QStringList shown;
        connect(dialog.data(), &DofCalculatorDialog::apertureChanged, this, [&] { shown << dialog->aperture(); });
        for (const QString& value : {QStringLiteral("4.0"), fNumber, QStringLiteral("8.0")}) {
            sim.setValue(QStringLiteral("fNumber"), value);
            QVERIFY(lqtest::waitFor([&] { return camera->apertureProperty()->currentValue().toString() == value; },
                                    lqtest::scaled(10000), "the change through the event feed"));
            // The dialog reads the camera's value when the notice arrives;
            // each is let through before the next change. A call queued on
            // the camera's thread, which queues one back, comes after it.
            auto arrived = std::make_shared<std::atomic<bool>>(false);
            QPointer<QObject> target(dialog.data());
            QMetaObject::invokeMethod(camera, [arrived, target] {
                if (target)
                    QMetaObject::invokeMethod(target, [arrived] { *arrived = true; }, Qt::QueuedConnection);
            }, Qt::QueuedConnection);
            QVERIFY(lqtest::waitFor([arrived] { return arrived->load(); }, lqtest::scaled(5000), "the notice"));
        }
        QStringList expectedShown{QStringLiteral("4.0")};
        if (expected != QLatin1String("2.8"))
            expectedShown << expected;
        expectedShown << QStringLiteral("8.0");
        QCOMPARE(shown, expectedShown);
        dialog->dialogIsClosing();
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // The camera is closed before its simulator goes.
    std::unique_ptr<SimSony> m_sim;
};

LQ_TEST_MAIN_CORE(TestSonyCalculator)
#include "tst_sonycalculator.moc"
