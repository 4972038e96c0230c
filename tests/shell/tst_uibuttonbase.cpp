/*
 * Checks how UiBase and UiButtonBase register buttons, look them up, group them into categories
 * and pass their signals on to virtual handlers. A recording subclass logs each handler call,
 * fire() makes a button emit one kind of signal, and the tests compare the log with the buttons
 * they registered. Models are built on the stack without a parent, so tests share no state. Later
 * tests cover taking buttons away, swapping the device's buttons, and setters that signal only
 * when a value changes.
 */
#include "lqtest.h"

#include "camera/dslrdevicebuttons.h"
#include "device/dslrdevicebase.h"
#include "shell/buttoncategory.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/uibase.h"
#include "shell/uidialogbase.h"
#include "shell/uiscreenbase.h"

#include <QSignalSpy>

namespace {

// Records which handler saw which button, in arrival order.
class RecordingModel : public UiBase
{
    Q_OBJECT
public:
    using UiBase::UiBase;

    struct Hit
    {
        // Holds the same word that fire() takes as its kind, so a test can compare the two
        // directly.
        QString handler;
        DslrButtonModel* button;
        // Stays -1 for the four handlers that receive no index; only the item index handler stores
        // a real one.
        int index;
    };
    QList<Hit> hits;
    int externalCalls = 0;

    void onButtonPressed(DslrButtonModel* btn) override { hits.append({"pressed", btn, -1}); }
    void onButtonLongPressed(DslrButtonModel* btn) override { hits.append({"long", btn, -1}); }
    void onButtonRepeatPressed(DslrButtonModel* btn) override { hits.append({"repeat", btn, -1}); }
    void onButtonPropertyChanged(DslrButtonModel* btn) override { hits.append({"property", btn, -1}); }
    void onButtonItemIndexChanged(DslrButtonModel* btn, int index) override
    {
        hits.append({"itemIndex", btn, index});
    }

public Q_SLOTS:
    // Not one of the overridden handlers: a test connects it by hand to see when connections to
    // the model are cut.
    void onExternal() { ++externalCalls; }
};

// Makes the button emit one of the five signals the registry connects.
void fire(DslrButtonModel* btn, const QString& kind)
{
    // An unknown kind emits nothing, so a mistyped row shows up as a wrong hit count. The 7 in the
    // last branch is the index that handlersReachEveryButton() expects back.
    if (kind == "pressed")
        btn->performButtonPress();
    else if (kind == "long")
        btn->performButtonLongPress(nullptr);
    else if (kind == "repeat")
        btn->performButtonRepeatPress();
    else if (kind == "property")
        emit btn->propertyChanged(btn);
    else if (kind == "itemIndex")
        emit btn->itemIndexChanged(btn, 7);
}

} // namespace

class TestUiButtonBase : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a slot once for each row that its _data partner adds, and a slot without a
    // partner once.
    void lookupByType_data();
    void lookupByType();
    void handlersReachEveryButton_data();
    void handlersReachEveryButton();
    void categoryMembership_data();
    void categoryMembership();
    void addCategoryRules();
    void laterCategoryNeedsExplicitAdd();
    void nullPropertyMakesNoButton();
    void clearButtonsStopsDelivery_data();
    void clearButtonsStopsDelivery();
    void setDeviceButtonsCutsOldConnections();
    void dialogAndScreenSettersSignalOnlyOnChange();
};

void TestUiButtonBase::lookupByType_data()
{
    QTest::addColumn<QList<int>>("types");
    QTest::addColumn<int>("query");
    QTest::addColumn<int>("expectedIndex"); // position in registration order, -1: null

    QTest::newRow("single") << QList<int>{3} << 3 << 0;
    QTest::newRow("first of a type wins") << QList<int>{4, 4, 4} << 4 << 0;
    // Types 1, 2, 1, 2 with query 2 must give position 1, the first match, and not position 3.
    QTest::newRow("first wins after others") << QList<int>{1, 2, 1, 2} << 2 << 1;
    QTest::newRow("type -1 never indexed") << QList<int>{-1, -1} << -1 << -1;
    QTest::newRow("type 0 is an ordinary type") << QList<int>{-1, 0} << 0 << 1;
    QTest::newRow("unknown type") << QList<int>{1, 2} << 9 << -1;
}

