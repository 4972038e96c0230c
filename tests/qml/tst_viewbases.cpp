// The roots of every screen and dialog view: a screen's own dialog layer and
// its focus hand-over, the dialog frame's size rules, Escape and Back, and
// the models' lives ending with their views.

#include "qmlharness.h"

#include "shell/uidialogbase.h"
#include "shell/uiscreenbase.h"

#include <QPointer>

using qmlharness::Window;

namespace {

// Naming the DeferredDelete type is what gets these deletions delivered here, since no event loop
// is running to which they could return. After the call a QPointer to an object that was closed
// with deleteLater() or destroy() reads null, so the tests call this before they check what is
// gone.
void flushDeferredDeletes()
{
    // Deletions requested from inside a destruction are posted again.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A dialog model that counts what its view tells it. The member counters die with the model, so a
// test that ends with the model deleted has to read the static one.
class CountingDialog : public UiDialogBase
{
public:
    // An existing dialog view; its content is the model's title only.
    explicit CountingDialog(const QString& title, const QString& uiPath = QStringLiteral("MocoDialog.qml"))
        : UiDialogBase(nullptr, uiPath)
    {
        setDialogTitle(title);
    }
    // Stays 0 when no view could be made for the dialog, which is how the missing file test tells
    // the two cases apart.
    void uiLoaded() override { ++loaded; }
    void dialogIsClosing() override
    {
        ++closing;
        ++closingCalls;
    }
    int loaded = 0;
    int closing = 0;
    // Counts past the model's own deletion.
    static int closingCalls;
};

// Shared by all dialogs of the run, so a test that compares it sets it to zero first.
int CountingDialog::closingCalls = 0;

// A screen model without a view file of its own: the tests build its view from screenSource() and
// hand the model in as screenModel.
class OpeningScreen : public UiScreenBase
{
public:
    OpeningScreen()
        : UiScreenBase(nullptr, QString())
    {
    }
    void uiLoaded() override
    {
        ++loaded;
        // Runs while the view is still being made, so the view must already be listening for
        // dialogs when it reports that it is loaded.
        if (dialogOnLoad)
            openDialog(dialogOnLoad);
    }
    int loaded = 0;
    // Not owned. It has to be set before the view is made, because uiLoaded() reads it once,
    // during that call.
    UiDialogBase* dialogOnLoad = nullptr;
};

// The content asks for focus within the screen and counts the key releases that reach it, so a
// test can tell who received a key.
const char* screenSource()
{
    return "ScreenBase { screenComponent: Component { Item { objectName: \"content\"; focus: true;"
           " property int releases: 0; Keys.onReleased: releases++ } } }";
}

// Finds dialog views by shape, not by type: an item counts when it has both a dialogModel property
// and a dialogClosed() signal. The views come in the order of the object tree, and the tests rely
// on the dialog opened first being at index 0 and the next at index 1.
QList<QQuickItem*> dialogViews(QQuickItem* screen)
{
    QList<QQuickItem*> views;
    for (QQuickItem* item : screen->findChildren<QQuickItem*>()) {
        if (item->property("dialogModel").isValid() && item->metaObject()->indexOfSignal("dialogClosed()") >= 0)
            views << item;
    }
    return views;
}

} // namespace

// Qt Test runs each private slot as a test, apart from initTestCase() and the _data slot that
// feeds its namesake. Every test makes its own window and models; the static closing counter is
// the only state they share.
class TestViewBases : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The dialog reaches the view as a signal argument, which QML passes
        // only for a pointer type known by name.
        qRegisterMetaType<UiDialogBase*>("UiDialogBase*");
    }
    void stackedDialogsHandFocusBack();
    void lowerDialogClosingMovesNoFocus();
    void escapeWithoutAllowCloseIsSwallowed();
    void frameClamping_data();
    void frameClamping();
    void missingDialogFileLogsError();
    void destroyingScreenDeletesAllModels();
    void dialogOpenedOnLoadIsShown();
};

