// The views a person meets first, laid out in the application's real window
// at its default size (1280 x 720) and at 800 x 600, with the simulated Nikon
// on the USB testbed as the active camera: the camera screen and its panels,
// with live view off and on (its "Remain" label shows only while it runs),
// the device-manager overlay with the camera's tile, the calculators', MOCO
// and settings dialogs, and the interval-controller screen. No control lies
// outside the window or its area or on top of another, no label breaks a
// word, the camera's tile leaves the bottom bar free, and a dialog's body
// hides what lies behind it. Pictures go to screenshots/layout-*.png. Runs
// under umockdev-wrapper.

#include "../qml/layoutcheck.h"
#include "lqtest.h"
#include "windowcamera.h"

#include "camera/dslrdevicebuttons.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/screenmanager.h"
#include "shell/uiscreenbase.h"

#include <QElapsedTimer>
#include <QQuickItem>

using namespace lqsim;

class TestLayoutUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::WindowCamera m_cam;

    ScreenManager* window() const { return m_cam.window(); }

    DslrButtonModel* managerButton(const QString& title, const QString& icon) const
    {
        for (DslrButtonModel* button : window()->topButtonList()) {
            if ((!title.isEmpty() && button->title() == title) || (!icon.isEmpty() && button->iconPath().endsWith(icon)))
                return button;
        }
        return nullptr;
    }

    bool resize(const QSize& size)
    {
        window()->resize(size);
        return lqtest::waitFor([&] { return window()->contentItem()->size() == QSizeF(size); }, lqtest::scaled(5000),
                               "the window's new size")
            && lqtest::waitForLayout(window());
    }

    QString sizeName() const { return QStringLiteral("%1x%2").arg(window()->width()).arg(window()->height()); }

    // The open dialog's view: the item that holds the frame "dialogRect".
    QQuickItem* dialogView() const
    {
        QQuickItem* rect = m_cam.item(QStringLiteral("dialogRect"));
        return rect ? rect->parentItem() : nullptr;
    }

    // Waits until the slide-in animations (300 ms) are over: the item has
    // stayed put for longer than one of them takes.
    bool settled(QQuickItem* item)
    {
        if (!item) {
            QTest::qFail("nothing to wait for", __FILE__, __LINE__);
            return false;
        }
        QRectF last = layoutcheck::sceneRect(item);
        QElapsedTimer still;
        still.start();
        return lqtest::waitFor([&] {
            const QRectF now = layoutcheck::sceneRect(item);
            if (now != last) {
                last = now;
                still.restart();
            }
            return still.elapsed() > 500;
        }, lqtest::scaled(5000), "the view to come to rest") && lqtest::waitForLayout(window());
    }

    // Starts or stops live view and waits until the screen shows it: on, the
    // first picture drawn and the camera's remaining time in its label.
    bool liveView(bool on)
    {
        DslrDeviceButtons* buttons = m_cam.buttons();
        if (!buttons) {
            QTest::qFail("no camera", __FILE__, __LINE__);
            return false;
        }
        if (buttons->isLiveviewStarted() != on)
            buttons->startStopLiveView();
        if (!lqtest::waitFor([&] { return buttons->isLiveviewStarted() == on; }, lqtest::scaled(10000),
                             on ? "live view on" : "live view off"))
            return false;
        if (!on)
            return lqtest::waitForLayout(window());
        QQuickItem* remain = m_cam.item(QStringLiteral("lvRemainLabel"));
        return lqtest::waitFor([&] {
            return remain && layoutcheck::shown(remain) && remain->property("text").toString().startsWith("Remain ");
        }, lqtest::scaled(10000), "the remaining time in live view") && lqtest::waitForLayout(window());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_cam.load());
        QVERIFY(m_cam.plug(SimPersonality::nikon(0x0430)));
    }

    void cleanup()
    {
        if (window()) {
            window()->setManagerVisible(false);
            while (QQuickItem* view = dialogView()) {
                QPointer<QQuickItem> guard(view);
                QMetaObject::invokeMethod(view, "closeDialog");
                QVERIFY(lqtest::waitFor([&] { return !guard; }, lqtest::scaled(5000), "the dialog to close"));
            }
            // The views after these are measured on the still screen.
            if (m_cam.buttons() && m_cam.buttons()->isLiveviewStarted())
                QVERIFY(liveView(false));
            if (m_cam.buttons())
                m_cam.buttons()->setLvUiMode(false);
        }
        QVERIFY(m_cam.noWarnings());
    }

    void cleanupTestCase()
    {
        if (window())
            resize(QSize(1280, 720));
        QVERIFY(m_cam.unload());
    }

    void cameraScreen_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("live"); // 0 off, 1 on, 2 on with its own column of buttons
        for (const QSize& size : {QSize(1280, 720), QSize(800, 600)}) {
            const QString s = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
            QTest::newRow(qPrintable(s)) << size << 0;
            QTest::newRow(qPrintable(s + " live view")) << size << 1;
            QTest::newRow(qPrintable(s + " live-view buttons")) << size << 2;
        }
    }
    void cameraScreen()
    {
        QFETCH(QSize, size);
        QFETCH(int, live);
        QVERIFY(resize(size));
        QVERIFY(liveView(live > 0));
        m_cam.buttons()->setLvUiMode(live == 2);
        QQuickItem* screen = m_cam.item(QStringLiteral("deviceScreenItem"));
        QVERIFY(screen);
        // The columns on the right take turns, sliding in and out.
        const QString right = QLatin1String(live == 2 ? "lvColumn" : "rightColumn");
        for (const QString& name : {QStringLiteral("leftColumn"), QStringLiteral("rightColumn"), QStringLiteral("lvColumn")})
            QVERIFY(settled(m_cam.item(name)));
        QVERIFY(m_cam.grab(QStringLiteral("layout-camera%1-%2.png")
                               .arg(live == 0 ? "" : live == 1 ? "-lv" : "-lvbuttons", sizeName())));
        QStringList findings = layoutcheck::check(screen, window(), {QStringLiteral("lvItem")});
        // At the default size on a display of ordinary density the button
        // columns show every button whole; in a smaller window or on a
        // denser display a column that cannot hold its buttons scrolls, says
        // so, and ends on a whole button (the left one's buttons have two
        // heights). Every button can be reached.
        const bool ordinary = qFuzzyCompare(window()->scaleFactor(), 1.0);
        for (const QString& name : {QStringLiteral("leftColumn"), right}) {
            QQuickItem* column = m_cam.item(name);
            QVERIFY(column);
            const qreal content = column->property("contentHeight").toReal();
            // The live-view column holds more buttons than any window
            // height offers: it always may scroll.
            if (size == QSize(1280, 720) && ordinary && name != QLatin1String("lvColumn")
                && content > column->height() + 0.5)
                findings << QStringLiteral("%1 is %2 px too short for its buttons").arg(name).arg(content - column->height());
            findings << layoutcheck::unreachable(column)
                     << layoutcheck::scrollsVisibly(column, m_cam.item(name + QStringLiteral("ScrollMark")))
                     << layoutcheck::cutAtRest(column);
        }
        // Whatever in sight scrolls shows that it does.
        findings << layoutcheck::unmarkedScrolling(screen, screen);
        // The strip's exposure buttons: all reachable, and where the strip
        // scrolls it shows that it does. Up to a density of 110 dpi the
        // small window still shows "+/-" and the white balance whole.
        QQuickItem* strip = m_cam.item(QStringLiteral("leftFlickable"));
        QVERIFY(strip);
        findings << layoutcheck::unreachable(strip)
                 << layoutcheck::scrollsVisibly(strip, m_cam.item(QStringLiteral("stripScrollMark")));
        if (window()->scaleFactor() < 1.2) {
            for (const char* name : {"expCompBtn", "wbBtn"}) {
                QQuickItem* button = m_cam.item(QLatin1String(name));
                QVERIFY(button);
                const QRectF rect = layoutcheck::sceneRect(button);
                if (!layoutcheck::sceneRect(strip).adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect))
                    findings << QStringLiteral("%1 is not wholly in view in the strip").arg(name);
            }
        }
        QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
    }

    // The panels over the camera screen (the camera's properties by
    // category, the custom bracketing, the capture history, the level, sky
    // and focus stacking), over the still screen and over live view:
    // nothing outside the window or on another, no title over another text
    // (the live view's own labels among them), whatever scrolls can be
    // scrolled into view and shows that it scrolls.
    void panels_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("live");
        for (const QSize& size : {QSize(1280, 720), QSize(800, 600)}) {
            for (bool live : {false, true}) {
                const QString s = QStringLiteral("%1x%2").arg(size.width()).arg(size.height())
                    + (live ? QStringLiteral(" live view") : QString());
                QTest::newRow(qPrintable(s + " properties")) << size << 6 << live;
                QTest::newRow(qPrintable(s + " custom bracketing")) << size << 3 << live;
                QTest::newRow(qPrintable(s + " history")) << size << 1 << live;
                QTest::newRow(qPrintable(s + " level")) << size << 2 << live;
                QTest::newRow(qPrintable(s + " sky stacking")) << size << 4 << live;
                QTest::newRow(qPrintable(s + " focus stacking")) << size << 5 << live;
            }
        }
    }
    void panels()
    {
        QFETCH(QSize, size);
        QFETCH(int, mode);
        QFETCH(bool, live);
        QVERIFY(resize(size));
        QVERIFY(liveView(live));
        DslrDeviceButtons* buttons = m_cam.buttons();
        QVERIFY(buttons);
        buttons->setOsdMode(mode);
        QQuickItem* loader = m_cam.item(QStringLiteral("panelLoader"));
        QVERIFY(loader);
        QVERIFY(lqtest::waitFor([&] { return loader->property("status").toInt() == 1 /* Ready */; },
                                lqtest::scaled(5000), "the panel"));
        QVERIFY(settled(loader));
        QVERIFY(m_cam.grab(QStringLiteral("layout-panel%1%2-%3.png").arg(mode).arg(live ? "-lv" : "", sizeName())));
        // The whole screen: the panel lies over the live view and its labels.
        QStringList findings =
            layoutcheck::check(m_cam.item(QStringLiteral("deviceScreenItem")), window(), {QStringLiteral("lvItem")});
        const QList<QQuickItem*> items = loader->findChildren<QQuickItem*>();
        for (QQuickItem* item : items) {
            if (item->inherits("QQuickFlickable") && layoutcheck::shown(item))
                findings << layoutcheck::unreachable(item);
        }
        if (QQuickItem* categories = m_cam.item(QStringLiteral("categoryFlickable")))
            findings << layoutcheck::scrollsVisibly(categories, m_cam.item(QStringLiteral("categoryScrollMark")));
        // A row of buttons too wide for the panel says that it goes on.
        findings << layoutcheck::unmarkedScrolling(loader, loader);
        buttons->setOsdMode(0);
        QVERIFY(lqtest::waitFor([&] { return !loader->property("active").toBool(); }, lqtest::scaled(5000),
                                "the panel to close"));
        QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
    }

    // The overlay over the camera screen: its own controls apart, the
    // camera's tile clear of the bottom bar, and the top bar's buttons clear
    // of the screen's columns of buttons (of the live-view column too), which
    // they would otherwise lie on.
    void deviceManagerOverlay_data() { cameraScreen_data(); }
    void deviceManagerOverlay()
    {
        QFETCH(QSize, size);
        QFETCH(int, live);
        QVERIFY(resize(size));
        QVERIFY(liveView(live > 0));
        m_cam.buttons()->setLvUiMode(live == 2);
        const QString right = QLatin1String(live == 2 ? "lvColumn" : "rightColumn");
        for (const QString& name : {QStringLiteral("leftColumn"), QStringLiteral("rightColumn"), QStringLiteral("lvColumn")})
            QVERIFY(settled(m_cam.item(name)));
        window()->setManagerVisible(true);
        QQuickItem* tiles = m_cam.item(QStringLiteral("devicesFlickable"));
        QQuickItem* bar = m_cam.item(QStringLiteral("bottomDisplay"));
        QQuickItem* overlay = m_cam.item(QStringLiteral("screenManagerOverlay"));
        QVERIFY(tiles && bar && overlay);
        QVERIFY(lqtest::waitFor([&] { return tiles->isVisible(); }, lqtest::scaled(5000), "the camera's tile"));
        QVERIFY(settled(tiles));
        QVERIFY(settled(m_cam.item(QStringLiteral("managerFlickable"))));
        QVERIFY(settled(m_cam.item(QStringLiteral("managerRow"))));
        QVERIFY(m_cam.grab(QStringLiteral("layout-overlay%1-%2.png")
                               .arg(live == 0 ? "" : live == 1 ? "-lv" : "-lvbuttons", sizeName())));
        QStringList findings = layoutcheck::check(overlay, window());
        findings << layoutcheck::unmarkedScrolling(overlay, overlay);
        QList<QQuickItem*> topButtons;
        for (QQuickItem* child : m_cam.item(QStringLiteral("managerRow"))->childItems()) {
            if (child->property("hasIcon").isValid() && layoutcheck::shown(child))
                topButtons << child;
        }
        QCOMPARE(topButtons.size(), window()->topButtonList().size());
        const QRectF windowRect(0, 0, window()->width(), window()->height());
        for (const QString& name : {QStringLiteral("leftColumn"), right}) {
            QQuickItem* column = m_cam.item(name);
            QVERIFY(column);
            QList<QQuickItem*> columnButtons;
            layoutcheck::collect(column, columnButtons);
            for (QQuickItem* button : qAsConst(columnButtons)) {
                if (!button->property("hasIcon").isValid())
                    continue;
                const QRectF seen = layoutcheck::sceneRect(button) & layoutcheck::clipRect(button, windowRect);
                for (QQuickItem* top : qAsConst(topButtons)) {
                    const QRectF on = seen & layoutcheck::sceneRect(top) & layoutcheck::clipRect(top, windowRect);
                    if (on.width() > 1 && on.height() > 1)
                        findings << QStringLiteral("the top bar's %1 lies over %2's %3")
                                        .arg(layoutcheck::describe(top), name, layoutcheck::describe(button));
                }
            }
        }
        const QRectF tile = layoutcheck::sceneRect(tiles);
        if (layoutcheck::shown(bar) && tile.intersects(layoutcheck::sceneRect(bar)))
            findings << QStringLiteral("the camera's tile covers the bottom bar");
        QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
    }

    void dialogs_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("name");
        for (const QSize& size : {QSize(1280, 720), QSize(800, 600)}) {
            const QString s = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
            QTest::newRow(qPrintable(s + " settings")) << size << QString() << "settings.png" << "settings";
            QTest::newRow(qPrintable(s + " DOF")) << size << "DOF\nCalc" << QString() << "dof";
            QTest::newRow(qPrintable(s + " Rule 600")) << size << "Rule\n600" << QString() << "rule600";
            QTest::newRow(qPrintable(s + " Sun")) << size << "Sun\npos" << QString() << "sun";
            QTest::newRow(qPrintable(s + " MOCO")) << size << "MOCO" << QString() << "moco";
        }
    }
    void dialogs()
    {
        QFETCH(QSize, size);
        QFETCH(QString, title);
        QFETCH(QString, icon);
        QFETCH(QString, name);
        QVERIFY(resize(size));
        // Opened from the overlay, whose status log then lies behind it.
        window()->setManagerVisible(true);
        DslrButtonModel* button = managerButton(title, icon);
        QVERIFY(button);
        button->performButtonPress();
        QQuickItem* view = nullptr;
        QVERIFY(lqtest::waitFor([&] { return (view = dialogView()) != nullptr; }, lqtest::scaled(5000), "the dialog"));
        QQuickItem* frame = m_cam.item(QStringLiteral("dialogRect"));
        QVERIFY(settled(frame));
        QVERIFY(lqtest::waitForLayout(window()));
        QVERIFY(m_cam.grab(QStringLiteral("layout-%1-%2.png").arg(name, sizeName())));
        QStringList findings = layoutcheck::check(view, window());
        // Every control of the dialog lies on its frame.
        const QRectF frameRect = layoutcheck::sceneRect(frame);
        QList<QQuickItem*> controls;
        layoutcheck::collect(view, controls);
        for (QQuickItem* control : qAsConst(controls)) {
            const QRectF rect = layoutcheck::sceneRect(control) & layoutcheck::clipRect(control, frameRect);
            if (rect.width() >= 1 && rect.height() >= 1 && !frameRect.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect))
                findings << layoutcheck::describe(control) + QStringLiteral(" lies off the dialog's frame");
        }
        // What scrolls can be scrolled into view.
        const QList<QQuickItem*> flickables = view->findChildren<QQuickItem*>();
        for (QQuickItem* flickable : flickables) {
            if (flickable->inherits("QQuickFlickable") && layoutcheck::shown(flickable))
                findings << layoutcheck::unreachable(flickable);
        }
        findings << layoutcheck::unmarkedScrolling(view, view);
        // The frame hides what lies behind: drawn opaque.
        const QColor colour = frame->property("color").value<QColor>();
        if (frame->opacity() < 1.0 || colour.alphaF() < 1.0)
            findings << QStringLiteral("the dialog's body lets the window behind it show through");
        QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
    }

    void intervalControllerScreen_data() { cameraScreen_data(); }
    void intervalControllerScreen()
    {
        QFETCH(QSize, size);
        QVERIFY(resize(size));
        DslrButtonModel* button = managerButton(QStringLiteral("IC"), QString());
        QVERIFY(button);
        button->performButtonPress();
        QQuickItem* root = nullptr;
        QVERIFY(lqtest::waitFor([&] { return (root = m_cam.item(QStringLiteral("icUiRoot"))) != nullptr; },
                                lqtest::scaled(5000), "the interval-controller screen"));
        window()->setManagerVisible(false);
        QVERIFY(settled(root));
        QVERIFY(m_cam.grab(QStringLiteral("layout-ic-%1.png").arg(sizeName())));
        QStringList findings = layoutcheck::check(root, window(), {QStringLiteral("iGraph")});
        findings << layoutcheck::unmarkedScrolling(root, root);
        // The title keeps the margin every screen keeps from the edge.
        QQuickItem* title = m_cam.item(QStringLiteral("icLabel"));
        QVERIFY(title);
        if (layoutcheck::sceneRect(title).x() < 10)
            findings << QStringLiteral("the title starts at the window's edge");
        QPointer<UiScreenBase> model = window()->currentScreen();
        QVERIFY(QMetaObject::invokeMethod(model.data(), "closeIcScreen"));
        QVERIFY(lqtest::waitFor([&] { return !model && m_cam.buttons(); }, lqtest::scaled(5000),
                                "the camera screen again"));
        QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
    }
};

LQ_TEST_MAIN(TestLayoutUsb)
#include "tst_layoutusb.moc"
