#pragma once

#include <QHash>
#include <QPointer>
#include <QQmlListProperty>
#include <QQuickView>
#include <QUuid>

// Complete types: the window's signals carry these pointers to QML.
#include "shell/dslrbuttonmodel.h"
#include "shell/uibuttonbase.h"

class DslrDeviceBase;
class DslrDeviceButtons;
class DslrDeviceManager;
class DslrSettings;
class ManagerButtons;
class SaveFailureNotice;
class GpsNotice;
class MessageModel;
class MocoManager;
class UiScreenBase;

// The application window and the hub between the compiled models and the
// QML views. The QML engine constructs it as the root of main.qml; its
// constructor builds the object graph of the program.
class ScreenManager : public QQuickView
{
    Q_OBJECT
    Q_PROPERTY(OsType osType READ osType NOTIFY osTypeChanged)
    Q_PROPERTY(double scaleFactor READ scaleFactor WRITE setScaleFactor NOTIFY scaleFactorChanged)
    Q_PROPERTY(bool managerVisible READ managerVisible WRITE setManagerVisible NOTIFY managerVisibleChanged)
    Q_PROPERTY(bool statusVisible READ statusVisible WRITE setStatusVisible NOTIFY statusVisibleChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage WRITE setStatusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QQmlListProperty<DslrButtonModel> topButtons READ topButtons NOTIFY topButtonsChanged)

public:
    enum OsType {
        OS_UNKNOWN = 0,
        OS_LINUX = 1,
        OS_UNDERWATER = 2,
        OS_WINDOWS = 3,
        OS_OSX = 4,
        OS_ANDROID = 5,
        OS_IOS = 6
    };
    Q_ENUM(OsType)

    // How many lines the status log keeps; older lines are dropped so a long
    // session cannot grow the log (and every repaint of it) without bound.
    static constexpr int StatusLogMaxLines = 500;
    static constexpr int ShutdownWaitMs = 5000;

    explicit ScreenManager(QWindow* parent = nullptr);
    ~ScreenManager() override;

    OsType osType() const { return OS_LINUX; }
    double scaleFactor() const { return m_scaleFactor; }
    bool managerVisible() const { return m_managerVisible; }
    bool statusVisible() const { return m_statusVisible; }
    QString statusMessage() const { return m_statusMessage; }
    QQmlListProperty<DslrButtonModel> topButtons();
    const QList<DslrButtonModel*>& topButtonList() const { return m_topButtons; }

    void setScaleFactor(double scaleFactor);
    void setManagerVisible(bool visible);
    void setStatusVisible(bool visible);
    void setStatusMessage(const QString& message);

    Q_INVOKABLE QObject* dslrDeviceManager() const;
    Q_INVOKABLE double calculateScaleFator() const;
    Q_INVOKABLE void screenManagerComplete();
    Q_INVOKABLE void applicationClosing();
    Q_INVOKABLE void fullScreenChanged();
    Q_INVOKABLE void askExit();
    Q_INVOKABLE void clearStatusLog();
    Q_INVOKABLE QString filePrefix() const;
    Q_INVOKABLE QString versionInfo() const;
    Q_INVOKABLE QObject* serialSensors() const { return nullptr; }

    void openScreen(UiScreenBase* screen);
    void openDialog(UiButtonBase* dialogModel);
    void openDialogOn(UiButtonBase* dialogModel, QObject* parent);
    // Shows the message in the message layer; the window deletes it when it
    // closes. The layer shows one message at a time: one still shown is
    // cancelled, so whoever asked is answered and it is deleted too.
    void displayMessage(MessageModel* message);
    DslrDeviceButtons* getDeviceButtons(const QUuid& deviceId);
    UiScreenBase* currentScreen() const;
    int currentScreenType() const;
    void toggleFullScreen();
    void appendStatusMessage(const QString& text);
    // The messages about pictures that could not be saved.
    SaveFailureNotice* saveFailureNotice() const { return m_saveFailures; }
    GpsNotice* gpsNotice() const { return m_gpsNotice; }
    // A download of several pictures from the camera `cameraName` stopped
    // before its end, by the user's cancel or because the camera went
    // (`cameraWent`), having saved `saved` pictures, with `remaining` left
    // on the camera: a camera's going is told in the message of its loss
    // while that is shown, everything else in a message of its own.
    void tellDownloadStopped(const QString& cameraName, bool cameraWent, int saved, int remaining);
    // A download of several pictures stopped where the camera left a
    // picture unanswered, and the camera stayed connected. Told in a
    // message of its own that waits to be read.
    void tellDownloadUnanswered(const QString& cameraName, int saved, int remaining);

Q_SIGNALS:
    void showScreen(UiButtonBase* screen);
    void showDialog(UiButtonBase* dialogModel);
    void doDisplayMessage(QObject* message);
    void osTypeChanged(OsType osType);
    void scaleFactorChanged();
    void managerVisibleChanged();
    void statusVisibleChanged();
    void statusMessageChanged();
    void topButtonsChanged();

private Q_SLOTS:
    void onNewDslrDeviceAdded(DslrDeviceBase* device);
    void onDslrDeviceRemoved(DslrDeviceBase* device);
    void onKeepScreenOnChanged();
    void onSequenceNotice(const QString& text);
    void onDeviceManagerMsg(const QString& msg);
    void onMessageClosing(QObject* message);
    void onButtonPressed(DslrButtonModel* button);
    void onButtonLongPressed(DslrButtonModel* button);
    void onIpMessageResult(MessageModel* message, int result);
    void onPtpIpMessageResult(MessageModel* message, int result);
    void onExitMessageResult(MessageModel* message, int result);
    void onConnectionLost(const QString& deviceName, const QString& reason = QString());
    void onConnectionLostResult(MessageModel* message, int result);
    void onDisplayDiscoveredDialog();
    void onManagerScreen(UiScreenBase* screen);

private:
    void applyWindowState();

    DslrDeviceManager* m_deviceManager = nullptr;
    DslrSettings* m_settings = nullptr;
    MocoManager* m_mocoManager = nullptr;
    ManagerButtons* m_managerButtons = nullptr;
    SaveFailureNotice* m_saveFailures = nullptr;
    GpsNotice* m_gpsNotice = nullptr;
    QPointer<MessageModel> m_shownMessage;
    bool m_managerVisible = false;
    bool m_statusVisible = false;
    QString m_statusMessage;
    double m_scaleFactor = 1.0;
    QList<DslrButtonModel*> m_topButtons;
    QHash<QUuid, DslrDeviceButtons*> m_deviceButtons;
    QPointer<UiScreenBase> m_currentScreen;
    bool m_closing = false;
};
