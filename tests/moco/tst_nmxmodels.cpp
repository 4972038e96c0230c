// The GUI-thread models of an NMX motor and camera trigger against the
// simulated controller over the real serial link: a write shows only after
// the device object read it back, what each write puts on the wire, and a
// model whose bus closes under it (or that was made over nothing) reads 0
// and sends nothing.

#include "lqtest.h"

#include "moco/mocobus.h"
#include "moco/mocodevicenmx.h"
#include "moco/moconmxcamera.h"
#include "moco/moconmxmotor.h"
#include "moco/nmxcameramodel.h"
#include "moco/nmxmotormodel.h"

#include "nmxtestbus.h"

#include <QMetaMethod>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <thread>

namespace {

using E = NmxTestBus;

// Records the names of a model's change signals in the order they come.
class SignalLog : public QObject
{
    Q_OBJECT
public:
    explicit SignalLog(QObject* model)
    {
        const QMetaObject* meta = model->metaObject();
        const QMetaMethod record = metaObject()->method(metaObject()->indexOfSlot("record()"));
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal)
                connect(model, method, this, record);
        }
    }
    QStringList names;

public Q_SLOTS:
    void record()
    {
        names << QString::fromLatin1(sender()->metaObject()->method(senderSignalIndex()).name());
    }
};

enum class Action {
    Microstep8,
    Easing0,
    MoveToMinus200,
    JoystickOn,
    NotifyTwice,
    ControllerJoystickSignal,
};

} // namespace

Q_DECLARE_METATYPE(Action)

class TestNmxModels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesShowAfterTheReadBack_data();
    void writesShowAfterTheReadBack();
    void cameraWriteShowsAfterTheReadBack();
    void busClosingUnderTheModels();
    void modelsOverNothing();
};

void TestNmxModels::writesShowAfterTheReadBack_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<QStringList>("wire");
    QTest::addColumn<QStringList>("signalsAfter");

    QTest::newRow("microstep 8 is read back with the positions")
        << Action::Microstep8
        << QStringList{E::entry(1, 6, E::u8(8)), E::entry(1, 102), E::entry(1, 106), E::entry(1, 111),
                       E::entry(1, 112)}
        << QStringList{"microstepValueChanged", "motorPositionChanged", "programStartPositionChanged",
                       "programEndPositionChanged"};
    QTest::newRow("easing 0 sends nothing") << Action::Easing0 << QStringList() << QStringList();
    QTest::newRow("a move to 2^32 - 200 is a move to -200") << Action::MoveToMinus200 << QStringList()
                                                            << QStringList();
    QTest::newRow("joystick mode shows on the controller's signal")
        << Action::JoystickOn
        << QStringList{E::entry(0, 23, E::u8(1)), E::entry(0, 14, E::u8(1)), E::entry(0, 120)}
        << QStringList{"joystickModeEnabledChanged"};
    QTest::newRow("capture-complete notification written twice") << Action::NotifyTwice << QStringList()
                                                                 << QStringList();
    QTest::newRow("the controller's joystick signal, either value")
        << Action::ControllerJoystickSignal << QStringList()
        << QStringList{"joystickModeEnabledChanged", "joystickModeEnabledChanged"};
}

