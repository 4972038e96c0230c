/*
 * Turns presses on the overlay's buttons into camera searches, dialogs, screens and messages, and
 * reports lost or failed camera connections. createButtons wires the buttons to onButtonPressed,
 * which switches on the button type and either invokes a device manager method by name or emits a
 * signal carrying a new dialog or screen. Questions take two steps: a message goes out through
 * displayMessage, and its messageResult later reaches a slot here that acts on the answer. Two
 * collections of guarded pointers track connection messages: one holds those a new connection
 * closes, the other finds a camera's loss message by name.
 */
#include "managerbuttons.h"

#include "image/dofcalculatordialog.h"
#include "image/imagegalleryscreen.h"
#include "image/rule600dialog.h"
#include "image/twilightdialog.h"
#include "interval/intervalcontrollerscreen.h"
#include "moco/mocodialog.h"
#include "shell/dslrbuttonmodel.h"
#include "core/dslrsettings.h"
#include "shell/ipmessagemodel.h"
#include "shell/messagemodel.h"
#include "shell/screenmanager.h"
#include "shell/settingsdialog.h"

#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcManagerButtons, "lq.shell.managerbuttons")

namespace {
QString nikonAddressTitle()
{
    return QStringLiteral("Enter Nikon IP address");
}

// Its length also cuts the value out of the form with an equals sign, so the parser follows a
// changed option name by itself.
const QString kNikonWifiOption = QStringLiteral("--nikon-wifi");
}

// The window is also the QObject parent and deletes this object, so the plain m_window pointer
// needs no guard. The settings are not owned and are used without a null check, so they must be
// non-null and outlive this object. The device manager may be null or go earlier: the QPointer
// then reads null and a call ends in a warning.
ManagerButtons::ManagerButtons(QObject* window, QObject* deviceManager, DslrSettings* settings)
    : QObject(window)
    , m_window(window)
    , m_deviceManager(deviceManager)
    , m_settings(settings)
{
}

QList<DslrButtonModel*> ManagerButtons::createButtons()
{
    // The overlay shows them in this order: searches, gallery, calculators,
    // tools, settings and exit last.
    QList<DslrButtonModel*> buttons;
    buttons << DslrButtonModel::createIconButton(MB_USB, QStringLiteral("usb.png"), m_window)
            << DslrButtonModel::createIconButton(MB_NETWORK, QStringLiteral("network.png"), m_window)
            << DslrButtonModel::createIconButton(MB_WIFI_NIKON, QStringLiteral("wifi_nikon.png"), m_window)
            << DslrButtonModel::createIconButton(MB_WIFI_CANON, QStringLiteral("wifi_canon.png"), m_window)
            << DslrButtonModel::createIconButton(MB_WIFI_SONY, QStringLiteral("wifi_sony.png"), m_window)
            << DslrButtonModel::createIconButton(MB_IMAGE_VIEWER, QStringLiteral("image_viewer.png"), m_window)
            << DslrButtonModel::createTextButton(MB_DOF_CALC, QStringLiteral("DOF\nCalc"), m_window)
            << DslrButtonModel::createTextButton(MB_RULE600, QStringLiteral("Rule\n600"), m_window)
            << DslrButtonModel::createTextButton(MB_SUN_POS, QStringLiteral("Sun\npos"), m_window)
            << DslrButtonModel::createTextButton(MB_MOCO, QStringLiteral("MOCO"), m_window)
            << DslrButtonModel::createTextButton(MB_INTERVAL_CONTROLLER, QStringLiteral("IC"), m_window)
            << DslrButtonModel::createIconButton(MB_SETTINGS, QStringLiteral("settings.png"), m_window)
            << DslrButtonModel::createIconButton(MB_EXIT, QStringLiteral("exit.png"), m_window);
    for (DslrButtonModel* button : qAsConst(buttons)) {
        connect(button, &DslrButtonModel::buttonPressed, this, &ManagerButtons::onButtonPressed);
        // Only the two address entries have a long press.
        if (button->buttonType() == MB_NETWORK || button->buttonType() == MB_WIFI_NIKON)
            connect(button, &DslrButtonModel::buttonLongPressed, this, &ManagerButtons::onButtonLongPressed);
    }
    return buttons;
}

