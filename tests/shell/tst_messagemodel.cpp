/*
 * Checks a message's model alone first, then the same kind of message shown in a real window. The
 * model rows create a message, press its buttons or call accept and cancel, and compare the
 * signals gathered by an Outcome; they need no window. The window rows call loadShell(), hand the
 * message to displayMessage(), drive it with synthetic keys and clicks, and read back both the
 * Outcome and the state of the scene. Those rows share one loaded window, so each must end its
 * message and close its dialog for cleanup() to pass the window on. Such messages are held by
 * QPointer, because the window deletes them once they have ended.
 */
#include "lqtest.h"
#include "shellwindow.h"

#include "image/dofcalculatordialog.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/ipmessagemodel.h"
#include "shell/messagemodel.h"
#include "shell/screenmanager.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// Loading the window pulls in the platform's D-Bus and GL plugins, which keep
// a few allocations until exit in libraries unloaded before the leak report
// runs, so they cannot be told apart by module. Address and undefined
// behaviour checks stay on.
extern "C" const char* __lsan_default_options()
{
    // The sanitizer runtime looks this function up by its unmangled name at start-up, hence the C
    // linkage. Only leak detection is switched off by the string.
    return "detect_leaks=0";
}

namespace {

using lqtest::findItem;

// Keeps the order of buttonList(), so a comparison checks the order as well as the texts. Rows
// that fetch a local of the same name have to call this as ::titles.
QStringList titles(const MessageModel& message)
{
    QStringList result;
    for (DslrButtonModel* button : message.buttonList())
        result << button->title();
    return result;
}

// The bit each button stands for, in list order. Bit 31 comes out as a negative int, which the
// "sign bit" row relies on.
QList<int> types(const MessageModel& message)
{
    QList<int> result;
    for (DslrButtonModel* button : message.buttonList())
        result << button->buttonType();
    return result;
}

// Collects what a message reports, and checks that the result always comes
// before the closing.
struct Outcome
{
    // Every value in order of arrival, so a result reported twice fails the comparison instead of
    // being overwritten.
    QList<int> results;
    int closings = 0;
    // Stays true once set: one late result spoils the whole recording.
    bool resultAfterClosing = false;

    // The lambdas hold a bare pointer to this Outcome and have no context object, so the Outcome
    // must stay at its address while the message can still emit, or be disconnected first.
    void watch(MessageModel* message)
    {
        // A closing counted before this point means the order was wrong. The value is recorded
        // even then, so the list of results stays complete.
        QObject::connect(message, &MessageModel::messageResult, [this](MessageModel*, int value) {
            if (closings)
                resultAfterClosing = true;
            results << value;
        });
        QObject::connect(message, &MessageModel::messageClosing, [this](MessageModel*) { ++closings; });
    }
};

} // namespace

// Qt Test runs the private slots as tests, once for each row of the matching _data slot, and calls
// cleanup() after each row. The plain private methods are helpers and are not run.
class TestMessageModel : public QObject
{
    Q_OBJECT
private:
    lqtest::ShellWindow m_shell;
    // Borrowed from m_shell, not owned. Null until loadShell() succeeds and again after cleanup()
    // has unloaded the shell.
    ScreenManager* m_window = nullptr;

    // The rows share one window: cleanup() hands it on only as a row found it.
    bool loadShell()
    {
        // The window is asked for only after a successful load; a failure leaves the pointer null,
        // which the return turns into false for the caller's QVERIFY.
        m_window = m_shell.ensureLoaded() ? m_shell.window() : nullptr;
        return m_window;
    }

    // Delivers straight to the window, whatever the desktop's keyboard focus is. sendEvent()
    // returns only after handling and takes no ownership, so the event can live on the stack and
    // callers can check the outcome on the next line.
    void sendKey(QEvent::Type type, int key, bool autoRepeat = false, const QString& text = QString())
    {
        QKeyEvent event(type, key, Qt::NoModifier, text, autoRepeat);
        QGuiApplication::sendEvent(m_window, &event);
    }