void TestNmxModels::writesShowAfterTheReadBack()
{
    QFETCH(Action, action);
    QFETCH(QStringList, wire);
    QFETCH(QStringList, signalsAfter);

    NmxTestBus t;
    QVERIFY(t.start([](NmxSimController& c) { c.moveTimeMs = 50; }));
    MocoDeviceNmx* nmx = t.nmx();
    NmxMotorModel slider(nmx->slider());
    NmxCameraModel camera(nmx->camera());
    SignalLog motorSignals(&slider);
    SignalLog cameraSignals(&camera);
    QCOMPARE(slider.motorName(), QStringLiteral("Slider"));
    t.clearLog();

    switch (action) {
    case Action::Microstep8:
        QCOMPARE(slider.microstepValue(), 16);
        {
            // With the device's thread held, which on a busy machine could
            // otherwise write and read back before the checks.
            NmxTestBus::DeviceHold hold = t.holdDevice();
            QVERIFY(hold);
            slider.setMicrostepValue(8);
            // The setter only posted the request: nothing changed yet.
            QCOMPARE(slider.microstepValue(), 16);
            QVERIFY(motorSignals.names.isEmpty());
        }
        QVERIFY(lqtest::waitFor([&] { return motorSignals.names.size() >= 4; }, lqtest::scaled(20000),
                                "the read-back signals"));
        QCOMPARE(slider.microstepValue(), 8);
        break;
    case Action::Easing0:
        slider.setEasingMode(0);
        slider.setEasingMode(256); // the same low 8 bits
        break;
    case Action::MoveToMinus200: {
        slider.moveMotor(uint(4294967296ULL - 200));
        QVERIFY(lqtest::waitFor([&] { return slider.motorPosition() == -200 && !slider.isMotorRunning(); },
                                lqtest::scaled(20000), "the slider to reach -200"));
        double position = 0;
        t.sim().withController([&](NmxSimController& c) { position = c.motors[0].position; });
        QCOMPARE(position, -200.0);
        QVERIFY(t.log().contains(E::entry(1, 15, E::u8(0) + E::u32(200))));
        break;
    }
    case Action::JoystickOn:
        QVERIFY(!slider.joystickModeEnabled());
        slider.toggleJoystick(true);
        QVERIFY(!slider.joystickModeEnabled());
        QVERIFY(lqtest::waitFor([&] { return motorSignals.names.contains("joystickModeEnabledChanged"); },
                                lqtest::scaled(20000), "the controller's joystick-mode signal"));
        QVERIFY(slider.joystickModeEnabled());
        break;
    case Action::NotifyTwice:
        QVERIFY(!camera.icNotifyCaptureComplete());
        camera.setIcNotifyCaptureComplete(true);
        // Local to the trigger: the signal came before the write returned.
        QCOMPARE(cameraSignals.names, QStringList{"icNotifyCaptureCompleteChanged"});
        camera.setIcNotifyCaptureComplete(true);
        QVERIFY(camera.icNotifyCaptureComplete());
        QCOMPARE(cameraSignals.names, QStringList{"icNotifyCaptureCompleteChanged"});
        cameraSignals.names.clear();
        break;
    case Action::ControllerJoystickSignal:
        QVERIFY(t.onDevice([nmx] {
            emit nmx->joystickModeEnabledChanged(true);
            emit nmx->joystickModeEnabledChanged(false);
        }));
        break;
    }

    // Everything the writes queued on the device thread has run once this
    // returns; the signals it sent are then delivered.
    QVERIFY(t.onDevice([] {}));
    QCoreApplication::processEvents();
    QStringList got = t.log();
    if (action == Action::MoveToMinus200)
        got.clear();
    QCOMPARE(got, wire);
    QStringList motorGot = motorSignals.names;
    if (action == Action::MoveToMinus200)
        motorGot.clear();
    QCOMPARE(motorGot, signalsAfter);
    QCOMPARE(cameraSignals.names, QStringList());
}

void TestNmxModels::cameraWriteShowsAfterTheReadBack()
{
    NmxTestBus t;
    QVERIFY(t.start());
    NmxCameraModel camera(t.nmx()->camera());
    SignalLog cameraSignals(&camera);
    QCOMPARE(camera.triggerTime(), 100u);
    t.clearLog();
    {
        NmxTestBus::DeviceHold hold = t.holdDevice();
        QVERIFY(hold);
        camera.setTriggerTime(250);
        QCOMPARE(camera.triggerTime(), 100u);
    }
    QVERIFY(lqtest::waitFor([&] { return cameraSignals.names.contains("triggerTimeChanged"); },
                            lqtest::scaled(20000), "the trigger time's read-back"));
    QCOMPARE(camera.triggerTime(), 250u);
    QCOMPARE(t.log(), (QStringList{E::entry(4, 4, E::u32(250)), E::entry(4, 102)}));
}

