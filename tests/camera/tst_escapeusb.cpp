// Escape on the camera screen in the application's real window, with the
// simulated Nikon on the USB testbed, sent as a keyboard sends it: it closes
// the properties panel (and not the panel's way to the device-manager
// overlay), every dialog the camera screen opens, and the interval-timer
// dialog fresh, while its run goes, after a run that ended by itself and
// after one that was stopped. Runs under umockdev-wrapper.

#include "lqtest.h"
#include "windowcamera.h"

#include "automation/dslrintervaltimer.h"
#include "automation/intervaltimerdialog.h"
#include "camera/dslrdevicebuttons.h"
#include "device/dslrdevicebase.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/screenmanager.h"
#include "shell/uidialogbase.h"

#include <QQuickItem>

using namespace lqsim;

class TestEscapeUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::WindowCamera m_cam;

    // The open dialog's view: the item that holds the frame "dialogRect".
    QQuickItem* dialogView() const
    {
        QQuickItem* rect = m_cam.item(QStringLiteral("dialogRect"));
        return rect ? rect->parentItem() : nullptr;
    }

    // Presses the camera's button of that type, as a click on it would, and
    // waits until a dialog's view is there and laid out.
    QQuickItem* openDialog(int buttonType)
    {
        DslrButtonModel* button = m_cam.buttons()->getDslrButton(buttonType);
        if (!button) {
            QTest::qFail(qPrintable(QStringLiteral("no button %1").arg(buttonType)), __FILE__, __LINE__);
            return nullptr;
        }
        button->performButtonPress();
        QQuickItem* view = nullptr;
        if (!lqtest::waitFor([&] { return (view = dialogView()) != nullptr; }, lqtest::scaled(5000), "the dialog"))
            return nullptr;
        return lqtest::waitForLayout(m_cam.window()) ? view : nullptr;
    }

    // Escape released and the dialog gone, the camera screen left as it was.
    bool escapeCloses(QQuickItem* view)
    {
        QPointer<QQuickItem> guard(view);
        m_cam.tap(Qt::Key_Escape);
        if (!lqtest::waitFor([&] { return !guard; }, lqtest::scaled(5000), "Escape to close the dialog"))
            return false;
        if (m_cam.window()->managerVisible()) {
            QTest::qFail("Escape opened the device-manager overlay as well", __FILE__, __LINE__);
            return false;
        }
        return true;
    }

    DslrIntervalTimer* timer() const { return m_cam.device() ? m_cam.device()->intervalTimer() : nullptr; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_cam.load());
        QVERIFY(m_cam.plug(SimPersonality::nikon(0x0430)));
    }

    void cleanup()
    {
        if (timer() && timer()->isStarted()) {
            QMetaObject::invokeMethod(timer(), "stopTimer", Qt::QueuedConnection);
            QVERIFY(lqtest::waitFor([&] { return !timer()->isStarted(); }, lqtest::scaled(10000), "the run over"));
        }
        while (QQuickItem* view = dialogView()) {
            QPointer<QQuickItem> guard(view);
            QMetaObject::invokeMethod(view, "closeDialog");
            QVERIFY(lqtest::waitFor([&] { return !guard; }, lqtest::scaled(5000), "the dialog to close"));
        }
        if (m_cam.buttons())
            QVERIFY(m_cam.showPanel(0));
        m_cam.window()->setManagerVisible(false);
        QVERIFY(m_cam.noWarnings());
    }

    void cleanupTestCase() { QVERIFY(m_cam.unload()); }

    // Escape closes the properties panel wherever its focus is; on the bare
    // screen it still opens the overlay.
    void propertiesPanel()
    {
        QVERIFY(m_cam.showPanel(6));
        m_cam.tap(Qt::Key_Down);
        m_cam.tap(Qt::Key_Right);
        QVERIFY(m_cam.panel()->hasActiveFocus());
        m_cam.tap(Qt::Key_Escape);
        QVERIFY(lqtest::waitFor([&] { return m_cam.panel() == nullptr; }, lqtest::scaled(5000), "the panel to close"));
        QCOMPARE(m_cam.buttons()->osdMode(), 0);
        QVERIFY(!m_cam.window()->managerVisible());
        m_cam.tap(Qt::Key_Escape);
        QVERIFY(m_cam.window()->managerVisible());
    }

    void dialogs_data()
    {
        QTest::addColumn<int>("buttonType");
        QTest::newRow("interval timer") << 17;
        QTest::newRow("depth of field") << 18;
        QTest::newRow("rule of 600") << 19;
        QTest::newRow("comment") << 21;
        QTest::newRow("shutter speed values") << 32;
    }
    void dialogs()
    {
        QFETCH(int, buttonType);
        QQuickItem* view = openDialog(buttonType);
        QVERIFY(view);
        QVERIFY(escapeCloses(view));
    }

    // The interval timer's dialog in each state of its run.
    void intervalTimer_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("fresh") << "fresh";
        QTest::newRow("running") << "running";
        QTest::newRow("after a run") << "ended";
        QTest::newRow("after a stop") << "stopped";
    }
    void intervalTimer()
    {
        QFETCH(QString, state);
        QQuickItem* view = openDialog(17);
        QVERIFY(view);
        auto* model = qobject_cast<IntervalTimerDialog*>(view->property("dialogModel").value<QObject*>());
        QVERIFY(model);
        model->setInterval(1000);
        model->setFrameCount(state == QLatin1String("ended") ? 2 : 0);
        if (state != QLatin1String("fresh")) {
            QVERIFY(lqtest::waitFor([&] { return m_cam.item(QStringLiteral("startBtn"))->isEnabled(); },
                                    lqtest::scaled(5000), "Start enabled"));
            QVERIFY(m_cam.click(m_cam.item(QStringLiteral("startBtn"))));
            QVERIFY(lqtest::waitFor([&] { return model->isStarted(); }, lqtest::scaled(10000), "the run"));
        }
        if (state == QLatin1String("ended")) {
            QVERIFY(lqtest::waitFor([&] { return !model->isStarted(); }, lqtest::scaled(30000), "the run's end"));
        } else if (state == QLatin1String("stopped")) {
            QVERIFY(lqtest::waitFor([&] { return timer()->currentFrame() >= 1; }, lqtest::scaled(30000),
                                    "a frame taken"));
            QVERIFY(m_cam.click(m_cam.item(QStringLiteral("stopBtn"))));
            QVERIFY(lqtest::waitFor([&] { return !model->isStarted(); }, lqtest::scaled(10000), "the stop"));
        }
        QVERIFY(lqtest::waitForLayout(m_cam.window()));
        QVERIFY(escapeCloses(view));
    }
};

LQ_TEST_MAIN(TestEscapeUsb)
#include "tst_escapeusb.moc"
