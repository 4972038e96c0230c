// The camera options that the interval editors show and set: the model
// follows the camera's own changes (which arrive from the camera's thread),
// writes through to the camera, stays quiet when nothing changes, and turns
// inert when the camera goes while an editor still holds the model.

#include "lqtest.h"

#include "core/threadworker.h"
#include "device/dslrdevicebase.h"
#include "interval/intervalchanneldslrmodel.h"

#include <QPointer>
#include <QSignalSpy>

#include <functional>

namespace {

// A camera with no transport: the options and the bulb mode are its own.
class OptionsCamera : public DslrDeviceBase
{
public:
    OptionsCamera()
        : DslrDeviceBase(nullptr)
    {
    }
};

struct Fixture
{
    OptionsCamera* camera = nullptr;
    QPointer<OptionsCamera> guard;
    IntervalChannelDslrModel* model = nullptr;

    // Runs `work` on the camera's thread, as a driver's own change would.
    void onCameraThread(const std::function<void()>& work)
    {
        QMetaObject::invokeMethod(camera, work, Qt::BlockingQueuedConnection);
    }
};

using Step = std::function<void(Fixture&)>;

} // namespace

Q_DECLARE_METATYPE(Step)

class TestIntervalChannelDslrModel : public QObject
{
    Q_OBJECT

private slots:
    void followsAndWritesTheCamera_data();
    void followsAndWritesTheCamera();
    void nullCameraIsInert();
};

void TestIntervalChannelDslrModel::followsAndWritesTheCamera_data()
{
    QTest::addColumn<Step>("step");
    // Signals the model must have emitted: perform, notify, bulb.
    QTest::addColumn<QList<int>>("signalCounts");
    // What the model reads afterwards: perform, notify, bulb.
    QTest::addColumn<QList<bool>>("values");

    QTest::newRow("camera switches capture on")
        << Step([](Fixture& f) { f.onCameraThread([&f] { f.camera->setIcPerformCapture(true); }); })
        << QList<int>{1, 0, 0} << QList<bool>{true, false, false};
    QTest::newRow("camera switches notification on")
        << Step([](Fixture& f) { f.onCameraThread([&f] { f.camera->setIcNotifyCaptureComplete(true); }); })
        << QList<int>{0, 1, 0} << QList<bool>{false, true, false};
    QTest::newRow("camera enters bulb mode")
        << Step([](Fixture& f) { f.onCameraThread([&f] { f.camera->setIsBulbModeEnabled(true); }); })
        << QList<int>{0, 0, 1} << QList<bool>{false, false, true};
    QTest::newRow("model writes capture")
        << Step([](Fixture& f) { f.model->setIcPerformCapture(true); })
        << QList<int>{1, 0, 0} << QList<bool>{true, false, false};
    QTest::newRow("model writes notification")
        << Step([](Fixture& f) { f.model->setIcNotifyCaptureComplete(true); })
        << QList<int>{0, 1, 0} << QList<bool>{false, true, false};
    QTest::newRow("same value emits nothing")
        << Step([](Fixture& f) {
               f.model->setIcPerformCapture(false);
               f.model->setIcNotifyCaptureComplete(false);
               f.onCameraThread([&f] { f.camera->setIsBulbModeEnabled(false); });
           })
        << QList<int>{0, 0, 0} << QList<bool>{false, false, false};
    QTest::newRow("switched on and off again")
        << Step([](Fixture& f) {
               f.model->setIcPerformCapture(true);
               f.onCameraThread([&f] { f.camera->setIcPerformCapture(false); });
           })
        << QList<int>{2, 0, 0} << QList<bool>{false, false, false};
    QTest::newRow("camera destroyed")
        << Step([](Fixture& f) {
               f.onCameraThread([&f] {
                   f.camera->setIcPerformCapture(true);
                   f.camera->setIcNotifyCaptureComplete(true);
                   f.camera->setIsBulbModeEnabled(true);
               });
               f.camera->deleteLater();
               QVERIFY(lqtest::waitFor([&f] { return f.guard.isNull(); }, lqtest::scaled(5000), "camera deleted"));
               // Writes after the camera has gone go nowhere.
               f.model->setIcPerformCapture(true);
               f.model->setIcNotifyCaptureComplete(true);
           })
        // Each value changed once on the camera and once more when it went.
        << QList<int>{2, 2, 2} << QList<bool>{false, false, false};
}

void TestIntervalChannelDslrModel::followsAndWritesTheCamera()
{
    QFETCH(Step, step);
    QFETCH(QList<int>, signalCounts);
    QFETCH(QList<bool>, values);

    Fixture f;
    f.camera = new OptionsCamera;
    f.guard = f.camera;
    // The camera on a thread of its own, as discovery places it.
    new ThreadWorker(QStringLiteral("dslr device worker"), f.camera);
    IntervalChannelDslrModel model(f.camera, nullptr);
    f.model = &model;
    QCOMPARE(model.device(), f.camera);
    QSignalSpy perform(&model, &IntervalChannelDslrModel::icPerformCaptureChanged);
    QSignalSpy notify(&model, &IntervalChannelDslrModel::icNotifyCaptureCompleteChanged);
    QSignalSpy bulb(&model, &IntervalChannelDslrModel::isBulbModeEnabledChanged);

    step(f);
    if (QTest::currentTestFailed())
        return;
    // The camera's signals come queued; wait for the expected ones, then give
    // any extra one the chance to arrive before counting.
    QVERIFY(lqtest::waitFor([&] {
        return perform.count() >= signalCounts[0] && notify.count() >= signalCounts[1] && bulb.count() >= signalCounts[2];
    }, lqtest::scaled(5000), "the model's signals"));
    if (f.guard)
        f.onCameraThread([] {});
    QCoreApplication::processEvents();
    QCOMPARE((QList<int>{perform.count(), notify.count(), bulb.count()}), signalCounts);
    QCOMPARE((QList<bool>{model.icPerformCapture(), model.icNotifyCaptureComplete(), model.isBulbModeEnabled()}),
             values);
    if (f.guard) {
        QCOMPARE(f.camera->icPerformCapture(), values[0]);
        QCOMPARE(f.camera->icNotifyCaptureComplete(), values[1]);
        f.camera->deleteLater();
        QVERIFY(lqtest::waitFor([&f] { return f.guard.isNull(); }, lqtest::scaled(5000), "camera deleted"));
    } else {
        QVERIFY(!model.device());
    }
}

void TestIntervalChannelDslrModel::nullCameraIsInert()
{
    IntervalChannelDslrModel model(nullptr, nullptr);
    QSignalSpy perform(&model, &IntervalChannelDslrModel::icPerformCaptureChanged);
    QSignalSpy notify(&model, &IntervalChannelDslrModel::icNotifyCaptureCompleteChanged);
    model.setIcPerformCapture(true);
    model.setIcNotifyCaptureComplete(true);
    QVERIFY(!model.icPerformCapture());
    QVERIFY(!model.icNotifyCaptureComplete());
    QVERIFY(!model.isBulbModeEnabled());
    QCOMPARE(perform.count() + notify.count(), 0);
}

LQ_TEST_MAIN_CORE(TestIntervalChannelDslrModel)
#include "tst_intervalchanneldslrmodel.moc"
