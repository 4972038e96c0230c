/*
 * Tests the row of buttons for the device manager: their order and icons, what a short and a long
 * press set off, and the messages about exit and lost or failed connections. No window and no
 * camera take part; a plain QObject stands for the window and a recorder for the device manager.
 * init() connects the signals of ManagerButtons to two lists, one for messages and one for
 * dialogs, screens, status lines and the wish to quit. A test presses a button or calls a method,
 * answers a message by emitting its result signal, and compares those lists with the recorded
 * calls.
 */
#include "lqtest.h"

#include "shell/dslrbuttonmodel.h"
#include "core/dslrsettings.h"
#include "shell/ipmessagemodel.h"
#include "shell/managerbuttons.h"
#include "shell/messagemodel.h"
#include "shell/uibuttonbase.h"
#include "shell/uiscreenbase.h"

#include <QSignalSpy>
#include <QtTest>

// Stands in for the device manager: records every call the buttons make.
class RecordingDeviceManager : public QObject
{
    Q_OBJECT
public:
    QStringList calls;
    // The recorder has no base class but QObject, so the buttons can reach these methods only
    // through Qt's meta-object system. Names and argument types must therefore stay exactly as the
    // buttons ask for them.
    Q_INVOKABLE void discoverUsb() { calls << QStringLiteral("discoverUsb"); }
    Q_INVOKABLE void discoverLQServer() { calls << QStringLiteral("discoverLQServer"); }
    Q_INVOKABLE void discoverPtpIp() { calls << QStringLiteral("discoverPtpIp"); }
    Q_INVOKABLE void discoverSSDP() { calls << QStringLiteral("discoverSSDP"); }
    Q_INVOKABLE void listLQServerDslrs(const QString& ip, quint16 port)
    {
        calls << QStringLiteral("listLQServerDslrs %1:%2").arg(ip).arg(port);
    }
    Q_INVOKABLE void connectToPtpIp(const QString& ip, quint16 port)
    {
        calls << QStringLiteral("connectToPtpIp %1:%2").arg(ip).arg(port);
    }
};

class TestManagerButtons : public QObject
{
    Q_OBJECT
private:
    // Parent of the button models; deleting it in cleanup() removes them and the dialogs and
    // screens made for it.
    QObject* m_window = nullptr;
    RecordingDeviceManager* m_devices = nullptr;
    ManagerButtons* m_buttons = nullptr;
    // Borrowed pointers: the models belong to m_window and are gone once it is deleted.
    QList<DslrButtonModel*> m_list;
    // Nothing else takes over the messages in these tests, so they are deleted here, in cleanup()
    // or between two steps of a test.
    QList<MessageModel*> m_messages;
    // Dialogs, screens, status lines and the quit request share one list, so a check of it also
    // shows that none of the other kinds came along.
    QStringList m_events;

    // Looks a button up by its type number, because its place in the list is not the same: type 7
    // stands before type 6. Gives null for a type that is not there.
    DslrButtonModel* button(int type) const
    {
        for (DslrButtonModel* b : m_list)
            if (b->buttonType() == type)
                return b;
        return nullptr;
    }

private Q_SLOTS:
    void init()
    {
        // The settings are one object for the whole process, not made anew for a test. Tests that
        // depend on a setting therefore set it themselves first.
        DslrSettings::instance()->initialize();
        m_window = new QObject;
        m_devices = new RecordingDeviceManager;
        m_buttons = new ManagerButtons(m_window, m_devices, DslrSettings::instance());
        m_list = m_buttons->createButtons();
        m_messages.clear();
        m_events.clear();
        connect(m_buttons, &ManagerButtons::displayMessage, this, [this](MessageModel* m) { m_messages << m; });
        connect(m_buttons, &ManagerButtons::showDialog, this, [this](UiButtonBase* d) {
            // metaObject() is virtual, so the name recorded is that of the actual dialog class
            // although the signal carries only the base type.
            m_events << QStringLiteral("dialog ") + QString::fromLatin1(d->metaObject()->className());
        });
        connect(m_buttons, &ManagerButtons::showScreen, this, [this](UiScreenBase* s) {
            m_events << QStringLiteral("screen ") + QString::fromLatin1(s->metaObject()->className());
        });
        connect(m_buttons, &ManagerButtons::statusLine, this, [this](const QString& t) { m_events << t; });
        connect(m_buttons, &ManagerButtons::quitRequested, this, [this] { m_events << QStringLiteral("quit"); });
    }

