// The title-only views of screens and dialogs whose own views come later
// (the camera screen's view has its own tests in tests/camera, the interval
// controller's in tests/interval).
// They must still keep the bargain with their models that the shell relies
// on: load without QML warnings (also without a model), show the title, close
// when the model asks, show the dialogs a screen model opens, and have their
// models deleted when they go.

#include "lqtest.h"

#include "camera/devicescreen.h"
#include "image/dofcalculatordialog.h"
#include "image/imagegalleryscreen.h"
#include "image/rule600dialog.h"
#include "image/twilightdialog.h"
#include "moco/mocodialog.h"
#include "shell/uidialogbase.h"
#include "shell/uiscreenbase.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <functional>

using ModelFactory = std::function<UiBase*()>;
Q_DECLARE_METATYPE(ModelFactory)

namespace {

void flushDeferredDeletes()
{
    // Deletions requested from inside a destruction are posted again, so
    // run the queue until it stays empty.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool showsText(QQuickItem* root, const QString& text)
{
    const QList<QQuickItem*> items = root->findChildren<QQuickItem*>();
    for (QQuickItem* item : items) {
        if (item->property("text").toString() == text)
            return true;
    }
    return false;
}

} // namespace

class TestPlaceholderViews : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The dialog travels to the view as a signal argument; QML passes
        // such an argument only when its pointer type is known by name.
        qRegisterMetaType<UiDialogBase*>("UiDialogBase*");
    }
    void viewKeepsBargainWithModel_data();
    void viewKeepsBargainWithModel();
    void viewLoadsWithoutModel_data();
    void viewLoadsWithoutModel();
    void screenShowsDialogOfItsModel();

private:
    QQuickItem* createView(QQmlEngine& engine, const QString& path, const char* modelProperty, QObject* model);
};

QQuickItem* TestPlaceholderViews::createView(QQmlEngine& engine, const QString& path,
                                             const char* modelProperty, QObject* model)
{
    QQmlComponent component(&engine, QUrl(path));
    if (!component.isReady()) {
        qWarning() << component.errors();
        return nullptr;
    }
    QObject* object = component.beginCreate(engine.rootContext());
    object->setProperty(modelProperty, QVariant::fromValue(model));
    component.completeCreate();
    // The shell makes its views from script, which lets them destroy()
    // themselves; a view made from C++ would refuse to.
    QQmlEngine::setObjectOwnership(object, QQmlEngine::JavaScriptOwnership);
    return qobject_cast<QQuickItem*>(object);
}

void TestPlaceholderViews::viewKeepsBargainWithModel_data()
{
    QTest::addColumn<ModelFactory>("factory");
    QTest::addColumn<QString>("title");

    QTest::newRow("moco dialog") << ModelFactory([] { return new MocoDialog(nullptr); }) << "Moco manager";
    QTest::newRow("dof dialog") << ModelFactory([] { return new DofCalculatorDialog(nullptr); }) << "DOF Calculator";
    QTest::newRow("star trail dialog") << ModelFactory([] { return new Rule600Dialog(nullptr); })
                                       << "Star Trail Calculator";
    QTest::newRow("sun dialog") << ModelFactory([] { return new TwilightDialog(nullptr); })
                                << "Sun position calculations";
}

void TestPlaceholderViews::viewKeepsBargainWithModel()
{
    QFETCH(ModelFactory, factory);
    QFETCH(QString, title);

    QQmlEngine engine;
    lqtest::QmlWarnings warnings(&engine);
    QPointer<UiBase> model(factory());
    auto* screenModel = qobject_cast<UiScreenBase*>(model.data());
    auto* dialogModel = qobject_cast<UiDialogBase*>(model.data());
    QVERIFY(screenModel || dialogModel);

    const QString path = (screenModel ? QStringLiteral("qrc:/qml/qml/screen/") : QStringLiteral("qrc:/qml/qml/dialog/"))
                         + model->uiPath();
    QQuickItem container;
    container.setSize(QSizeF(800, 480));
    QPointer<QQuickItem> view(createView(engine, path, screenModel ? "screenModel" : "dialogModel", model));
    QVERIFY(view);
    view->setParent(&container);
    view->setParentItem(&container);
    QVERIFY(showsText(view, title));

    QSignalSpy closed(view.data(), SIGNAL(destroyed()));
    if (screenModel)
        screenModel->closeScreen();
    else
        dialogModel->closeDialog();
    flushDeferredDeletes();
    QCOMPARE(closed.count(), 1);
    QVERIFY2(!model, "the model outlived its view");
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.messages().join('\n')));
}

void TestPlaceholderViews::viewLoadsWithoutModel_data()
{
    QTest::addColumn<QString>("path");
    for (const char* file : {"screen/ImageGalleryScreen.qml",
                             "dialog/MocoDialog.qml",
                             "dialog/DofCalculatorDialog.qml", "dialog/Rule600Dialog.qml",
                             "dialog/TwilightDialog.qml"})
        QTest::newRow(file) << QStringLiteral("qrc:/qml/qml/") + QLatin1String(file);
}

void TestPlaceholderViews::viewLoadsWithoutModel()
{
    QFETCH(QString, path);
    QQmlEngine engine;
    lqtest::QmlWarnings warnings(&engine);
    QQmlComponent component(&engine, QUrl(path));
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    QObject container;
    QPointer<QObject> view(component.create());
    QVERIFY(view);
    view->setParent(&container);
    QQmlEngine::setObjectOwnership(view, QQmlEngine::JavaScriptOwnership);
    // Closing a view without a model must not reach for one either.
    if (path.contains(QLatin1String("/dialog/")))
        QVERIFY(QMetaObject::invokeMethod(view.data(), "closeDialog"));
    else
        QVERIFY(QMetaObject::invokeMethod(view.data(), "closeScreen"));
    flushDeferredDeletes();
    QVERIFY(!view);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.messages().join('\n')));
}

void TestPlaceholderViews::screenShowsDialogOfItsModel()
{
    // The window routes dialogs to the current screen, so a screen view that
    // ignored them would leave the top buttons' dialogs invisible.
    QQmlEngine engine;
    lqtest::QmlWarnings warnings(&engine);
    QPointer<DeviceScreen> screen(new DeviceScreen(nullptr));
    QQuickItem container;
    container.setSize(QSizeF(800, 480));
    QPointer<QQuickItem> view(createView(engine, QStringLiteral("qrc:/qml/qml/screen/DeviceScreen.qml"),
                                         "screenModel", screen));
    QVERIFY(view);
    view->setParent(&container);
    view->setParentItem(&container);

    QPointer<MocoDialog> dialog(new MocoDialog(nullptr));
    screen->openDialog(dialog);
    QCOMPARE(dialog->screen(), screen.data());
    QVERIFY(showsText(view, QStringLiteral("Moco manager")));

    // Going with its screen, the dialog view tells its model too.
    QSignalSpy closing(dialog.data(), SIGNAL(destroyed()));
    delete view.data();
    flushDeferredDeletes();
    QVERIFY(!screen);
    QVERIFY(!dialog);
    QCOMPARE(closing.count(), 1);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.messages().join('\n')));
}

LQ_TEST_MAIN(TestPlaceholderViews)
#include "tst_placeholderviews.moc"
