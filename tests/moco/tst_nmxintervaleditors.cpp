// The interval program's editors of NMX channels in the application's real
// window, opened from the interval-controller screen, over the simulated
// controller on the real serial link: the camera-trigger editor with its
// panel in the channel and the operator editor, and the motor editor whose
// two buttons take the simulated motor to the channel's values, its
// controls disabled while the motor runs. Any QML warning fails.

#include "lqtest.h"
#include "shellwindow.h"

#include "interval/intervalchannel.h"
#include "interval/intervalchanneldialog.h"
#include "interval/intervalcontroller.h"
#include "interval/intervalcontrollerscreen.h"
#include "interval/intervalframe.h"
#include "interval/intervalmanager.h"
#include "interval/intervaloperator.h"
#include "interval/intervaloperatordialog.h"
#include "moco/mocodevicenmx.h"
#include "moco/moconmxcamera.h"
#include "moco/moconmxmotor.h"
#include "moco/nmxcameramodel.h"
#include "moco/nmxmotormodel.h"
#include "shell/screenmanager.h"

#include "nmxtestbus.h"

#include <QPointer>
#include <QQuickItem>
#include <QScopeGuard>
#include <QSignalSpy>

// Loading the window pulls in the platform's D-Bus plugin and the software GL
// driver, which keep a few allocations until exit; they are not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libQt5Widgets.so\nleak:libLLVM\nleak:libxcb-glx\n";
}

namespace {

using E = NmxTestBus;

IntervalFrame* chain()
{
    return IntervalManager::instance()->intervalController()->intervalFrame();
}

void flushDeferredDeletes()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString textOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QString();
}

bool shown(QQuickItem* item)
{
    for (QQuickItem* i = item; i; i = i->parentItem()) {
        if (!i->isVisible())
            return false;
    }
    return item != nullptr;
}

} // namespace

class TestNmxIntervalEditors : public QObject
{
    Q_OBJECT

private:
    NmxTestBus m_bus;
    lqtest::ShellWindow m_shell;
    ScreenManager* m_window = nullptr;
    int m_warningsSeen = 0;
    int m_slider = -1;
    int m_camera = -1;