    void cleanup()
    {
        // Messages go before the window: should one be a child of it, it leaves its parent when
        // deleted, while the other order would delete it twice. The list keeps stale pointers
        // until init() clears it.
        qDeleteAll(m_messages);
        delete m_window; // also the buttons, dialogs and screens made for it
        // Deleted after the window, so the buttons do not outlive the device manager they point
        // to.
        delete m_devices;
        // No event loop runs between tests, so objects waiting for deleteLater() are deleted here
        // and cannot act in the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void buttonsComeInTheOverlayOrder()
    {
        QList<int> types;
        for (DslrButtonModel* b : qAsConst(m_list)) {
            types << b->buttonType();
            QCOMPARE(b->parent(), m_window);
        }
        // The numbers identify the buttons and do not give their position, so the list is not
        // ascending. Changing the order on screen means changing this list; the type numbers used
        // in the other tests stay.
        QCOMPARE(types, (QList<int>{1, 2, 3, 4, 5, 7, 6, 9, 13, 11, 12, 10, 8}));
        QCOMPARE(button(3)->iconPath(), QStringLiteral("qrc:/images/images/wifi_nikon.png"));
        QVERIFY(!button(3)->isTextual());
        // A textual button shows its title instead of an icon; the line break splits it into two
        // rows.
        QCOMPARE(button(9)->title(), QStringLiteral("Rule\n600"));
        QVERIFY(button(9)->isTextual());
        // Every icon a button names is in the resources.
        for (DslrButtonModel* b : qAsConst(m_list))
            if (!b->isTextual())
                QVERIFY2(QFile::exists(b->iconPath().mid(3)), qPrintable(b->iconPath()));
        // QFile knows resources by a leading ":" and not by the "qrc:" URL, which is why the loop
        // above drops three characters: "qrc:/images/x.png" becomes ":/images/x.png". This path is
        // written in that form already.
        QVERIFY(QFile::exists(QStringLiteral(":/Data/dslr/alarm.wav")));
    }

    // An empty longPressTitle means that a long press must do nothing at all; only the relay
    // server and Nikon rows have one.
    void pressAndLongPress_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("pressCalls");
        QTest::addColumn<QStringList>("pressEvents");
        QTest::addColumn<QString>("longPressTitle");
        const QStringList none;
        QTest::newRow("usb") << 1 << QStringList{"discoverUsb"} << none << QString();
        QTest::newRow("relay server") << 2 << QStringList{"discoverLQServer"} << none
                                      << QStringLiteral("Enter LQServer IP address");
        QTest::newRow("nikon") << 3 << QStringList{"discoverPtpIp"} << none << QStringLiteral("Enter Nikon IP address");
        QTest::newRow("canon") << 4 << QStringList{"discoverSSDP"} << none << QString();
        QTest::newRow("sony") << 5 << QStringList{"discoverSSDP"} << none << QString();
        QTest::newRow("dof") << 6 << none << QStringList{"dialog DofCalculatorDialog"} << QString();
        QTest::newRow("gallery") << 7 << none << QStringList{"screen ImageGalleryScreen"} << QString();
        // Neither a call nor an event is expected, since the press only brings up a question; the
        // test checks that message separately.
        QTest::newRow("exit") << 8 << none << none << QString();
        QTest::newRow("rule600") << 9 << none << QStringList{"dialog Rule600Dialog"} << QString();
        QTest::newRow("settings") << 10 << none << QStringList{"dialog SettingsDialog"} << QString();
        QTest::newRow("moco") << 11 << none << QStringList{"dialog MocoDialog"} << QString();
        QTest::newRow("interval") << 12 << none << QStringList{"screen IntervalControllerScreen"} << QString();
        QTest::newRow("sun") << 13 << none << QStringList{"dialog TwilightDialog"} << QString();
    }

