// The motion-control dialogs and the NMX screen in the real window, on the
// real serial port list: ports on umockdev's testbed below a USB interface
// (ttyACM0 a LUFA adapter, ttyACM1 a "dynamic" one, ttyUSB0 neither), the
// simulated controller serving ttyACM0. The shell's "MOCO" button opens the
// manager dialog, "Search" the discovery dialog, a click on ttyACM0 opens a
// real bus, and a click on its controller the NMX screen, which is then
// driven by mouse. Pictures of the dialogs and the screen are kept under
// screenshots/. Runs under umockdev-wrapper.

#include "../qml/layoutcheck.h"
#include "lqtest.h"
#include "shellwindow.h"

#include "moco/mocodevicenmx.h"
#include "moco/mocodialog.h"
#include "moco/mocodiscoverydialog.h"
#include "moco/mocoitem.h"
#include "moco/mocomanager.h"
#include "moco/nmxmotormodel.h"
#include "moco/nmxscreen.h"
#include "shell/screenmanager.h"

#include "nmxreplytime.h"
#include "nmxserialtestbed.h"
#include "nmxsimulator.h"

#include <QQuickItem>
#include <QSignalSpy>

#include <memory>

// Loading the window pulls in the platform's D-Bus plugin and the software GL
// driver, which keep a few allocations until exit; they are not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer calls this function by its fixed name when the test is built with it. Each
    // line of the string suppresses the leaks whose stack passes through a matching library.
    return "leak:libdbus-1.so\nleak:libQt5Widgets.so\nleak:libLLVM\nleak:libxcb-glx\n";
}

namespace {

// A null item reads as an empty string, so comparing the text of something find() did not find
// fails as a mismatch instead of crashing.
QString textOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QString();
}

// Scene coordinates, which the QTest mouse functions take as positions in the window. The item
// must not be null; click() checks that before it calls this.
QPoint centre(QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// One string per item makes both order and content visible when a comparison fails. An empty
// description leaves the bar at the end, as in "ttyUSB0|".
QStringList names(const QList<MocoItem*>& items)
{
    QStringList out;
    for (MocoItem* item : items)
        out << item->itemName() + QLatin1Char('|') + item->itemDescription();
    return out;
}

// The text form of a request in simLog(): sub-address 2, command 15 and payload 01 give "2/15 01".
// Without a payload nothing follows the command, so a bare query never equals a command that
// carries data.
QString entry(quint8 sub, quint8 command, const QByteArray& payload = QByteArray())
{
    QString s = QStringLiteral("%1/%2").arg(sub).arg(command);
    if (!payload.isEmpty())
        s += QLatin1Char(' ') + QString::fromLatin1(payload.toHex());
    return s;
}

} // namespace

