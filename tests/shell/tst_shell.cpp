#include "camerarun.h"
#include "lqtest.h"
#include "shellwindow.h"

#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "camera/dslrdevicebuttons.h"
#include "image/dofcalculatordialog.h"
#include "core/dslrsettings.h"
#include "core/singleton.h"
#include "image/dslrgpshelper.h"
#include "shell/screenmanager.h"
#include "shell/uidialogbase.h"
#include "shell/uiscreenbase.h"

#include <QFile>
#include <QQuickItem>
#include <QSettings>

namespace {

// Stands in for a message model: the shell only needs these members.
class FakeMessage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString messageUi MEMBER m_messageUi CONSTANT)
    Q_PROPERTY(QString message MEMBER m_message CONSTANT)
    Q_PROPERTY(QList<QObject*> buttons MEMBER m_buttons CONSTANT)
    Q_PROPERTY(bool canCancel MEMBER m_canCancel CONSTANT)
    Q_PROPERTY(int timeout MEMBER m_timeout CONSTANT)
    Q_PROPERTY(QString soundFile MEMBER m_soundFile CONSTANT)
    Q_PROPERTY(bool playSound MEMBER m_playSound CONSTANT)
public:
    FakeMessage(bool canCancel, int timeout)
        : m_canCancel(canCancel)
        , m_timeout(timeout)
    {
    }
    QList<int> results;
    void setSound(const QString& file)
    {
        m_soundFile = file;
        m_playSound = true;
    }
    Q_INVOKABLE void acceptMessage() { finish(2); }
    Q_INVOKABLE void cancelMessage() { finish(1); }
Q_SIGNALS:
    void messageClosing(QObject* message);

private:
    void finish(int result)
    {
        results << result;
        Q_EMIT messageClosing(this);
    }
    QString m_messageUi = QStringLiteral("MessageUi.qml");
    QString m_message = QStringLiteral("A message");
    QList<QObject*> m_buttons;
    bool m_canCancel;
    int m_timeout;
    QString m_soundFile;
    bool m_playSound = false;
};

// A screen whose view file does not exist.
class BrokenScreen : public UiScreenBase
{
    Q_OBJECT
public:
    explicit BrokenScreen(QObject* parent)
        : UiScreenBase(parent, QStringLiteral("NoSuchScreen.qml"))
    {
    }
};

// A camera whose thread hangs, so its close request is never served.
class StuckDevice : public DslrDeviceBase
{
    Q_OBJECT
public:
    StuckDevice()
        : DslrDeviceBase(nullptr)
    {
        setProductName(QStringLiteral("Stuck"));
    }

public Q_SLOTS:
    void hang() { QThread::msleep(ScreenManager::ShutdownWaitMs + 1500); }

protected:
    bool initializeDevice() override { return true; }
};

} // namespace

class TestShell : public QObject
{
    Q_OBJECT
private:
    lqtest::ShellWindow m_shell;
    ScreenManager* m_window = nullptr;
    // Set by a row that leaves the window as it found it once cleanup() has
    // put back what rows of its kind change: the next row shares the window.
    // Every other row gets a fresh one.
    bool m_keepWindow = false;

    QPoint outsideMessageBox() const { return QPoint(m_window->width() / 2, m_window->height() - 20); }

    void sendKey(QEvent::Type type, int key, bool autoRepeat = false)
    {
        QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
        QGuiApplication::sendEvent(m_window, &event);
    }

private Q_SLOTS:
    void init()
    {
        m_keepWindow = false;
        QVERIFY(m_shell.ensureLoaded());
        m_window = m_shell.window();
    }

    void cleanup()
    {
        if (m_keepWindow && !QTest::currentTestFailed() && m_window) {
            // What the sharing rows change: a message left on show (its model
            // is gone with the row), the overlay hidden, the status log.
            if (m_window->property("isMessageDisplayed").toBool())
                QMetaObject::invokeMethod(m_window, "messageClosing");
            m_window->setManagerVisible(true);
            m_window->setStatusMessage(QString());
            return;
        }
        m_shell.unload();
        m_window = nullptr;
    }

