/*
 * Drives the duration editor, its dialog and its button through QML properties and invoked
 * signals, then reads back what they hold. Data rows give a start in milliseconds and expect two
 * kinds of result: the fields, which keep the split of the time even for hidden units, and
 * timeInMilis, which counts only the units on show. In the dialog tests a C++ TimeSelectorDialog
 * is the model and a QML view is tied to it; pressing a closing button must in the end delete the
 * model as well.
 */
#include "lqtest.h"
#include "../qml/qmlharness.h"

#include "shell/timeselectorbutton.h"
#include "shell/timeselectordialog.h"

#include <QPointer>
#include <QQmlContext>
#include <QSignalSpy>

// The duration editor and dialog, loaded into a stand-in window: how a
// starting duration is taken in, how steps and typing carry, and what "Set",
// "Cancel" and "Clear" report.
class TestTimeSelector : public QObject
{
    Q_OBJECT

private:
    QScopedPointer<qmlharness::Window> m_window;
    // Because the models are its children, one that a failed row leaves behind is deleted with the
    // test object at the latest.
    QObject m_owner; // parent of the dialog models; stands in for the window

    // showHours and showMilis decide whether those units count towards timeInMilis. With
    // simpleMilis the milis field holds tenths of a second: 1250 is split into 1 s and 2 tenths,
    // and reads back as 1200.
    QQuickItem* makeSelector(int ms, bool showHours, bool showMilis, bool simpleMilis)
    {
        QVariantMap props{ { "timeInMilis", ms },
                           { "showHours", showHours },
                           { "showMilis", showMilis },
                           { "simpleMilis", simpleMilis } };
        return m_window->make(QStringLiteral("MyTimeSelector {}"), props);
    }

    // Creates the dialog view for a model inside the stand-in window, as the
    // shell does: the model is set before the view completes.
    QQuickItem* makeDialogView(TimeSelectorDialog* model)
    {
        QQmlComponent component(&m_window->engine(), QUrl(QStringLiteral("qrc:/qml/qml/dialog/TimeSelectorDialog.qml")));
        // On a QML error the null return makes the caller's QVERIFY stop the row, with the reasons
        // already in the log.
        if (!component.isReady()) {
            qWarning() << component.errors();
            return nullptr;
        }
        // beginCreate() holds back completion until completeCreate(), which must follow. The view
        // gets the root's context, so names known there resolve in it too. An object made this way
        // belongs to C++, and QML's destroy() refuses such an object, hence the change of
        // ownership below.
        QObject* object = component.beginCreate(qmlContext(m_window->root()));
        auto* item = qobject_cast<QQuickItem*>(object);
        if (!item)
            return nullptr;
        // The view destroys itself when it closes, as the shell's do.
        QQmlEngine::setObjectOwnership(item, QQmlEngine::JavaScriptOwnership);
        item->setProperty("dialogModel", QVariant::fromValue<QObject*>(model));
        item->setParentItem(m_window->root());
        component.completeCreate();
        return item;
    }

    // Reads the number kept for a unit, not the text on show. A name that does not exist also
    // reads as 0, so a misspelt one can pass for an empty unit.
    static int field(QQuickItem* selector, const char* name)
    {
        return selector->property("fields").value<QObject*>()->property(name).toInt();
    }
    static QString fieldText(QQuickItem* selector, const char* unit)
    {
        QQuickItem* input = qmlharness::child(selector, "QQuickItem", QByteArray(unit).append("Field").constData());
        return input ? input->property("text").toString() : QStringLiteral("<none>");
    }
    // Invokes the button's clicked signal directly, so neither its position nor its size matters.
    // The helper returns void because QVERIFY leaves with a bare return; a failure ends only this
    // helper, and the calling test goes on.
    static void press(QQuickItem* parent, const char* objectName, int times = 1)
    {
        QQuickItem* button = qmlharness::child(parent, "QQuickItem", objectName);
        QVERIFY2(button, objectName);
        for (int i = 0; i < times; ++i)
            QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
    }
    // Replaces the whole text in one go: the editor sees "75" at once, not first "7" and then
    // "75".
    static void type(QQuickItem* selector, const char* unit, const QString& text)
    {
        QQuickItem* input = qmlharness::child(selector, "QQuickItem", QByteArray(unit).append("Field").constData());
        QVERIFY(input);
        input->setProperty("text", text);
    }

private Q_SLOTS:
    // One window for the rows: each makes its own selector or dialog, which
    // cleanup() takes away. A row that failed leaves a fresh window.
    void init()
    {
        // Made on first use, and again after a row that failed, since cleanup() then throws the
        // window away instead of clearing it.
        if (!m_window)
            m_window.reset(new qmlharness::Window);
        QVERIFY(m_window->ready());
    }
    void cleanup()
    {
        if (QTest::currentTestFailed())
            m_window.reset();
        else
            m_window->clear();
    }
    // The last row that passed leaves its window open for a next one, so it is let go here.
    void cleanupTestCase() { m_window.reset(); }

