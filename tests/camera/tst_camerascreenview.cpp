// The camera screen's views loaded in a real engine: the screen keeps the
// bargain with its model that the shell relies on (loads without a warning,
// also without a model, closes when asked, deletes its model when it goes),
// lists the camera's buttons in its columns unless the platform is the
// underwater housing, and its strip, busy panel, time selector, panels and
// the value dialog load and do their part.

#include "lqtest.h"

#include "camerafakes.h"
#include "../qml/qmlharness.h"

#include "camera/devicescreen.h"
#include "camera/dslrdevicebuttons.h"
#include "camera/propertydialog.h"
#include "core/dslrresourcemanager.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/screenmanager.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

#include <memory>

using namespace camtest;

namespace {

// Posts nothing itself: it delivers the deleteLater() calls that are already queued. The tests
// never return to the event loop between closing a view and checking that it is gone, so without
// this the objects would still be alive at the check.
void flushDeferredDeletes()
{
    // One object's destructor may queue the deletion of another, so a single pass may not be
    // enough. Five passes follow such a chain without risking an endless loop.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Every item below root, visual children included.
QList<QQuickItem*> allItems(QQuickItem* root)
{
    // The walk is depth first, and a child comes before its own descendants. The button tests
    // compare whole lists, so this order is part of what they check.
    QList<QQuickItem*> items;
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children)
        items << child << allItems(child);
    return items;
}

// Gives the first match in depth-first order, or null. The root itself is not tested, only what
// lies below it, so a view cannot be found by its own name through itself.
QQuickItem* named(QQuickItem* root, const QString& name)
{
    for (QQuickItem* item : allItems(root)) {
        if (item->objectName() == name)
            return item;
    }
    return nullptr;
}

// The text must match completely, line breaks included, and the item must be visible together with
// its parents. An item without a text property reads as an empty string, so an empty text would
// match nearly any visible item; callers pass a real text.
bool showsText(QQuickItem* root, const QString& text)
{
    for (QQuickItem* item : allItems(root)) {
        if (item->property("text").toString() == text && item->isVisible())
            return true;
    }
    return false;
}

// The button models shown by the camera buttons (MyDslrButton) below root.
QList<int> shownTypes(QQuickItem* root)
{
    // An item without a btnModel property, or with a null one, gives a null pointer in both casts
    // and is skipped. Visibility is not asked, so buttons in a hidden column are listed too.
    QList<int> types;
    for (QQuickItem* item : allItems(root)) {
        auto* btn = qvariant_cast<QObject*>(item->property("btnModel"));
        if (auto* model = qobject_cast<DslrButtonModel*>(btn))
            types << model->buttonType();
    }
    return types;
}

// Brings the model's list into the form that shownTypes() gives for the view, so the two can be
// compared type by type and in order.
QList<int> typesOf(const QList<DslrButtonModel*>& buttons)
{
    QList<int> types;
    for (DslrButtonModel* btn : buttons)
        types << btn->buttonType();
    return types;
}

} // namespace

// Qt Test calls initTestCase() once, then init() and cleanup() around each test and each data row.
// The tests mostly follow one pattern: build camera, buttons and model, show the view, change the
// model, delete the view, and only then ask for QML warnings.
class TestCameraScreenView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void viewKeepsBargainWithModel();
    void viewLoadsWithoutModel_data();
    void viewLoadsWithoutModel();
    void columnsListCameraButtons_data();
    void columnsListCameraButtons();
    void stripShowsRoleButtons();
    void panelFollowsOsdMode_data();
    void panelFollowsOsdMode();
    void timeSelectorFollowsSelection();
    void closedPanelsStayOutOfSight();
    void propertyDialogChoosesAndCloses();

private:
    // May return null, which the tests verify first. They keep the result in a QPointer, because a
    // view can delete itself when its model closes it.
    QQuickItem* showInWindow(int osType, const QString& path, const QVariantMap& properties);
    // One shown stand-in for the application window (its palette, scale
    // factor and platform) and one engine for every test: each test deletes
    // what it showed, and init() puts the platform back.
    std::unique_ptr<qmlharness::Window> m_window;
};

// A failure here stops the whole class, so the tests can use the loaded properties and the window
// without checking them again.
void TestCameraScreenView::initTestCase()
{
    QVERIFY(DslrResourceManager::instance()->loadProperties());
    m_window = std::make_unique<qmlharness::Window>(QSize(1280, 720));
    QVERIFY(m_window->ready());
}