// Opens two dialogs and closes them from the top down. At each step only the topmost layer may be
// enabled and hold the focus: content, lower, upper, then back to lower and content.
void TestViewBases::stackedDialogsHandFocusBack()
{
    Window w;
    QVERIFY(w.ready());
    QPointer<OpeningScreen> model(new OpeningScreen);
    QQuickItem* screen = w.make(QLatin1String(screenSource()), {{"screenModel", QVariant::fromValue<QObject*>(model)}});
    QVERIFY(screen);
    QCOMPARE(model->loaded, 1);
    // Focus given to the screen has to travel on to the content inside it, which is the state the
    // dialogs must restore later.
    screen->forceActiveFocus();
    QQuickItem* content = screen->findChild<QQuickItem*>(QStringLiteral("content"));
    QVERIFY(content && content->hasActiveFocus());

    QPointer<CountingDialog> lower(new CountingDialog(QStringLiteral("Lower")));
    QPointer<CountingDialog> upper(new CountingDialog(QStringLiteral("Upper")));
    model->openDialog(lower);
    QCOMPARE(lower->loaded, 1);
    QCOMPARE(dialogViews(screen).size(), 1);
    QPointer<QQuickItem> lowerView = dialogViews(screen).at(0);
    QVERIFY(lowerView->hasActiveFocus());
    // The content takes no input while the screen shows a dialog.
    QCOMPARE(content->isEnabled(), false);

    model->openDialog(upper);
    QCOMPARE(dialogViews(screen).size(), 2);
    QPointer<QQuickItem> upperView = dialogViews(screen).at(1);
    QVERIFY(upperView->hasActiveFocus());
    QCOMPARE(lowerView->isEnabled(), false);
    QCOMPARE(upperView->isEnabled(), true);

    // The spy has to exist before the close, since the signal is expected during closeDialog(),
    // ahead of the deferred deletion of the view.
    QSignalSpy upperClosed(upperView.data(), SIGNAL(dialogClosed()));
    upper->closeDialog();
    QCOMPARE(upperClosed.count(), 1);
    flushDeferredDeletes();
    QVERIFY(!upperView);
    QVERIFY(!upper);
    QVERIFY(lowerView->isEnabled());
    QVERIFY(lowerView->hasActiveFocus());

    // Escape on the last dialog closes it; the focus returns to the content.
    w.tap(Qt::Key_Escape);
    flushDeferredDeletes();
    QVERIFY(!lowerView);
    QVERIFY(!lower);
    QVERIFY(content->isEnabled());
    QVERIFY(content->hasActiveFocus());
    w.tap(Qt::Key_A);
    // One and not two: the release of the Escape that closed the dialog must not also reach the
    // content that regains the focus.
    QCOMPARE(content->property("releases").toInt(), 1);
    QVERIFY(model);
}

// Closes the dialogs out of order. The lower one lacks the focus, so its going must neither take
// the focus from the upper one nor disable it.
void TestViewBases::lowerDialogClosingMovesNoFocus()
{
    Window w;
    QVERIFY(w.ready());
    QPointer<OpeningScreen> model(new OpeningScreen);
    QQuickItem* screen = w.make(QLatin1String(screenSource()), {{"screenModel", QVariant::fromValue<QObject*>(model)}});
    QVERIFY(screen);
    QPointer<CountingDialog> lower(new CountingDialog(QStringLiteral("Lower")));
    QPointer<CountingDialog> upper(new CountingDialog(QStringLiteral("Upper")));
    model->openDialog(lower);
    model->openDialog(upper);
    QPointer<QQuickItem> upperView = dialogViews(screen).at(1);
    QVERIFY(upperView->hasActiveFocus());
    lower->closeDialog();
    flushDeferredDeletes();
    QVERIFY(!lower);
    QCOMPARE(lower.isNull(), true);
    QVERIFY(upperView->hasActiveFocus());
    QVERIFY(upperView->isEnabled());
}

