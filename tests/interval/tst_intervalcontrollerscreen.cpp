// The interval-controller screen's model: the frame-rate button, the drops
// and clicks that open the operator and channel editors, and what the
// editors' results do to the process-wide program. The editors' results are
// given as the user would leave them, through their "Save" and "Cancel".

#include "lqtest.h"

#include "device/dslrdevicebase.h"
#include "interval/intervalchannel.h"
#include "interval/intervalchanneldslrmodel.h"
#include "interval/intervalchanneldialog.h"
#include "interval/intervalcontroller.h"
#include "interval/intervalcontrollerscreen.h"
#include "interval/intervalframe.h"
#include "interval/intervalmanager.h"
#include "interval/intervaloperator.h"
#include "interval/intervaloperatordialog.h"
#include "moco/nmxmotormodel.h"
#include "shell/dslrbuttonmodel.h"

#include <QPointer>
#include <QSignalSpy>

#include <functional>
#include <memory>

namespace {

// Deletions asked for with deleteLater() run only from an event loop, and these tests call the
// screen directly without one. Calling this delivers them at a known point, so a QPointer checked
// afterwards tells whether the object really went.
void flushDeferredDeletes()
{
    // Repeated so that a deletion requested by a destructor in one pass is reached by a later one.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The controller belongs to a process-wide singleton, so whatever a test changes here is still
// there for the next one unless cleanup() puts it back.
IntervalController* controller()
{
    return IntervalManager::instance()->intervalController();
}

// The first frame stands for the whole program: frames are reached from it by index with
// frameAt(), and channels and operators are added, listed and removed through it.
IntervalFrame* chain()
{
    return controller()->intervalFrame();
}

// One screen with the dialogs it opened, and a motor-like channel at
// position 1 of the program.
struct Fixture
{
    // Held by pointer so that the destructor can end the screen before the channel it shows is
    // taken away.
    std::unique_ptr<IntervalControllerScreen> screen;
    // A dialog that has been deleted leaves a null entry, so the size of the list still counts
    // every dialog the screen has opened.
    QList<QPointer<UiDialogBase>> dialogs;
    // A bare QObject as the channel's acting object. It is destroyed after the destructor's body,
    // hence still alive when the channel is unregistered.
    QObject motor;
    IntervalChannel* channel = nullptr;

    // The channel joins before the screen is made, so the screen starts with a two-channel
    // program: the interval at position 0 and this one at position 1. The literal 1 in the tests
    // relies on that.
    Fixture()
    {
        channel = IntervalManager::instance()->registerChannel(QStringLiteral("Motor"), IntervalChannel::IC_NMX_MOTOR,
                                                               &motor, 0, true);
        chain()->addChannel(channel);
        screen.reset(new IntervalControllerScreen(nullptr));
        // The dialog is recorded during the call that opens it, so operatorDialog() and
        // channelDialog() can be asked right after addNewOperator(), editOperator() or
        // editChannel().
        QObject::connect(screen.get(), &UiScreenBase::showDialog, [this](UiDialogBase* d) { dialogs << d; });
    }
    // Order matters: the screen goes first, then the channel leaves the program, then the manager
    // forgets it, and only then are pending deletions carried out.
    ~Fixture()
    {
        screen.reset();
        // A test may already have removed the channel itself, in which case its position is -1 and
        // there is nothing left to take out.
        if (channel && chain()->channelPosition(channel) >= 0)
            chain()->removeChannel(channel);
        IntervalManager::instance()->unregisterChannel(channel);
        flushDeferredDeletes();
    }

    // Looks only at the dialog opened last. Null means that none was opened, that it has been
    // deleted, or that it is of another kind.
    IntervalOperatorDialog* operatorDialog() const
    {
        return dialogs.isEmpty() ? nullptr : qobject_cast<IntervalOperatorDialog*>(dialogs.last().data());
    }
    // With two editors open only the newer one is reachable here, so a test that needs both has to
    // keep the first pointer before opening the second.
    IntervalChannelDialog* channelDialog() const
    {
        return dialogs.isEmpty() ? nullptr : qobject_cast<IntervalChannelDialog*>(dialogs.last().data());
    }

    // Drops channel 1 on frame 10 and saves the editor with these values;
    // the operator that the program then holds, or null.
    IntervalOperator* addOperator(quint64 duration, qint64 target)
    {
        screen->addNewOperator(1, 10);
        IntervalOperatorDialog* dialog = operatorDialog();
        if (!dialog)
            return nullptr;
        // Taken before the editor closes, because a refused operator is deleted and the QPointer
        // then turns null instead of dangling.
        QPointer<IntervalOperator> op = dialog->intervalOperator();
        dialog->setDuration(duration);
        dialog->setTargetValue(target);
        dialog->closeEditor(false);
        flushDeferredDeletes();
        // Surviving is not enough: the operator must also be listed for channel 1. One that exists
        // but never joined the program gives null, just as a deleted one does.
        return op && chain()->operatorsOf(1).contains(op) ? op.data() : nullptr;
    }

    // Clicks an operator of the program and leaves its editor with these
    // values; false when no editor opened or it did not show the operator.
    bool editExisting(IntervalOperator* op, quint64 duration, qint64 target, bool cancel)
    {
        // Read before the editor opens, to be compared with what the editor shows. The target is a
        // float in the operator and an integer in the dialog, hence the conversion, as from 500.0f
        // to 500.
        const quint64 oldDuration = op->duration();
        const qint64 oldTarget = qint64(op->targetValue());
        screen->editOperator(op);
        IntervalOperatorDialog* dialog = operatorDialog();
        // isNew() tells a click on an existing operator from a drop. The editor must also hold
        // this very operator and start from its present values, or the later checks would prove
        // nothing.
        if (!dialog || dialog->isNew() || dialog->intervalOperator() != op || dialog->duration() != oldDuration
            || dialog->targetValue() != oldTarget)
            return false;
        dialog->setDuration(duration);
        dialog->setTargetValue(target);
        // True stands for "Cancel" and false for "Save". The values are set in both cases, so a
        // cancelled edit has something to throw away.
        dialog->closeEditor(cancel);
        flushDeferredDeletes();
        return true;
    }
};

using Step = std::function<void(Fixture&)>;

// A camera with no transport: its channel and options are its own.
class OptionsCamera : public DslrDeviceBase
{
public:
    OptionsCamera()
        : DslrDeviceBase(nullptr)
    {
    }
};

} // namespace

// QTest keeps column values in QVariants, which requires the type to be declared as a metatype.
// The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Step)

class TestIntervalControllerScreen : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this after every test function and after every row of a data-driven one, whether
    // it passed or failed.
    void cleanup();

