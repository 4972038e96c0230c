#include "camerarun.h"
#include "lqtest.h"
#include "shellwindow.h"

#include "device/dslrdevicebase.h"
#include "device/dslrdeviceitem.h"
#include "device/dslrdevicemanager.h"
#include "core/dslrsettings.h"
#include "shell/managerbuttons.h"
#include "shell/messagemodel.h"
#include "shell/screenmanager.h"

#include <QQuickItem>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest>

// Loading the window pulls in the platform's D-Bus plugin and the software GL
// driver, which keep a few allocations until exit; they are not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libQt5Widgets.so\nleak:libLLVM\nleak:libxcb-glx\n";
}

namespace {

// The alarm really plays: on a machine without a sound server the media
// back end says so ('Warning: "Failed to connect: ..."'), on one with a
// server it says nothing, so the notice cannot be declared as expected. From
// the alarm test until its cleanup such a notice is dropped; every other
// message goes to Qt Test as usual.
QtMessageHandler g_previousHandler = nullptr;
void quietAudioBackEnd(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && text.startsWith(QLatin1String("Warning: \"")))
        return;
    g_previousHandler(type, context, text);
}

// A camera that opens at once, on a thread of its own like the real ones.
class FakeCamera : public DslrDeviceBase
{
    Q_OBJECT
public:
    FakeCamera(const QString& vendor, const QString& product)
        : DslrDeviceBase(nullptr)
    {
        setVendorName(vendor);
        setProductName(product);
    }

protected:
    bool initializeDevice() override { return true; }
};

} // namespace

// The device-manager overlay inside the real shell.
class TestManagerOverlay : public QObject
{
    Q_OBJECT
private:
    lqtest::ShellWindow m_shell;
    ScreenManager* m_window = nullptr;
    QQuickItem* m_overlay = nullptr;
    // Set by a row that reached its end without spoiling the window: once
    // cleanup() has closed its cameras and put back what rows change, the
    // next row shares the window. A row that asked the application to quit
    // (the window is closing for good), played the alarm or failed leaves a
    // fresh one to the next row.
    bool m_keepWindow = false;

    // Visual children: the loader's item is not a QObject child of the window.
    QQuickItem* item(const char* name) const { return lqtest::findNamed(m_overlay, QString::fromLatin1(name)); }

    void release(int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QGuiApplication::sendEvent(m_window, &press);
        QKeyEvent rel(QEvent::KeyRelease, key, Qt::NoModifier);
        QGuiApplication::sendEvent(m_window, &rel);
    }

    void click(QQuickItem* target) { QVERIFY(m_shell.clickCentre(target)); }