// Here the dialog view stands in the window without a screen, so keys it lets through are counted
// by the window's root item.
void TestViewBases::escapeWithoutAllowCloseIsSwallowed()
{
    Window w;
    QVERIFY(w.ready());
    QPointer<CountingDialog> model(new CountingDialog(QStringLiteral("Busy")));
    model->setAllowClose(false);
    QPointer<QQuickItem> view = w.make(QStringLiteral("DialogBase { dialogComponent: Component { Item { implicitWidth: 200; implicitHeight: 100 } } }"),
                                       {{"dialogModel", QVariant::fromValue<QObject*>(model)}});
    QVERIFY(view);
    view->forceActiveFocus();
    w.tap(Qt::Key_Escape);
    w.tap(Qt::Key_Back);
    flushDeferredDeletes();
    QVERIFY(view);
    // Two taps make two presses and two releases. The root sees both presses but no release, so
    // the view stops these keys on their release.
    QCOMPARE(w.root()->property("unhandledReleases").toInt(), 0);
    // Other keys go on to whatever holds the dialog.
    QCOMPARE(w.root()->property("unhandledPresses").toInt(), 2);
    w.tap(Qt::Key_A);
    QCOMPARE(w.root()->property("unhandledReleases").toInt(), 1);

    // The close button is disabled too.
    QQuickItem* closeButton = nullptr;
    // The close button is recognised by its icon.
    for (QQuickItem* item : view->findChildren<QQuickItem*>()) {
        if (item->property("iconSource").toUrl() == QUrl(QStringLiteral("qrc:/images/images/close.png")))
            closeButton = item;
    }
    QVERIFY(closeButton);
    QCOMPARE(closeButton->isEnabled(), false);
    QTest::mouseClick(&w.window(), Qt::LeftButton, {}, Window::centre(closeButton));
    flushDeferredDeletes();
    QVERIFY(view);

    // The same button must follow the model's change while the view is open, without being made
    // anew.
    model->setAllowClose(true);
    QVERIFY(closeButton->isEnabled());
    QTest::mouseClick(&w.window(), Qt::LeftButton, {}, Window::centre(closeButton));
    flushDeferredDeletes();
    QVERIFY(!view);
    QVERIFY(!model);
}

void TestViewBases::frameClamping_data()
{
    QTest::addColumn<int>("contentWidth");
    QTest::addColumn<int>("contentHeight");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("widthClamped");
    QTest::addColumn<bool>("heightClamped");
    QTest::newRow("fits") << 200 << 100 << "Small" << false << false;
    QTest::newRow("too wide") << 5000 << 100 << "Wide" << true << false;
    QTest::newRow("too tall") << 200 << 5000 << "Tall" << false << true;
    QTest::newRow("long title") << 10 << 10 << QString(40, QLatin1Char('W')) << false << false;
}

// Measures the frame in a layer of 400 x 300. The widest frame that content can ask for is 380, 20
// less than the layer, and the tallest is 270, 30 less.
void TestViewBases::frameClamping()
{
    QFETCH(int, contentWidth);
    QFETCH(int, contentHeight);
    QFETCH(QString, title);
    QFETCH(bool, widthClamped);
    QFETCH(bool, heightClamped);
    Window w;
    QVERIFY(w.ready());
    QPointer<CountingDialog> model(new CountingDialog(title));
    QQuickItem* layer = w.make(QStringLiteral("Item { width: 400; height: 300 }"));
    QVERIFY(layer);
    QPointer<QQuickItem> view = w.make(
        QStringLiteral("DialogBase { dialogComponent: Component { Item { objectName: \"content\"; implicitWidth: %1; implicitHeight: %2 } } }")
            .arg(contentWidth).arg(contentHeight),
        {{"dialogModel", QVariant::fromValue<QObject*>(model)}});
    QVERIFY(view);
    // The view takes its size from its parent item, so it must be in the layer before anything is
    // measured.
    view->setParentItem(layer);
    QCOMPARE(view->width(), 400.0);
    QQuickItem* frame = view->findChild<QQuickItem*>(QStringLiteral("dialogRect"));
    QQuickItem* titleBar = view->findChild<QQuickItem*>(QStringLiteral("dialogTitleRect"));
    QQuickItem* titleText = view->findChild<QQuickItem*>(QStringLiteral("titleText"));
    QQuickItem* content = view->findChild<QQuickItem*>(QStringLiteral("content"));
    QVERIFY(frame && titleBar && titleText && content);

    // The title bar: the title, the 36-pixel close button, their margins
    // (3 and 10 on each side) and a 10-pixel gap between them.
    const qreal titleNeeds = titleText->property("contentWidth").toReal() + 36 + 36;
    // The larger of the two needs wins. Content 5000 wide counts as 380, and content 10 wide under
    // the long title leaves the width to the title.
    const qreal expectedWidth = qMax(widthClamped ? 380.0 : qreal(contentWidth), titleNeeds);
    QCOMPARE(frame->width(), expectedWidth);
    // Content 100 high gives 110 plus the title bar; content 5000 high gives 270, whatever the
    // title bar takes.
    const qreal expectedHeight = heightClamped ? 270.0 : contentHeight + titleBar->height() + 10;
    QCOMPARE(frame->height(), expectedHeight);
    // Centred in the layer (to the pixel), and the content stays inside the frame.
    QVERIFY(qAbs(frame->x() + frame->width() / 2 - 200.0) <= 0.5);
    // Frame and content have different parents, so both are mapped to the scene before they are
    // compared.
    const QRectF frameRect = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
    const QRectF contentRect = content->mapRectToScene(QRectF(0, 0, content->width(), content->height()));
    QVERIFY(frameRect.contains(contentRect));
    // The content's implicit width sizes the frame, not the content itself: a frame of 380 leaves
    // 360 for it, and one of 200 leaves 180.
    QCOMPARE(contentRect.width(), frame->width() - 20);
}