    void fpsButtonShowsOnlyListedRates_data();
    void fpsButtonShowsOnlyListedRates();
    void pickingARateWritesIt();
    void listedValueVariantLeavesOtherValuesUnselected();

    void dropsAndOperatorEditorResults_data();
    void dropsAndOperatorEditorResults();
    void operatorGoneWhileEditorOpenIsIgnored();
    void channelEditorResults_data();
    void channelEditorResults();
    void cameraEditorsSetTheCameraUntilItGoes();
};

// Puts the shared program back to its defaults: frame rate, no operators, default interval.
// Channels are not touched here, since each fixture removes its own.
void TestIntervalControllerScreen::cleanup()
{
    controller()->setTargetFps(IntervalController::DefaultTargetFps);
    // A separate list is walked, so that removing operators from the program cannot disturb the
    // iteration.
    const QList<QObject*> ops = chain()->operators();
    for (QObject* op : ops)
        chain()->removeOperator(qobject_cast<IntervalOperator*>(op));
    chain()->setChannelValue(0, IntervalFrame::DefaultInterval);
    flushDeferredDeletes();
}

// The index is the position in the list 24, 25, 29, 30, so 29 gives 2. A rate outside the list
// gives -1 and the placeholder title "-".
void TestIntervalControllerScreen::fpsButtonShowsOnlyListedRates_data()
{
    QTest::addColumn<int>("targetFps");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("index");

    QTest::newRow("27 is none of the rates") << 27 << "-" << -1;
    QTest::newRow("0") << 0 << "-" << -1;
    QTest::newRow("24") << 24 << "24" << 0;
    QTest::newRow("29") << 29 << "29" << 2;
    QTest::newRow("30") << 30 << "30" << 3;
}