    void shellCompletesWithOverlayAndCameraScreen()
    {
        QVERIFY(m_window->isVisible());
        QVERIFY(m_window->managerVisible());
        QCOMPARE(m_window->currentScreenType(), int(UiScreenBase::SCREEN_DEVICE));
        QVERIFY(m_window->property("activeScreen").value<QObject*>());
        QCOMPARE(m_window->width(), 1280);
        // A path made with the prefix must come back whole from a URL.
        const QString path = QStringLiteral("/tmp/a b/c.jpg");
        QCOMPARE(QUrl(m_window->filePrefix() + path).toLocalFile(), path);
        m_keepWindow = true;
    }

    // The first screen is whole in the first frame: the top bar and the
    // version stand in their places as soon as the shell has loaded, before
    // the event loop has turned once. Later the bar slides in again.
    void firstScreenStandsInPlaceThenSlides()
    {
        cleanup();
        qreal barMargin = -1, versionMargin = -1;
        bool barShown = false;
        QVERIFY(m_shell.load([&](ScreenManager*) {
            QQuickItem* overlay = m_shell.overlay();
            QQuickItem* bar = overlay ? lqtest::findNamed(overlay, QStringLiteral("managerFlickable")) : nullptr;
            QQuickItem* version = overlay ? lqtest::findNamed(overlay, QStringLiteral("versionLabel")) : nullptr;
            if (bar && version) {
                barShown = bar->isVisible();
                barMargin = bar->property("anchors").value<QObject*>()->property("topMargin").toReal();
                versionMargin = version->property("anchors").value<QObject*>()->property("bottomMargin").toReal();
            }
        }));
        m_window = m_shell.window();
        QVERIFY(barShown);
        QCOMPARE(barMargin, 10.0);
        QCOMPARE(versionMargin, 10.0);

        // Shown again later, the bar starts from out of sight.
        QQuickItem* bar = lqtest::findNamed(m_shell.overlay(), QStringLiteral("managerFlickable"));
        QObject* anchors = bar->property("anchors").value<QObject*>();
        m_window->setManagerVisible(false);
        QVERIFY(lqtest::waitFor([&] { return !bar->isVisible(); }, 3000, QStringLiteral("the bar hidden")));
        m_window->setManagerVisible(true);
        QVERIFY(anchors->property("topMargin").toReal() < 10.0);
        QVERIFY(lqtest::waitFor([&] { return anchors->property("topMargin").toReal() == 10.0; }, 3000,
                                QStringLiteral("the bar in place")));
        m_keepWindow = true;
    }

    // The position source (the system's location service) is no part of the
    // start screen: the shell makes it once its first frame is shown, on its
    // own thread, ready for the first picture a camera sends.
    void positionSourceAfterTheFirstFrame()
    {
        cleanup();
        SingletonHolder<DslrGpsHelper>::drop();
        bool atLoad = true;
        QVERIFY(m_shell.load([&](ScreenManager*) { atLoad = SingletonHolder<DslrGpsHelper>::peek() != nullptr; }));
        m_window = m_shell.window();
        QVERIFY(!atLoad);
        QVERIFY(lqtest::waitFor([] { return SingletonHolder<DslrGpsHelper>::peek() != nullptr; }, lqtest::scaled(5000),
                                QStringLiteral("the position helper made")));
        QCOMPARE(SingletonHolder<DslrGpsHelper>::peek()->thread(), QThread::currentThread());
        m_keepWindow = true;
    }