// The underwater row of the columns test leaves its own platform in the shared root object.
// Without this reset, the next test that relies on the default would get that platform.
void TestCameraScreenView::init()
{
    m_window->root()->setProperty("osType", int(ScreenManager::OS_LINUX));
}

void TestCameraScreenView::cleanup()
{
    // A test that failed half-way may have left its view: the next one
    // starts on an empty window all the same.
    qDeleteAll(m_window->root()->childItems());
    // Deleting the views may queue further deletions, for example of their models. They are
    // carried out here so that nothing from this test runs during the next one.
    flushDeferredDeletes();
}

// The platform is set before the view is created, so its bindings see the right value from their
// first evaluation and not after a change.
QQuickItem* TestCameraScreenView::showInWindow(int osType, const QString& path, const QVariantMap& properties)
{
    m_window->root()->setProperty("osType", osType);
    return m_window->show(path, properties);
}

// The model is made on the heap without a parent and is never deleted by the test. The view has to
// take it along, which the null QPointer at the end proves.
void TestCameraScreenView::viewKeepsBargainWithModel()
{
    lqtest::QmlWarnings warnings(&m_window->engine());
    QPointer<DeviceScreen> model(new DeviceScreen(nullptr));
    QPointer<QQuickItem> view(showInWindow(ScreenManager::OS_LINUX,
                                           QStringLiteral("qrc:/qml/qml/screen/DeviceScreen.qml"),
                                           {{QStringLiteral("screenModel"), QVariant::fromValue<QObject*>(model)}}));
    QVERIFY(view);
    QVERIFY(named(view, QStringLiteral("deviceScreenItem")));
    // Without a camera the columns and the strip are parked outside.
    QCOMPARE(named(view, QStringLiteral("leftColumn"))->property("shown").toBool(), false);
    // The model has no device yet, so its views start from the parked state; the tests with a
    // camera check the opposite value.
    QCOMPARE(named(view, QStringLiteral("bottomDisplay"))->property("shown").toBool(), false);

    // The spy has to exist before the close is asked for. Its count of exactly one afterwards
    // shows that the view was destroyed, not merely hidden.
    QSignalSpy closed(view.data(), SIGNAL(destroyed()));
    model->closeScreen();
    flushDeferredDeletes();
    QCOMPARE(closed.count(), 1);
    QVERIFY2(!model, "the model outlived its view");
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.messages().join('\n')));
}

// The folder in each name is more than an address: the test reads it to choose how the view is
// closed. A new row in screen/ needs a closeScreen method, one in dialog/ a closeDialog method.
void TestCameraScreenView::viewLoadsWithoutModel_data()
{
    QTest::addColumn<QString>("path");
    for (const char* file : {"screen/DeviceScreen.qml", "core/DslrBottomDisplay.qml", "components/CaptureBusyComponent.qml",
                             "components/BulbTimeSelector.qml", "components/CameraHistoryOsdComponent.qml",
                             "components/AngleLevelComponent.qml", "components/CustBracketingOsdComponent.qml",
                             "components/SkyStackingOsdComponent.qml", "components/FocusStackingOsdComponent.qml",
                             "components/PropertiesOsdComponent.qml", "dialog/PropertyDialog.qml",
                             "dialog/NikonWbTuneDialog.qml", "dialog/NikonFlashDialog.qml", "dialog/ImageCommentDialog.qml"})
        QTest::newRow(file) << QStringLiteral("qrc:/qml/qml/") + QLatin1String(file);
}

// The view is made straight from a component, not through the window, and gets no model property
// at all. Bindings that read a missing model without a guard would leave a warning and fail the
// row.
void TestCameraScreenView::viewLoadsWithoutModel()
{
    QFETCH(QString, path);
    lqtest::QmlWarnings warnings(&m_window->engine());
    QQmlComponent component(&m_window->engine(), QUrl(path));
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    // Becomes the parent of the view, so a check that fails and returns early still deletes it
    // when the stack unwinds.
    QObject container;
    QPointer<QObject> view(component.create());
    QVERIFY(view);
    view->setParent(&container);
    // Under C++ ownership the engine refuses JavaScript's destroy(), so a view that closes itself
    // that way would stay. The parent set just before keeps the garbage collector from taking the
    // object meanwhile.
    QQmlEngine::setObjectOwnership(view, QQmlEngine::JavaScriptOwnership);
    // Take "screen/DeviceScreen.qml": its full path contains "/screen/", so closeScreen is
    // invoked, and a missing method makes invokeMethod return false and fails the row.
    // "core/DslrBottomDisplay.qml" matches neither folder and is simply deleted.
    if (path.contains(QLatin1String("/screen/")))
        QVERIFY(QMetaObject::invokeMethod(view.data(), "closeScreen"));
    else if (path.contains(QLatin1String("/dialog/")))
        QVERIFY(QMetaObject::invokeMethod(view.data(), "closeDialog"));
    else
        delete view.data();
    flushDeferredDeletes();
    QVERIFY(!view);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.messages().join('\n')));
}