void TestIntervalControllerScreen::fpsButtonShowsOnlyListedRates()
{
    QFETCH(int, targetFps);
    QFETCH(QString, title);
    QFETCH(int, index);

    // Set before the screen exists, because the test is about the state the button takes from the
    // controller when it is built.
    controller()->setTargetFps(targetFps);
    IntervalControllerScreen screen(nullptr);
    QCOMPARE(screen.intervalController(), controller());
    DslrButtonModel* button = screen.fpsButton();
    QVERIFY(button);
    QCOMPARE(button->buttonType(), 1);
    QVERIFY(button->isTextual());
    QCOMPARE(button->dialogTitle(), QStringLiteral("Target FPS"));
    QCOMPARE(button->title(), title);
    QCOMPARE(button->itemIndex(), index);
    QStringList titles;
    for (QObject* entry : button->propertyDisplayValues())
        titles << entry->property("title").toString();
    QCOMPARE(titles, QStringList({"24", "25", "29", "30"}));
    QCOMPARE(button->valueList(), QVariantList({24, 25, 29, 30}));
    // Showing the button changes nothing in the controller.
    QCOMPARE(controller()->targetFps(), targetFps);
}

// Starts from 27, which no entry matches, so the pick is made from an empty selection.
void TestIntervalControllerScreen::pickingARateWritesIt()
{
    controller()->setTargetFps(27);
    IntervalControllerScreen screen(nullptr);
    QSignalSpy changed(controller(), &IntervalController::targetFpsChanged);
    // What the list dialog does when "29" is clicked.
    screen.fpsButton()->setDslrPropertyValue(2);
    // The button's property value is an index and not a rate: 2 picks the third of 24, 25, 29 and
    // 30.
    QCOMPARE(controller()->targetFps(), 29);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(screen.fpsButton()->title(), QStringLiteral("29"));
    // Picking it again writes nothing new.
    screen.fpsButton()->setDslrPropertyValue(2);
    QCOMPARE(changed.count(), 1);
}

// Compares two setters that differ only for a value missing from the list:
// setItemIndexByListedValue() ignores it, while setItemIndexByValue() falls back to the first
// entry.
void TestIntervalControllerScreen::listedValueVariantLeavesOtherValuesUnselected()
{
    DslrButtonModel button;
    button.setTitle(QStringLiteral("-"));
    button.addListItem(QStringLiteral("a"), 1);
    button.addListItem(QStringLiteral("b"), 2);
    QSignalSpy index(&button, &DslrButtonModel::itemIndexChanged);

    // Adding entries selected nothing, so index -1 and the title "-" must both survive the
    // unlisted 7, without a change signal.
    button.setItemIndexByListedValue(7);
    QCOMPARE(button.itemIndex(), -1);
    QCOMPARE(button.title(), QStringLiteral("-"));
    QCOMPARE(index.count(), 0);
    button.setItemIndexByListedValue(2);
    QCOMPARE(button.itemIndex(), 1);
    QCOMPARE(button.title(), QStringLiteral("b"));
    // An unlisted value later leaves the selection alone too.
    button.setItemIndexByListedValue(9);
    QCOMPARE(button.itemIndex(), 1);
    // The selecting form keeps choosing the first entry for such a value.
    button.setItemIndexByValue(9);
    QCOMPARE(button.itemIndex(), 0);
    QCOMPARE(button.title(), QStringLiteral("a"));
}