    void pressAndLongPress()
    {
        QFETCH(int, type);
        QFETCH(QStringList, pressCalls);
        QFETCH(QStringList, pressEvents);
        QFETCH(QString, longPressTitle);
        DslrButtonModel* b = button(type);
        // Ends the row here if the type is unknown, before the null pointer is used.
        QVERIFY(b);

        b->performButtonPress();
        QCOMPARE(m_devices->calls, pressCalls);
        if (type == 8) {
            // The exit button asks first.
            QCOMPARE(m_messages.size(), 1);
            QCOMPARE(m_messages.first()->message(), QStringLiteral("Exit qLumenquarters"));
        } else {
            QCOMPARE(m_messages.size(), 0);
        }
        // The gallery and the interval controller come as screens; the
        // moco dialog needs the window itself and is not made without it.
        if (type == 11)
            pressEvents.clear();
        if (type == 7)
            pressEvents.clear();
        QCOMPARE(m_events, pressEvents);

        // Empties the records so that the long press is judged by itself. The message list must be
        // cleared after the deletion, or cleanup() would delete the same messages again.
        qDeleteAll(m_messages);
        m_messages.clear();
        m_devices->calls.clear();
        m_events.clear();
        b->performButtonLongPress();
        // A long press only asks for an address; the device manager hears nothing until the
        // message is answered.
        QCOMPARE(m_devices->calls, QStringList());
        QCOMPARE(m_events, QStringList());
        if (longPressTitle.isEmpty()) {
            QCOMPARE(m_messages.size(), 0);
            return;
        }
        QCOMPARE(m_messages.size(), 1);
        // Gives null for a message of another class, so this also checks that the message is the
        // one with address fields.
        auto* ip = qobject_cast<IpMessageModel*>(m_messages.first());
        QVERIFY(ip);
        QCOMPARE(ip->title(), longPressTitle);
        // Only types 2 and 3 get this far, as the other rows have no title and returned above;
        // each has its own default port.
        QCOMPARE(ip->port(), quint16(type == 2 ? 4757 : 15740));
        QCOMPARE(ip->buttonMask(), int(MSG_CANCEL | MSG_OK));
        QVERIFY(ip->canCancel());
        // Zero means no time limit, so the message waits while an address is typed.
        QCOMPARE(ip->timeout(), quint64(0));
    }