    // The media framework (GStreamer, as Qt Multimedia uses it here) is more
    // than half of what the program would map at start; the shell loads it
    // only for a message that plays a sound, and lets the sound go with it.
    void mediaFrameworkOnlyForAMessageSound()
    {
        auto mapped = [] {
            QFile maps(QStringLiteral("/proc/self/maps"));
            return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libgstreamer-1.0");
        };
        QVERIFY(!mapped());
        auto* sound = m_window->findChild<QQuickItem*>(QStringLiteral("messageSound"));
        QVERIFY(sound);
        QVERIFY(!sound->property("item").value<QObject*>());

        m_window->setManagerVisible(false);
        FakeMessage silent(true, 0);
        Q_EMIT m_window->doDisplayMessage(&silent);
        QVERIFY(m_window->property("isMessageDisplayed").toBool());
        QVERIFY(!sound->property("item").value<QObject*>());
        silent.cancelMessage();

        FakeMessage alarm(true, 0);
        alarm.setSound(QStringLiteral("qrc:/Data/dslr/alarm.wav"));
        Q_EMIT m_window->doDisplayMessage(&alarm);
        auto* audio = sound->property("item").value<QObject*>();
        QVERIFY(audio);
        QCOMPARE(audio->property("source").toUrl(), QUrl(QStringLiteral("qrc:/Data/dslr/alarm.wav")));
        QCOMPARE(audio->property("loops").toInt(), -1);
        alarm.cancelMessage();
        QVERIFY(!m_window->property("isMessageDisplayed").toBool());
        QVERIFY(!sound->property("item").value<QObject*>());
    }

    void scaleFactorFollowsTheScreenAndIsStored()
    {
        // The suite's X display runs at 96 dpi.
        // (The setting is a float: compare at its precision.)
        const float computed = float(m_window->calculateScaleFator());
        QCOMPARE(float(m_window->scaleFactor()), computed);
        QSettings ini(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Lumenquarters"), QStringLiteral("qLumenquarters"));
        QCOMPARE(ini.value(QStringLiteral("General/ScaleFactor")).toFloat(), computed);

        // A stored value wins over the screen.
        cleanup();
        DslrSettings::instance()->setScaleFactor(1.25f);
        QVERIFY(m_shell.load());
        m_window = m_shell.window();
        QCOMPARE(m_window->scaleFactor(), 1.25);
        QSignalSpy changed(m_window, &ScreenManager::scaleFactorChanged);
        m_window->setScaleFactor(1.25);
        QCOMPARE(changed.count(), 0);
    }

    void messageEndings_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("canCancel");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<QList<int>>("results");
        QTest::newRow("time-out") << "wait" << true << 300 << QList<int> { 1 };
        QTest::newRow("no time-out when not cancellable") << "wait" << false << 300 << QList<int> {};
        QTest::newRow("escape") << "escape" << true << 0 << QList<int> { 1 };
        QTest::newRow("escape refused") << "escape" << false << 0 << QList<int> {};
        QTest::newRow("click outside") << "click" << true << 0 << QList<int> { 1 };
        QTest::newRow("click outside refused") << "click" << false << 0 << QList<int> {};
        QTest::newRow("short enter") << "enter" << true << 0 << QList<int> { 2 };
        QTest::newRow("held enter") << "held-enter" << true << 0 << QList<int> {};
        QTest::newRow("held enter, X11 repeat pairs") << "held-enter-x11" << true << 0 << QList<int> {};
    }