// Each row carries its actions as a function that runs later against a fresh fixture, together
// with how many dialogs it should open and how many operators the program should then hold.
void TestIntervalControllerScreen::dropsAndOperatorEditorResults_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<int>("dialogsOpened");
    QTest::addColumn<int>("operatorsAfter");

    // Valid frame indexes run from 0 to frameCount() - 1, so the count itself is the first one
    // refused. It is read when the step runs, not while the table is built.
    QTest::newRow("drop beyond the last frame")
        << Step([](Fixture& f) { f.screen->addNewOperator(1, chain()->frameCount()); }) << 0 << 0;
    QTest::newRow("drop before the first frame")
        << Step([](Fixture& f) { f.screen->addNewOperator(1, -1); }) << 0 << 0;
    // With the fixture's channel in place the count is 2 and index 2 is refused. Evaluated while
    // the table is built, before any fixture exists, it would not count that channel.
    QTest::newRow("drop with channel index = count")
        << Step([](Fixture& f) { f.screen->addNewOperator(uchar(chain()->channelCount()), 5); }) << 0 << 0;
    QTest::newRow("new operator cancelled is deleted")
        << Step([](Fixture& f) {
               // The editor must open on the dropped frame with the channel's value there as its
               // starting target. Both values are then changed before cancelling, and the operator
               // has to be deleted all the same.
               f.screen->addNewOperator(1, 10);
               IntervalOperatorDialog* dialog = f.operatorDialog();
               QVERIFY(dialog);
               QVERIFY(dialog->isNew());
               QCOMPARE(dialog->targetFrame(), chain()->frameAt(10));
               QCOMPARE(dialog->firstFrame(), chain());
               QCOMPARE(dialog->targetValue(), chain()->frameAt(10)->channelValue(1));
               QVERIFY(!dialog->allowClose());
               QPointer<IntervalOperator> op = dialog->intervalOperator();
               QVERIFY(op);
               QCOMPARE(op->targetChannel(), 1);
               dialog->setDuration(5000);
               dialog->setTargetValue(500);
               dialog->closeEditor(true);
               flushDeferredDeletes();
               QVERIFY(!op);
           })
        << 1 << 0;
    QTest::newRow("new operator saved joins the program")
        << Step([](Fixture& f) {
               IntervalOperator* op = f.addOperator(5000, 500);
               QVERIFY(op);
               QCOMPARE(op->duration(), quint64(5000));
               QCOMPARE(op->targetValue(), 500.0f);
               QCOMPARE(op->targetFrame(), chain()->frameAt(10));
           })
        << 1 << 1;
    QTest::newRow("existing operator cancelled is unchanged")
        << Step([](Fixture& f) {
               QPointer<IntervalOperator> op = f.addOperator(5000, 500);
               QVERIFY(op);
               // The edit opens a second dialog, after the one that created the operator; hence
               // the 2 in the expected count.
               QVERIFY(f.editExisting(op, 9000, 800, true));
               QVERIFY(op);
               QCOMPARE(op->duration(), quint64(5000));
               QCOMPARE(op->targetValue(), 500.0f);
           })
        << 2 << 1;
    QTest::newRow("existing operator saved takes the new values")
        << Step([](Fixture& f) {
               QPointer<IntervalOperator> op = f.addOperator(5000, 500);
               QVERIFY(op);
               QVERIFY(f.editExisting(op, 9000, 800, false));
               QVERIFY(op);
               QCOMPARE(op->duration(), quint64(9000));
               QCOMPARE(op->targetValue(), 800.0f);
           })
        << 2 << 1;
    // The target of 500 is acceptable here, so the zero duration alone causes the refusal.
    QTest::newRow("new operator with duration 0 is discarded")
        << Step([](Fixture& f) { QVERIFY(!f.addOperator(0, 500)); }) << 1 << 0;
    // The target equals the value channel 1 already has at frame 10, so the operator would change
    // nothing.
    QTest::newRow("new operator with an unchanged target is discarded")
        << Step([](Fixture& f) { QVERIFY(!f.addOperator(5000, chain()->frameAt(10)->channelValue(1))); }) << 1 << 0;
    QTest::newRow("new operator on channel 0 with target 0 is discarded")
        << Step([](Fixture& f) {
               // Channel 0 holds the interval between frames. The duration is valid and 0 differs
               // from the present value, so what is refused here is an interval of 0.
               f.screen->addNewOperator(0, 10);
               IntervalOperatorDialog* dialog = f.operatorDialog();
               QVERIFY(dialog);
               QCOMPARE(dialog->targetValue(), IntervalFrame::DefaultInterval);
               QPointer<IntervalOperator> op = dialog->intervalOperator();
               dialog->setDuration(5000);
               dialog->setTargetValue(0);
               dialog->closeEditor(false);
               flushDeferredDeletes();
               QVERIFY(!op);
           })
        << 1 << 0;
    QTest::newRow("existing operator refused stays as it was")
        << Step([](Fixture& f) {
               QPointer<IntervalOperator> op = f.addOperator(5000, 500);
               QVERIFY(op);
               // Duration 0 is refused although the new target 800 would be acceptable alone. Both
               // old values must remain: an edit is applied whole or not at all.
               QVERIFY(f.editExisting(op, 0, 800, false));
               QVERIFY(op);
               QCOMPARE(op->targetValue(), 500.0f);
               QCOMPARE(op->duration(), quint64(5000));
           })
        << 2 << 1;
}