// Works for invokable methods without arguments. The name is looked up at run time, so a misspelt
// or renamed method still compiles and shows up only as this warning. A manager living in another
// thread gets the call queued, so returning from here does not mean the search has run.
void ManagerButtons::callDeviceManager(const char* method)
{
    if (!m_deviceManager || !QMetaObject::invokeMethod(m_deviceManager, method))
        qCWarning(lcManagerButtons) << "device manager cannot" << method;
}

void ManagerButtons::onButtonPressed(DslrButtonModel* button)
{
    if (!button)
        return;
    // Null when the window is not a ScreenManager. The gallery and MOCO entries then do nothing,
    // while the other dialogs and screens take the window as a plain QObject.
    auto* screenManager = qobject_cast<ScreenManager*>(m_window);
    switch (button->buttonType()) {
    case MB_USB:
        callDeviceManager("discoverUsb");
        break;
    case MB_NETWORK:
        callDeviceManager("discoverLQServer");
        break;
    case MB_WIFI_NIKON:
        callDeviceManager("discoverPtpIp");
        break;
    case MB_WIFI_CANON:
    case MB_WIFI_SONY:
        // One SSDP search finds Canon and Sony cameras alike.
        callDeviceManager("discoverSSDP");
        break;
    case MB_DOF_CALC:
        Q_EMIT showDialog(new DofCalculatorDialog(m_window));
        break;
    case MB_IMAGE_VIEWER:
        // The gallery needs the window as its host; without one there is
        // nothing to show it in.
        if (screenManager)
            Q_EMIT showScreen(new ImageGalleryScreen(screenManager, nullptr));
        break;
    case MB_EXIT:
        askExit();
        break;
    case MB_RULE600:
        Q_EMIT showDialog(new Rule600Dialog(m_window));
        break;
    case MB_SETTINGS:
        // A new dialog each time: it keeps nothing between openings.
        Q_EMIT showDialog(new SettingsDialog(m_window));
        break;
    case MB_MOCO:
        if (screenManager)
            Q_EMIT showDialog(new MocoDialog(screenManager));
        break;
    case MB_INTERVAL_CONTROLLER:
        Q_EMIT showScreen(new IntervalControllerScreen(m_window));
        break;
    case MB_SUN_POS:
        Q_EMIT showDialog(new TwilightDialog(m_window));
        break;
    default:
        break;
    }
}

// Offers the stored address with the default port. The two entries need separate result slots
// because their answers go to different settings and different device manager methods. For other
// button types the message stays null and nothing is shown.
void ManagerButtons::onButtonLongPressed(DslrButtonModel* button)
{
    if (!button)
        return;
    IpMessageModel* message = nullptr;
    if (button->buttonType() == MB_NETWORK) {
        message = IpMessageModel::createIpMessage(QStringLiteral("Enter LQServer IP address"),
                                                  m_settings->lastOpenWrtIp(), LQServerPort);
        connect(message, &MessageModel::messageResult, this, &ManagerButtons::onIpMessageResult);
    } else if (button->buttonType() == MB_WIFI_NIKON) {
        message = IpMessageModel::createIpMessage(nikonAddressTitle(), m_settings->lastWifiIp(), PtpIpPort);
        connect(message, &MessageModel::messageResult, this, &ManagerButtons::onPtpIpMessageResult);
    }
    if (message)
        Q_EMIT displayMessage(message);
}