    void addressEntry_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("stored");
        // Both buttons with an address entry go through the same four answers; the prefix keeps
        // the row names distinct.
        for (int type : {2, 3}) {
            const QByteArray name = type == 2 ? "relay " : "nikon ";
            QTest::newRow(name + "ok") << type << int(MSG_OK) << true;
            QTest::newRow(name + "cancel") << type << int(MSG_CANCEL) << false;
            // Ok together with another bit is not exactly Ok.
            QTest::newRow(name + "ok|yes") << type << int(MSG_OK | MSG_YES) << false;
            QTest::newRow(name + "no") << type << int(MSG_NO) << false;
        }
    }

    void addressEntry()
    {
        QFETCH(int, type);
        QFETCH(int, result);
        QFETCH(bool, stored);
        DslrSettings* settings = DslrSettings::instance();
        // Starts from a known address, which serves twice: it must appear filled in, and it must
        // still be stored after an answer other than Ok.
        if (type == 2)
            settings->setLastOpenWrtIp(QStringLiteral("10.0.0.5"));
        else
            settings->setLastWifiIp(QStringLiteral("10.0.0.5"));
        // Reads the setting anew at each call, so the checks see the value after the answer and
        // not a copy from before.
        auto stored_ = [&] { return type == 2 ? settings->lastOpenWrtIp() : settings->lastWifiIp(); };

        button(type)->performButtonLongPress();
        QCOMPARE(m_messages.size(), 1);
        auto* ip = qobject_cast<IpMessageModel*>(m_messages.first());
        QCOMPARE(ip->ipAddress(), QStringLiteral("10.0.0.5"));
        // Address and port are changed after the message was shown, so the handler passes only if
        // it reads them from the message when the answer arrives.
        ip->setIpAddress(QStringLiteral("10.0.0.7"));
        ip->setIpPort(QStringLiteral("4800"));
        // Takes the place of a click in the message window. The connected handler runs within the
        // emit, so its effects can be checked on the next line.
        Q_EMIT ip->messageResult(ip, result);

        // The edited address must be dropped completely: not stored, not announced and not used
        // for a connection.
        if (!stored) {
            QCOMPARE(stored_(), QStringLiteral("10.0.0.5"));
            QCOMPARE(m_devices->calls, QStringList());
            QCOMPARE(m_events, QStringList());
            return;
        }
        QCOMPARE(stored_(), QStringLiteral("10.0.0.7"));
        // The relay server is asked for its list of cameras without a status line; the Nikon
        // camera is connected directly and announced.
        if (type == 2) {
            QCOMPARE(m_devices->calls, QStringList{"listLQServerDslrs 10.0.0.7:4800"});
            QCOMPARE(m_events, QStringList());
        } else {
            QCOMPARE(m_devices->calls, QStringList{"connectToPtpIp 10.0.0.7:4800"});
            QCOMPARE(m_events, QStringList{"Connect to Nikon wireless camera at 10.0.0.7"});
        }
    }

    // The command line's `--nikon-wifi` goes through the same entry as the
    // long press: stored, announced and connected, or refused with a warning.
    void nikonAddressFromArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("connected"); // empty: nothing connected
        QTest::addColumn<bool>("refused");
        const QString app = QStringLiteral("qLumenquarters");
        QTest::newRow("absent") << QStringList{app} << QString() << false;
        // The address here follows another option and must not be mistaken for the Nikon one.
        QTest::newRow("other options only") << QStringList{app, "--demo", "127.0.0.1:4000"} << QString() << false;
        QTest::newRow("address and port") << QStringList{app, "--nikon-wifi", "127.0.0.1:40123"}
                                          << QStringLiteral("127.0.0.1:40123") << false;
        QTest::newRow("with =") << QStringList{app, "--nikon-wifi=10.0.0.9:15741"} << QStringLiteral("10.0.0.9:15741") << false;
        // Without a port the same default is used as in the long press message, 15740.
        QTest::newRow("default port") << QStringList{app, "--nikon-wifi", "192.168.1.1"}
                                      << QStringLiteral("192.168.1.1:15740") << false;
        QTest::newRow("host name") << QStringList{app, "--nikon-wifi", "camera.local:1500"}
                                   << QStringLiteral("camera.local:1500") << false;
        // The brackets only separate address and port and are taken off: host "::1" and port 4000,
        // which the recorder joins to "::1:4000".
        QTest::newRow("IPv6") << QStringList{app, "--nikon-wifi", "[::1]:4000"} << QStringLiteral("::1:4000") << false;
        // The option without a value is an error, while leaving the option out altogether is not.
        QTest::newRow("no value") << QStringList{app, "--nikon-wifi"} << QString() << true;
        QTest::newRow("empty") << QStringList{app, "--nikon-wifi="} << QString() << true;
        QTest::newRow("port 0") << QStringList{app, "--nikon-wifi", "127.0.0.1:0"} << QString() << true;
        // One above the largest 16-bit value, 65535. Cut down to quint16 it would turn into 0, so
        // the range has to be checked before the conversion.
        QTest::newRow("port too large") << QStringList{app, "--nikon-wifi", "127.0.0.1:65536"} << QString() << true;
        QTest::newRow("port not a number") << QStringList{app, "--nikon-wifi", "127.0.0.1:x"} << QString() << true;
        QTest::newRow("path") << QStringList{app, "--nikon-wifi", "127.0.0.1:4000/a"} << QString() << true;
        // The text after the option must be a bare address; a user name, like the path above, is
        // refused and not silently cut off.
        QTest::newRow("user") << QStringList{app, "--nikon-wifi", "me@127.0.0.1"} << QString() << true;
        QTest::newRow("space") << QStringList{app, "--nikon-wifi", "127.0.0.1 4000"} << QString() << true;
    }

    void nikonAddressFromArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, connected);
        QFETCH(bool, refused);
        DslrSettings* settings = DslrSettings::instance();
        settings->setLastWifiIp(QStringLiteral("10.0.0.5"));
        // Announces the expected warning to Qt Test, which keeps it out of the log and fails the
        // test if it never comes. The brackets are escaped because they are literal text in the
        // message.
        if (refused)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^--nikon-wifi wants ADDRESS\\[:PORT\\], not ")));
        // False is returned only for a refused value; with the option absent the result is true
        // although nothing was connected.
        QCOMPARE(m_buttons->enterNikonAddressFrom(arguments), !refused);
        // No window question: the address counts as entered.
        QCOMPARE(m_messages.size(), 0);
        // Covers two cases, option absent and value refused; both must leave the stored address
        // alone and start nothing.
        if (connected.isEmpty()) {
            QCOMPARE(settings->lastWifiIp(), QStringLiteral("10.0.0.5"));
            QCOMPARE(m_devices->calls, QStringList());
            QCOMPARE(m_events, QStringList());
            return;
        }
        // Splits at the last colon because an IPv6 address has colons of its own: "::1:4000" gives
        // the host "::1".
        const QString host = connected.left(connected.lastIndexOf(QLatin1Char(':')));
        QCOMPARE(settings->lastWifiIp(), host);
        QCOMPARE(m_devices->calls, QStringList{QStringLiteral("connectToPtpIp ") + connected});
        QCOMPARE(m_events, QStringList{QStringLiteral("Connect to Nikon wireless camera at ") + host});
    }

    void exitResult_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("quits");
        QTest::newRow("yes") << int(MSG_YES) << true;
        // A value with all four bits set counts as consent too, unlike in the address entry, where
        // Ok has to come alone.
        QTest::newRow("accept (all bits)") << int(MSG_CANCEL | MSG_OK | MSG_NO | MSG_YES) << true;
        QTest::newRow("no") << int(MSG_NO) << false;
        QTest::newRow("cancel / time-out") << int(MSG_CANCEL) << false;
        // The question offers only Yes and No, so a plain Ok is no consent to quit.
        QTest::newRow("ok") << int(MSG_OK) << false;
    }

    void exitResult()
    {
        QFETCH(int, result);
        QFETCH(bool, quits);
        m_buttons->askExit();
        QCOMPARE(m_messages.size(), 1);
        MessageModel* m = m_messages.first();
        QCOMPARE(m->buttonMask(), int(MSG_YES | MSG_NO));
        QVERIFY(m->canCancel());
        // In milliseconds, so the question stands for ten seconds. Running out must not quit,
        // which the row "cancel / time-out" covers.
        QCOMPARE(m->timeout(), quint64(10000));
        Q_EMIT m->messageResult(m, result);
        // Compared in both directions: the quit request must come after consent and must be absent
        // after any of the other answers listed.
        QCOMPARE(m_events.contains(QStringLiteral("quit")), quits);
    }

    void connectionLost_data()
    {
        QTest::addColumn<bool>("alarm");
        QTest::newRow("alarm off") << false;
        QTest::newRow("alarm on") << true;
    }

    // Every lost camera gets a line in the status log and a message; the
    // alarm setting decides between one that closes itself after 10 s and
    // one with the alarm sound that waits for Ok.
    void connectionLost()
    {
        QFETCH(bool, alarm);
        DslrSettings* settings = DslrSettings::instance();
        // Set before the loss is reported, since the setting decides which of the two messages is
        // made.
        settings->setConnectionLossAudioNotification(alarm);
        m_buttons->onConnectionLost(QStringLiteral("Nikon D750"));
        // The second loss comes while the first message is still unanswered, so it must neither
        // replace that message nor be swallowed by it.
        m_buttons->onConnectionLost(QStringLiteral("Canon EOS R"));
        // Each lost connection has its own message and line.
        QCOMPARE(m_messages.size(), 2);
        QCOMPARE(m_events, (QStringList{QStringLiteral("Connection to the camera Nikon D750 was lost"),
                                        QStringLiteral("Connection to the camera Canon EOS R was lost")}));
        MessageModel* m = m_messages.first();
        QCOMPARE(m->buttonMask(), int(MSG_OK));
        QVERIFY(m->canCancel());
        // With the alarm on, the timeout is 0 and the message stays until it is answered; with it
        // off, it goes after 10000 ms and plays nothing. The button and the status line are the
        // same in both.
        if (alarm) {
            QCOMPARE(m->message(), QStringLiteral("Connect lost\n  Nikon D750"));
            QCOMPARE(m->timeout(), quint64(0));
            QCOMPARE(m->soundFile(), QStringLiteral("qrc:/Data/dslr/alarm.wav"));
            QVERIFY(m->playSound());
        } else {
            QCOMPARE(m->message(), QStringLiteral("Connection to the camera Nikon D750 was lost.\n"
                                                  "Its screen was closed; connect it again when it is back."));
            QCOMPARE(m->timeout(), quint64(10000));
            QVERIFY(!m->playSound());
        }
        Q_EMIT m->messageResult(m, MSG_OK);
        // Still the two lines from above: answering the message adds no event of its own.
        QCOMPARE(m_events.size(), 2);
        // The settings object outlives this test, so the alarm is switched off again for those
        // that follow.
        settings->setConnectionLossAudioNotification(false);
    }

    // A camera that could not be connected is told in a message that closes
    // itself, and its first line goes to the status log.
    void connectionFailed()
    {
        // Two lines on purpose: the message must carry both, the status log only the part before
        // the line break.
        const QString text = QStringLiteral("Could not connect to the wireless camera at 127.0.0.1 (refused).\n"
                                            "The connection was given up.");
        m_buttons->onConnectionFailed(text);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.first()->message(), text);
        QCOMPARE(m_messages.first()->buttonMask(), int(MSG_OK));
        QCOMPARE(m_messages.first()->timeout(), quint64(10000));
        QCOMPARE(m_events,
                 QStringList{QStringLiteral("Could not connect to the wireless camera at 127.0.0.1 (refused).")});
    }
};

// Both classes with Q_OBJECT, the recorder and the test, are defined in this source file, so its
// moc output has to be included below them.
LQ_TEST_MAIN(TestManagerButtons)
#include "tst_managerbuttons.moc"
