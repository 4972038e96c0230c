// The operator and channel editors of the interval program as models: the
// easing list and its button, the values an operator opens with, what "Save"
// and "Cancel" report, and that a value is never saved onto another channel
// or an operator that went while the editor was open.

#include "lqtest.h"

#include "interval/intervalchannel.h"
#include "interval/intervalchanneldialog.h"
#include "interval/intervalframe.h"
#include "interval/intervalmanager.h"
#include "interval/intervaloperator.h"
#include "interval/intervaloperatordialog.h"
#include "shell/dslrbuttonmodel.h"

#include <QEasingCurve>
#include <QPointer>
#include <QSignalSpy>

namespace {

// Delivers every pending deleteLater in the thread at once, since a test function does not return
// to the event loop between its steps. The null receiver means all objects, and the event type
// keeps other posted events queued.
void flushDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Registers the channel through the shared IntervalManager instance rather than building it
// directly. The value given is the one the channel editor opens with: registering "b" with 20
// makes channelValue() return 20.
IntervalChannel* newChannel(const QString& name, qint64 value)
{
    return IntervalManager::instance()->registerChannel(name, IntervalChannel::IC_NMX_MOTOR, nullptr, value, true);
}

// An operator on channel 1 of `first`, starting at frame 4.
IntervalOperator* newOperator(IntervalFrame* first, float target, quint64 duration, int easing)
{
    auto* op = new IntervalOperator(first);
    op->setTargetChannel(1);
    op->setTargetFrame(first->frameAt(4));
    op->setDuration(duration);
    // The cast accepts any number, so a row can pass 45, which is a real QEasingCurve type but
    // lies past the end of the dialog's list.
    op->setEasingFunction(QEasingCurve::Type(easing));
    op->setTargetValue(target);
    return op;
}

} // namespace

// QtTest finds the private slots through the meta-object and runs them as tests. A slot ending in
// _data is not a test itself: it fills the table for the slot of the same name, which then runs
// once per row with a fresh frame and dialog.
class TestIntervalEditorDialogs : public QObject
{
    Q_OBJECT

private slots:
    void easingListHoldsEveryCurveByType();
    void operatorOpensWithItsValues_data();
    void operatorOpensWithItsValues();
    void pickingAnEasing();
    void cancelledNewOperatorReportsItsValues();
    void savedWithoutChangesReportsTheOperator();
    void closeButtonDoesNothing();
    void channelValueSavedOnlyOnItsChannel_data();
    void channelValueSavedOnlyOnItsChannel();
};

void TestIntervalEditorDialogs::easingListHoldsEveryCurveByType()
{
    IntervalFrame first;
    first.addChannel(newChannel(QStringLiteral("motor"), 0));
    IntervalOperatorDialog dialog(nullptr, newOperator(&first, 10, 1000, 0), true);
    DslrButtonModel* easing = dialog.easingBtn();
    QVERIFY(easing);
    QCOMPARE(easing->buttonType(), 1);
    QCOMPARE(easing->dialogTitle(), QStringLiteral("Easing type"));
    QCOMPARE(easing->title(), QStringLiteral("Linear"));
    const QStringList names = dialog.easingNames();
    // Types 0 (Linear) to 44 (CosineCurve) make 45 entries. Checking the first, one near the end
    // and the last catches a name that is missing or out of order, which the size alone would not
    // show.
    QCOMPARE(names.size(), 45);
    QCOMPARE(names.first(), QStringLiteral("Linear"));
    QCOMPARE(names.at(38), QStringLiteral("OutBounce"));
    QCOMPARE(names.last(), QStringLiteral("CosineCurve"));
    QCOMPARE(easing->valueList().size(), 45);
    // Each row's value must equal its index, because the number stored on the button is used
    // directly as the easing type.
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(easing->valueList().at(i).toInt(), i);
    QCOMPARE(dialog.dialogTitle(), QStringLiteral("Interval operator settings"));
}