// The flag says whether the columns may be seen, not whether they are filled: the button lists are
// expected to be the same on both platforms.
void TestCameraScreenView::columnsListCameraButtons_data()
{
    QTest::addColumn<int>("osType");
    QTest::addColumn<bool>("columns");
    QTest::newRow("this platform") << int(ScreenManager::OS_LINUX) << true;
    QTest::newRow("underwater housing: no columns") << int(ScreenManager::OS_UNDERWATER) << false;
}

void TestCameraScreenView::columnsListCameraButtons()
{
    QFETCH(int, osType);
    QFETCH(bool, columns);

    // The buttons get a pointer to the camera and the model gets one to the buttons. Declared in
    // this order, the locals are destroyed in reverse, so the buttons go before the camera they
    // use.
    FakeCamera camera(0x04B0, CapLiveview | CapMovie);
    camera.addRoleProperties();
    camera.addProperty(0xD06A);
    camera.initialize();
    DslrDeviceButtons buttons(nullptr, &camera);
    QPointer<DeviceScreen> model(new DeviceScreen(nullptr));
    model->setDeviceButtons(&buttons);
    model->setHasDevice(true);
    // The lists are filled before the view exists, so this test covers a view that loads onto a
    // ready camera. closedPanelsStayOutOfSight() covers the other order.
    model->updateButtonLists();

    lqtest::QmlWarnings warnings(&m_window->engine());
    QPointer<QQuickItem> view(showInWindow(osType, QStringLiteral("qrc:/qml/qml/screen/DeviceScreen.qml"),
                                           {{QStringLiteral("screenModel"), QVariant::fromValue<QObject*>(model)}}));
    QVERIFY(view);
    QQuickItem* left = named(view, QStringLiteral("leftColumn"));
    QQuickItem* right = named(view, QStringLiteral("rightColumn"));
    QQuickItem* placeholder = named(view, QStringLiteral("rightPlaceholder"));
    QVERIFY(left && right && placeholder);
    // Both columns hold the model's lists in order, whatever is shown.
    QCOMPARE(shownTypes(left), typesOf(model->leftButtonList()));
    QCOMPARE(shownTypes(right), typesOf(model->rightButtonList()));
    // The comparison with the model would also pass if both sides were wrong in the same way or
    // empty. The fixed numbers pin the content and order for this camera.
    QCOMPARE(shownTypes(left), (QList<int>{5, 3, 4, 129, 9, 6, 8}));
    QCOMPARE(left->isVisible(), columns);
    QCOMPARE(left->property("shown").toBool(), columns);
    QCOMPARE(right->property("shown").toBool(), columns);
    QCOMPARE(placeholder->isVisible(), columns);
    // The strip is expected on both platforms; the underwater housing loses only the columns and
    // the placeholder.
    QVERIFY(named(view, QStringLiteral("bottomDisplay"))->property("shown").toBool());

    // Unbound (the camera is switched or gone): the columns park.
    model->onBeforeActiveDeviceChange();
    // The model is told of the change first and loses its device second, while the buttons object
    // is still alive. The view stays loaded and has to follow both steps.
    model->setHasDevice(false);
    QCOMPARE(shownTypes(left), QList<int>{});
    QVERIFY(!left->property("shown").toBool());
    QVERIFY(!named(view, QStringLiteral("bottomDisplay"))->property("shown").toBool());
    // The view goes while camera and buttons still exist, because its bindings read them. The
    // warnings are asked for afterwards, so those raised during teardown count as well.
    delete view.data();
    flushDeferredDeletes();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.messages().join('\n')));
}