void TestUiButtonBase::lookupByType()
{
    QFETCH(QList<int>, types);
    QFETCH(int, query);
    QFETCH(int, expectedIndex);

    RecordingModel model(nullptr, "X.qml");
    QList<DslrButtonModel*> made;
    for (int type : types)
        made.append(model.addTextButton(type, QString::number(type)));

    // The -1 has to become null here, because at() must not be called with a negative index.
    DslrButtonModel* expected = expectedIndex < 0 ? nullptr : made.at(expectedIndex);
    QCOMPARE(model.getDslrButton(query), expected);
    QCOMPARE(model.hasButton(query), expected != nullptr);
    // The list keeps duplicates and type -1 buttons in registration order, although the lookup by
    // type cannot return them.
    QCOMPARE(model.buttonList(), made);
    for (int i = 0; i < made.size(); ++i)
        QCOMPARE(made.at(i)->buttonType(), types.at(i));

    QList<DslrButtonModel*> collected;
    // Collecting follows the lookup: for types 4, 4, 4 it appends one button, not three, and for
    // an unknown type it returns null and leaves the list empty.
    QCOMPARE(model.collectButton(query, &collected), expected);
    QCOMPARE(collected.size(), expected ? 1 : 0);
}

void TestUiButtonBase::handlersReachEveryButton_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("press") << "pressed";
    QTest::newRow("long press") << "long";
    QTest::newRow("repeat press") << "repeat";
    QTest::newRow("property changed") << "property";
    QTest::newRow("item index changed") << "itemIndex";
}

void TestUiButtonBase::handlersReachEveryButton()
{
    QFETCH(QString, kind);
    RecordingModel model(nullptr, "X.qml");
    // Duplicates and unindexed buttons are still delivered.
    DslrButtonModel* a = model.addIconButton(5, "a.png");
    DslrButtonModel* b = model.addTextButton(5, "b");
    DslrButtonModel* c = model.addTextButton(-1, "c");

    for (DslrButtonModel* btn : {a, b, c})
        fire(btn, kind);

    // A failed QCOMPARE leaves the function, so the at(i) calls below run only when there are
    // exactly three hits.
    QCOMPARE(model.hits.size(), 3);
    QList<DslrButtonModel*> order{a, b, c};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(model.hits.at(i).handler, kind);
        QCOMPARE(model.hits.at(i).button, order.at(i));
        QCOMPARE(model.hits.at(i).index, kind == "itemIndex" ? 7 : -1);
    }
}

void TestUiButtonBase::categoryMembership_data()
{
    QTest::addColumn<int>("registerCategory");
    QTest::addColumn<bool>("inCategory");

    QTest::newRow("known category") << 2 << true;
    QTest::newRow("never added") << 5 << false;
    QTest::newRow("no category") << -1 << false;
}

void TestUiButtonBase::categoryMembership()
{
    QFETCH(int, registerCategory);
    QFETCH(bool, inCategory);

    RecordingModel model(nullptr, "X.qml");
    // The category has to exist before the buttons are registered, since joining happens at
    // registration.
    ButtonCategory* category = model.addCategory(2, "Two");
    QVERIFY(category);
    DslrButtonModel* first = model.addTextButton(8, "first", registerCategory);
    DslrButtonModel* second = model.addTextButton(8, "second", registerCategory);

    // Both buttons of a type join, not just the indexed one.
    QList<DslrButtonModel*> expected;
    if (inCategory)
        expected = {first, second};
    QCOMPARE(category->buttonList(), expected);
    QCOMPARE(category->visibleCount(), expected.size());
    if (inCategory) {
        // Hiding one of the two members lowers the visible count from 2 to 1.
        second->setIsVisible(false);
        QCOMPARE(category->visibleCount(), 1);
    }
}