void TestIntervalControllerScreen::dropsAndOperatorEditorResults()
{
    QFETCH(Step, step);
    QFETCH(int, dialogsOpened);
    QFETCH(int, operatorsAfter);

    // Counts operators parented to the chain before the step, as the baseline for finding ones
    // that were created but neither joined nor were deleted.
    const int childOperators = chain()->findChildren<IntervalOperator*>().size();
    {
        // The inner block ends the fixture, with its screen and dialogs, before the leftovers are
        // counted.
        Fixture f;
        step(f);
        // A failing QVERIFY inside the step leaves only the lambda, so the failure has to be
        // noticed here to end the test itself.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(f.dialogs.size(), dialogsOpened);
        QCOMPARE(chain()->operators().size(), operatorsAfter);
        // Dialogs already deleted are skipped. Those still alive must refuse a plain close, since
        // an editor is left through Save or Cancel.
        for (const QPointer<UiDialogBase>& dialog : f.dialogs)
            QVERIFY(!dialog || dialog->allowClose() == false);
    }
    flushDeferredDeletes();
    // No operator was left behind outside the program.
    QCOMPARE(chain()->findChildren<IntervalOperator*>().size() - chain()->operators().size(),
             childOperators);
}

void TestIntervalControllerScreen::operatorGoneWhileEditorOpenIsIgnored()
{
    Fixture f;
    QPointer<IntervalOperator> op = f.addOperator(5000, 500);
    QVERIFY(op);
    f.screen->editOperator(op);
    IntervalOperatorDialog* dialog = f.operatorDialog();
    QVERIFY(dialog);
    // The signal's third argument is the operator, which is how the result of the edit is judged
    // below.
    QSignalSpy finished(dialog, &IntervalOperatorDialog::editFinished);
    // The channel leaves the program while its operator's editor is open.
    chain()->removeChannel(f.channel);
    flushDeferredDeletes();
    QVERIFY(!op);
    // The dialog must notice by itself that its operator has gone. Saving then still reports one
    // finished edit, with a null operator, and brings nothing back into the program.
    QVERIFY(!dialog->intervalOperator());
    dialog->setDuration(9000);
    dialog->setTargetValue(800);
    dialog->closeEditor(false);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(2).value<IntervalOperator*>(), nullptr);
    QCOMPARE(chain()->operators().size(), 0);
}

void TestIntervalControllerScreen::channelEditorResults_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<qint64>("valueAfter");

    QTest::newRow("interval saved") << 0 << qint64(2500) << false << qint64(2500);
    // An interval of 0 is refused even when saved, so the default stays. The motor's start value
    // has no such limit: -300 is taken as it is.
    QTest::newRow("interval 0 is ignored") << 0 << qint64(0) << false << qint64(IntervalFrame::DefaultInterval);
    QTest::newRow("interval cancelled") << 0 << qint64(2500) << true << qint64(IntervalFrame::DefaultInterval);
    QTest::newRow("motor start saved") << 1 << qint64(-300) << false << qint64(-300);
    QTest::newRow("motor start cancelled") << 1 << qint64(-300) << true << qint64(0);
}