void TestCameraScreenView::stripShowsRoleButtons()
{
    FakeCamera camera(0x04DA, 0);
    camera.addRoleProperties();
    camera.initialize();
    DslrDeviceButtons buttons(nullptr, &camera);

    lqtest::QmlWarnings warnings(&m_window->engine());
    // The strip is loaded without the screen around it and gets the buttons object directly, so
    // its list depends on no screen model.
    QPointer<QQuickItem> strip(showInWindow(ScreenManager::OS_LINUX, QStringLiteral("qrc:/qml/qml/core/DslrBottomDisplay.qml"),
                                            {{QStringLiteral("deviceButtons"), QVariant::fromValue<QObject*>(&buttons)},
                                             {QStringLiteral("showLvBtnSwitch"), true}}));
    QVERIFY(strip);
    // Shutter, aperture, ISO, exposure compensation, white balance, focal
    // length, then from the right edge the column switch, the full-screen
    // button, battery and remaining images.
    QCOMPARE(shownTypes(strip), (QList<int>{100, 101, 102, 103, 104, 108, 26, 28, 107, 109}));
    delete strip.data();
    flushDeferredDeletes();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.messages().join('\n')));
}

void TestCameraScreenView::panelFollowsOsdMode_data()
{
    // A panel is recognised by a text it shows or, for the panels that
    // show no fixed text, by its root item's name.
    QTest::addColumn<int>("mode");
    // Each row fills either the title or the root name and leaves the other empty; the test picks
    // its way of looking by which one is empty.
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("rootName");
    QTest::addColumn<bool>("backdrop");
    QTest::newRow("history") << 1 << QString() << "historyOsd" << true;
    QTest::newRow("angle level") << 2 << QString() << "levelOsd" << true;
    QTest::newRow("custom bracketing") << 3 << "Custom Bracketing" << QString() << true;
    QTest::newRow("sky stacking") << 4 << "Sky stacking" << QString() << true;
    QTest::newRow("focus stacking: no backdrop") << 5 << "Focus\nStep" << QString() << false;
    QTest::newRow("properties") << 6 << QString() << "propertiesOsd" << true;
}

void TestCameraScreenView::panelFollowsOsdMode()
{
    QFETCH(int, mode);
    QFETCH(QString, title);
    QFETCH(QString, rootName);
    QFETCH(bool, backdrop);
    // The name is tried first because a row with a name has an empty title, and showsText() with
    // an empty text would find almost anything. A panel that is not loaded gives a null item and
    // counts as not shown.
    auto panelShown = [&](QQuickItem* root) {
        if (!rootName.isEmpty()) {
            QQuickItem* panel = named(root, rootName);
            return panel && panel->isVisible();
        }
        return showsText(root, title);
    };

    FakeCamera camera(0x04DA, 0);
    camera.initialize();
    DslrDeviceButtons buttons(nullptr, &camera);
    QPointer<DeviceScreen> model(new DeviceScreen(nullptr));
    model->setDeviceButtons(&buttons);
    model->setHasDevice(true);

    lqtest::QmlWarnings warnings(&m_window->engine());
    QPointer<QQuickItem> view(showInWindow(ScreenManager::OS_LINUX, QStringLiteral("qrc:/qml/qml/screen/DeviceScreen.qml"),
                                           {{QStringLiteral("screenModel"), QVariant::fromValue<QObject*>(model)}}));
    QVERIFY(view);
    QQuickItem* loader = named(view, QStringLiteral("panelLoader"));
    QVERIFY(loader);
    QVERIFY(!loader->property("active").toBool());
    // The mode is set on the buttons object, not on the screen model, so the panel appears only if
    // the change travels from the buttons to the view.
    buttons.setOsdMode(mode);
    QTRY_VERIFY_WITH_TIMEOUT(panelShown(view), lqtest::scaled(5000));
    QCOMPARE(named(view, QStringLiteral("panelBackdrop"))->isVisible(), backdrop);
    // The loader's item is the panel itself. It must be given the screen model and not the buttons
    // object; the static cast is there because QCOMPARE wants the same type on both sides.
    QCOMPARE(qvariant_cast<QObject*>(qvariant_cast<QObject*>(loader->property("item"))->property("osdModel")),
             static_cast<QObject*>(model.data()));
    buttons.setOsdMode(0);
    // Appearing is polled for, but going away is checked at once: mode 0 has to hide the panel
    // within the setter call.
    QVERIFY(!panelShown(view));
    delete view.data();
    flushDeferredDeletes();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.messages().join('\n')));
}