void TestIntervalEditorDialogs::operatorOpensWithItsValues_data()
{
    QTest::addColumn<float>("target");
    QTest::addColumn<int>("easing");
    QTest::addColumn<qint64>("targetValue");
    QTest::addColumn<QString>("buttonTitle");
    // The operator holds a float while the dialog shows a qint64, so 2500.75 opens as 2500;
    // rounding would give 2501.
    QTest::newRow("fraction truncated") << 2500.75f << 3 << qint64(2500) << "InOutQuad";
    // Tells truncation from flooring: -2.7 must become -2, where flooring or rounding would give
    // -3.
    QTest::newRow("negative toward zero") << -2.7f << 38 << qint64(-2) << "OutBounce";
    QTest::newRow("last curve") << 7.0f << 44 << qint64(7) << "CosineCurve";
    // A spline curve is not offered: the button keeps "Linear", the type stays.
    QTest::newRow("type outside the list") << 1.0f << 45 << qint64(1) << "Linear";
}

void TestIntervalEditorDialogs::operatorOpensWithItsValues()
{
    QFETCH(float, target);
    QFETCH(int, easing);
    QFETCH(qint64, targetValue);
    QFETCH(QString, buttonTitle);

    IntervalFrame first;
    first.addChannel(newChannel(QStringLiteral("motor"), 0));
    IntervalOperator* op = newOperator(&first, target, 3000, easing);
    IntervalOperatorDialog dialog(nullptr, op, false);
    QCOMPARE(dialog.targetValue(), targetValue);
    // Compared with the raw number, separately from the button title below: for type 45 the dialog
    // must still return 45 although the button reads "Linear".
    QCOMPARE(dialog.easingType(), easing);
    QCOMPARE(dialog.duration(), quint64(3000));
    QCOMPARE(dialog.targetFrame(), first.frameAt(4));
    QCOMPARE(dialog.firstFrame(), &first);
    QCOMPARE(dialog.easingBtn()->title(), buttonTitle);
}

void TestIntervalEditorDialogs::pickingAnEasing()
{
    IntervalFrame first;
    first.addChannel(newChannel(QStringLiteral("motor"), 0));
    IntervalOperatorDialog dialog(nullptr, newOperator(&first, 10, 1000, 0), true);
    // The spy is attached after construction, so only changes made by the picks below are counted.
    QSignalSpy changed(&dialog, &IntervalOperatorDialog::easingTypeChanged);
    // What the list dialog does with a choice on a button without a property.
    dialog.easingBtn()->setDslrPropertyValue(38);
    QCOMPARE(dialog.easingType(), 38);
    QCOMPARE(dialog.easingBtn()->title(), QStringLiteral("OutBounce"));
    QCOMPARE(changed.count(), 1);
    // Picking the curve that is already set must not emit again, so the count stays at 1.
    dialog.easingBtn()->setDslrPropertyValue(38);
    QCOMPARE(changed.count(), 1);
}

void TestIntervalEditorDialogs::cancelledNewOperatorReportsItsValues()
{
    IntervalFrame first;
    first.addChannel(newChannel(QStringLiteral("motor"), 0));
    // A duration of 0 must come back unchanged in the report rather than being replaced by a
    // default.
    IntervalOperator* op = newOperator(&first, 640, 0, 0);
    auto* dialog = new IntervalOperatorDialog(nullptr, op, true);
    QSignalSpy finished(dialog, &IntervalOperatorDialog::editFinished);
    QSignalSpy closing(dialog, &UiDialogBase::doCloseDialog);
    dialog->closeEditor(true);
    QCOMPARE(finished.count(), 1);
    // The arguments are, in order: cancelled, new operator, the operator, duration, easing type
    // and target value. The first follows the flag given to closeEditor, the second the last
    // constructor argument.
    const QList<QVariant> args = finished.first();
    QCOMPARE(args.at(0).toBool(), true);
    QCOMPARE(args.at(1).toBool(), true);
    QCOMPARE(args.at(2).value<IntervalOperator*>(), op);
    QCOMPARE(args.at(3).toULongLong(), quint64(0));
    QCOMPARE(args.at(4).toInt(), 0);
    QCOMPARE(args.at(5).toLongLong(), qint64(640));
    QCOMPARE(closing.count(), 1);
    // Deleted while the frame and its operator still exist, the same order the stack dialogs in
    // the other tests get from being declared after the frame.
    delete dialog;
}