void TestIntervalControllerScreen::channelEditorResults()
{
    QFETCH(int, channel);
    QFETCH(qint64, value);
    QFETCH(bool, cancel);
    QFETCH(qint64, valueAfter);

    Fixture f;
    f.screen->editChannel(channel);
    IntervalChannelDialog* dialog = f.channelDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->first(), chain());
    QCOMPARE(dialog->channel(), channel);
    QCOMPARE(dialog->channelValue(), chain()->channelValue(quint8(channel)));
    QVERIFY(!dialog->allowClose());
    // Neither the interval nor a motor has a camera's options; the motor's
    // editor has the motor's model (over no motor here, so inert).
    QVERIFY(!qobject_cast<IntervalChannelDslrModel*>(dialog->channelModel()));
    if (channel == 0) {
        QVERIFY(!dialog->channelModel());
    } else {
        auto* motorModel = qobject_cast<NmxMotorModel*>(dialog->channelModel());
        QVERIFY(motorModel);
        // Being the dialog's child, the model is deleted together with it.
        QCOMPARE(motorModel->parent(), static_cast<QObject*>(dialog));
        QVERIFY(!motorModel->isConnected());
    }
    dialog->setChannelValue(value);
    dialog->editorClosed(cancel);
    QCOMPARE(chain()->channelValue(quint8(channel)), valueAfter);
    // The last frame is checked too: without operators on the channel, a start value has to carry
    // through the whole chain.
    QCOMPARE(chain()->last()->channelValue(quint8(channel)), valueAfter);
}

void TestIntervalControllerScreen::cameraEditorsSetTheCameraUntilItGoes()
{
    Fixture f;
    QPointer<OptionsCamera> camera(new OptionsCamera);
    IntervalChannel* channel = camera->intervalChannel();
    QVERIFY(channel);
    QVERIFY(chain()->addChannel(channel));
    const int position = chain()->channelPosition(channel);

    f.screen->editChannel(position);
    // Kept now, because the operator editor opened below becomes the last dialog in the fixture's
    // list.
    QPointer<IntervalChannelDialog> channelDialog = f.channelDialog();
    QVERIFY(channelDialog);
    auto* channelModel = qobject_cast<IntervalChannelDslrModel*>(channelDialog->channelModel());
    QVERIFY(channelModel);
    QCOMPARE(channelModel->parent(), channelDialog.data());
    QCOMPARE(channelModel->device(), camera.data());
    // The write goes through the model to the camera, and the second editor's model must then read
    // the same option from that camera.
    channelModel->setIcPerformCapture(true);
    QVERIFY(camera->icPerformCapture());

    f.screen->addNewOperator(uchar(position), 20);
    IntervalOperatorDialog* operatorDialog = f.operatorDialog();
    QVERIFY(operatorDialog);
    auto* operatorModel = qobject_cast<IntervalChannelDslrModel*>(operatorDialog->channelModel());
    QVERIFY(operatorModel);
    QVERIFY(operatorModel->icPerformCapture());

    // Unplugged while both editors are open: both turn inert.
    delete camera.data();
    QVERIFY(!channelModel->icPerformCapture());
    // With the camera gone, a write is dropped and the getters answer false. Both editors must
    // still close normally, one by saving and one by cancelling.
    channelModel->setIcNotifyCaptureComplete(true);
    QVERIFY(!channelModel->icNotifyCaptureComplete());
    QVERIFY(!operatorModel->icPerformCapture());
    channelDialog->editorClosed(false);
    operatorDialog->closeEditor(true);
    flushDeferredDeletes();
    QCOMPARE(chain()->channelPosition(channel), -1);
}

LQ_TEST_MAIN(TestIntervalControllerScreen)
#include "tst_intervalcontrollerscreen.moc"