void TestCameraScreenView::timeSelectorFollowsSelection()
{
    FakeCamera camera(0x04DA, 0);
    camera.initialize();
    DslrDeviceButtons buttons(nullptr, &camera);
    QPointer<DeviceScreen> model(new DeviceScreen(nullptr));
    model->setDeviceButtons(&buttons);
    model->setHasDevice(true);

    lqtest::QmlWarnings warnings(&m_window->engine());
    QPointer<QQuickItem> view(showInWindow(ScreenManager::OS_LINUX, QStringLiteral("qrc:/qml/qml/screen/DeviceScreen.qml"),
                                           {{QStringLiteral("screenModel"), QVariant::fromValue<QObject*>(model)}}));
    QVERIFY(view);
    QQuickItem* selector = named(view, QStringLiteral("timeSelector"));
    QQuickItem* area = named(view, QStringLiteral("cameraArea"));
    // One selector item serves both choices and is disabled while neither is running. The enabled
    // state of the selector and that of the camera area are opposites at the checked points.
    QVERIFY(!selector->isEnabled());
    QVERIFY(area->isEnabled());
    buttons.setInBulbTimeSelect(true);
    QVERIFY(selector->isEnabled());
    QCOMPARE(selector->property("titleLabel").toString(), QStringLiteral("Bulb Time"));
    QCOMPARE(selector->property("captureBtnTitle").toString(), QStringLiteral("Capture"));
    // The selection makes the model busy: the rest of the screen waits.
    QVERIFY(!area->isEnabled());
    // The first choice ends before the second begins, so the new title and button text come from
    // the delay flag alone and not from a mix of both.
    buttons.setInBulbTimeSelect(false);
    buttons.setInCaptureDelaySelect(true);
    QCOMPARE(selector->property("titleLabel").toString(), QStringLiteral("Capture Delay Time"));
    QCOMPARE(selector->property("captureBtnTitle").toString(), QStringLiteral("Set"));
    buttons.setInCaptureDelaySelect(false);
    QVERIFY(area->isEnabled());
    delete view.data();
    flushDeferredDeletes();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.messages().join('\n')));
}

// The busy panel and the time selector are made when a camera comes to the
// screen and parked outside it until they are wanted. Parked they stay out
// of sight while the screen fills with the camera's buttons, whatever size
// they take when made; asked for, they slide in, and back out when done.
void TestCameraScreenView::closedPanelsStayOutOfSight()
{
    FakeCamera camera(0x04B0, CapLiveview);
    camera.addRoleProperties();
    camera.initialize();
    DslrDeviceButtons buttons(nullptr, &camera);
    QPointer<DeviceScreen> model(new DeviceScreen(nullptr));

    lqtest::QmlWarnings warnings(&m_window->engine());
    QPointer<QQuickItem> view(showInWindow(ScreenManager::OS_LINUX, QStringLiteral("qrc:/qml/qml/screen/DeviceScreen.qml"),
                                           {{QStringLiteral("screenModel"), QVariant::fromValue<QObject*>(model)}}));
    QVERIFY(view);
    // Neither panel exists before a camera comes. This makes sure that the watch below begins with
    // their creation and misses no early frame.
    QVERIFY(!named(view, QStringLiteral("timeSelector")));
    QVERIFY(!named(view, QStringLiteral("busyPanel")));
    QQuickItem* left = named(view, QStringLiteral("leftColumn"));
    QVERIFY(left);
    const QRectF window(QPointF(0, 0), QSizeF(m_window->window().size()));
    // Works in scene coordinates and intersects the item with the window. A panel 300 wide at x =
    // -300 gives a width of 0 and is out of sight; at x = -299 one pixel shows and it counts. Half
    // a pixel is allowed for rounding.
    auto inSight = [&window](QQuickItem* item) {
        const QRectF seen = window & item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        return seen.width() > 0.5 && seen.height() > 0.5;
    };

    // The camera comes, as the screen model gives it when it becomes the
    // active one; every frame until its left column has slid in whole.
    model->setDeviceButtons(&buttons);
    model->setHasDevice(true);
    model->updateButtonLists();
    QQuickItem* selector = named(view, QStringLiteral("timeSelector"));
    QQuickItem* busy = named(view, QStringLiteral("busyPanel"));
    QVERIFY(selector);
    QVERIFY(busy);
    // An item without size could never come into sight, and the watch would pass without proving
    // anything. The selector is checked in width and the busy panel in height, the directions in
    // which they are later awaited.
    QVERIFY(selector->width() > 0 && busy->height() > 0);
    QStringList seen;
    // The condition does two jobs: on each poll it notes a panel that is in sight, then tells
    // whether the left column has arrived. A panel that flashes up during the slide is therefore
    // caught even if it is gone at the end.
    QVERIFY(lqtest::waitFor(
        [&] {
            if (inSight(selector) && !seen.contains(QStringLiteral("time selector")))
                seen << QStringLiteral("time selector");
            if (inSight(busy) && !seen.contains(QStringLiteral("busy panel")))
                seen << QStringLiteral("busy panel");
            // The column's resting place is x = 5. The small tolerance accepts an animation that
            // ends a rounding error away from it.
            return qAbs(left->x() - 5) < 0.01;
        },
        lqtest::scaled(5000), QStringLiteral("the left column to slide in")));
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QStringLiteral(", ")) + QStringLiteral(" came into sight closed")));

    // Asked for the bulb time: the selector and, the screen being busy
    // meanwhile, the busy panel slide in; the choice over, they go.
    buttons.setInBulbTimeSelect(true);
    // Positions are mapped to the scene because the panel may sit inside other items that move; x
    // = 10 there is its open place. The busy panel is measured along y in the same way.
    QVERIFY(lqtest::waitFor([&] { return qAbs(selector->mapToScene(QPointF(0, 0)).x() - 10) < 0.01; },
                            lqtest::scaled(5000), QStringLiteral("the time selector to slide in")));
    QVERIFY(lqtest::waitFor([&] { return qAbs(busy->mapToScene(QPointF(0, 0)).y() - 10) < 0.01; },
                            lqtest::scaled(5000), QStringLiteral("the busy panel to slide in")));
    buttons.cancelBulbTimeSelect();
    QVERIFY(lqtest::waitFor([&] { return !inSight(selector) && !inSight(busy); }, lqtest::scaled(5000),
                            QStringLiteral("the time selector and the busy panel to slide out")));

    delete view.data();
    flushDeferredDeletes();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.messages().join('\n')));
}