    // A text field inserts the event's text, not its key code, so typing a character needs both;
    // Return and Escape need the code alone.
    void typeKey(int key, const QString& text = QString())
    {
        sendKey(QEvent::KeyPress, key, false, text);
        sendKey(QEvent::KeyRelease, key, false, text);
    }

    // Finds the scene item drawn for a button by comparing the model pointer it carries. Items
    // without a btnModel property yield null and do not match. Requiring visibility skips items
    // that exist but are hidden, themselves or through a parent.
    QQuickItem* buttonItemFor(DslrButtonModel* button)
    {
        return findItem(m_window->contentItem(), [button](QQuickItem* item) {
            return item->property("btnModel").value<QObject*>() == button && item->isVisible();
        });
    }

    QQuickItem* namedItem(const QString& name)
    {
        return findItem(m_window->contentItem(), [name](QQuickItem* item) { return item->objectName() == name; });
    }

    // Read by name from the window's properties; a name the window did not have would read as
    // false.
    bool layerShown() const { return m_window->property("isMessageDisplayed").toBool(); }

private Q_SLOTS:
    void cleanup()
    {
        // A row that passed has answered its message and closed its dialog;
        // it may have hidden the overlay. After one that failed, anything
        // may be left over: the next row gets a fresh window.
        if (m_window && !QTest::currentTestFailed() && !layerShown() && !m_window->property("hasDialog").toBool()) {
            // The overlay's visibility is the one setting a passing row may leave changed, so it
            // is put back here. The null test comes first in the condition so that no property is
            // read without a window.
            m_window->setManagerVisible(true);
            return;
        }
        // Once the shell is unloaded the pointer would dangle, so it is cleared right after; the
        // next loadShell() sets it again.
        m_shell.unload();
        m_window = nullptr;
    }