    QQuickItem* named(const char* name) const
    {
        return lqtest::findNamed(m_window->contentItem(), QString::fromLatin1(name));
    }
    QQuickItem* waitShown(const char* name, const char* what)
    {
        QQuickItem* item = nullptr;
        const bool found = lqtest::waitFor([&] { return shown(item = named(name)); }, lqtest::scaled(5000), what);
        return found ? item : nullptr;
    }
    bool laidOut() { return lqtest::waitForLayout(m_window); }
    bool click(QQuickItem* target)
    {
        if (!target || !laidOut())
            return false;
        const QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, at);
        return laidOut();
    }
    bool waitClosed(const char* name)
    {
        return lqtest::waitFor([&] { return !named(name); }, lqtest::scaled(5000), name);
    }
    IntervalControllerScreen* screen() const
    {
        return qobject_cast<IntervalControllerScreen*>(m_window->currentScreen());
    }
    void shoot(const QString& name)
    {
        QVERIFY(laidOut());
        QVERIFY(m_window->grabWindow().save(lqtest::screenshotPath(name)));
    }
    qint32 simPosition()
    {
        qint32 position = 0;
        m_bus.sim().withController([&](NmxSimController& c) { position = qint32(c.motors[0].position); });
        return position;
    }
    // Waits until the simulated slider has stopped at `position` and the
    // motor model says so.
    bool waitStoodAt(NmxMotorModel* model, qint32 position)
    {
        return lqtest::waitFor([&] {
            return simPosition() == position && model->motorPosition() == position && !model->isMotorRunning();
        }, lqtest::scaled(15000), QStringLiteral("the slider standing at %1").arg(position));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_bus.start([](NmxSimController& c) {
            c.motors[0].position = 10;
            c.camera.triggerTime = 100;
            c.camera.focusTime = 200;
            c.camera.exposureDelay = 300;
            c.camera.intervalTime = 2000;
        }));
        QVERIFY(m_shell.load());
        m_window = m_shell.window();
        m_window->setManagerVisible(true);
        QVERIFY(laidOut());
        QQuickItem* icButton = lqtest::findItem(named("managerRow"), [](QQuickItem* item) {
            return item->property("hasIcon").isValid() && textOf(item) == QLatin1String("IC");
        });
        QVERIFY(click(icButton));
        QVERIFY(lqtest::waitFor([&] { return screen() && named("icUiRoot"); }, lqtest::scaled(5000),
                                "the interval-controller screen"));
        MocoDeviceNmx* nmx = m_bus.nmx();
        for (IntervalChannel* channel : {nmx->slider()->channel(), nmx->camera()->channel()}) {
            if (chain()->channelPosition(channel) < 0)
                QVERIFY(chain()->addChannel(channel));
        }
        m_slider = chain()->channelPosition(nmx->slider()->channel());
        m_camera = chain()->channelPosition(nmx->camera()->channel());
        QVERIFY(m_slider > 0 && m_camera > 0);
        QVERIFY(chain()->frameCount() > 20);
        QVERIFY(laidOut());
    }

    void cleanup()
    {
        for (int i = 0; i < 3 && m_window; ++i) {
            QPointer<QQuickItem> cancel = named("cancelButton");
            if (!cancel)
                break;
            QMetaObject::invokeMethod(cancel, "clicked");
            lqtest::waitFor([&] { return cancel.isNull(); }, lqtest::scaled(5000), "an editor to close");
            flushDeferredDeletes();
        }
        for (QObject* op : chain()->operators())
            chain()->removeOperator(qobject_cast<IntervalOperator*>(op));
        flushDeferredDeletes();
        const QStringList warnings =
            m_shell.warnings() ? m_shell.warnings()->messages().mid(m_warningsSeen) : QStringList();
        m_warningsSeen += warnings.size();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    void cleanupTestCase()
    {
        if (chain() && m_bus.nmx()) {
            chain()->removeChannel(m_bus.nmx()->slider()->channel());
            chain()->removeChannel(m_bus.nmx()->camera()->channel());
        }
        m_shell.unload();
        m_bus.closeBus();
    }

    // Channel editor: the trigger time, the panel's focus and delay times and
    // its two boxes, and the notification box, which acts at once.
    void cameraEditorInChannelMode()
    {
        chain()->setChannelValue(quint8(m_camera), 1500);
        screen()->editChannel(m_camera);
        QQuickItem* notify = waitShown("chkNmxCaptureNotification", "the NMX camera editor");
        QVERIFY(notify);
        auto* dialog = m_window->findChild<IntervalChannelDialog*>();
        QVERIFY(dialog);
        auto* model = qobject_cast<NmxCameraModel*>(dialog->channelModel());
        QVERIFY(model);
        QQuickItem* trigger = named("targetBulbTimeBnt");
        QVERIFY(shown(trigger));
        QCOMPARE(trigger->property("timeInMilis").toInt(), 1500);
        QQuickItem* panel = named("editorNmxCamera");
        QCOMPARE(panel->property("displayMode").toInt(), 1);
        for (const char* name : {"focusTimeButton", "exposureDelayButton", "focusWShutterCheck", "mirrorUpCheck"})
            QVERIFY2(shown(lqtest::findNamed(panel, QString::fromLatin1(name))), name);
        for (const char* name : {"nmxCameraHeader", "cameraTimingGrid", "exposeNowButton", "triggerTimeButton"})
            QVERIFY2(!shown(lqtest::findNamed(panel, QString::fromLatin1(name))), name);
        QVERIFY(lqtest::waitFor([&] { return model->focusTime() == 200; }, lqtest::scaled(10000), "focus time"));
        QCOMPARE(lqtest::findNamed(panel, QStringLiteral("focusTimeButton"))->property("timeInMilis").toInt(), 200);
        shoot(QStringLiteral("ic-channel-editor-nmx-camera.png"));

        const bool before = model->icNotifyCaptureComplete();
        QCOMPARE(notify->property("checked").toBool(), before);
        QVERIFY(click(notify));
        QCOMPARE(model->icNotifyCaptureComplete(), !before);
        bool onTrigger = before;
        QVERIFY(m_bus.onDevice([&] { onTrigger = m_bus.nmx()->camera()->icNotifyCaptureComplete(); }));
        QCOMPARE(onTrigger, !before);
        QSignalSpy finished(dialog, &IntervalChannelDialog::editFinished);
        QVERIFY(click(named("saveButton")));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(2).toLongLong(), qint64(1500));
        QVERIFY(waitClosed("chkNmxCaptureNotification"));
        // The box acted at once; it is put back for the rows after.
        QVERIFY(m_bus.onDevice([&] { m_bus.nmx()->camera()->setIcNotifyCaptureComplete(before); }));
    }

    // Operator editor: only the trigger time; no notification box and an
    // empty panel.
    void cameraEditorInOperatorMode()
    {
        screen()->addNewOperator(uchar(m_camera), 10);
        QVERIFY(waitShown("operatorFrameText", "the operator editor"));
        QQuickItem* holder = named("loaderOuter");
        QVERIFY(holder);
        QVERIFY(shown(lqtest::findNamed(holder, QStringLiteral("targetBulbTimeBnt"))));
        QQuickItem* notify = lqtest::findNamed(holder, QStringLiteral("chkNmxCaptureNotification"));
        QVERIFY(notify && !notify->isVisible());
        QQuickItem* panel = lqtest::findNamed(holder, QStringLiteral("editorNmxCamera"));
        QVERIFY(panel);
        QCOMPARE(panel->property("displayMode").toInt(), 2);
        for (const char* name : {"focusTimeButton", "mirrorUpCheck", "cameraTimingGrid", "nmxCameraHeader"})
            QVERIFY2(!shown(lqtest::findNamed(panel, QString::fromLatin1(name))), name);
        shoot(QStringLiteral("ic-operator-editor-nmx-camera.png"));
        QVERIFY(click(named("cancelButton")));
        QVERIFY(waitClosed("operatorFrameText"));
    }

    // Channel editor: the buttons take the motor to the first and the last
    // frame's values; the controls are disabled while it runs; the dialog's
    // value follows the motor.
    void motorEditorInChannelMode()
    {
        chain()->setChannelValue(quint8(m_slider), 400);
        auto* op = new IntervalOperator(chain());
        op->setTargetChannel(quint8(m_slider));
        op->setTargetFrame(chain()->frameAt(2));
        QVERIFY(chain()->applyOperatorEdit(op, 3000, 0, -900));
        const qint64 firstValue = chain()->channelValue(quint8(m_slider));
        const qint64 lastValue = chain()->last()->channelValue(quint8(m_slider));
        QCOMPARE(firstValue, qint64(400));
        QCOMPARE(lastValue, qint64(-900));

        screen()->editChannel(m_slider);
        QQuickItem* toFirst = waitShown("motorToFirstButton", "the NMX motor editor");
        QVERIFY(toFirst);
        auto* dialog = m_window->findChild<IntervalChannelDialog*>();
        QVERIFY(dialog);
        auto* model = qobject_cast<NmxMotorModel*>(dialog->channelModel());
        QVERIFY(model);
        QCOMPARE(dialog->channelValue(), qint64(400));
        QQuickItem* panel = named("editorNmxMotor");
        QCOMPARE(panel->property("displayMode").toInt(), 1);
        QVERIFY(shown(lqtest::findNamed(panel, QStringLiteral("nmxMotorJoystick"))));
        QVERIFY(shown(lqtest::findNamed(panel, QStringLiteral("microstepButton8"))));
        QVERIFY(!shown(lqtest::findNamed(panel, QStringLiteral("motorGraphArea"))));
        shoot(QStringLiteral("ic-channel-editor-nmx-motor.png"));

        // A slow move, so that the running state can be seen; the slider
        // reports running until the test lets it stop, however long the
        // machine takes to see it run.
        auto holdRunning = [&](bool hold) {
            m_bus.sim().withController([hold](NmxSimController& c) { c.motors[0].stuckRunning = hold; });
        };
        m_bus.sim().withController([](NmxSimController& c) { c.moveTimeMs = 1500; });
        auto restore = qScopeGuard([&] {
            m_bus.sim().withController([](NmxSimController& c) {
                c.moveTimeMs = 0;
                c.motors[0].stuckRunning = false;
            });
        });
        QQuickItem* column = named("nmxMotorColumn");
        m_bus.clearLog();
        holdRunning(true);
        QVERIFY(click(toFirst));
        QVERIFY(lqtest::waitFor([&] { return model->isMotorRunning(); }, lqtest::scaled(10000), "the motor to run"));
        QVERIFY(lqtest::waitFor([&] { return !column->isEnabled(); }, lqtest::scaled(5000), "disabled controls"));
        QVERIFY(!named("motorToLastButton")->isEnabled());
        QVERIFY(!lqtest::findNamed(panel, QStringLiteral("microstepButton8"))->isEnabled());
        holdRunning(false);
        QVERIFY(waitStoodAt(model, 400));
        QVERIFY(lqtest::waitFor([&] { return column->isEnabled(); }, lqtest::scaled(5000), "enabled controls"));
        QCOMPARE(dialog->channelValue(), qint64(400));

        holdRunning(true);
        QVERIFY(click(named("motorToLastButton")));
        QVERIFY(lqtest::waitFor([&] { return model->isMotorRunning(); }, lqtest::scaled(10000), "the motor to run"));
        holdRunning(false);
        QVERIFY(waitStoodAt(model, -900));
        // The model reads through to the motor; its change signal, which the
        // editor's value follows, comes queued.
        QVERIFY(lqtest::waitFor([&] { return dialog->channelValue() == -900; }, lqtest::scaled(5000),
                                "the dialog's value at the motor's position"));

        QSignalSpy finished(dialog, &IntervalChannelDialog::editFinished);
        QVERIFY(click(named("saveButton")));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toBool(), false);
        QCOMPARE(finished.first().at(2).toLongLong(), qint64(-900));
        QVERIFY(waitClosed("motorToFirstButton"));
    }

    // Operator editor with a target equal to the ramp's start (a new
    // operator): the first
    // button takes the motor to the start and remembers where it stood, the
    // second takes it back there.
    void motorEditorInOperatorMode()
    {
        chain()->setChannelValue(quint8(m_slider), 300);
        // The motor stands away from the ramp's start.
        NmxMotorModel probe(m_bus.nmx()->slider());
        probe.moveMotor(uint(-250));
        QVERIFY(waitStoodAt(&probe, -250));

        // A new operator's target is its start value.
        screen()->addNewOperator(uchar(m_slider), 10);
        QVERIFY(waitShown("operatorFrameText", "the operator editor"));
        QQuickItem* holder = named("loaderOuter");
        QQuickItem* toFirst = lqtest::findNamed(holder, QStringLiteral("motorToFirstButton"));
        QVERIFY(shown(toFirst));
        QQuickItem* panel = lqtest::findNamed(holder, QStringLiteral("editorNmxMotor"));
        QCOMPARE(panel->property("displayMode").toInt(), 2);
        QVERIFY(!shown(lqtest::findNamed(panel, QStringLiteral("microstepButton8"))));
        QVERIFY(shown(lqtest::findNamed(panel, QStringLiteral("motorPositionGrid"))));
        auto* dialog = m_window->findChild<IntervalOperatorDialog*>();
        QVERIFY(dialog);
        auto* model = qobject_cast<NmxMotorModel*>(dialog->channelModel());
        QVERIFY(model);
        shoot(QStringLiteral("ic-operator-editor-nmx-motor.png"));

        QVERIFY(click(toFirst));
        QVERIFY(waitStoodAt(model, 300));
        QVERIFY(click(lqtest::findNamed(holder, QStringLiteral("motorToLastButton"))));
        QVERIFY(waitStoodAt(model, -250));
        QVERIFY(click(named("cancelButton")));
        QVERIFY(waitClosed("operatorFrameText"));
    }
};

LQ_TEST_MAIN(TestNmxIntervalEditors)
#include "tst_nmxintervaleditors.moc"