void TestNmxModels::busClosingUnderTheModels()
{
    NmxTestBus t;
    QVERIFY(t.start());
    QPointer<MocoNmxMotor> pan = t.nmx()->pan();
    QPointer<MocoNmxCamera> trigger = t.nmx()->camera();
    NmxMotorModel motor(pan);
    NmxCameraModel camera(trigger);
    QVERIFY(motor.isConnected());
    QCOMPARE(motor.microstepValue(), 16);
    QCOMPARE(camera.triggerTime(), 100u);
    SignalLog motorSignals(&motor);

    // A reader on another thread keeps reading while the device thread tears
    // the objects down (the sanitiser sees a read of freed memory).
    std::atomic<bool> reading{true};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (reading.load()) {
            reads += motor.microstepValue() + motor.motorPosition() + int(motor.joystickModeEnabled())
                     + int(camera.triggerTime()) + int(camera.icNotifyCaptureComplete());
        }
    });
    const bool closed = t.closeBus();
    reading = false;
    reader.join();
    QVERIFY(closed);
    QVERIFY(pan.isNull());
    QVERIFY(trigger.isNull());
    QVERIFY(!motor.isConnected());
    QVERIFY(!camera.isConnected());
    QCOMPARE(motor.microstepValue(), 0);
    QCOMPARE(motor.motorName(), QString());
    QCOMPARE(motor.programMode(), 0);
    QVERIFY(!motor.joystickModeEnabled());
    QCOMPARE(camera.triggerTime(), 0u);
    // Writes go nowhere and change nothing.
    motor.setMicrostepValue(4);
    motor.moveMotor(10);
    motor.toggleJoystick(true);
    camera.setIcNotifyCaptureComplete(true);
    camera.exposeNow();
    QVERIFY(!camera.icNotifyCaptureComplete());
    // The views heard once that everything reads 0 now.
    QVERIFY(lqtest::waitFor([&] { return motorSignals.names.contains("microstepValueChanged"); },
                            lqtest::scaled(20000), "the models to tell the views"));
    QCOMPARE(motorSignals.names.count("microstepValueChanged"), 1);
    QCOMPARE(motorSignals.names.count("joystickModeEnabledChanged"), 1);
}

void TestNmxModels::modelsOverNothing()
{
    NmxMotorModel none(nullptr);
    NmxCameraModel noCamera(nullptr);
    // Objects that are not what the model was promised (a wrong cast of a
    // channel's object in an editor).
    QObject stranger;
    NmxMotorModel foreign(reinterpret_cast<MocoNmxMotor*>(&stranger));
    NmxCameraModel foreignCamera(reinterpret_cast<MocoNmxCamera*>(&stranger));

    for (NmxMotorModel* model : {&none, &foreign}) {
        QVERIFY(!model->isConnected());
        QCOMPARE(model->microstepValue(), 0);
        QCOMPARE(model->motorName(), QString());
        QCOMPARE(model->programMode(), 0);
        QVERIFY(!model->joystickModeEnabled());
        model->setMicrostepValue(8);
        model->moveMotor(5);
        model->toggleJoystick(true);
        model->stopMotorNow();
    }
    for (NmxCameraModel* model : {&noCamera, &foreignCamera}) {
        QVERIFY(!model->isConnected());
        QCOMPARE(model->triggerTime(), 0u);
        model->setIcNotifyCaptureComplete(true);
        QVERIFY(!model->icNotifyCaptureComplete());
        model->exposeNow();
    }

    // A motor model over the controller's trigger, on a live bus.
    NmxTestBus t;
    QVERIFY(t.start());
    NmxMotorModel wrong(reinterpret_cast<MocoNmxMotor*>(t.nmx()->camera()));
    QVERIFY(!wrong.isConnected());
    t.clearLog();
    wrong.setMicrostepValue(8);
    wrong.moveMotor(100);
    QVERIFY(t.onDevice([] {}));
    QCOMPARE(t.log(), QStringList());
}

LQ_TEST_MAIN_CORE(TestNmxModels)
#include "tst_nmxmodels.moc"