    // A mask gives one button per set bit, lowest bit first. 12 is 4 + 8, so "No" stands before
    // "Yes" whatever order the caller combined them in.
    void buttonsFollowTheMask_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QList<int>>("types");
        QTest::newRow("none") << 0 << QStringList() << QList<int>();
        QTest::newRow("no|yes") << 12 << QStringList { "No", "Yes" } << QList<int> { 4, 8 };
        QTest::newRow("cancel|ok") << 3 << QStringList { "Cancel", "Ok" } << QList<int> { 1, 2 };
        // Bit 16 has no text of its own: the button still appears, titled "-", and still reports
        // 16.
        QTest::newRow("other bit") << 16 << QStringList { "-" } << QList<int> { 16 };
        QTest::newRow("all low bits") << 31 << QStringList { "Cancel", "Ok", "No", "Yes", "-" } << QList<int> { 1, 2, 4, 8, 16 };
        // 0x80000001 has bits 0 and 31 set and is negative as an int. The expected pair is
        // "Cancel" with 1 and "-" with the lowest int value, so the walk over the mask has to
        // reach the top bit.
        QTest::newRow("sign bit") << int(0x80000001u) << QStringList { "Cancel", "-" } << QList<int> { 1, int(0x80000000u) };
    }

    void buttonsFollowTheMask()
    {
        QFETCH(int, mask);
        QFETCH(QStringList, titles);
        QFETCH(QList<int>, types);

        QScopedPointer<MessageModel> message(MessageModel::createMessage(QStringLiteral("text"), mask, true, 0));
        // No parent means the caller owns the message, which is why the scoped pointer may delete
        // it.
        QCOMPARE(message->parent(), nullptr);
        QCOMPARE(message->buttonMask(), mask);
        // The fetched locals hide the helper functions, so the leading :: is needed to reach them.
        QCOMPARE(::titles(*message), titles);
        QCOMPARE(::types(*message), types);
        for (DslrButtonModel* button : message->buttonList())
            QCOMPARE(button->parent(), message.data());

        // Each button reports its own bit, once, followed by the closing.
        for (DslrButtonModel* button : message->buttonList()) {
            // A fresh recording for each button keeps the expected list at one value, though the
            // same message is pressed several times.
            Outcome outcome;
            outcome.watch(message.data());
            button->performButtonPress();
            QCOMPARE(outcome.results, QList<int> { button->buttonType() });
            QCOMPARE(outcome.closings, 1);
            QVERIFY(!outcome.resultAfterClosing);
            // The null receiver and slot drop all connections of this signal. Without it the next
            // press would still call the lambdas of an Outcome that ended with this pass of the
            // loop.
            QObject::disconnect(message.data(), &MessageModel::messageResult, nullptr, nullptr);
            QObject::disconnect(message.data(), &MessageModel::messageClosing, nullptr, nullptr);
        }
    }

    void replacingButtonsDropsTheOldOnes()
    {
        QScopedPointer<MessageModel> message(MessageModel::createMessage(QStringLiteral("text"), 3, true, 0));
        // The QPointer turns null when the button is destroyed, so it can tell whether the button
        // is gone without touching freed memory.
        QPointer<DslrButtonModel> old = message->buttonList().first();
        QSignalSpy changed(message.data(), &MessageModel::buttonsChanged);
        message->setButtons(MSG_YES);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(::titles(*message), QStringList { "Yes" });
        // Carries out pending deleteLater() calls at once. No event loop runs between the
        // replacement and the check, so a deferred delete would otherwise still be waiting.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(old.isNull());
    }

    void messageWithoutButtonsCanAlwaysBeCancelled()
    {
        // Cancelling is refused in the call, yet the model allows it: with no buttons there would
        // be no other way for the user to end the message.
        QScopedPointer<MessageModel> message(MessageModel::createMessage(QStringLiteral("text"), 0, false, 0));
        QVERIFY(message->canCancel());
        QVERIFY(message->buttonList().isEmpty());

        QScopedPointer<MessageModel> withButtons(MessageModel::createMessage(QStringLiteral("text"), MSG_OK, false, 0));
        QVERIFY(!withButtons->canCancel());
        QSignalSpy canCancel(withButtons.data(), &MessageModel::canCancelChanged);
        // Taking the last button away flips canCancel from false to true, and that change has to
        // be announced exactly once.
        withButtons->setButtons(0);
        QVERIFY(withButtons->canCancel());
        QCOMPARE(canCancel.count(), 1);
    }

    // Accepting reports 2, plus 8 if the mask holds Yes: 12 and 8 both give 10, while 4 gives 2.
    // So accepting is not the same as pressing Yes, which reports 8 alone. Cancelling reports 1
    // even where the mask has no Cancel button.
    void acceptAndCancelResults_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<int>("result");
        QTest::newRow("ok accepted") << 2 << true << 2;
        QTest::newRow("no|yes accepted") << 12 << true << 10;
        QTest::newRow("yes only accepted") << 8 << true << 10;
        QTest::newRow("no only accepted") << 4 << true << 2;
        QTest::newRow("no|yes cancelled") << 12 << false << 1;
        QTest::newRow("ok cancelled") << 2 << false << 1;
    }

    void acceptAndCancelResults()
    {
        QFETCH(int, mask);
        QFETCH(bool, accept);
        QFETCH(int, result);
        QScopedPointer<MessageModel> message(MessageModel::createMessage(QStringLiteral("q"), mask, true, 0));
        Outcome outcome;
        outcome.watch(message.data());
        if (accept)
            message->acceptMessage();
        else
            message->cancelMessage();
        QCOMPARE(outcome.results, QList<int> { result });
        QCOMPARE(outcome.closings, 1);
        QVERIFY(!outcome.resultAfterClosing);
    }

    void soundRules()
    {
        MessageModel message;
        // Both spies run through the whole slot, so the counts below are running totals, not
        // counts per step.
        QSignalSpy play(&message, &MessageModel::playSoundChanged);
        QSignalSpy sound(&message, &MessageModel::soundFileChanged);

        // Asking for sound without a file leaves it off but still says so.
        message.setPlaySound(true);
        QVERIFY(!message.playSound());
        QCOMPARE(play.count(), 1);

        // Setting a file turns the sound on by itself, so this single call raises both totals.
        message.setSoundFile(QStringLiteral("qrc:/Data/dslr/alarm.wav"));
        QVERIFY(message.playSound());
        QCOMPARE(play.count(), 2);
        QCOMPARE(sound.count(), 1);

        // The same file again is no change and sends no signal.
        message.setSoundFile(QStringLiteral("qrc:/Data/dslr/alarm.wav"));
        QCOMPARE(sound.count(), 1);

        message.setPlaySound(false);
        QVERIFY(!message.playSound());
        QCOMPARE(play.count(), 3);
        // A new file switches the sound back on.
        message.setSoundFile(QStringLiteral("other.wav"));
        QVERIFY(message.playSound());
        QCOMPARE(play.count(), 4);

        // An empty name turns the sound off and counts as a change of file, the third after the
        // alarm and the other file.
        message.setSoundFile(QString());
        QVERIFY(!message.playSound());
        QCOMPARE(play.count(), 5);
        QCOMPARE(sound.count(), 3);
    }

    // A rejected text leaves the default 4757 and emits nothing. A valid one emits even if it
    // equals the current port. The limit is 65535, so 65536 is the first number refused at the
    // top.
    void ipMessageDefaultsAndPort_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("emits");
        QTest::newRow("number") << "8080" << "8080" << 1;
        QTest::newRow("same number again") << "4757" << "4757" << 1;
        QTest::newRow("not a number") << "80a" << "4757" << 0;
        QTest::newRow("empty") << "" << "4757" << 0;
        QTest::newRow("negative") << "-1" << "4757" << 0;
        QTest::newRow("above 16 bits") << "65536" << "4757" << 0;
        QTest::newRow("highest") << "65535" << "65535" << 1;
    }

    void ipMessageDefaultsAndPort()
    {
        QFETCH(QString, text);
        QFETCH(QString, port);
        QFETCH(int, emits);

        QScopedPointer<IpMessageModel> message(new IpMessageModel);
        QCOMPARE(message->messageUi(), QStringLiteral("IpMessageUi.qml"));
        QCOMPARE(message->buttonMask(), 3);
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        QCOMPARE(::titles(*message), (QStringList { "Cancel", "Ok" }));
        QCOMPARE(message->title(), QStringLiteral("LQServer IP address"));
        QCOMPARE(message->ipAddress(), QStringLiteral("192.168.1.1"));
        QCOMPARE(message->ipPort(), QStringLiteral("4757"));

        QSignalSpy changed(message.data(), &IpMessageModel::ipPortChanged);
        message->setIpPort(text);
        QCOMPARE(message->ipPort(), port);
        QCOMPARE(changed.count(), emits);
    }

    void createIpMessageSetsEverything()
    {
        // The port goes in as a number and is read back as text, the form the port field works
        // with.
        QScopedPointer<IpMessageModel> message(IpMessageModel::createIpMessage(QStringLiteral("Server?"), QStringLiteral("10.0.0.7"), 1234));
        QCOMPARE(message->parent(), nullptr);
        QCOMPARE(message->title(), QStringLiteral("Server?"));
        QCOMPARE(message->ipAddress(), QStringLiteral("10.0.0.7"));
        QCOMPARE(message->ipPort(), QStringLiteral("1234"));
    }

    // The message as the window shows it: body, buttons, keys and time-out.
    void dialogKeepsTheKeysAfterAMessage_data()
    {
        QTest::addColumn<bool>("managerVisible");
        QTest::newRow("over the camera screen") << false;
        QTest::newRow("over the manager overlay") << true;
    }

    // A message over an open window dialog hands the keys back to that
    // dialog when it ends, not to the screen or the overlay beneath it.
    void dialogKeepsTheKeysAfterAMessage()
    {
        QFETCH(bool, managerVisible);
        QVERIFY(loadShell());
        m_window->setManagerVisible(managerVisible);
        auto* dialog = new DofCalculatorDialog(m_window);
        // Emitting the window's own signal makes the QML side build the view, which then appears
        // as the container's child.
        Q_EMIT m_window->showDialog(dialog);
        QQuickItem* container = namedItem(QStringLiteral("dialogContainer"));
        QVERIFY(container);
        QCOMPARE(container->childItems().size(), 1);
        QQuickItem* dialogView = container->childItems().first();
        // The dialog must hold the focus before the message comes up; otherwise the later check
        // that it returns would prove nothing.
        QVERIFY(lqtest::waitFor([&] { return dialogView->hasActiveFocus(); }, lqtest::scaled(2000), "dialog focus"));

        QPointer<MessageModel> message = MessageModel::createMessage(QStringLiteral("Card full"), 2, true, 0);
        Outcome outcome;
        outcome.watch(message);
        m_window->displayMessage(message);
        QVERIFY(layerShown());
        QVERIFY(!dialogView->hasActiveFocus());
        // The buttons are created some time after the layer is flagged as shown, so the key waits
        // for the first of them to be visible.
        QVERIFY(lqtest::waitFor([&] { return buttonItemFor(message->buttonList().first()); }, lqtest::scaled(2000), "message buttons"));
        typeKey(Qt::Key_Return);
        QCOMPARE(outcome.results, QList<int> { 2 });
        QVERIFY(lqtest::waitFor([&] { return !layerShown(); }, lqtest::scaled(2000), "message layer gone"));
        QVERIFY(dialogView->hasActiveFocus());
        // The message has to leave the overlay as it was, both when it was shown and when it was
        // hidden.
        QCOMPARE(m_window->property("managerVisible").toBool(), managerVisible);

        // The row ends its dialog itself and waits for the view to go, so that cleanup() can keep
        // the window.
        dialog->closeDialog();
        QVERIFY(lqtest::waitFor([&] { return container->childItems().isEmpty(); }, lqtest::scaled(3000), "dialog gone"));
    }

    // An empty result list means the message must still be up after the action. A time-out counts
    // as cancelling and gives 1, but is ignored if cancelling is not allowed; a time-out of 0
    // means none. Enter on No and Yes gives 10, a click on Yes gives 8. The digits after "click"
    // name the button's bit.
    void shownMessageEndings_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("canCancel");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QList<int>>("results");
        QTest::newRow("enter on ok") << 2 << true << 0 << "enter" << QList<int> { 2 };
        QTest::newRow("enter on no|yes") << 12 << true << 0 << "enter" << QList<int> { 10 };
        QTest::newRow("escape") << 12 << true << 0 << "escape" << QList<int> { 1 };
        QTest::newRow("time-out") << 12 << true << 200 << "wait" << QList<int> { 1 };
        QTest::newRow("no time-out") << 2 << true << 0 << "wait" << QList<int> {};
        QTest::newRow("not cancellable: time-out") << 12 << false << 200 << "wait" << QList<int> {};
        QTest::newRow("not cancellable: escape") << 12 << false << 0 << "escape" << QList<int> {};
        QTest::newRow("not cancellable: enter") << 12 << false << 0 << "enter" << QList<int> { 10 };
        QTest::newRow("click yes") << 12 << true << 0 << "click8" << QList<int> { 8 };
        QTest::newRow("click other bit") << 16 << true << 0 << "click16" << QList<int> { 16 };
    }

    void shownMessageEndings()
    {
        QFETCH(int, mask);
        QFETCH(bool, canCancel);
        QFETCH(int, timeout);
        QFETCH(QString, action);
        QFETCH(QList<int>, results);

        QVERIFY(loadShell());
        m_window->setManagerVisible(false);
        // Started before the message is made, so never after the window
        // starts counting its time.
        QElapsedTimer sinceShown;
        sinceShown.start();
        QPointer<MessageModel> message = MessageModel::createMessage(QStringLiteral("Leave the program?"), mask, canCancel, quint64(timeout));
        Outcome outcome;
        outcome.watch(message);
        // Context object for the timing connection: when the row returns, early or not, its end
        // cuts the connection to the locals captured by reference.
        QObject rowScope;
        // Negative means no result yet; only the first result sets the time.
        qint64 endedAfterNs = -1;
        connect(message, &MessageModel::messageResult, &rowScope, [&] {
            if (endedAfterNs < 0)
                endedAfterNs = sinceShown.nsecsElapsed();
        });
        m_window->displayMessage(message);
        QVERIFY(layerShown());
        QVERIFY(lqtest::waitFor([&] { return buttonItemFor(message->buttonList().first()); }, lqtest::scaled(2000), "message buttons"));

        if (action == QLatin1String("enter")) {
            typeKey(Qt::Key_Return);
        } else if (action == QLatin1String("escape")) {
            typeKey(Qt::Key_Escape);
        } else if (action == QLatin1String("wait")) {
            if (results.isEmpty()) {
                // Proving that nothing happens takes waiting past the time-out: 200 gives at least
                // 200 ms plus the scaled margin. qWait() keeps events running, so a timer could
                // fire if there were one.
                QTest::qWait(timeout + lqtest::scaled(400));
            } else {
                // Never before its time; after it, as soon as a loaded
                // machine gets round to it. The window's clock counts whole
                // milliseconds.
                QVERIFY(lqtest::waitFor([&] { return !outcome.results.isEmpty(); }, lqtest::scaled(5000), "message time-out"));
                // One millisecond is allowed for the rounding: a time-out of 200 must not end
                // before 199 ms, or 199000000 ns. The cast comes before the multiplication so the
                // product is computed in 64 bits.
                QVERIFY2(endedAfterNs >= qint64(timeout - 1) * 1000000,
                         qPrintable(QStringLiteral("ended after %1 ms").arg(endedAfterNs / 1000000.0)));
            }
        } else if (action.startsWith(QLatin1String("click"))) {
            // "click16" without its first five characters is "16", which selects the button of bit
            // 16.
            const int bit = action.mid(5).toInt();
            DslrButtonModel* wanted = nullptr;
            for (DslrButtonModel* button : message->buttonList())
                if (button->buttonType() == bit)
                    wanted = button;
            QVERIFY(wanted);
            // Let the panel finish sliding in, so the click lands on the button.
            QVERIFY(m_shell.waitForMessageBox());
            QQuickItem* item = buttonItemFor(wanted);
            QVERIFY(item);
            // The click needs window coordinates, so the item's centre is mapped to the scene at
            // the moment of clicking.
            QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier,
                              item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        }

        QCOMPARE(outcome.results, results);
        // One closing per result: a message that is still up must not have reported a closing
        // either.
        QCOMPARE(outcome.closings, results.size());
        QCOMPARE(layerShown(), results.isEmpty());
        if (!results.isEmpty()) {
            // The window deletes the message, and its buttons with it.
            QVERIFY(lqtest::waitFor([&] { return message.isNull(); }, lqtest::scaled(2000), "message deleted"));
        } else {
            // A direct call ends the message even where canCancel is false; that flag holds back
            // only the user's escape and the time-out. It also takes the layer down, as cleanup()
            // requires for reuse.
            message->cancelMessage();
            QVERIFY(!layerShown());
        }
    }

    void plainBodyShowsTheText()
    {
        QVERIFY(loadShell());
        QPointer<MessageModel> message = MessageModel::createMessage(QStringLiteral("Camera connection lost"), MSG_OK, true, 0);
        m_window->displayMessage(message);
        QQuickItem* label = nullptr;
        QVERIFY(lqtest::waitFor([&] {
            // Searches by the text itself, so the check does not depend on the name of the item
            // that shows it.
            label = findItem(m_window->contentItem(), [](QQuickItem* item) {
                return item->property("text").toString() == QLatin1String("Camera connection lost");
            });
            return label != nullptr;
        }, lqtest::scaled(2000), "message text"));
        QVERIFY(label->width() > 0);
        // The text may take up to 45% of the window's width; the extra pixel absorbs rounding in
        // the layout.
        QVERIFY(label->width() <= m_window->width() * 0.45 + 1);
        message->cancelMessage();
    }

    // The box's body hides what lies behind it: under a white field laid
    // between the dialogs and the messages, the box's margin around its
    // text and buttons grabs black, as does its frame's inside.
    void boxHidesWhatLiesBehind()
    {
        QVERIFY(loadShell());
        QQmlComponent component(m_shell.engine());
        component.setData("import QtQuick 2.4\nRectangle { color: \"white\"; z: 5.5 }", QUrl());
        // create() returns null if the QML fails, and the component then holds the error text
        // printed below. The unique_ptr owns the field, so it leaves the shared window at the end
        // of the row, even an early one.
        std::unique_ptr<QQuickItem> field(qobject_cast<QQuickItem*>(component.create()));
        QVERIFY2(field, qPrintable(component.errorString()));
        // Sets the visual parent only, which puts the field into the scene without passing on
        // ownership.
        field->setParentItem(m_window->contentItem());
        field->setSize(m_window->contentItem()->size());

        QPointer<MessageModel> message = MessageModel::createMessage(QStringLiteral("Delete 1 image"), MSG_NO | MSG_YES, true, 0);
        m_window->displayMessage(message);
        QVERIFY(m_shell.waitForMessageBox());
        // The grab must show the final positions, because the sample points are computed from the
        // body's geometry just after it.
        QVERIFY(lqtest::waitForLayout(m_window));
        QQuickItem* body = namedItem(QStringLiteral("messageBody"));
        QVERIFY(body);
        const QImage shot = m_window->grabWindow();
        QVERIFY(shot.save(lqtest::screenshotPath(QStringLiteral("message-opaque.png"))));
        // The grabbed image counts device pixels, the scene logical ones. With an image twice as
        // wide as the window the ratio is 2, and scene point (10, 7) is read at pixel (20, 14).
        const qreal ratio = shot.width() / qreal(m_window->width());
        const QRectF box = body->mapRectToScene(QRectF(0, 0, body->width(), body->height()));
        auto pixel = [&](qreal x, qreal y) { return shot.pixelColor(QPointF(x * ratio, y * ratio).toPoint()); };
        // The white field is there around the box.
        QCOMPARE(pixel(box.left() - 20, box.bottom() + 20), QColor(Qt::white));
        // The box's margins: 15 px above and below its column, and its sides.
        QStringList seeThrough;
        // 7 px from the top or bottom and 5 px from the sides stay within the margins, clear of
        // the text and buttons, whose own pixels would say nothing about the body.
        const QList<QPointF> inside{{box.left() + 5, box.top() + 7}, {box.center().x(), box.top() + 7},
                                    {box.right() - 5, box.top() + 7}, {box.left() + 5, box.center().y()},
                                    {box.right() - 5, box.center().y()}, {box.center().x(), box.bottom() - 7}};
        for (const QPointF& at : inside) {
            const QColor c = pixel(at.x(), at.y());
            // Near-black passes, up to 16 of 255 per channel; white showing through would lift the
            // channels above that. All failing points are collected, so one run reports every gap.
            if (c.red() > 16 || c.green() > 16 || c.blue() > 16)
                seeThrough << QStringLiteral("(%1, %2) is %3").arg(at.x()).arg(at.y()).arg(c.name());
        }
        QVERIFY2(seeThrough.isEmpty(), qPrintable(seeThrough.join(QStringLiteral("; "))));
        message->cancelMessage();
    }

    void addressMessageTypingAndEnter()
    {
        QVERIFY(loadShell());
        QPointer<IpMessageModel> message = IpMessageModel::createIpMessage(QStringLiteral("Relay server"), QStringLiteral("10.1.2.3"), 4757);
        Outcome outcome;
        outcome.watch(message);
        m_window->displayMessage(message);

        QQuickItem* ipEdit = nullptr;
        // The lambda stores the field as it finds it, so the pointer is ready for use once the
        // wait succeeds.
        QVERIFY(lqtest::waitFor([&] { return (ipEdit = namedItem(QStringLiteral("ipEdit"))) != nullptr; }, lqtest::scaled(2000), "address field"));
        QQuickItem* portEdit = namedItem(QStringLiteral("portEdit"));
        QVERIFY(portEdit);
        QCOMPARE(ipEdit->property("text").toString(), QStringLiteral("10.1.2.3"));
        QCOMPARE(portEdit->property("text").toString(), QStringLiteral("4757"));
        // The port is shown but cannot be edited here.
        QVERIFY(!portEdit->isEnabled());
        QCOMPARE(findItem(m_window->contentItem(), [](QQuickItem* item) { return item->objectName() == QLatin1String("titleLabel"); })->property("text").toString(),
                 QStringLiteral("Relay server"));
        // The address field has the keyboard at once.
        QVERIFY(lqtest::waitFor([&] { return ipEdit->hasActiveFocus(); }, lqtest::scaled(2000), "address focus"));

        // Typing replaces the selected text; every keystroke reaches the model.
        typeKey(Qt::Key_1, QStringLiteral("1"));
        QCOMPARE(message->ipAddress(), QStringLiteral("1"));
        typeKey(Qt::Key_9, QStringLiteral("9"));
        typeKey(Qt::Key_2, QStringLiteral("2"));
        typeKey(Qt::Key_Period, QStringLiteral("."));
        QCOMPARE(message->ipAddress(), QStringLiteral("192."));
        // The digit keys have consecutive codes, so '6' becomes Key_0 + 6; the dot has no digit
        // value and needs its own code.
        for (const QString& part : { QStringLiteral("168."), QStringLiteral("0."), QStringLiteral("20") })
            for (QChar c : part)
                typeKey(c == QLatin1Char('.') ? Qt::Key_Period : Qt::Key_0 + c.digitValue(), QString(c));
        QCOMPARE(message->ipAddress(), QStringLiteral("192.168.0.20"));
        // A number above 255 is refused by the field.
        typeKey(Qt::Key_9, QStringLiteral("9"));
        QCOMPARE(message->ipAddress(), QStringLiteral("192.168.0.209"));
        // Another 9 would make the last group 2099, so the key is dropped and the model keeps 209.
        typeKey(Qt::Key_9, QStringLiteral("9"));
        QCOMPARE(message->ipAddress(), QStringLiteral("192.168.0.209"));

        // Return reaches the message although the address field has the focus. The mask has no
        // Yes, so accepting reports plain Ok.
        typeKey(Qt::Key_Return);
        QCOMPARE(outcome.results, QList<int> { MSG_OK });
        QCOMPARE(outcome.closings, 1);
        QVERIFY(!layerShown());
    }

    void addressMessageCancelAndEscape_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("escape") << true;
        QTest::newRow("cancel button") << false;
    }

    // Both ways out have to end alike: one Cancel result and one closing.
    void addressMessageCancelAndEscape()
    {
        QFETCH(bool, escape);
        QVERIFY(loadShell());
        QPointer<IpMessageModel> message = IpMessageModel::createIpMessage(QStringLiteral("Relay server"), QStringLiteral("10.1.2.3"), 4757);
        Outcome outcome;
        outcome.watch(message);
        m_window->displayMessage(message);
        QVERIFY(lqtest::waitFor([&] { return namedItem(QStringLiteral("ipEdit")) != nullptr; }, lqtest::scaled(2000), "address field"));
        if (escape) {
            typeKey(Qt::Key_Escape);
        } else {
            // While the box still slides, the mapped centre would be out of date by the time the
            // click lands.
            QVERIFY(m_shell.waitForMessageBox());
            // Buttons are listed from the lowest bit up, so the first one is Cancel.
            QQuickItem* item = buttonItemFor(message->buttonList().first());
            QVERIFY(item);
            QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier,
                              item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        }
        QCOMPARE(outcome.results, QList<int> { MSG_CANCEL });
        QCOMPARE(outcome.closings, 1);
    }
};

// The class with Q_OBJECT is declared in a .cpp, so its generated moc code has to be included
// here, after the declaration.
LQ_TEST_MAIN(TestMessageModel)
#include "tst_messagemodel.moc"