// The slots run in the order written and share one window, one bus and one simulator.
// fromTheMocoButtonToTheNmxScreen() loads the window and opens the bus that the later tests use,
// and busClosingUnderTheScreen() takes both away, so it has to stay behind them. A later test
// picked out and run alone finds no window loaded.
class TestNmxWindow : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order: the window first, then the simulator, and last the
    // testbed whose descriptor the simulator serves.
    NmxSerialTestbed m_testbed;
    // Answers at address 3, the lowest the discovery dialog allows and the one it starts with.
    NmxSimulator m_sim{3};
    lqtest::ShellWindow m_shell;

    // Searches the whole window again on each call, because lists rebuild their entries and a kept
    // pointer may outlive its item. isVisible() is false below a hidden parent too. A null text
    // accepts any label, while an empty text that is not null asks for an empty label.
    QQuickItem* find(const QString& name, const QString& text = QString()) const
    {
        return lqtest::findItem(m_shell.window()->contentItem(), [&](QQuickItem* candidate) {
            return candidate->objectName() == name && candidate->isVisible()
                && (text.isNull() || textOf(candidate) == text);
        });
    }
    // The entry (a delegate) holding a visible label with this text.
    QQuickItem* entryWith(const QString& entryName, const QString& labelName, const QString& text) const
    {
        QQuickItem* label = find(labelName, text);
        QQuickItem* item = label;
        // Climbs from the label to its nearest ancestor with the entry's name. The result is null
        // when the label is not shown or no ancestor fits, and click() turns that into false.
        while (item && item->objectName() != entryName)
            item = item->parentItem();
        return item;
    }
    // The layout is awaited before the centre is taken, since the click would miss an item that is
    // still being moved. True means that the click was sent, not that anything reacted to it.
    bool click(QQuickItem* item)
    {
        if (!item || !lqtest::waitForLayout(m_shell.window()))
            return false;
        QTest::mouseClick(m_shell.window(), Qt::LeftButton, Qt::NoModifier, centre(item));
        return true;
    }
    // What the simulator received since the last clearRequests(), in the form of entry(). The
    // order is kept, and the marker checks rely on it.
    QStringList simLog() const
    {
        QStringList out;
        for (const NmxSimulator::Request& r : m_sim.requests())
            out << entry(r.subAddress, r.command, r.payload);
        return out;
    }
    // The motion-control screen of the bus's controller, opened as the
    // manager dialog opens it; null (with a failure) when it did not come.
    QQuickItem* openNmxScreen()
    {
        ScreenManager* window = m_shell.window();
        MocoManager* manager = MocoManager::instance();
        auto* controller = manager->busDevices().isEmpty()
            ? nullptr : qobject_cast<MocoDeviceNmx*>(manager->busDevices().first()->object());
        if (!controller) {
            // qFail() records the failure but does not leave the function, hence the return. The
            // caller stops on the null.
            QTest::qFail("no NMX controller on the bus", __FILE__, __LINE__);
            return nullptr;
        }
        window->openScreen(new NmxScreen(window, controller));
        QQuickItem* root = nullptr;
        // The result of the wait is not needed: the lambda leaves its last find in root, so after
        // a timeout root is null.
        lqtest::waitFor([&] { return (root = find(QStringLiteral("nmxRoot"))) != nullptr; }, lqtest::scaled(5000),
                        "the NMX screen");
        return root;
    }
    void shoot(const char* fileName)
    {
        // QVERIFY returns from this helper only. A failed picture is recorded as a failure, but
        // the calling test goes on with its next line.
        QVERIFY(lqtest::waitForLayout(m_shell.window()));
        QVERIFY(m_shell.window()->grabWindow().save(lqtest::screenshotPath(QString::fromLatin1(fileName))));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // umockdev works through a preloaded library. Without it the port list would be that of
        // the host machine, so the run ends here: Qt Test skips the other tests when
        // initTestCase() fails.
        QVERIFY2(qgetenv("LD_PRELOAD").contains("umockdev"), "run this test under umockdev-wrapper");
        QString error;
        QVERIFY2(m_testbed.addPort(QStringLiteral("ttyACM0"), QStringLiteral("LUFA USB-RS232"), &error),
                 qPrintable(error));
        QVERIFY2(m_testbed.addPort(QStringLiteral("ttyACM1"), QStringLiteral("Dynamic Perception"), &error),
                 qPrintable(error));
        QVERIFY2(m_testbed.addPort(QStringLiteral("ttyUSB0"), QString(), &error), qPrintable(error));
        // The simulator sits on the master end of ttyACM0, so what the application writes to that
        // port arrives at the simulator and its replies come back the same way. The other two
        // ports have nobody answering.
        QVERIFY2(m_sim.serveDescriptor(m_testbed.masterFd(QStringLiteral("ttyACM0")), &error), qPrintable(error));
        // The window adopts this manager and opens its buses through it.
        MocoManager::instance()->setLinkTimeout(nmxtest::relaxedReplyTimeMs());
    }

    void preferredPorts_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("preferred");
        QTest::newRow("LUFA") << "LUFA USB-RS232" << true;
        QTest::newRow("lufa") << "my lufa board" << true;
        QTest::newRow("Dynamic") << "Dynamic Perception" << true;
        // The keyword counts anywhere in the description and in any mix of cases; it need not be a
        // word of its own.
        QTest::newRow("mixed case inside a word") << "xDyNaMiCx" << true;
        QTest::newRow("other adapter") << "FT232R USB UART" << false;
        QTest::newRow("none") << "" << false;
    }

    void preferredPorts()
    {
        QFETCH(QString, description);
        QFETCH(bool, preferred);
        QCOMPARE(MocoDiscoveryDialog::isPreferredPort(description), preferred);
    }

    // Works on a dialog created without a parent or a window, so it can run before the shell is
    // loaded.
    void discoveryListsTheRealPorts()
    {
        std::unique_ptr<MocoDiscoveryDialog> dialog(new MocoDiscoveryDialog(nullptr));
        QCOMPARE(dialog->dialogTitle(), QStringLiteral("Discovered ports"));
        // The matching ports first, the later-enumerated on top; then the rest.
        QCOMPARE(names(dialog->connectionList()),
                 QStringList({"ttyACM1|Dynamic Perception", "ttyACM0|LUFA USB-RS232", "ttyUSB0|"}));
        // For a serial port the name is also the address. Connection type 0 marks these entries,
        // against 1 for the Bluetooth entry checked below.
        for (MocoItem* item : dialog->connectionList()) {
            QCOMPARE(item->connectionType(), 0);
            QCOMPARE(item->address(), item->itemName());
            QCOMPARE(item->deviceType(), 0);
        }

        // Each scan report goes on top, twice when reported twice.
        QSignalSpy changed(dialog.get(), &MocoDiscoveryDialog::detectedConnectionsChanged);
        // Emitting the manager's signal takes the place of a scan, so no Bluetooth adapter is
        // needed. The two identical reports give two entries and two change signals; nothing is
        // merged by address or id.
        emit MocoManager::instance()->bleDeviceDiscovered(QStringLiteral("NMX-BLE"), QStringLiteral("11:22:33:44:55:66"),
                                                          QStringLiteral("{id-1}"));
        emit MocoManager::instance()->bleDeviceDiscovered(QStringLiteral("NMX-BLE"), QStringLiteral("11:22:33:44:55:66"),
                                                          QStringLiteral("{id-1}"));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(names(dialog->connectionList()).mid(0, 3),
                 QStringList({"NMX-BLE|NMX-BLE", "NMX-BLE|NMX-BLE", "ttyACM1|Dynamic Perception"}));
        QCOMPARE(dialog->connectionList().first()->connectionType(), 1);
        QCOMPARE(dialog->connectionList().first()->uuid(), QStringLiteral("{id-1}"));

        // The address stays within 3 to 254.
        QSignalSpy addressSpy(dialog.get(), &MocoDiscoveryDialog::connectionAddressChanged);
        dialog->setConnectionAddress(2);
        QCOMPARE(dialog->connectionAddress(), 3);
        dialog->setConnectionAddress(254);
        dialog->setConnectionAddress(255);
        QCOMPARE(dialog->connectionAddress(), 254);
        // Three calls, one change: 2 is raised to 3, which the dialog already had, 254 is new, and
        // 255 is cut back to the same 254.
        QCOMPARE(addressSpy.count(), 1);

        // A choice goes out with the address and closes the dialog.
        QSignalSpy clicked(dialog.get(), &MocoDiscoveryDialog::itemClicked);
        QSignalSpy closing(dialog.get(), &UiDialogBase::doCloseDialog);
        // The first entry is the Bluetooth one reported last. In the signal, argument 2 is the
        // connection's address, 3 its type, 4 the controller address set above and 5 the id.
        dialog->connectToDevice(dialog->connectionList().first());
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.first().at(2).toString(), QStringLiteral("11:22:33:44:55:66"));
        QCOMPARE(clicked.first().at(3).toInt(), 1);
        QCOMPARE(clicked.first().at(4).value<quint8>(), quint8(254));
        QCOMPARE(clicked.first().at(5).toString(), QStringLiteral("{id-1}"));
        QCOMPARE(closing.count(), 1);
    }

    // Clicks three items for which no screen can be opened: one of type 0, one of type 1 without a
    // controller object, and null. A request to close the dialog would show that the click had
    // been acted on.
    void genericDeviceDoesNothing()
    {
        std::unique_ptr<MocoDialog> dialog(new MocoDialog(nullptr));
        QCOMPARE(dialog->dialogTitle(), QStringLiteral("Moco manager"));
        QCOMPARE(dialog->mocoManager(), static_cast<QObject*>(MocoManager::instance()));
        QSignalSpy closing(dialog.get(), &UiDialogBase::doCloseDialog);
        MocoItem* generic = MocoItem::create(QStringLiteral("X"), QStringLiteral("1"), QStringLiteral("3"), 0,
                                             dialog.get());
        dialog->deviceItemClicked(generic);
        generic->setDeviceType(1); // says NMX, but carries no controller
        dialog->deviceItemClicked(generic);
        dialog->deviceItemClicked(nullptr);
        QCOMPARE(closing.count(), 0);
    }

    // Follows the user's path through two stacked dialogs to an open bus and its screen, and
    // leaves bus and screen open for the tests after it. After a click it waits for the result to
    // appear, because dialogs, lists and the link work through the event loop.
    void fromTheMocoButtonToTheNmxScreen()
    {
        QVERIFY(m_shell.load());
        ScreenManager* window = m_shell.window();
        window->setManagerVisible(true);
        QVERIFY(lqtest::waitForLayout(window));
        // isValid() holds only for items that have a hasIcon property, so a plain label with the
        // same text is not taken for the button.
        QQuickItem* mocoButton = lqtest::findItem(window->contentItem(), [](QQuickItem* candidate) {
            return candidate->property("hasIcon").isValid() && textOf(candidate) == QLatin1String("MOCO");
        });
        QVERIFY(click(mocoButton));
        QQuickItem* search = nullptr;
        QVERIFY(lqtest::waitFor([&] { return (search = find(QStringLiteral("searchButton"))) != nullptr; },
                                lqtest::scaled(5000), "the manager dialog"));
        // No bus is open yet, so the manager dialog must not show the heading for them.
        QVERIFY(!find(QStringLiteral("busesLabel")));
        QVERIFY(click(search));
        QQuickItem* acm0 = nullptr;
        QVERIFY(lqtest::waitFor([&] {
            return (acm0 = entryWith(QStringLiteral("connectionEntry"), QStringLiteral("connectionName"),
                                     QStringLiteral("ttyACM0"))) != nullptr;
        }, lqtest::scaled(5000), "ttyACM0 among the discovered ports"));
        emit MocoManager::instance()->bleDeviceDiscovered(QStringLiteral("NMX-BLE"), QStringLiteral("11:22:33:44:55:66"),
                                                          QString());
        QVERIFY(lqtest::waitFor([&] { return find(QStringLiteral("connectionName"), QStringLiteral("NMX-BLE")); },
                                lqtest::scaled(5000), "the Bluetooth LE entry"));
        // "-" at 3 leaves the address.
        QVERIFY(click(find(QStringLiteral("addressDown"))));
        // The simulator listens at this address; requests to another one would go unanswered and
        // no controller would turn up.
        QCOMPARE(textOf(find(QStringLiteral("addressLabel"))), QStringLiteral("3"));
        shoot("nmx-discovery-dialog.png");

        // The list was rebuilt for the scan's report.
        acm0 = entryWith(QStringLiteral("connectionEntry"), QStringLiteral("connectionName"), QStringLiteral("ttyACM0"));
        QVERIFY(click(acm0));
        QVERIFY(lqtest::waitFor([&] { return !find(QStringLiteral("discoveryContent")); }, lqtest::scaled(5000),
                                "the discovery dialog to close"));
        // The manager dialog has stayed open underneath and is where the new bus will appear.
        QVERIFY(find(QStringLiteral("searchButton")));
        MocoManager* manager = MocoManager::instance();
        // The version can be shown only after the controller has answered over the port, so bus
        // and version are awaited together, with a longer limit than the dialogs get.
        QVERIFY(lqtest::waitFor([&] {
            return manager->activeBus() == QLatin1String("ttyACM0") && find(QStringLiteral("deviceVersion"));
        }, lqtest::scaled(20000), "the bus and its controller in the manager dialog"));
        QCOMPARE(textOf(find(QStringLiteral("deviceVersion"))), QStringLiteral("Version 68"));
        QCOMPARE(textOf(find(QStringLiteral("deviceAddress"))), QStringLiteral("Address: 3"));
        QCOMPARE(textOf(find(QStringLiteral("busName"))), QStringLiteral("ttyACM0"));
        QVERIFY(find(QStringLiteral("busFrame")));
        // The port that carries the bus is not offered again.
        {
            // The inner block destroys this second dialog again before the picture is taken.
            MocoDiscoveryDialog again(nullptr);
            QVERIFY(!names(again.connectionList()).contains(QStringLiteral("ttyACM0|LUFA USB-RS232")));
        }
        shoot("nmx-manager-dialog.png");

        QVERIFY(click(entryWith(QStringLiteral("deviceEntry"), QStringLiteral("deviceVersion"),
                                QStringLiteral("Version 68"))));
        QQuickItem* root = nullptr;
        QVERIFY(lqtest::waitFor([&] { return (root = find(QStringLiteral("nmxRoot"))) != nullptr; },
                                lqtest::scaled(5000), "the NMX screen"));
        // Choosing the controller hides the device-manager bar as well as the dialog.
        QVERIFY(!window->managerVisible());
        QVERIFY(!find(QStringLiteral("searchButton")));
        QCOMPARE(textOf(find(QStringLiteral("nmxTitle"))),
                 QStringLiteral("NMX Controller version: 68 address: 3 port: ttyACM0"));
        QVERIFY(!find(QStringLiteral("nmxLiveViewButton")));
        // The voltage has not been asked for yet; that starts with the tick box in the next test.
        QCOMPARE(textOf(find(QStringLiteral("voltageValue"))), QStringLiteral("0.00"));
        auto* screen = qobject_cast<NmxScreen*>(window->currentScreen());
        QVERIFY(screen);
        // The picture without the device-manager bar on its way out.
        QQuickItem* managerBar = lqtest::findNamed(window->contentItem(), QStringLiteral("managerFlickable"));
        QVERIFY(lqtest::waitFor([&] { return !managerBar || !managerBar->isVisible(); }, lqtest::scaled(5000),
                                "the device-manager bar to go"));
        shoot("nmx-screen.png");
        // A warning collected while the window ran fails the test and is printed, so a QML error
        // is noticed even when the checks above passed.
        QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join('\n')));
    }

    void supplyQueriesOnlyWhileTicked()
    {
        auto* screen = qobject_cast<NmxScreen*>(m_shell.window()->currentScreen());
        QVERIFY(screen);
        const QString voltage = entry(0, MocoDeviceNmx::QueryVoltage);
        m_sim.clearRequests();
        QVERIFY(click(find(QStringLiteral("updateVoltageCheck"))));
        QVERIFY(lqtest::waitFor([&] {
            // The controller reports hundredths: 1210 is shown as 12.10 and 85 as 0.85.
            return textOf(find(QStringLiteral("voltageValue"))) == QLatin1String("12.10")
                && textOf(find(QStringLiteral("currentValue"))) == QLatin1String("0.85");
        }, lqtest::scaled(10000), "the first supply refresh"));
        QVERIFY(simLog().contains(entry(0, MocoDeviceNmx::QueryCurrent)));
        QVERIFY(click(find(QStringLiteral("updateVoltageCheck"))));
        QVERIFY(lqtest::waitFor([&] { return !screen->updateVoltage(); }, lqtest::scaled(10000), "unticked"));
        // Once the last tick's queries are through, none follow: the pad's
        // press below is the marker.
        QVERIFY(lqtest::waitForLayout(m_shell.window()));
        // Cleared after the box is known to be off, so the log can hold at most the tail of the
        // last tick in front of the marker.
        m_sim.clearRequests();
        screen->setPingPong(true);
        QVERIFY(m_sim.waitForRequests(2, lqtest::scaled(10000)));
        QVERIFY(lqtest::waitFor([&] { return screen->pingPong(); }, lqtest::scaled(10000), "ping-pong"));
        const QStringList log = simLog();
        const int marker = log.indexOf(entry(0, MocoDeviceNmx::CmdPingPong, QByteArray(1, '\x01')));
        // The marker must be in the log before positions can be compared with it. A voltage query
        // still queued ahead of it is accepted, and lastIndexOf() gives -1 when there was none,
        // which passes too.
        QVERIFY2(marker >= 0, qPrintable(log.join(QLatin1String(" | "))));
        QVERIFY2(log.lastIndexOf(voltage) < marker, qPrintable(log.join(QLatin1String(" | "))));
        QVERIFY(!log.mid(marker).contains(voltage));
    }

    // Drives the slider, the pad and then the three separate sliders on the screen opened earlier.
    // The motor models show what a drag was turned into, and the simulator's log shows what was
    // really sent.
    void joysticksByMouse()
    {
        ScreenManager* window = m_shell.window();
        auto* screen = qobject_cast<NmxScreen*>(window->currentScreen());
        QVERIFY(screen);
        auto* sliderMotor = qobject_cast<NmxMotorModel*>(screen->sliderMotorModel());
        auto* panMotor = qobject_cast<NmxMotorModel*>(screen->panMotorModel());
        auto* tiltMotor = qobject_cast<NmxMotorModel*>(screen->tiltMotorModel());

        // A track whose centerX is 200.
        QQuickItem* slider = find(QStringLiteral("slider"));
        QVERIFY(slider);
        const qreal handleSize = slider->property("handleSize").toReal();
        // The centre of the handle travels the width less one handle. A width of 400 + handleSize
        // therefore puts the rest point at 200, and one pixel is worth 0.5.
        slider->setWidth(2 * (200 + handleSize / 2));
        QVERIFY(lqtest::waitForLayout(window));
        QCOMPARE(slider->property("centerX").toInt(), 200);
        QQuickItem* handle = lqtest::findNamed(slider, QStringLiteral("joystickHandle"));
        const QPoint start = centre(handle);
        auto sliderValue = [&](float expected, const char* what) {
            // qFuzzyCompare() works relative to the size of its arguments and is of no use around
            // 0, so both sides are shifted by 1.
            return lqtest::waitFor([&] { return qFuzzyCompare(sliderMotor->joystickValue() + 1.0f, expected + 1.0f); },
                                   lqtest::scaled(10000), QString::fromLatin1(what));
        };
        m_sim.clearRequests();
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
        // 3 of 200 px make 1.5. The move to 1 px that follows would make 0.5 but comes out as 0: a
        // very small deflection counts as rest.
        QTest::mouseMove(window, start + QPoint(3, 0));
        QVERIFY(sliderValue(1.5f, "3 px: 1.5"));
        QTest::mouseMove(window, start + QPoint(1, 0));
        QVERIFY(sliderValue(0.0f, "1 px: 0"));
        QTest::mouseMove(window, start + QPoint(150, 0));
        QVERIFY(sliderValue(75.0f, "150 px: 75"));
        // In the last half handle: nothing more is sent.
        QTest::mouseMove(window, start + QPoint(215, 0));
        // The handle still follows the pointer, to 200 + 215 = 415, while the motor keeps the 75
        // sent before. By the same rule this position would give 107.5, beyond full speed.
        QCOMPARE(slider->property("position").toReal(), 415.0);
        // Relies on requests going out in order: once this query has arrived, a speed caused by
        // the last move would have gone out before it. processEvents() then lets a pending change
        // reach the model before the value is read.
        screen->updateVoltageAndCurrent();
        QVERIFY(lqtest::waitFor([&] { return simLog().contains(entry(0, MocoDeviceNmx::QueryCurrent)); },
                                lqtest::scaled(10000), "the marker query"));
        QCoreApplication::processEvents();
        QCOMPARE(sliderMotor->joystickValue(), 75.0f);
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start + QPoint(215, 0));
        QVERIFY(sliderValue(0.0f, "back at rest: 0"));
        // The handle may still be running back when the value is already 0, so its position is
        // read only after it has stopped.
        QVERIFY(lqtest::waitFor([&] { return !slider->property("moving").toBool(); }, lqtest::scaled(5000),
                                "the handle back at rest"));
        QCOMPARE(slider->property("position").toReal(), 200.0);

        // The pad: a press without a move sends nothing but joystick mode.
        QQuickItem* pad = find(QStringLiteral("joystickPad"));
        QVERIFY(pad);
        m_sim.clearRequests();
        const QPoint middle = centre(pad);
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, middle);
        QVERIFY(lqtest::waitFor([&] { return simLog().contains(entry(0, MocoDeviceNmx::CmdJoystickMode, QByteArray(1, '\x01'))); },
                                lqtest::scaled(10000), "joystick mode on"));
        // The press is exactly in the middle, so there is no offset and hence no speed to send.
        QCOMPARE(pad->property("horOffset").toReal(), 0.0);
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, middle);
        QVERIFY(lqtest::waitFor([&] { return simLog().contains(entry(0, MocoDeviceNmx::CmdJoystickMode, QByteArray(1, '\x00'))); },
                                lqtest::scaled(10000), "joystick mode off after the return"));

        // Its corner: full speed on pan and tilt.
        const QPoint corner = pad->mapToScene(QPointF(pad->width() - 2, pad->height() - 2)).toPoint();
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, middle);
        // Eight moves along the diagonal. Multiplying before dividing keeps rounding errors from
        // adding up, and the last step, 8/8, lands exactly on the corner.
        for (int i = 1; i <= 8; ++i)
            QTest::mouseMove(window, middle + (corner - middle) * i / 8);
        // Pan and tilt each reach their own limit, so a diagonal drag is not scaled down. Right
        // and down are the positive directions on the pad.
        QVERIFY(lqtest::waitFor([&] { return panMotor->joystickValue() == 100.0f && tiltMotor->joystickValue() == 100.0f; },
                                lqtest::scaled(10000), "100 on pan and tilt"));
        shoot("nmx-screen-joystick.png");
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, corner);
        QVERIFY(lqtest::waitFor([&] { return panMotor->joystickValue() == 0.0f && tiltMotor->joystickValue() == 0.0f; },
                                lqtest::scaled(10000), "pan and tilt back to 0"));

        // "3A": three sliders, no pad.
        QVERIFY(click(find(QStringLiteral("separateSliderButton"))));
        // find() sees visible items only, so this holds whether the pad is destroyed or merely
        // hidden.
        QVERIFY(lqtest::waitFor([&] { return find(QStringLiteral("panSlider")) && find(QStringLiteral("tiltSlider"))
                                             && !find(QStringLiteral("joystickPad")); },
                                lqtest::scaled(5000), "three sliders"));
        QVERIFY(screen->separateSlider());
        QVERIFY(lqtest::waitForLayout(window));
        QQuickItem* panHandle = lqtest::findNamed(find(QStringLiteral("panSlider")), QStringLiteral("joystickHandle"));
        const QPoint panStart = centre(panHandle);
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, panStart);
        QTest::mouseMove(window, panStart + QPoint(-40, 0));
        // This slider has the width the layout gave it, so 40 px stand for no fixed value. A
        // negative speed of more than 1 is enough to show the direction.
        QVERIFY(lqtest::waitFor([&] { return panMotor->joystickValue() < -1.0f; }, lqtest::scaled(10000),
                                "pan to the left from its own slider"));
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, panStart + QPoint(-40, 0));
        shoot("nmx-screen-3a.png");
        QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join('\n')));
    }

    // Starts from the screen that the tests before it left open.
    void closingReturnsToTheCameraScreen()
    {
        ScreenManager* window = m_shell.window();
        QVERIFY(click(find(QStringLiteral("nmxCloseButton"))));
        QVERIFY(lqtest::waitFor([&] { return window->currentScreenType() == UiButtonBase::SCREEN_DEVICE; },
                                lqtest::scaled(5000), "the camera screen"));
        // The view is awaited separately, because the current screen can change before the old
        // view has gone.
        QVERIFY(lqtest::waitFor([&] { return !find(QStringLiteral("nmxRoot")); }, lqtest::scaled(5000),
                                "the NMX screen's view to go"));
        QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join('\n')));
    }

    // At the window's default size and at 800 x 600 the three motor panels
    // lie wholly beside the joystick, none cut by it, and no control of the
    // screen lies outside the window or on another.
    void panelsFitTheWindow_data()
    {
        layoutcheck::addWindowSizes();
    }
    void panelsFitTheWindow()
    {
        QFETCH(QSize, size);
        ScreenManager* window = m_shell.window();
        window->resize(size);
        QQuickItem* root = openNmxScreen();
        QVERIFY(root);
        // Measuring before the root item has the new size would judge the layout of the old one.
        QVERIFY(lqtest::waitFor([&] { return root->size() == QSizeF(size); }, lqtest::scaled(5000),
                                "the NMX screen at its size"));
        QVERIFY(lqtest::waitForLayout(window));
        shoot(qPrintable(QStringLiteral("nmx-layout-%1x%2.png").arg(size.width()).arg(size.height())));
        // Findings are gathered here and judged at the end, once the window has its usual size
        // again and the screen is closed. A bad layout at one size then does not spoil the next
        // row or the tests after it.
        QStringList findings = layoutcheck::check(root, window);
        findings << layoutcheck::unmarkedScrolling(root, root);
        QList<QQuickItem*> panels;
        // Used as a walk through the item tree: the predicate collects the panels and returns
        // false, so the search does not stop at the first.
        lqtest::findItem(root, [&](QQuickItem* item) {
            if (item->objectName() == QLatin1String("nmxMotorPanel"))
                panels << item;
            return false;
        });
        QCOMPARE(panels.size(), 3);
        const QRectF windowRect(QPointF(0, 0), QSizeF(size));
        QQuickItem* joystick = find(QStringLiteral("joystickColumn"));
        QVERIFY(joystick);
        for (QQuickItem* panel : qAsConst(panels)) {
            const QRectF rect = layoutcheck::sceneRect(panel);
            // The part of the panel that is inside its clip rectangle. Half a pixel is allowed for
            // rounding below: of a panel 300 wide, 299.6 shown passes and 299 is reported.
            const QRectF seen = rect & layoutcheck::clipRect(panel, windowRect);
            // A panel below the fold is reached by scrolling down; one cut
            // at the side is not reached at all.
            if (seen.height() > 0 && seen.width() < rect.width() - 0.5)
                findings << QStringLiteral("a motor panel is cut: %1 of %2 wide shown").arg(seen.width()).arg(rect.width());
            // An empty rectangle intersects nothing, so a panel scrolled out of view does not
            // count as covered.
            if (seen.intersects(layoutcheck::sceneRect(joystick)))
                findings << QStringLiteral("a motor panel lies under the joystick");
        }
        window->resize(QSize(1280, 720));
        // Called by name, so closeNmxScreen has to remain a slot or be marked Q_INVOKABLE;
        // otherwise invokeMethod() returns false.
        QVERIFY(QMetaObject::invokeMethod(window->currentScreen(), "closeNmxScreen"));
        QVERIFY(lqtest::waitFor([&] { return !find(QStringLiteral("nmxRoot")); }, lqtest::scaled(5000),
                                "the NMX screen to go"));
        QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
        QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join('\n')));
    }

    // Escape and Back leave the screen the way they leave the others.
    void escapeAndBackReturnToTheCameraScreen_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        // Qt::Key_Back is the key that Android's back button sends.
        QTest::newRow("Back") << int(Qt::Key_Back);
    }
    void escapeAndBackReturnToTheCameraScreen()
    {
        QFETCH(int, key);
        ScreenManager* window = m_shell.window();
        QQuickItem* root = openNmxScreen();
        QVERIFY(root);
        // The camera screen left behind showed the device-manager overlay
        // (no camera is open); it goes as it does when the manager dialog
        // opens the screen.
        window->setManagerVisible(false);
        // Key events go to the item with the focus, so a key sent any earlier would not reach this
        // screen.
        QVERIFY(lqtest::waitFor([&] { return root->hasActiveFocus(); }, lqtest::scaled(5000),
                                "the NMX screen with the focus"));
        QTest::keyClick(window, Qt::Key(key));
        // Both are needed: the camera screen is current again, and the old view no longer covers
        // it.
        QVERIFY(lqtest::waitFor([&] { return window->currentScreenType() == UiButtonBase::SCREEN_DEVICE
                                             && !find(QStringLiteral("nmxRoot")); },
                                lqtest::scaled(5000), "the camera screen"));
        QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join('\n')));
    }

    // Takes the bus away while a screen shows its controller. The screen was handed that
    // controller as a pointer, so it has to close by itself, without a key or a click.
    void busClosingUnderTheScreen()
    {
        ScreenManager* window = m_shell.window();
        MocoManager* manager = MocoManager::instance();
        QVERIFY(!manager->busDevices().isEmpty());
        auto* controller = qobject_cast<MocoDeviceNmx*>(manager->busDevices().first()->object());
        QVERIFY(controller);
        window->openScreen(new NmxScreen(window, controller));
        QVERIFY(lqtest::waitFor([&] { return find(QStringLiteral("nmxRoot")) != nullptr; }, lqtest::scaled(5000),
                                "the NMX screen"));
        // The bus has to close before the screen can follow, hence the longer limit on the wait.
        manager->removeBusItem(manager->activeBuses().first());
        QVERIFY(lqtest::waitFor([&] { return window->currentScreenType() == UiButtonBase::SCREEN_DEVICE
                                             && !find(QStringLiteral("nmxRoot")); },
                                lqtest::scaled(20000), "the camera screen once the bus closed"));
        QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join('\n')));
        // The window goes here while the simulator still serves the port; the tests are through
        // with it.
        m_shell.unload();
    }

    // Runs even when a test has failed, so the window may still be loaded; after a normal run
    // unload() is called here a second time. The simulator stops last, so the application does not
    // lose its peer while the window is still up.
    void cleanupTestCase()
    {
        m_shell.unload();
        m_sim.stop();
    }
};

LQ_TEST_MAIN(TestNmxWindow)
#include "tst_nmxwindow.moc"