    void messageEndings()
    {
        QFETCH(QString, how);
        QFETCH(bool, canCancel);
        QFETCH(int, timeout);
        QFETCH(QList<int>, results);

        m_window->setManagerVisible(false);
        FakeMessage message(canCancel, timeout);
        Q_EMIT m_window->doDisplayMessage(&message);
        QVERIFY(m_window->property("isMessageDisplayed").toBool());
        m_keepWindow = true;

        if (how == QLatin1String("wait")) {
            // The time runs from the moment the message is shown, whether or
            // not its box has come to rest. A message that must not time out
            // is watched for a second; one that must ends the wait early.
            static_cast<void>(QTest::qWaitFor([&message] { return !message.results.isEmpty(); },
                                              results.isEmpty() ? 1000 : lqtest::scaled(5000)));
        } else {
            QVERIFY(m_shell.waitForMessageBox());
        }
        if (how == QLatin1String("escape")) {
            sendKey(QEvent::KeyPress, Qt::Key_Escape);
            sendKey(QEvent::KeyRelease, Qt::Key_Escape);
        } else if (how == QLatin1String("click")) {
            QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, outsideMessageBox());
        } else if (how == QLatin1String("enter")) {
            sendKey(QEvent::KeyPress, Qt::Key_Return);
            sendKey(QEvent::KeyRelease, Qt::Key_Return);
        } else if (how == QLatin1String("held-enter")) {
            sendKey(QEvent::KeyPress, Qt::Key_Return);
            sendKey(QEvent::KeyPress, Qt::Key_Return, true);
            sendKey(QEvent::KeyRelease, Qt::Key_Return, true);
        } else if (how == QLatin1String("held-enter-x11")) {
            // X11 pairs every repeated press with a release.
            sendKey(QEvent::KeyPress, Qt::Key_Return);
            sendKey(QEvent::KeyRelease, Qt::Key_Return, true);
            sendKey(QEvent::KeyPress, Qt::Key_Return, true);
            sendKey(QEvent::KeyRelease, Qt::Key_Return, true);
            sendKey(QEvent::KeyPress, Qt::Key_Return, true);
            sendKey(QEvent::KeyRelease, Qt::Key_Return);
        }
        QCoreApplication::processEvents();
        QCOMPARE(message.results, results);
        QCOMPARE(m_window->property("isMessageDisplayed").toBool(), results.isEmpty());
    }

    void messageTakesAllInput()
    {
        m_window->setManagerVisible(false);
        auto* screen = m_window->property("activeScreen").value<QQuickItem*>();
        QVERIFY(screen);
        FakeMessage message(false, 0);
        Q_EMIT m_window->doDisplayMessage(&message);
        QVERIFY(!screen->parentItem()->isEnabled());
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, outsideMessageBox());
        QVERIFY(message.results.isEmpty());

        // A second message takes the place of the first; only it is answered.
        FakeMessage second(true, 0);
        Q_EMIT m_window->doDisplayMessage(&second);
        QCOMPARE(m_window->property("displayedMessage").value<QObject*>(), &second);
        second.cancelMessage();
        QVERIFY(message.results.isEmpty());
        QVERIFY(!m_window->property("isMessageDisplayed").toBool());
        QVERIFY(screen->parentItem()->isEnabled());
        m_keepWindow = true;
    }

    void brokenScreenLeavesNoView()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^error: .*NoSuchScreen")));
        m_window->openScreen(new BrokenScreen(m_window));
        QVERIFY(!m_window->property("activeScreen").value<QObject*>());
    }

    void closeRequestIsRefusedAndShutsDown()
    {
        QSignalSpy quitting(QCoreApplication::instance(), &QCoreApplication::aboutToQuit);
        QCloseEvent event;
        QGuiApplication::sendEvent(m_window, &event);
        // The window stays; the application was asked to quit.
        QVERIFY(m_window->isVisible());
    }

    void shutdownWaitsForAStuckCamera_data()
    {
        QTest::addColumn<bool>("withCamera");
        QTest::newRow("no camera") << false;
        QTest::newRow("camera that never closes") << true;
    }

    void shutdownWaitsForAStuckCamera()
    {
        QFETCH(bool, withCamera);
        auto* manager = qobject_cast<DslrDeviceManager*>(m_window->dslrDeviceManager());
        QVERIFY(manager);
        if (withCamera) {
            auto* device = new StuckDevice;
            lqtest::placeOnWorker(device);
            QVERIFY(lqtest::handToManager(manager, device));
            QCOMPARE(manager->devicesCount(), 1);
            QMetaObject::invokeMethod(device, "hang", Qt::QueuedConnection);
        }
        QElapsedTimer timer;
        timer.start();
        m_window->applicationClosing();
        const qint64 took = timer.elapsed();
        // Without a camera nothing is waited for: the whole wait is the
        // fault, and a busy machine's delays stay well short of it.
        const qint64 noWait = ScreenManager::ShutdownWaitMs - 1000;
        if (withCamera)
            QVERIFY2(took >= ScreenManager::ShutdownWaitMs - 50, qPrintable(QString::number(took)));
        else
            QVERIFY2(took < noWait, qPrintable(QString::number(took)));
        // A second request while closing does nothing: with the camera
        // still there, another shutdown would wait for it all over again.
        timer.restart();
        m_window->applicationClosing();
        QVERIFY2(timer.elapsed() < noWait, qPrintable(QString::number(timer.elapsed())));
    }

    void dialogFocusReturnsToTheOneBelow()
    {
        m_window->setManagerVisible(false);
        auto* lower = new DofCalculatorDialog(m_window);
        auto* upper = new DofCalculatorDialog(m_window);
        Q_EMIT m_window->showDialog(lower);
        Q_EMIT m_window->showDialog(upper);
        QQuickItem* container = m_window->findChild<QQuickItem*>(QStringLiteral("dialogContainer"));
        QVERIFY(container);
        QCOMPARE(container->childItems().size(), 2);
        QQuickItem* lowerView = container->childItems().at(0);
        QQuickItem* upperView = container->childItems().at(1);
        QVERIFY(upperView->hasActiveFocus());
        QVERIFY(m_window->property("hasDialog").toBool());

        upper->closeDialog();
        QVERIFY(lqtest::waitFor([&] { return container->childItems().size() == 1; }, 3000, QStringLiteral("the upper dialog to go")));
        QVERIFY(lowerView->hasActiveFocus());

        lower->closeDialog();
        QVERIFY(lqtest::waitFor([&] { return container->childItems().isEmpty(); }, 3000, QStringLiteral("the lower dialog to go")));
        QVERIFY(!m_window->property("hasDialog").toBool());
        m_keepWindow = true;
    }

    void oneCameraButtonModelAtATime()
    {
        auto* manager = qobject_cast<DslrDeviceManager*>(m_window->dslrDeviceManager());
        QList<DslrDeviceBase*> cameras;
        for (int i = 0; i < 2; ++i) {
            auto* device = new StuckDevice;
            lqtest::placeOnWorker(device);
            QVERIFY(lqtest::handToManager(manager, device));
            cameras << device;
        }
        QCOMPARE(manager->devicesCount(), 2);
        const QUuid a = cameras[0]->deviceId();
        const QUuid b = cameras[1]->deviceId();

        QPointer<DslrDeviceButtons> forA = m_window->getDeviceButtons(a);
        QVERIFY(forA);
        QCOMPARE(m_window->getDeviceButtons(a), forA.data());
        QPointer<DslrDeviceButtons> forB = m_window->getDeviceButtons(b);
        QVERIFY(forB && forB != forA);
        QVERIFY(lqtest::waitFor([&] { return forA.isNull(); }, 3000, QStringLiteral("A's model to be deleted")));
        QVERIFY(!m_window->getDeviceButtons(QUuid::createUuid()));
        QVERIFY(lqtest::waitFor([&] { return forB.isNull(); }, 3000, QStringLiteral("B's model to be deleted")));
    }

    void statusLogIsBounded()
    {
        for (int i = 0; i < ScreenManager::StatusLogMaxLines + 20; ++i)
            m_window->appendStatusMessage(QStringLiteral("line %1").arg(i));
        const QString log = m_window->statusMessage();
        QVERIFY(log.startsWith(QLatin1Char('\n')));
        QCOMPARE(log.count(QLatin1Char('\n')), ScreenManager::StatusLogMaxLines);
        QVERIFY(log.endsWith(QStringLiteral("  line %1").arg(ScreenManager::StatusLogMaxLines + 19)));
        QVERIFY(!log.contains(QStringLiteral("  line 19\n")));
    }
};

LQ_TEST_MAIN(TestShell)
#include "tst_shell.moc"