    // A point of the overlay that no bar, tile or label covers.
    void clickBackground()
    {
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, QPoint(m_window->width() * 3 / 4, m_window->height() / 2));
    }

    // The message layer's button with that title.
    QQuickItem* messageButton(const QString& title) const
    {
        QList<QQuickItem*> pending { m_window->contentItem() };
        while (!pending.isEmpty()) {
            QQuickItem* candidate = pending.takeFirst();
            if (candidate->property("btnModel").value<QObject*>() && candidate->property("text").toString() == title)
                return candidate;
            pending << candidate->childItems();
        }
        return nullptr;
    }

    DslrDeviceManager* manager() const { return qobject_cast<DslrDeviceManager*>(m_window->dslrDeviceManager()); }

    FakeCamera* openCamera(const QString& vendor, const QString& product)
    {
        auto* camera = new FakeCamera(vendor, product);
        lqtest::placeOnWorker(camera);
        const int before = manager()->devicesCount();
        if (!lqtest::handToManager(manager(), camera))
            return nullptr;
        // The camera screen hides the overlay when a camera becomes active;
        // the user brings it back to look at the cameras.
        m_window->setManagerVisible(true);
        return manager()->devicesCount() == before + 1 ? camera : nullptr;
    }

    // A Nikon and then a Canon, which is the active one, their tiles side by
    // side in the bar; empty when any of that did not happen.
    QList<FakeCamera*> openTwoCameras()
    {
        const QList<FakeCamera*> cameras { openCamera(QStringLiteral("Nikon"), QStringLiteral("D750")),
                                           openCamera(QStringLiteral("Canon"), QStringLiteral("EOS R")) };
        if (!cameras.at(0) || !cameras.at(1) || !deviceBarShown() || !tilesLaidOut(2))
            return {};
        return cameras;
    }

    // The camera tiles in the order the bar shows them.
    QList<QQuickItem*> tiles() const
    {
        QList<QQuickItem*> found;
        if (QQuickItem* row = item("deviceItemsRow"))
            for (QQuickItem* child : row->childItems())
                if (child->objectName() == QLatin1String("deviceTile"))
                    found << child;
        return found;
    }
    static QQuickItem* part(QQuickItem* tile, const char* name) { return lqtest::findNamed(tile, QString::fromLatin1(name)); }
    static QColor colorOf(QQuickItem* label) { return label->property("color").value<QColor>(); }
    QColor palette(const char* name) const { return m_window->property(name).value<QColor>(); }

    // How many pixels inside the item are drawn in plain red.
    int redPixels(QQuickItem* target) const
    {
        const QImage frame = m_window->grabWindow();
        const QRect area = target->mapRectToScene(QRectF(0, 0, target->width(), target->height())).toAlignedRect();
        int count = 0;
        for (int y = qMax(0, area.top()); y <= qMin(frame.height() - 1, area.bottom()); ++y)
            for (int x = qMax(0, area.left()); x <= qMin(frame.width() - 1, area.right()); ++x) {
                const QColor c = frame.pixelColor(x, y);
                if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
                    ++count;
            }
        return count;
    }

    // A sliding bar has come to rest at its shown place.
    bool deviceBarShown()
    {
        QQuickItem* bar = item("devicesFlickable");
        // It rests above the camera screen's bottom strip (47 high with its
        // margin, scaled), whose exposure scale a tile would otherwise cover.
        const double bottom = m_window->height() - (10 + 47 * m_window->scaleFactor());
        return lqtest::waitFor([&] {
            return bar->isVisible() && qAbs(bar->y() + bar->height() - bottom) < 0.5
                && !item("versionLabel")->isVisible();
        }, 3000, QStringLiteral("the device bar to slide in"));
    }
    // The row has placed its tiles side by side, in list order.
    bool tilesLaidOut(int count)
    {
        return lqtest::waitFor([&] {
            const QList<QQuickItem*> all = tiles();
            if (all.size() != count)
                return false;
            for (int i = 1; i < count; ++i)
                if (all.at(i - 1)->x() + all.at(i - 1)->width() > all.at(i)->x())
                    return false;
            return true;
        }, 3000, QStringLiteral("%1 tiles side by side").arg(count));
    }

    bool deviceBarHidden()
    {
        return lqtest::waitFor([&] {
            return !item("devicesFlickable")->isVisible() && item("versionLabel")->isVisible();
        }, 3000, QStringLiteral("the device bar to slide out and the version label in"));
    }

    // The window asks the application to quit by QCoreApplication::quit(),
    // which outside exec() only marks the thread's loops as finished: a new
    // event loop then returns at once with -1.
    static bool quitRequested()
    {
        QEventLoop probe;
        QTimer::singleShot(0, &probe, [&probe] { probe.exit(1); });
        return probe.exec() == -1;
    }
    // QCoreApplication::exec() clears that mark when it returns.
    static void forgetQuitRequest()
    {
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    // Puts the shared window back as a fresh one shows it: no camera, no
    // message, the overlay up with its status panel closed and empty, the
    // keys on its first top button. False when it did not get there; the
    // window is then not shared.
    bool resetWindow()
    {
        manager()->closeAllDevices();
        if (!lqtest::waitFor([&] { return manager()->devicesCount() == 0; }, 5000,
                             QStringLiteral("the cameras to close")))
            return false;
        if (m_window->property("isMessageDisplayed").toBool())
            QMetaObject::invokeMethod(m_window, "messageClosing");
        m_window->setManagerVisible(true);
        m_window->setStatusVisible(false);
        m_window->setStatusMessage(QString());
        m_overlay->setProperty("focusedBtnIndex", 0);
        item("managerFlickable")->setProperty("contentX", 0);
        QMetaObject::invokeMethod(m_overlay, "takeFocusBack");
        return deviceBarHidden() && tiles().isEmpty()
            && lqtest::waitFor([&] { return m_overlay->hasActiveFocus() && !item("statusRect")->isVisible(); }, 3000,
                               QStringLiteral("the overlay's focus back, its status panel closed"));
    }

private Q_SLOTS:
    void init()
    {
        m_keepWindow = false;
        QVERIFY(m_shell.ensureLoaded());
        m_window = m_shell.window();
        m_overlay = m_shell.overlay();
        QVERIFY(m_overlay);
    }

    void cleanup()
    {
        if (quitRequested())
            forgetQuitRequest();
        if (!(m_keepWindow && !QTest::currentTestFailed() && m_window && resetWindow()))
            m_shell.unload();
        if (g_previousHandler) {
            qInstallMessageHandler(g_previousHandler);
            g_previousHandler = nullptr;
        }
        m_window = nullptr;
        m_overlay = nullptr;
    }

    void showsTopBarAndVersionWithoutCamera()
    {
        QVERIFY(lqtest::waitFor([&] { return item("managerFlickable")->isVisible(); }, 3000, "top bar"));
        QVERIFY(lqtest::waitFor([&] { return item("versionLabel")->isVisible(); }, 3000, "version label"));
        QVERIFY(item("versionLabel")->property("text").toString().contains(QStringLiteral("qLumenquarters V")));
        QVERIFY(!item("devicesFlickable")->isVisible());
        QCOMPARE(item("managerRow")->childItems().size() - 1, 13); // the buttons and the repeater
        // Without an active camera Escape leaves the overlay up.
        release(Qt::Key_Escape);
        QVERIFY(m_window->managerVisible());
        m_keepWindow = true;
    }

    void clearEmptiesTheLog()
    {
        m_window->appendStatusMessage(QStringLiteral("camera found"));
        m_window->setStatusVisible(true);
        QVERIFY(lqtest::waitFor([&] { return item("statusRect")->isVisible(); }, 3000, "status panel"));
        QVERIFY(item("logText")->property("text").toString().contains(QStringLiteral("camera found")));
        QVERIFY(QMetaObject::invokeMethod(item("clearButton"), "clicked"));
        QCOMPARE(item("logText")->property("text").toString(), QString());
        QCOMPARE(item("statusBtn")->property("text").toString(), QStringLiteral("<\n<"));
        m_window->setStatusVisible(false);
        QCOMPARE(item("statusBtn")->property("text").toString(), QStringLiteral(">\n>"));
        m_keepWindow = true;
    }

    // The newest line of the log is in view whenever one is added: while
    // the log grows, when the camera bar makes the panel shorter, and when
    // a full log drops its oldest line for the new one. A user who scrolled
    // up to read an older line is left there until he scrolls back down.
    void logShowsItsNewestLine()
    {
        m_window->setStatusVisible(true);
        QVERIFY(lqtest::waitFor([&] { return item("statusRect")->isVisible(); }, 3000, "status panel"));
        QQuickItem* view = item("statusFlickable");
        QVERIFY(view);
        int added = 0;
        auto addLine = [&] { m_window->appendStatusMessage(QStringLiteral("line %1 of the log").arg(++added)); };
        const auto newestInView = [&] {
            const auto atEnd = [&] {
                const double contentY = view->property("contentY").toDouble();
                const double contentHeight = view->property("contentHeight").toDouble();
                return contentHeight > view->height() && qAbs(contentY + view->height() - contentHeight) < 1;
            };
            if (lqtest::waitFor(atEnd, 3000, QStringLiteral("the newest line (%1) in view").arg(added)))
                return true;
            qInfo().noquote() << QStringLiteral("the log view at %1 of %2, %3 high, %4, %5")
                                        .arg(view->property("contentY").toDouble())
                                        .arg(view->property("contentHeight").toDouble())
                                        .arg(view->height())
                                        .arg(view->property("followsEnd").toBool() ? "following" : "left")
                                        .arg(view->property("moving").toBool() ? "moving" : "still");
            return false;
        };
        for (int i = 0; i < 60; ++i)
            addLine();
        QVERIFY(newestInView());
        addLine();
        QVERIFY(newestInView());

        // "Connected to ...": the camera bar slides in under the panel.
        const double tall = view->height();
        QVERIFY(openCamera(QStringLiteral("Nikon"), QStringLiteral("D750")));
        QVERIFY(deviceBarShown());
        m_window->setStatusVisible(true);
        QVERIFY(lqtest::waitFor([&] { return view->height() < tall - 10; }, 3000, "the panel made shorter"));
        QVERIFY(newestInView());
        addLine();
        QVERIFY(newestInView());

        // Scrolled up by the wheel, the view stays where the user put it.
        const QPoint over = view->mapToScene(QPointF(view->width() / 2, view->height() / 2)).toPoint();
        ulong wheelTime = ulong(QDateTime::currentMSecsSinceEpoch() & 0xFFFFFFF);
        auto wheel = [&](int steps) {
            QWheelEvent event(over, m_window->mapToGlobal(over), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            // The view works out its speed from the events' times, as a
            // wheel turned by hand gives them.
            wheelTime += 400;
            event.setTimestamp(wheelTime);
            QGuiApplication::sendEvent(m_window, &event);
        };
        wheel(3);
        QVERIFY(lqtest::waitFor([&] { return !view->property("moving").toBool(); }, 5000, "the wheel's scroll to end"));
        const double readingAt = view->property("contentY").toDouble();
        const double end = view->property("contentHeight").toDouble() - view->height();
        QVERIFY2(readingAt < end - 20, qPrintable(QStringLiteral("%1 of %2").arg(readingAt).arg(end)));
        addLine();
        addLine();
        QTest::qWait(100);
        QCOMPARE(view->property("contentY").toDouble(), readingAt);

        // Back at the end, it follows the log again.
        const auto atEnd = [&] {
            return qAbs(view->property("contentY").toDouble() + view->height()
                        - view->property("contentHeight").toDouble()) < 1;
        };
        for (int i = 0; i < 20 && !atEnd(); ++i) {
            wheel(-3);
            QVERIFY(lqtest::waitFor([&] { return !view->property("moving").toBool(); }, 5000, "the wheel's scroll"));
        }
        QVERIFY2(atEnd(), qPrintable(QStringLiteral("at %1 of %2").arg(view->property("contentY").toDouble())
                                          .arg(view->property("contentHeight").toDouble() - view->height())));
        addLine();
        QVERIFY2(newestInView(), qPrintable(QStringLiteral("following: %1").arg(view->property("followsEnd").toBool())));

        // A full log keeps its height: the line that comes in is shown all the same.
        for (int i = 0; i < ScreenManager::StatusLogMaxLines; ++i)
            addLine();
        QVERIFY(newestInView());
        QVERIFY(item("logText")->property("text").toString().endsWith(QStringLiteral("line %1 of the log").arg(added)));
        m_keepWindow = true;
    }

    void keysWrapAndBackAsksExit()
    {
        QCOMPARE(m_overlay->property("focusedBtnIndex").toInt(), 0);
        release(Qt::Key_Left);
        QCOMPARE(m_overlay->property("focusedBtnIndex").toInt(), 12);
        release(Qt::Key_F4);
        QCOMPARE(m_overlay->property("focusedBtnIndex").toInt(), 0);
        release(Qt::Key_F3);
        QCOMPARE(m_overlay->property("focusedBtnIndex").toInt(), 12);
        release(Qt::Key_Right);
        QCOMPARE(m_overlay->property("focusedBtnIndex").toInt(), 0);

        release(Qt::Key_Back);
        auto* message = qobject_cast<MessageModel*>(m_window->property("displayedMessage").value<QObject*>());
        QVERIFY(message);
        QCOMPARE(message->message(), QStringLiteral("Exit qLumenquarters"));
        message->cancelMessage();
        QVERIFY(m_window->isVisible());
        m_keepWindow = true;
    }

    void tilesFollowTheOpenCameras()
    {
        QVERIFY(deviceBarHidden());
        QVERIFY(tiles().isEmpty());

        FakeCamera* a = openCamera(QStringLiteral("Nikon"), QStringLiteral("D750"));
        QVERIFY(a);
        QVERIFY(deviceBarShown());
        QCOMPARE(tiles().size(), 1);
        QQuickItem* tile = tiles().at(0);
        QCOMPARE(part(tile, "vendorName")->property("text").toString(), QStringLiteral("Nikon"));
        QCOMPARE(part(tile, "productName")->property("text").toString(), QStringLiteral("D750"));
        QCOMPARE(manager()->activeDevice(), a);
        QVERIFY(lqtest::waitFor([&] { return part(tile, "activeFrame")->isVisible(); }, 3000, QStringLiteral("the frame")));
        QCOMPARE(colorOf(part(tile, "vendorName")), palette("colorText"));
        QCOMPARE(colorOf(part(tile, "productName")), palette("colorText"));
        QVERIFY(part(tile, "typeIcon")->isVisible());
        QVERIFY(!part(tile, "proxyOverlay")->isVisible());

        // The newest camera becomes the active one: the frame moves to it.
        FakeCamera* b = openCamera(QStringLiteral("Canon"), QStringLiteral("EOS R"));
        QVERIFY(b);
        QVERIFY(tilesLaidOut(2));
        QCOMPARE(manager()->activeDevice(), b);
        QQuickItem* first = tiles().at(0);
        QQuickItem* second = tiles().at(1);
        QCOMPARE(part(second, "productName")->property("text").toString(), QStringLiteral("EOS R"));
        QVERIFY(lqtest::waitFor([&] {
            return !part(first, "activeFrame")->isVisible() && part(second, "activeFrame")->isVisible();
        }, 3000, QStringLiteral("the frame to move to the new camera")));
        QCOMPARE(colorOf(part(first, "productName")), palette("colorPrimaryLight"));
        QCOMPARE(colorOf(part(second, "productName")), palette("colorText"));
        // The bar is as wide as its tiles and centred.
        QQuickItem* bar = item("devicesFlickable");
        QVERIFY(lqtest::waitFor([&] { return bar->width() == item("deviceItemsRow")->width(); }, 3000,
                                QStringLiteral("the bar as wide as its tiles")));
        QVERIFY(qAbs(bar->x() + bar->width() / 2 - m_window->width() / 2.0) < 1);
        m_keepWindow = true;
    }

    void clickOnATile_data()
    {
        QTest::addColumn<int>("clicked");
        // The second camera opened is the active one.
        QTest::newRow("the active camera's tile") << 1;
        QTest::newRow("another camera's tile") << 0;
    }

    void clickOnATile()
    {
        QFETCH(int, clicked);
        const QList<FakeCamera*> cameras = openTwoCameras();
        QVERIFY(!cameras.isEmpty());

        click(part(tiles().at(clicked), "infoArea"));
        QVERIFY(!m_window->managerVisible());
        QCOMPARE(manager()->activeDevice(), cameras.at(clicked));
        QVERIFY(lqtest::waitFor([&] { return !item("devicesFlickable")->isVisible(); }, 3000,
                                QStringLiteral("the device bar to slide out")));
        // The frame is looked at when the bar comes back: while it slides
        // out, a loaded machine may end the slide (and with it every frame's
        // visibility) before the test gets to look.
        m_window->setManagerVisible(true);
        QVERIFY(deviceBarShown());
        QVERIFY(lqtest::waitFor([&] {
            return part(tiles().at(clicked), "activeFrame")->isVisible()
                && !part(tiles().at(1 - clicked), "activeFrame")->isVisible();
        }, 3000, QStringLiteral("the frame on the chosen camera")));
        m_keepWindow = true;
    }

    void dismissing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("withCamera");
        QTest::newRow("background click, no camera") << "click" << false;
        QTest::newRow("escape, no camera") << "escape" << false;
        QTest::newRow("background click, camera") << "click" << true;
        QTest::newRow("escape, camera") << "escape" << true;
    }

    void dismissing()
    {
        QFETCH(QString, how);
        QFETCH(bool, withCamera);
        if (withCamera) {
            QVERIFY(openCamera(QStringLiteral("Nikon"), QStringLiteral("D750")));
            QVERIFY(deviceBarShown());
        }
        if (how == QLatin1String("click"))
            clickBackground();
        else
            release(Qt::Key_Escape);
        // Without an active camera there is nothing to go back to.
        QCOMPARE(m_window->managerVisible(), !withCamera);
        m_keepWindow = true;
    }

    void closeButtonClosesItsCamera_data()
    {
        QTest::addColumn<int>("cameras");
        QTest::addColumn<int>("closed");
        QTest::newRow("the only camera") << 1 << 0;
        QTest::newRow("the active of two") << 2 << 1;
        QTest::newRow("the other of two") << 2 << 0;
    }

    void closeButtonClosesItsCamera()
    {
        QFETCH(int, cameras);
        QFETCH(int, closed);
        QList<QPointer<FakeCamera>> open;
        for (int i = 0; i < cameras; ++i)
            open << openCamera(QStringLiteral("Nikon"), QStringLiteral("Z%1").arg(i + 6));
        QVERIFY(!open.contains(nullptr));
        QVERIFY(deviceBarShown());
        QVERIFY(tilesLaidOut(cameras));
        QSignalSpy lost(manager(), &DslrDeviceManager::connectionLost);
        const QString closedName = open.at(closed)->productName();
        const int linesBefore = m_window->statusMessage().count(QLatin1Char('\n'));

        click(part(tiles().at(closed), "deviceCloseButton"));
        QVERIFY(lqtest::waitFor([&] { return manager()->devicesCount() == cameras - 1; }, 5000,
                                QStringLiteral("the camera to close")));
        QVERIFY(lqtest::waitFor([&] { return tiles().size() == cameras - 1; }, 3000, QStringLiteral("its tile to go")));
        // Closing from the overlay is a normal stop, not a lost connection,
        // and the overlay stays up, unless the other camera became active:
        // then the camera screen shows that camera.
        QCOMPARE(lost.count(), 0);
        // The close is told in the status log, with a time stamp, once.
        const QString log = m_window->statusMessage();
        QCOMPARE(log.count(QLatin1Char('\n')), linesBefore + 1);
        QVERIFY2(QRegularExpression(QStringLiteral("\n\\d\\d:\\d\\d:\\d\\d  Closed the camera Nikon %1$").arg(closedName))
                     .match(log)
                     .hasMatch(),
                 qPrintable(log));
        const bool otherBecameActive = cameras == 2 && closed == 1;
        QCOMPARE(m_window->managerVisible(), !otherBecameActive);
        m_window->setManagerVisible(true);
        if (cameras == 1) {
            QVERIFY(deviceBarHidden());
            QVERIFY(!manager()->hasActiveDevice());
            m_keepWindow = true;
            return;
        }
        FakeCamera* remaining = open.at(1 - closed);
        QCOMPARE(manager()->activeDevice(), remaining);
        QCOMPARE(part(tiles().at(0), "productName")->property("text").toString(), remaining->productName());
        QVERIFY(lqtest::waitFor([&] { return part(tiles().at(0), "activeFrame")->isVisible(); }, 3000,
                                QStringLiteral("the remaining camera framed")));
        m_keepWindow = true;
    }

    void servedCameraIsRed_data()
    {
        QTest::addColumn<int>("served");
        // The second camera opened is the active one.
        QTest::newRow("another camera") << 0;
        QTest::newRow("the active camera") << 1;
    }

    // The relay server marks a camera it serves to another instance; the
    // mark travels through the device manager to the camera's entry.
    void servedCameraIsRed()
    {
        QFETCH(int, served);
        const QList<FakeCamera*> cameras = openTwoCameras();
        QVERIFY(!cameras.isEmpty());
        QQuickItem* tile = tiles().at(served);
        QQuickItem* other = tiles().at(1 - served);
        const QColor red(Qt::red);

        cameras.at(served)->setIsProxyDevice(true);
        QVERIFY(lqtest::waitFor([&] { return colorOf(part(tile, "productName")) == red; }, 3000,
                                QStringLiteral("the served camera's names in red")));
        QCOMPARE(colorOf(part(tile, "vendorName")), red);
        QVERIFY(part(tile, "proxyOverlay")->isVisible());
        QVERIFY(lqtest::waitFor([&] { return redPixels(part(tile, "proxyOverlay")) > 20; }, 3000,
                                QStringLiteral("the icon drawn in red")));
        QCOMPARE(redPixels(part(other, "typeIcon")), 0);
        QVERIFY(!part(tile, "typeIcon")->isVisible());
        // Only the served camera's tile turns red.
        QCOMPARE(colorOf(part(other, "productName")), served == 1 ? palette("colorPrimaryLight") : palette("colorText"));
        QVERIFY(!part(other, "proxyOverlay")->isVisible());
        QVERIFY(part(other, "typeIcon")->isVisible());
        if (served == 1) {
            // The other instance drives it now: no camera is active here, so
            // nothing is framed and the overlay cannot be dismissed.
            QVERIFY(lqtest::waitFor([&] { return !part(tile, "activeFrame")->isVisible(); }, 3000,
                                    QStringLiteral("the frame to go")));
            QVERIFY(!manager()->hasActiveDevice());
            QVERIFY(!part(other, "activeFrame")->isVisible());
            release(Qt::Key_Escape);
            QVERIFY(m_window->managerVisible());
        } else {
            QCOMPARE(manager()->activeDevice(), cameras.at(1));
            QVERIFY(part(other, "activeFrame")->isVisible());
        }

        // Given back, it looks like any other camera again; without an
        // active camera it becomes the active one.
        cameras.at(served)->setIsProxyDevice(false);
        QVERIFY(lqtest::waitFor([&] { return !part(tile, "proxyOverlay")->isVisible(); }, 3000,
                                QStringLiteral("the red overlay to go")));
        // A camera that becomes active is shown by the camera screen, which
        // hides the overlay; the user brings it back.
        m_window->setManagerVisible(true);
        QVERIFY(part(tile, "typeIcon")->isVisible());
        QCOMPARE(manager()->activeDevice(), cameras.at(1));
        QVERIFY(lqtest::waitFor([&] { return part(tiles().at(1), "activeFrame")->isVisible(); }, 3000,
                                QStringLiteral("the active camera framed")));
        QCOMPARE(colorOf(part(tile, "productName")), served == 1 ? palette("colorText") : palette("colorPrimaryLight"));
        m_keepWindow = true;
    }

    void lostCameraRaisesTheAlarm_data()
    {
        QTest::addColumn<bool>("notify");
        QTest::newRow("alarm on") << true;
        QTest::newRow("alarm off") << false;
    }

    // A camera whose connection breaks (not closed by the user) reaches the
    // window through the device manager.
    void lostCameraRaisesTheAlarm()
    {
        QFETCH(bool, notify);
        // Until cleanup() has taken the shell and its media player down.
        g_previousHandler = qInstallMessageHandler(quietAudioBackEnd);
        DslrSettings::instance()->setConnectionLossAudioNotification(notify);
        FakeCamera* camera = openCamera(QStringLiteral("Nikon"), QStringLiteral("D750"));
        QVERIFY(camera);
        QVERIFY(deviceBarShown());

        QMetaObject::invokeMethod(camera, "closeDevice", Qt::QueuedConnection, Q_ARG(bool, false));
        QVERIFY(lqtest::waitFor([&] { return manager()->devicesCount() == 0; }, 5000, QStringLiteral("the camera to go")));
        QVERIFY(deviceBarHidden());
        auto* message = qobject_cast<MessageModel*>(m_window->property("displayedMessage").value<QObject*>());
        DslrSettings::instance()->setConnectionLossAudioNotification(false);
        // Told either way: a time-stamped line in the status log and a message.
        QVERIFY2(QRegularExpression(QStringLiteral("\n\\d\\d:\\d\\d:\\d\\d  Connection to the camera Nikon D750 was lost"))
                     .match(m_window->statusMessage())
                     .hasMatch(),
                 qPrintable(m_window->statusMessage()));
        QVERIFY(message);
        if (notify) {
            QCOMPARE(message->message(), QStringLiteral("Connect lost\n  Nikon D750"));
            QCOMPARE(message->soundFile(), QStringLiteral("qrc:/Data/dslr/alarm.wav"));
            QVERIFY(message->playSound());
            QCOMPARE(message->timeout(), quint64(0));
        } else {
            // Without the alarm it closes by itself after 10 s.
            QVERIFY(message->message().startsWith(QStringLiteral("Connection to the camera Nikon D750 was lost.")));
            QVERIFY(!message->playSound());
            QCOMPARE(message->timeout(), quint64(10000));
        }
        QVERIFY(messageButton(QStringLiteral("Ok")));
        // Answered with Ok, the overlay is back in charge.
        release(Qt::Key_Return);
        QVERIFY(!m_window->property("isMessageDisplayed").toBool());
        QVERIFY(lqtest::waitFor([&] { return m_overlay->hasActiveFocus(); }, 3000, QStringLiteral("the overlay's focus")));
    }

    void messageTimesOutOverTheOverlay()
    {
        QVERIFY(m_window->managerVisible());
        QVERIFY(lqtest::waitFor([&] { return item("managerFlickable")->isVisible(); }, 3000, QStringLiteral("top bar")));
        const int timeout = 300;
        MessageModel* message = MessageModel::createMessage(QStringLiteral("Camera busy"), MSG_OK, true, timeout);
        QSignalSpy results(message, &MessageModel::messageResult);
        QElapsedTimer shown;
        shown.start();
        m_window->displayMessage(message);
        QVERIFY(m_window->property("isMessageDisplayed").toBool());
        // The shell's timer runs on Qt Quick's animation clock, which lags
        // the wall clock by up to a second on a slow software-rendered
        // display: wait generously, but it must never fire early.
        QVERIFY(lqtest::waitFor([&] { return results.count() == 1; }, 5000, QStringLiteral("the message to time out")));
        QVERIFY2(shown.elapsed() >= timeout, qPrintable(QString::number(shown.elapsed())));
        QCOMPARE(results.at(0).at(1).toInt(), int(MSG_CANCEL));
        QVERIFY(!m_window->property("isMessageDisplayed").toBool());
        // The overlay has the keys again.
        QVERIFY(m_window->managerVisible());
        QVERIFY(lqtest::waitFor([&] { return m_overlay->hasActiveFocus(); }, 3000, QStringLiteral("the overlay's focus")));
        release(Qt::Key_Right);
        QCOMPARE(m_overlay->property("focusedBtnIndex").toInt(), 1);
        // The message disabled the overlay for a while: its version label
        // is still there, and still leaves when a camera comes.
        QVERIFY(lqtest::waitFor([&] { return item("versionLabel")->isVisible(); }, 3000, QStringLiteral("the version label")));
        QVERIFY(openCamera(QStringLiteral("Nikon"), QStringLiteral("D750")));
        QVERIFY(deviceBarShown());
        m_keepWindow = true;
    }

    void exitQuestion_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("quits");
        QTest::newRow("enter") << "enter" << true;
        QTest::newRow("return") << "return" << true;
        QTest::newRow("yes") << "yes" << true;
        QTest::newRow("no") << "no" << false;
        QTest::newRow("escape") << "escape" << false;
        QTest::newRow("back") << "back" << false;
        QTest::newRow("click outside") << "click" << false;
        QTest::newRow("time-out") << "wait" << false;
    }

    void exitQuestion()
    {
        QFETCH(QString, how);
        QFETCH(bool, quits);
        QVERIFY(openCamera(QStringLiteral("Nikon"), QStringLiteral("D750")));

        // The exit button is the last of the top bar: Left from the first
        // reaches it, Return presses it.
        release(Qt::Key_Left);
        QCOMPARE(m_overlay->property("focusedBtnIndex").toInt(), 12);
        release(Qt::Key_Return);
        auto* message = qobject_cast<MessageModel*>(m_window->property("displayedMessage").value<QObject*>());
        QVERIFY(message);
        QCOMPARE(message->message(), QStringLiteral("Exit qLumenquarters"));
        QSignalSpy results(message, &MessageModel::messageResult);
        QVERIFY(m_shell.waitForMessageBox());

        if (how == QLatin1String("enter")) {
            release(Qt::Key_Enter);
        } else if (how == QLatin1String("return")) {
            release(Qt::Key_Return);
        } else if (how == QLatin1String("escape")) {
            release(Qt::Key_Escape);
        } else if (how == QLatin1String("back")) {
            release(Qt::Key_Back);
        } else if (how == QLatin1String("click")) {
            QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, QPoint(m_window->width() / 2, m_window->height() - 20));
        } else if (how == QLatin1String("yes") || how == QLatin1String("no")) {
            const QString title = how == QLatin1String("yes") ? QStringLiteral("Yes") : QStringLiteral("No");
            click(messageButton(title));
        }
        QVERIFY(lqtest::waitFor([&] { return results.count() == 1; }, int(ManagerButtons::ExitTimeoutMs) + 3000,
                                QStringLiteral("the answer")));
        QCOMPARE(bool(results.at(0).at(1).toInt() & MSG_YES), quits);
        QVERIFY(!m_window->property("isMessageDisplayed").toBool());
        QCOMPARE(quitRequested(), quits);
        if (quits) {
            // Leaving closes the cameras first.
            QVERIFY(lqtest::waitFor([&] { return manager()->devicesCount() == 0; }, 5000, QStringLiteral("the camera to close")));
        } else {
            QTest::qWait(200);
            QCOMPARE(manager()->devicesCount(), 1);
            QVERIFY(m_window->isVisible());
            // The overlay stayed up all along, ten seconds included.
            QVERIFY(m_window->managerVisible());
            m_keepWindow = true;
        }
    }
};

LQ_TEST_MAIN(TestManagerOverlay)
#include "tst_manageroverlay.moc"