void ManagerButtons::onIpMessageResult(MessageModel* message, int result)
{
    // Exactly Ok: Cancel, Escape or a click outside keep the stored address.
    auto* ipMessage = qobject_cast<IpMessageModel*>(message);
    if (result != MSG_OK || !ipMessage)
        return;
    // Stored before the device manager is called, so the address is offered again even if that
    // call fails. The port is passed on but not stored: the next entry starts from LQServerPort.
    m_settings->setLastOpenWrtIp(ipMessage->ipAddress());
    if (!m_deviceManager
        || !QMetaObject::invokeMethod(m_deviceManager, "listLQServerDslrs", Q_ARG(QString, ipMessage->ipAddress()),
                                      Q_ARG(quint16, ipMessage->port())))
        qCWarning(lcManagerButtons) << "device manager cannot list relay-server cameras";
}

// Serves both an answered message and enterNikonAddressFrom, which calls it directly with MSG_OK.
void ManagerButtons::onPtpIpMessageResult(MessageModel* message, int result)
{
    auto* ipMessage = qobject_cast<IpMessageModel*>(message);
    if (result != MSG_OK || !ipMessage)
        return;
    m_settings->setLastWifiIp(ipMessage->ipAddress());
    Q_EMIT statusLine(QStringLiteral("Connect to Nikon wireless camera at %1").arg(ipMessage->ipAddress()));
    // The Q_ARG types must match the invokable's parameter types as well as its name; otherwise
    // invokeMethod returns false and the connection is not attempted.
    if (!m_deviceManager
        || !QMetaObject::invokeMethod(m_deviceManager, "connectToPtpIp", Q_ARG(QString, ipMessage->ipAddress()),
                                      Q_ARG(quint16, ipMessage->port())))
        qCWarning(lcManagerButtons) << "device manager cannot connect over PTP/IP";
}

// Feeds the option's value through the same slot as a typed address, so it is also stored and
// announced on the status line. The first occurrence decides. True does not mean that the camera
// answered, since a missing device manager only logs a warning.
bool ManagerButtons::enterNikonAddressFrom(const QStringList& arguments)
{
    QString text;
    bool given = false;
    // Index 0 is by convention the program itself, so the search starts at 1.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == kNikonWifiOption) {
            given = true;
            // As the last argument the option has no value; the empty text is refused below.
            text = i + 1 < arguments.size() ? arguments.at(i + 1) : QString();
            break;
        }
        if (argument.startsWith(kNikonWifiOption + QLatin1Char('='))) {
            given = true;
            // The option has 12 characters and the equals sign is one more, so
            // --nikon-wifi=cam:8000 is cut at position 13 and leaves cam:8000.
            text = argument.mid(kNikonWifiOption.size() + 1);
            break;
        }
    }
    if (!given)
        return true;
    // A URL reads a host name, an IPv4 address or a bracketed IPv6 address,
    // each with or without its port, and refuses what is none of these.
    const QUrl url(QStringLiteral("ptpip://") + text, QUrl::StrictMode);
    // For cam:8000 this is 8000, for plain cam it is the fallback PtpIpPort.
    const int port = url.port(PtpIpPort);
    // Anything beyond host and port, such as the path in cam/x, is refused rather than silently
    // dropped. The port range is checked before the cast to quint16 below, which would wrap a
    // larger number.
    if (text.isEmpty() || !url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || !url.userInfo().isEmpty()
        || url.hasQuery() || url.hasFragment() || port <= 0 || port > 65535) {
        qCWarning(lcManagerButtons).noquote() << kNikonWifiOption << "wants ADDRESS[:PORT], not" << text;
        return false;
    }
    IpMessageModel* entry = IpMessageModel::createIpMessage(nikonAddressTitle(), url.host(), quint16(port));
    onPtpIpMessageResult(entry, MSG_OK);
    // The entry was never displayed, so no window will delete it. It has to live through the call
    // above, because the slot reads the address and port from it.
    delete entry;
    return true;
}

void ManagerButtons::askExit()
{
    MessageModel* message =
        MessageModel::createMessage(QStringLiteral("Exit qLumenquarters"), MSG_YES | MSG_NO, true, ExitTimeoutMs);
    connect(message, &MessageModel::messageResult, this, &ManagerButtons::onExitMessageResult);
    Q_EMIT displayMessage(message);
}