void TestUiButtonBase::addCategoryRules()
{
    RecordingModel model(nullptr, "X.qml");
    QSignalSpy changed(&model, &UiButtonBase::categoriesChanged);

    // QCOMPARE needs both sides to have the same type, hence the cast of the null pointer.
    QCOMPARE(model.addCategory(-1, "negative"), static_cast<ButtonCategory*>(nullptr));
    QCOMPARE(changed.count(), 0);

    ButtonCategory* zero = model.addCategory(0, "Zero");
    QVERIFY(zero);
    QCOMPARE(changed.count(), 1);
    // As a child of the model, the category is deleted along with it.
    QCOMPARE(zero->parent(), &model);

    // The same id again: the existing category, old title, no signal.
    QCOMPARE(model.addCategory(0, "Other"), zero);
    QCOMPARE(zero->title(), QString("Zero"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.categoryList().size(), 1);
    QCOMPARE(model.getCategory(0), zero);
    QCOMPARE(model.getCategory(1), static_cast<ButtonCategory*>(nullptr));
}

void TestUiButtonBase::laterCategoryNeedsExplicitAdd()
{
    RecordingModel model(nullptr, "X.qml");
    // Category 4 does not exist yet. The button is still made, but its wish to join is not
    // remembered, so the category starts out empty.
    DslrButtonModel* btn = model.addTextButton(3, "b", 4);
    ButtonCategory* category = model.addCategory(4, "Late");
    QVERIFY(category->buttonList().isEmpty());

    QSignalSpy buttonsChanged(category, &ButtonCategory::buttonsChanged);
    model.addButtonToCategory(3, 4);
    model.addButtonToCategory(3, 4);  // already a member: not added twice
    model.addButtonToCategory(99, 4); // unknown type: nothing
    model.addButtonToCategory(3, 77); // unknown category: nothing
    QCOMPARE(category->buttonList(), QList<DslrButtonModel*>{btn});
    // Four calls, one signal: only the call that really added a member announces a change.
    QCOMPARE(buttonsChanged.count(), 1);
}

void TestUiButtonBase::nullPropertyMakesNoButton()
{
    RecordingModel model(nullptr, "X.qml");
    QCOMPARE(model.addPropertyButton(1, nullptr, 0, -1), static_cast<DslrButtonModel*>(nullptr));
    QVERIFY(model.buttonList().isEmpty());
    // A button that was created but left off the list would still be found here as a child of the
    // model.
    QVERIFY(model.findChildren<DslrButtonModel*>().isEmpty());
}

void TestUiButtonBase::clearButtonsStopsDelivery_data()
{
    // Uses the same five rows, so the cut is checked for each kind of signal.
    handlersReachEveryButton_data();
}

void TestUiButtonBase::clearButtonsStopsDelivery()
{
    QFETCH(QString, kind);
    RecordingModel model(nullptr, "X.qml");
    ButtonCategory* category = model.addCategory(1, "C");
    // QPointer turns null when its object is destroyed, which lets the test check deletion without
    // touching a dangling pointer.
    QPointer<DslrButtonModel> a = model.addTextButton(1, "a", 1);
    QPointer<DslrButtonModel> b = model.addTextButton(2, "b");

    model.clearButtons();

    QCOMPARE(model.getDslrButton(1), static_cast<DslrButtonModel*>(nullptr));
    QCOMPARE(model.getDslrButton(2), static_cast<DslrButtonModel*>(nullptr));
    QVERIFY(model.buttonList().isEmpty());
    // The category must not hold a button that is about to be deleted.
    QVERIFY(category->buttonList().isEmpty());

    // Still alive until the event loop runs, but cut off from the model.
    QVERIFY(a && b);
    fire(a, kind);
    fire(b, kind);
    QVERIFY(model.hits.isEmpty());

    // Deferred deletes wait for an event loop, and none runs inside this function, so they are
    // delivered by hand. The null receiver means those of every object.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(a.isNull() && b.isNull());

    // New registrations work as before.
    DslrButtonModel* c = model.addTextButton(1, "c");
    fire(c, kind);
    QCOMPARE(model.hits.size(), 1);
    QCOMPARE(model.getDslrButton(1), c);
}

void TestUiButtonBase::setDeviceButtonsCutsOldConnections()
{
    RecordingModel model(nullptr, "X.qml");
    DslrDeviceButtons first(nullptr, nullptr);
    DslrDeviceButtons second(nullptr, nullptr);
    QSignalSpy changed(&model, &UiBase::deviceButtonsChanged);

    model.setDeviceButtons(&first);
    QCOMPARE(changed.count(), 1);
    model.setDeviceButtons(&first);
    QCOMPARE(changed.count(), 1);

    // A subclass connects to the current buttons; an outsider listens too.
    connect(&first, &UiButtonBase::categoriesChanged, &model, &RecordingModel::onExternal);
    int outsiderCalls = 0;
    QObject outsider;
    // The outsider is the context object, so this connection does not involve the model and must
    // survive the swap.
    connect(&first, &UiButtonBase::categoriesChanged, &outsider, [&] { ++outsiderCalls; });
    // Ids the camera's model does not make itself.
    first.addCategory(101, "a");
    QCOMPARE(model.externalCalls, 1);

    // The cut happens before the change is announced.
    int callsSeenAtSignal = -1;
    // Runs inside setDeviceButtons(), while the signal is being emitted. The id grows with the
    // list, so each run adds a new category and makes the old buttons signal; a repeated id would
    // stay silent. A connection still in place would raise externalCalls from 1 to 2.
    connect(&model, &UiBase::deviceButtonsChanged, &outsider, [&] {
        first.addCategory(int(first.categoryList().size()) + 10, "during");
        callsSeenAtSignal = model.externalCalls;
    });
    model.setDeviceButtons(&second);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(model.deviceButtons(), &second);
    QCOMPARE(callsSeenAtSignal, 1);

    first.addCategory(102, "b");
    QCOMPARE(model.externalCalls, 1);
    // Only connections to the model are cut.
    QCOMPARE(outsiderCalls, 3);

    // The model follows the object's life without owning it.
    {
        auto* third = new DslrDeviceButtons(nullptr, nullptr);
        model.setDeviceButtons(third);
        // Deleted while still current, so the model has to drop its pointer by itself.
        delete third;
    }
    QCOMPARE(model.deviceButtons(), static_cast<DslrDeviceButtons*>(nullptr));
}

void TestUiButtonBase::dialogAndScreenSettersSignalOnlyOnChange()
{
    // The spy on showDialog stores its argument as a QVariant, which needs the pointer type to be
    // registered before the signal is emitted.
    qRegisterMetaType<UiDialogBase*>();
    UiScreenBase screen(nullptr, "S.qml");
    UiDialogBase dialog(nullptr, "D.qml");
    QCOMPARE(dialog.allowClose(), true);
    QCOMPARE(screen.screenType(), int(UiScreenBase::SCREEN_NONE));

    QSignalSpy title(&dialog, &UiDialogBase::dialogTitleChanged);
    QSignalSpy allow(&dialog, &UiDialogBase::allowCloseChanged);
    QSignalSpy scr(&dialog, &UiDialogBase::screenChanged);
    QSignalSpy shown(&screen, &UiScreenBase::showDialog);

    dialog.setDialogTitle("");
    dialog.setAllowClose(true);
    dialog.setScreen(nullptr);
    screen.openDialog(nullptr);
    // Counts cannot be negative, so a sum of 0 means that none of the four signals was emitted.
    QCOMPARE(title.count() + allow.count() + scr.count() + shown.count(), 0);

    // One call does two things: it makes this screen the dialog's screen, then the dialog is
    // passed on as the argument of showDialog.
    screen.openDialog(&dialog);
    QCOMPARE(dialog.screen(), &screen);
    QCOMPARE(scr.count(), 1);
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.at(0).at(0).value<UiDialogBase*>(), &dialog);

    // Each value is set twice, and only the first call differs from the current value, so one
    // signal each is expected.
    dialog.setDialogTitle("T");
    dialog.setDialogTitle("T");
    dialog.setAllowClose(false);
    dialog.setAllowClose(false);
    QCOMPARE(title.count(), 1);
    QCOMPARE(allow.count(), 1);
}

LQ_TEST_MAIN_CORE(TestUiButtonBase)
#include "tst_uibuttonbase.moc"