void TestViewBases::missingDialogFileLogsError()
{
    Window w;
    QVERIFY(w.ready());
    QPointer<OpeningScreen> model(new OpeningScreen);
    QQuickItem* screen = w.make(QLatin1String(screenSource()), {{"screenModel", QVariant::fromValue<QObject*>(model)}});
    QVERIFY(screen);
    QPointer<CountingDialog> dialog(new CountingDialog(QStringLiteral("Missing"), QStringLiteral("NoSuchDialog.qml")));
    // Must be set up before openDialog(), which logs the warning. The test also fails if the
    // warning never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error creating dialog component: .*NoSuchDialog\\.qml")));
    model->openDialog(dialog);
    flushDeferredDeletes();
    QVERIFY(dialogViews(screen).isEmpty());
    // With no view to end its life, the model stays alive and the test deletes it itself at the
    // end.
    QVERIFY(dialog);
    QCOMPARE(dialog->loaded, 0);
    QVERIFY(screen->findChild<QQuickItem*>(QStringLiteral("content"))->isEnabled());
    delete dialog.data();
}

// Closing the screen must take its own model, both dialog views and their models along, with each
// dialog model told once that it is closing.
void TestViewBases::destroyingScreenDeletesAllModels()
{
    Window w;
    QVERIFY(w.ready());
    QPointer<OpeningScreen> model(new OpeningScreen);
    QPointer<QQuickItem> screen = w.make(QLatin1String(screenSource()), {{"screenModel", QVariant::fromValue<QObject*>(model)}});
    QVERIFY(screen);
    QPointer<CountingDialog> first(new CountingDialog(QStringLiteral("First")));
    QPointer<CountingDialog> second(new CountingDialog(QStringLiteral("Second")));
    model->openDialog(first);
    model->openDialog(second);
    const QList<QQuickItem*> views = dialogViews(screen);
    QCOMPARE(views.size(), 2);
    QSignalSpy closedFirst(views.at(0), SIGNAL(dialogClosed()));
    QSignalSpy closedSecond(views.at(1), SIGNAL(dialogClosed()));
    CountingDialog::closingCalls = 0;

    // Called by name because closeScreen is defined on the QML side and has no C++ declaration to
    // call.
    QMetaObject::invokeMethod(screen.data(), "closeScreen");
    flushDeferredDeletes();
    QVERIFY(!screen);
    QVERIFY(!model);
    QVERIFY(!first);
    QVERIFY(!second);
    // Read from the static counter, as both dialogs are deleted by now.
    QCOMPARE(CountingDialog::closingCalls, 2);
    // dialogClosed() belongs to a dialog that closes by itself; views that go down with their
    // screen do not emit it.
    QCOMPARE(closedFirst.count() + closedSecond.count(), 0);
}

void TestViewBases::dialogOpenedOnLoadIsShown()
{
    Window w;
    QVERIFY(w.ready());
    QPointer<OpeningScreen> model(new OpeningScreen);
    QPointer<CountingDialog> dialog(new CountingDialog(QStringLiteral("Welcome")));
    // Set before make(), because the screen's uiLoaded() opens the dialog inside that call.
    model->dialogOnLoad = dialog;
    QQuickItem* screen = w.make(QLatin1String(screenSource()), {{"screenModel", QVariant::fromValue<QObject*>(model)}});
    QVERIFY(screen);
    QCOMPARE(dialogViews(screen).size(), 1);
    QCOMPARE(dialog->loaded, 1);
    QCOMPARE(dialog->screen(), model.data());
}

LQ_TEST_MAIN(TestViewBases)
#include "tst_viewbases.moc"