// Tests the bit, not the whole value: the Yes button reports 8, while acceptMessage reports MSG_OK
// | MSG_YES, which is 10, for this question. Both contain 8; No (4) and Cancel (1) do not.
void ManagerButtons::onExitMessageResult(MessageModel*, int result)
{
    if (result & MSG_YES)
        Q_EMIT quitRequested();
}

void ManagerButtons::onConnectionLost(const QString& deviceName, const QString& reason)
{
    // Every lost camera is told: its screen has just gone. The alarm
    // setting only decides on the sound and a message that waits for Ok.
    const QString lost = reason.isEmpty()
                             ? QStringLiteral("Connection to the camera %1 was lost").arg(deviceName)
                             : QStringLiteral("Connection to the camera %1 was lost: %2").arg(deviceName, reason);
    Q_EMIT statusLine(lost);
    // Without the alarm the message times out and joins m_connectionNotices, so that
    // onCameraConnected can close it early. The alarm message below has timeout 0 and stays out of
    // that list, so a reconnection does not close it.
    if (!m_settings->connectionLossAudioNotification()) {
        MessageModel* message = MessageModel::createMessage(
            QStringLiteral("%1.\nIts screen was closed; connect it again when it is back.").arg(lost),
            MSG_OK, true, ConnectionNoticeTimeoutMs);
        connect(message, &MessageModel::messageResult, this, &ManagerButtons::onConnectionLostResult);
        m_connectionNotices.append(message);
        // A further loss under the same name replaces the entry, so addToLossNotice extends the
        // newer message.
        m_lossNotices.insert(deviceName, message);
        Q_EMIT displayMessage(message);
        return;
    }
    MessageModel* message =
        MessageModel::createMessage(QStringLiteral("Connect lost\n  %1").arg(deviceName), MSG_OK, true, 0);
    // Setting the file also switches playSound on, so no separate call is needed.
    message->setSoundFile(QStringLiteral("qrc:/Data/dslr/alarm.wav"));
    connect(message, &MessageModel::messageResult, this, &ManagerButtons::onConnectionLostResult);
    m_lossNotices.insert(deviceName, message);
    Q_EMIT displayMessage(message);
}

bool ManagerButtons::addToLossNotice(const QString& deviceName, const QString& text)
{
    // Null both for a name without an entry and for a message deleted since. Removing the key then
    // drops a dead entry and does nothing for a missing one.
    const QPointer<MessageModel> message = m_lossNotices.value(deviceName);
    if (!message) {
        m_lossNotices.remove(deviceName);
        return false;
    }
    message->setMessage(message->message() + QLatin1Char('\n') + text);
    // What was left on the camera is not a notice to miss: it stays until
    // read, also when the camera connects again.
    message->setTimeout(0);
    // The zero timeout alone is not enough: onCameraConnected would still cancel a message left in
    // this list. An alarm message is not in it, so nothing changes there.
    m_connectionNotices.removeAll(message);
    return true;
}

// The message is not entered in m_lossNotices, so addToLossNotice cannot extend it. No result slot
// is connected, as no answer changes anything here.
void ManagerButtons::onConnectionFailed(const QString& text)
{
    // The log keeps the first line, the message the whole text.
    Q_EMIT statusLine(text.section(QLatin1Char('\n'), 0, 0));
    MessageModel* message = MessageModel::createMessage(text, MSG_OK, true, ConnectionNoticeTimeoutMs);
    m_connectionNotices.append(message);
    Q_EMIT displayMessage(message);
}

void ManagerButtons::onCameraConnected()
{
    // cancelMessage emits its signals at once, and a receiver may change the member list. Working
    // on a copy, with the member already cleared, keeps the loop valid and any notice added
    // meanwhile. Messages deleted since read as null and are skipped.
    const QList<QPointer<MessageModel>> notices = m_connectionNotices;
    m_connectionNotices.clear();
    for (const QPointer<MessageModel>& notice : notices) {
        if (notice)
            notice->cancelMessage();
    }
}

void ManagerButtons::onConnectionLostResult(MessageModel*, int)
{
    // The alarm only needs answering.
}
