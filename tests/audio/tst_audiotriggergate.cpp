// From a bar over its limit to the camera: the trigger's signal reaches the
// device manager, which captures with the active camera's last bulb time
// only when that camera asked for it and is idle, and with every open
// camera when captures are synchronised.

#include "lqtest.h"

#include "audio/audiocapture.h"
#include "audio/frequencybins.h"
#include "audio/audiobar.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "device/dslrdevicesettings.h"

#include <QMutex>
#include <QThread>

namespace {

struct Shot
{
    QString camera;
    quint64 bulbTime;
};

QMutex g_mutex;
QList<Shot> g_shots;

QList<Shot> shots()
{
    QMutexLocker lock(&g_mutex);
    return g_shots;
}

// A camera that opens at once and records each release (on its thread).
class RecordingCamera : public DslrDeviceBase
{
    Q_OBJECT
public:
    explicit RecordingCamera(const QString& product)
        : DslrDeviceBase(nullptr)
    {
        setVendorName(QStringLiteral("Maker"));
        setProductName(product);
    }

public Q_SLOTS:
    void setBusy(uint bits) { setBusyStatusBits(bits); }

protected:
    bool initializeDevice() override { return true; }
    bool performCaptureImpl(quint64 bulbTime, bool, bool) override
    {
        QMutexLocker lock(&g_mutex);
        g_shots.append({productName(), bulbTime});
        return false;
    }
};

// A spectrum with one loud entry in the first bar of the default range.
FrequencySpectrum loudFirstBar()
{
    FrequencySpectrum s(4096);
    s[2].frequencyHz = 2.0 * 44100 / 4096;
    s[2].strength = 0.9;
    return s;
}

} // namespace

class TestAudioTriggerGate : public QObject
{
    Q_OBJECT

private:
    DslrDeviceManager* m_manager = nullptr;
    QThread* m_cameraThread = nullptr;
    // Lives on the cameras' thread: a blocking call to it returns once
    // everything queued there before has run.
    QObject* m_probe = nullptr;
    QList<QPointer<RecordingCamera>> m_cameras;

    RecordingCamera* open(const QString& product)
    {
        auto* camera = new RecordingCamera(product);
        camera->moveToThread(m_cameraThread);
        m_cameras << camera;
        m_manager->onDslrDeviceCraeted(camera);
        lqtest::waitFor([&] { return m_manager->device(camera->deviceId()) == camera; }, lqtest::scaled(5000),
                        QStringLiteral("camera %1 open").arg(product));
        return camera;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_manager = DslrDeviceManager::instance();
        QVERIFY(m_manager && m_manager->audioCapture());
        m_cameraThread = new QThread;
        m_cameraThread->setObjectName(QStringLiteral("dslr device worker"));
        m_cameraThread->start();
        m_probe = new QObject;
        m_probe->moveToThread(m_cameraThread);
    }

    void cleanup()
    {
        m_manager->setSynchronizedCapture(false);
        m_manager->closeAllDevices();
        QVERIFY(lqtest::waitFor([&] { return m_manager->devicesCount() == 0; }, lqtest::scaled(5000),
                                "the cameras to close"));
        QVERIFY(lqtest::waitFor(
            [&] {
                for (const auto& camera : qAsConst(m_cameras)) {
                    if (!camera.isNull())
                        return false;
                }
                return true;
            },
            lqtest::scaled(5000), "the cameras to go"));
        m_cameras.clear();
        m_manager->audioCapture()->clearLimits();
        QMutexLocker lock(&g_mutex);
        g_shots.clear();
    }

    void cleanupTestCase()
    {
        m_probe->deleteLater();
        m_cameraThread->quit();
        m_cameraThread->wait();
        delete m_cameraThread;
    }

    void gate_data()
    {
        QTest::addColumn<int>("cameras");       // 0, 1 or 3; the last opened is active
        QTest::addColumn<bool>("enabled");      // the active camera's audio option
        QTest::addColumn<uint>("busy");         // the active camera's busy bits
        QTest::addColumn<bool>("synchronized");
        QTest::addColumn<QStringList>("fired");
        QTest::newRow("no camera") << 0 << false << 0u << false << QStringList();
        QTest::newRow("option off") << 1 << false << 0u << false << QStringList();
        QTest::newRow("busy downloading") << 1 << true << 0x8u << false << QStringList();
        QTest::newRow("idle") << 1 << true << 0u << false << QStringList{"A"};
        QTest::newRow("idle, not synchronised") << 3 << true << 0u << false << QStringList{"C"};
        QTest::newRow("synchronised: every camera") << 3 << true << 0u << true << QStringList{"A", "B", "C"};
        QTest::newRow("synchronised, active camera busy") << 3 << true << 0x20u << true << QStringList();
    }

    void gate()
    {
        QFETCH(int, cameras);
        QFETCH(bool, enabled);
        QFETCH(uint, busy);
        QFETCH(bool, synchronized);
        QFETCH(QStringList, fired);
        RecordingCamera* active = nullptr;
        for (int i = 0; i < cameras; ++i)
            active = open(QString(QChar('A' + i)));
        if (active) {
            QCOMPARE(m_manager->activeDevice(), active);
            active->deviceSettings()->setAudioCaptureEnabled(enabled);
            active->deviceSettings()->setLastBulbTime(2500);
            if (busy)
                QMetaObject::invokeMethod(active, "setBusy", Qt::BlockingQueuedConnection, Q_ARG(uint, busy));
        }
        m_manager->setSynchronizedCapture(synchronized);

        AudioCapture* trigger = m_manager->audioCapture();
        trigger->barList().at(0)->setLimit(0.5);
        trigger->spectrumChanged(loudFirstBar());

        if (!fired.isEmpty()) {
            QVERIFY(lqtest::waitFor([&] { return shots().size() == fired.size(); }, lqtest::scaled(5000),
                                    "the captures"));
        }
        // Nothing else comes: a round trip through the cameras' thread
        // passes every capture already queued there.
        QMetaObject::invokeMethod(m_probe, [] {}, Qt::BlockingQueuedConnection);
        QStringList who;
        for (const Shot& shot : shots()) {
            who << shot.camera;
            QCOMPARE(shot.bulbTime, quint64(2500));
        }
        who.sort();
        QCOMPARE(who, fired);
    }
};

LQ_TEST_MAIN_CORE(TestAudioTriggerGate)
#include "tst_audiotriggergate.moc"