    void takesDurationIn_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("showHours");
        QTest::addColumn<bool>("showMilis");
        QTest::addColumn<bool>("simpleMilis");
        QTest::addColumn<int>("hours");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("milis");
        QTest::addColumn<int>("total");

        QTest::newRow("5 s") << 5000 << false << true << false << 0 << 0 << 5 << 0 << 5000;
        // The hours field still takes the 1, but with hours hidden the total is only 2 * 60000 +
        // 5000 = 125000.
        QTest::newRow("1 h 2 min 5 s, hours hidden")
            << 3725000 << false << true << false << 1 << 2 << 5 << 0 << 125000;
        QTest::newRow("1 h 2 min 5 s, hours shown")
            << 3725000 << true << true << false << 1 << 2 << 5 << 0 << 3725000;
        // Whole days are dropped: 90000000 - 86400000 = 3600000, which leaves 1 h.
        QTest::newRow("25 h drops the day") << 90000000 << true << true << false << 1 << 0 << 0 << 0 << 3600000;
        QTest::newRow("one hour, hours hidden") << 3600000 << false << true << false << 1 << 0 << 0 << 0 << 0;
        // The 50 ms below a full tenth are cut off, not rounded: 1000 + 2 * 100 = 1200.
        QTest::newRow("tenths") << 1250 << false << true << true << 0 << 0 << 1 << 2 << 1200;
        // The field keeps all 999, while the total leaves the hidden milliseconds out.
        QTest::newRow("milliseconds hidden") << 1999 << false << false << false << 0 << 0 << 1 << 999 << 1000;
        // The longest time the fields can hold, one millisecond short of a day, must come back
        // unchanged.
        QTest::newRow("all fields") << 86399999 << true << true << false << 23 << 59 << 59 << 999 << 86399999;
    }

    void takesDurationIn()
    {
        QFETCH(int, start);
        QFETCH(bool, showHours);
        QFETCH(bool, showMilis);
        QFETCH(bool, simpleMilis);
        QFETCH(int, hours);
        QFETCH(int, minutes);
        QFETCH(int, seconds);
        QFETCH(int, milis);
        QFETCH(int, total);

        QQuickItem* selector = makeSelector(start, showHours, showMilis, simpleMilis);
        QVERIFY(selector);
        QCOMPARE(field(selector, "hours"), hours);
        QCOMPARE(field(selector, "minutes"), minutes);
        QCOMPARE(field(selector, "seconds"), seconds);
        QCOMPARE(field(selector, "milis"), milis);
        QCOMPARE(selector->property("timeInMilis").toInt(), total);
        // The text is compared for minutes and seconds only, the two units that no flag can hide.
        QCOMPARE(fieldText(selector, "minutes"), QString::number(minutes));
        QCOMPARE(fieldText(selector, "seconds"), QString::number(seconds));

        // A duration given later is taken in the same way.
        QQuickItem* later = makeSelector(0, showHours, showMilis, simpleMilis);
        later->setProperty("timeInMilis", start);
        QCOMPARE(later->property("timeInMilis").toInt(), total);
        QCOMPARE(field(later, "minutes"), minutes);
    }

    // Steps up carry into the next unit, steps down wrap within their own unit and borrow nothing.
    // The total is checked beside the field, because only it shows whether a neighbouring unit
    // moved.
    void stepsCarryAndWrap_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("showHours");
        QTest::addColumn<bool>("simpleMilis");
        QTest::addColumn<QString>("stepButton");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("fieldValue");

        // 55 + 10 = 65 s becomes 1 min 5 s, so the total is 65000.
        QTest::newRow("seconds 55 + 10 carry") << 55000 << false << false << "step10" << "secondsUp" << 65000
                                                << "seconds" << 5;
        // From 1 min 3 s, 3 - 5 wraps to 58 and the minute stays: 60000 + 58000 = 118000. The time
        // grows although the button steps down.
        QTest::newRow("seconds 3 - 5 wraps, minutes stay") << 63000 << false << false << "step5" << "secondsDown"
                                                           << 118000 << "seconds" << 58;
        QTest::newRow("seconds 0 - 1 shows 59") << 60000 << false << false << "step1" << "secondsDown" << 119000
                                                << "seconds" << 59;
        // Minutes go to 0 and the hour they carry into is hidden, so the total falls from 3540000
        // to 0.
        QTest::newRow("minutes 59 + 1, hours hidden") << 3540000 << false << false << "step1" << "minutesUp" << 0
                                                      << "minutes" << 0;
        // There is no unit above the hours: 24 becomes 0 and nothing is carried.
        QTest::newRow("hours 23 + 1 wrap") << 82800000 << true << false << "step1" << "hoursUp" << 0 << "hours" << 0;
        QTest::newRow("milliseconds 995 + 10 carry") << 995 << false << false << "step10" << "milisUp" << 1005
                                                     << "milis" << 5;
        // 7 + 5 = 12 tenths, which is 1 s and 2 tenths, or 1200.
        QTest::newRow("tenths 7 + 5 carry") << 700 << false << true << "step5" << "milisUp" << 1200 << "milis" << 2;
        // Ten tenths make a full turn of this field, so 3 - 10 comes back to 3; with no borrowing,
        // the second stays as well.
        QTest::newRow("tenths - 10 keeps") << 1300 << false << true << "step10" << "milisDown" << 1300 << "milis"
                                           << 3;
        QTest::newRow("tenths 0 - 10 keeps") << 1000 << false << true << "step10" << "milisDown" << 1000 << "milis"
                                             << 0;
        // The only row with two carries: 59 min 59 s plus 1 s empties both fields and sets the
        // hour to 1.
        QTest::newRow("seconds 59 + 1 carries through minutes into hours") << 3599000 << true << false << "step1"
                                                                           << "secondsUp" << 3600000 << "hours" << 1;
    }

    void stepsCarryAndWrap()
    {
        QFETCH(int, start);
        QFETCH(bool, showHours);
        QFETCH(bool, simpleMilis);
        QFETCH(QString, stepButton);
        QFETCH(QString, button);
        QFETCH(int, total);
        QFETCH(QString, field);
        QFETCH(int, fieldValue);

        QQuickItem* selector = makeSelector(start, showHours, true, simpleMilis);
        QVERIFY(selector);
        press(selector, qPrintable(stepButton));
        // mid(4) cuts off "step", so "step10" must have set the increase to 10 before the unit's
        // button is pressed.
        QCOMPARE(selector->property("increase").toInt(), stepButton.mid(4).toInt());
        press(selector, qPrintable(button));
        // The class name is needed because the fetched QString named field hides the helper.
        QCOMPARE(TestTimeSelector::field(selector, qPrintable(field)), fieldValue);
        QCOMPARE(selector->property("timeInMilis").toInt(), total);
    }

    void typingCarries()
    {
        QQuickItem* selector = makeSelector(3600000 + 2 * 60000, true, true, false);
        QVERIFY(selector);
        // A typed value replaces the old one before it carries: 75 min is 1 h 15 min, so 1 h
        // becomes 2 h and the earlier 2 minutes are gone.
        type(selector, "minutes", QStringLiteral("75"));
        QCOMPARE(field(selector, "minutes"), 15);
        QCOMPARE(field(selector, "hours"), 2);
        QCOMPARE(fieldText(selector, "minutes"), QStringLiteral("15"));
        QCOMPARE(selector->property("timeInMilis").toInt(), 2 * 3600000 + 15 * 60000);

        // An emptied field changes nothing.
        type(selector, "minutes", QString());
        // The number behind the field stays at 15; an empty text must not be read as 0.
        QCOMPARE(field(selector, "minutes"), 15);
        QCOMPARE(selector->property("timeInMilis").toInt(), 2 * 3600000 + 15 * 60000);
    }

    void stepCaptionsFollowTheStep()
    {
        QQuickItem* selector = makeSelector(0, true, true, false);
        QVERIFY(selector);
        QQuickItem* up = qmlharness::child(selector, "QQuickItem", "minutesUp");
        QVERIFY(up);
        // No step button has been pressed yet, so this also fixes the starting step at 1.
        QCOMPARE(up->property("text").toString(), QStringLiteral("+ 1"));
        press(selector, "step5");
        QCOMPARE(up->property("text").toString(), QStringLiteral("+ 5"));
        QCOMPARE(qmlharness::child(selector, "QQuickItem", "minutesDown")->property("text").toString(),
                 QStringLiteral("- 5"));
        // The interval is set per unit: hours repeat at a shorter one than minutes.
        QCOMPARE(up->property("repeatInterval").toInt(), 150);
        QCOMPARE(qmlharness::child(selector, "QQuickItem", "hoursUp")->property("repeatInterval").toInt(), 100);
    }

    // "Set" must report the editor's total, not the duration the model was made with: 3725000 with
    // hours hidden is reported as 125000, and 25 h as 3600000.
    void setReportsBeforeClosing_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("showHours");
        QTest::addColumn<bool>("showMilis");
        QTest::addColumn<bool>("simpleMilis");
        QTest::addColumn<bool>("clear");
        QTest::addColumn<qulonglong>("reported");

        QTest::newRow("unchanged") << 5000 << false << true << false << false << qulonglong(5000);
        QTest::newRow("hours hidden") << 3725000 << false << true << false << false << qulonglong(125000);
        QTest::newRow("hours shown") << 3725000 << true << true << false << false << qulonglong(3725000);
        QTest::newRow("25 h") << 90000000 << true << true << false << false << qulonglong(3600000);
        QTest::newRow("tenths") << 1250 << false << true << true << false << qulonglong(1200);
        QTest::newRow("milliseconds hidden") << 1999 << false << false << false << false << qulonglong(1000);
        QTest::newRow("clear then set") << 42000 << false << true << false << true << qulonglong(0);
    }

    void setReportsBeforeClosing()
    {
        QFETCH(int, start);
        QFETCH(bool, showHours);
        QFETCH(bool, showMilis);
        QFETCH(bool, simpleMilis);
        QFETCH(bool, clear);
        QFETCH(qulonglong, reported);

        QPointer<TimeSelectorDialog> model =
            new TimeSelectorDialog(&m_owner, quint64(start), QStringLiteral("Exposure"), showHours, showMilis,
                                   simpleMilis);
        QCOMPARE(model->dialogTitle(), QStringLiteral("Exposure"));
        QPointer<QQuickItem> view = makeDialogView(model);
        QVERIFY(view);

        QList<qulonglong> values;
        bool viewOpenAtReport = false;
        // Runs inside the emission, so it sees the view as it is at that moment: still there and
        // not yet closing. Looking after press() has returned would be too late to tell the order.
        connect(model.data(), &TimeSelectorDialog::timeSelected, this, [&](quint64 ms) {
            values << ms;
            viewOpenAtReport = !view.isNull() && !view->property("isClosing").toBool();
        });
        if (clear) {
            // "Clear" only resets the editor to 0; it must neither report nor close, so that "Set"
            // or "Cancel" can still follow.
            press(view, "clearButton");
            QCOMPARE(values.size(), 0);
            QVERIFY(!view.isNull());
            QQuickItem* selector = qmlharness::child(view, "QQuickItem", "timeSelector");
            QCOMPARE(fieldText(selector, "seconds"), QStringLiteral("0"));
        }
        press(view, "setButton");
        // Model and test share a thread, so the report has arrived by the time press() returns.
        // Comparing the whole list also catches a second report.
        QCOMPARE(values, QList<qulonglong>{ reported });
        QVERIFY(viewOpenAtReport);
        // Deletion may come later than the click, so view and model are each waited for.
        QVERIFY(lqtest::waitFor([&] { return view.isNull(); }, 2000, "view closed"));
        QVERIFY(lqtest::waitFor([&] { return model.isNull(); }, 2000, "model deleted"));
    }

    void cancelReportsNothing_data()
    {
        QTest::addColumn<bool>("clear");
        QTest::newRow("cancel") << false;
        QTest::newRow("clear then cancel") << true;
    }

    // Clearing first must make no difference: the 0 it leaves in the editor is dropped with the
    // dialog.
    void cancelReportsNothing()
    {
        QFETCH(bool, clear);
        QPointer<TimeSelectorDialog> model =
            new TimeSelectorDialog(&m_owner, 5000, QStringLiteral("Select time"), false, true, false);
        QSignalSpy selected(model.data(), &TimeSelectorDialog::timeSelected);
        QPointer<QQuickItem> view = makeDialogView(model);
        QVERIFY(view);
        if (clear)
            press(view, "clearButton");
        press(view, "cancelButton");
        // The count is read only once the model is gone, when no late report can follow; the spy
        // outlives its sender.
        QVERIFY(lqtest::waitFor([&] { return model.isNull(); }, 2000, "model deleted"));
        QCOMPARE(selected.count(), 0);
    }

    void buttonWithoutScreenManagerIgnoresClicks()
    {
        TimeSelectorButton button;
        QSignalSpy selected(&button, &TimeSelectorButton::timeSelected);
        // Models of earlier rows may still hang on m_owner, so the number is compared with this
        // one instead of with 0.
        const int before = m_owner.findChildren<TimeSelectorDialog*>().size();
        // Without a screen manager no dialog can be shown; both the short call and the one with
        // title and flags must say so by their result.
        QVERIFY(!button.displayDialog(5000));
        QVERIFY(!button.displayDialog(5000, QStringLiteral("T"), true, false, true));
        QCOMPARE(selected.count(), 0);
        QCOMPARE(m_owner.findChildren<TimeSelectorDialog*>().size(), before);

        // The same from a view: the caption shows the duration, a click does nothing.
        QQuickItem* timeButton =
            m_window->make(QStringLiteral("MyTimeButton { width: 100; height: 52; timeInMilis: 5000 }"));
        QVERIFY(timeButton);
        QCOMPARE(timeButton->property("selectedTime").toInt(), 5000);
        QQuickItem* inner = timeButton->property("button").value<QQuickItem*>();
        QVERIFY(inner);
        QVERIFY(!inner->property("text").toString().isEmpty());
        QVERIFY(QMetaObject::invokeMethod(inner, "clicked"));
    }

    // A choice from the dialog changes selectedTime but not the caption; a new timeInMilis changes
    // both. The handler is invoked directly, which spares the test a dialog.
    void timeButtonTakesChoiceButKeepsCaption()
    {
        QQuickItem* timeButton =
            m_window->make(QStringLiteral("MyTimeButton { width: 100; height: 52; timeInMilis: 5000 }"));
        QVERIFY(timeButton);
        QQuickItem* inner = timeButton->property("button").value<QQuickItem*>();
        const QString caption = inner->property("text").toString();
        // Must come before the call that logs. The text has to match exactly, and the test fails
        // if the message never appears.
        QTest::ignoreMessage(QtDebugMsg, "Time selected 7000");
        QVERIFY(QMetaObject::invokeMethod(timeButton, "onDialogTimeSelected", Q_ARG(quint64, 7000)));
        QCOMPARE(timeButton->property("selectedTime").toInt(), 7000);
        QCOMPARE(inner->property("text").toString(), caption);
        // Setting timeInMilis also overrides the earlier choice: selectedTime goes from 7000 to
        // 9000.
        timeButton->setProperty("timeInMilis", 9000);
        QCOMPARE(timeButton->property("selectedTime").toInt(), 9000);
        QVERIFY(inner->property("text").toString() != caption);
    }
};

LQ_TEST_MAIN(TestTimeSelector)
#include "tst_timeselector.moc"