void TestIntervalEditorDialogs::savedWithoutChangesReportsTheOperator()
{
    IntervalFrame first;
    first.addChannel(newChannel(QStringLiteral("motor"), 0));
    IntervalOperator* op = newOperator(&first, 2500.75f, 7000, 21);
    IntervalOperatorDialog dialog(nullptr, op, false);
    QSignalSpy finished(&dialog, &IntervalOperatorDialog::editFinished);
    dialog.closeEditor(false);
    QCOMPARE(finished.count(), 1);
    const QList<QVariant> args = finished.first();
    QCOMPARE(args.at(0).toBool(), false);
    QCOMPARE(args.at(1).toBool(), false);
    QCOMPARE(args.at(3).toULongLong(), quint64(7000));
    QCOMPARE(args.at(4).toInt(), 21);
    // The report carries the whole number the editor holds, so the operator's 2500.75 arrives as
    // 2500 even though nothing was edited.
    QCOMPARE(args.at(5).toLongLong(), qint64(2500));
}

// Only "Save" and "Cancel" end the editors: the close button and Escape,
// which the shell offers only to dialogs that allow it, do nothing.
void TestIntervalEditorDialogs::closeButtonDoesNothing()
{
    IntervalFrame first;
    first.addChannel(newChannel(QStringLiteral("motor"), 0));
    IntervalOperatorDialog operatorDialog(nullptr, newOperator(&first, 1, 1000, 0), true);
    IntervalChannelDialog channelDialog(nullptr, &first, 1);
    QVERIFY(!operatorDialog.allowClose());
    QVERIFY(!channelDialog.allowClose());
}

void TestIntervalEditorDialogs::channelValueSavedOnlyOnItsChannel_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("reportedCancel");
    QTest::newRow("nothing changed") << "none" << false;
    QTest::newRow("channel removed") << "remove" << true;
    QTest::newRow("channel moved down a place") << "move" << true;
    QTest::newRow("program gone") << "program" << true;
}

// Opens the editor on a channel, enters a value, changes the program underneath and then saves.
// The save may only count if the same channel still stands at the same position; otherwise the
// editor must report a cancel.
void TestIntervalEditorDialogs::channelValueSavedOnlyOnItsChannel()
{
    QFETCH(QString, change);
    QFETCH(bool, reportedCancel);

    auto* first = new IntervalFrame;
    IntervalChannel* a = newChannel(QStringLiteral("a"), 10);
    IntervalChannel* b = newChannel(QStringLiteral("b"), 20);
    first->addChannel(a);
    first->addChannel(b);
    // Positions count from 1, so 2 is "b", as the value 20 confirms.
    IntervalChannelDialog dialog(nullptr, first, 2);
    QCOMPARE(dialog.channelValue(), qint64(20));
    QSignalSpy finished(&dialog, &IntervalChannelDialog::editFinished);
    dialog.setChannelValue(99);
    if (change == QLatin1String("remove")) {
        first->removeChannel(b);
    } else if (change == QLatin1String("move")) {
        // "a" leaves: "b" moves to position 1, and nothing is at 2.
        first->removeChannel(a);
        QCOMPARE(first->channelPosition(b), 1);
    } else if (change == QLatin1String("program")) {
        delete first;
        // Cleared so that the delete at the end of the test does nothing for this row instead of
        // freeing the frame twice.
        first = nullptr;
    }
    // Objects released with deleteLater must be gone before the editor closes, so that it meets
    // the state it would find after a pass of the event loop.
    flushDeferredDeletes();
    // Passing false asks for a save, so a reported cancel can only come from the dialog's own
    // check.
    dialog.editorClosed(false);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toBool(), reportedCancel);
    // Position and value are reported as opened and entered in every row, cancelled or not, so a
    // receiver has to look at the first argument before using them.
    QCOMPARE(finished.first().at(1).toInt(), 2);
    QCOMPARE(finished.first().at(2).toLongLong(), qint64(99));
    delete first;
}

LQ_TEST_MAIN(TestIntervalEditorDialogs)
#include "tst_intervaleditordialogs.moc"