// Follows one choice from the entry in the dialog to the button model and back to the closing of
// the dialog, with the live view grid button as the example.
void TestCameraScreenView::propertyDialogChoosesAndCloses()
{
    FakeCamera camera(0x04DA, CapLiveview);
    camera.initialize();
    DslrDeviceButtons buttons(nullptr, &camera);
    DslrButtonModel* grid = buttons.getDslrButton(39);
    QVERIFY(grid);
    // This model is made by the test and also deleted by it at the end. The QPointer turns null if
    // the dialog takes the model along, and deleting null does nothing.
    QPointer<PropertyDialog> dialog(new PropertyDialog(nullptr, grid));
    QCOMPARE(dialog->dialogTitle(), QStringLiteral("Live view grid mode"));
    QCOMPARE(dialog->button(), grid);

    lqtest::QmlWarnings warnings(&m_window->engine());
    QPointer<QQuickItem> view(showInWindow(ScreenManager::OS_LINUX, QStringLiteral("qrc:/qml/qml/dialog/PropertyDialog.qml"),
                                           {{QStringLiteral("dialogModel"), QVariant::fromValue<QObject*>(dialog)}}));
    QVERIFY(view);
    QVERIFY(showsText(view, QStringLiteral("Grid\n3:3")));
    QQuickItem* entry = named(view, QStringLiteral("propertyEntry3"));
    QVERIFY(entry);
    QSignalSpy chosen(grid, &DslrButtonModel::itemIndexChanged);
    // The entry's signal is raised directly, without a mouse event, so the test does not depend on
    // where the entry lies in the dialog.
    QVERIFY(QMetaObject::invokeMethod(entry, "clicked"));
    QCOMPARE(chosen.count(), 1);
    // The entry's name carries its index: propertyEntry3 sets index 3, whose title is "Grid\n4:4".
    // The "Grid\n3:3" seen before was another entry, so the title proves a real change.
    QCOMPARE(grid->itemIndex(), 3);
    QCOMPARE(grid->title(), QStringLiteral("Grid\n4:4"));
    flushDeferredDeletes();
    QVERIFY2(!view, "the dialog stayed open after the choice");
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.messages().join('\n')));
    delete dialog.data();
}

// The class with Q_OBJECT lives in a .cpp file, so its moc output has to be included after it or
// the program does not link.
LQ_TEST_MAIN(TestCameraScreenView)
#include "tst_camerascreenview.moc"
