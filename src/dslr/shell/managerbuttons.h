#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class DslrButtonModel;
class DslrSettings;
class MessageModel;
class UiButtonBase;
class UiScreenBase;

// The overlay's top buttons and what their presses start. The device
// manager is reached through its invokable methods by name, so that a test
// can stand in a recording object for the real one; everything that touches
// the window goes out as a signal.
class ManagerButtons : public QObject
{
    Q_OBJECT

public:
    enum ManagerButton {
        MB_USB = 1,
        MB_NETWORK = 2,
        MB_WIFI_NIKON = 3,
        MB_WIFI_CANON = 4,
        MB_WIFI_SONY = 5,
        MB_DOF_CALC = 6,
        MB_IMAGE_VIEWER = 7,
        MB_EXIT = 8,
        MB_RULE600 = 9,
        MB_SETTINGS = 10,
        MB_MOCO = 11,
        MB_INTERVAL_CONTROLLER = 12,
        MB_SUN_POS = 13
    };
    Q_ENUM(ManagerButton)

    static constexpr quint16 LQServerPort = 4757;
    static constexpr quint16 PtpIpPort = 15740;
    static constexpr quint64 ExitTimeoutMs = 10000;
    // How long the notice of a lost or failed connection stays without the
    // alarm: long enough to read, short enough not to stand in the way.
    static constexpr quint64 ConnectionNoticeTimeoutMs = 10000;

    // `window` is the parent of the dialogs and screens the buttons open.
    ManagerButtons(QObject* window, QObject* deviceManager, DslrSettings* settings);

    // Creates the 13 buttons (parent: the window) in the overlay's order and
    // wires their presses to this object.
    QList<DslrButtonModel*> createButtons();

    // The exit question; its Yes ends in quitRequested().
    void askExit();

    // `--nikon-wifi ADDRESS[:PORT]` among the program's arguments (or
    // `--nikon-wifi=ADDRESS[:PORT]`; the port defaults to PtpIpPort) fills in
    // and confirms the Nikon Wi-Fi button's address entry, as a user would:
    // a camera on the desk is reached from a script the same way as from the
    // window. Answers false, with a warning, for an address it cannot use;
    // true when the option is absent or was entered.
    bool enterNikonAddressFrom(const QStringList& arguments);

    // Adds `text` to the message that tells the loss of the camera
    // `deviceName` (as onConnectionLost names it) while it is shown, which
    // then waits for Ok: what the loss cost is read with the loss, in one
    // message. False when that message is not shown.
    bool addToLossNotice(const QString& deviceName, const QString& text);

public Q_SLOTS:
    void onButtonPressed(DslrButtonModel* button);
    void onButtonLongPressed(DslrButtonModel* button);
    void onIpMessageResult(MessageModel* message, int result);
    void onPtpIpMessageResult(MessageModel* message, int result);
    void onExitMessageResult(MessageModel* message, int result);
    void onConnectionLost(const QString& deviceName, const QString& reason = QString());
    void onConnectionLostResult(MessageModel* message, int result);
    void onConnectionFailed(const QString& text);
    // A camera is connected: notices of a lost or failed connection that
    // still wait out their time are stale, and would cover its screen.
    void onCameraConnected();

Q_SIGNALS:
    void showDialog(UiButtonBase* dialog);
    // The overlay is to be hidden first, then the screen shown and made current.
    void showScreen(UiScreenBase* screen);
    void displayMessage(MessageModel* message);
    void statusLine(const QString& text);
    void quitRequested();

private:
    void callDeviceManager(const char* method);

    QObject* m_window = nullptr;
    QPointer<QObject> m_deviceManager;
    // The connection notices that close by themselves, while shown.
    QList<QPointer<MessageModel>> m_connectionNotices;
    // The message telling a camera's loss, by the camera's name, while shown.
    QHash<QString, QPointer<MessageModel>> m_lossNotices;
    DslrSettings* m_settings = nullptr;
};
