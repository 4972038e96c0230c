#include "screenmanager.h"

#include "camera/devicescreen.h"
#include "camera/dslrdevicebuttons.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "device/downloadfile.h"
#include "image/dslrgpshelper.h"
#include "image/dslrthumbloader.h"
#include "image/picturereader.h"
#include "moco/mocomanager.h"
#include "shell/dslrbuttonmodel.h"
#include "core/dslrsettings.h"
#include "shell/managerbuttons.h"
#include "shell/messagemodel.h"
#include "shell/gpsnotice.h"
#include "shell/savefailurenotice.h"
#include "shell/uidialogbase.h"
#include "shell/uiscreenbase.h"

#include "shell/discovereddevicesdialog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QThreadPool>
#include <QTime>

#include <memory>

ScreenManager::ScreenManager(QWindow* parent)
    : QQuickView(parent)
{
    setWidth(1280);
    setHeight(720);

    m_settings = DslrSettings::instance();
    m_settings->setParent(this);
    m_settings->initialize();
    // A download killed midway (a crash, a power cut) left its hidden
    // temporary file in the save folder; nothing of this start can own one.
    DownloadFile::removeLeftovers(m_settings->savePath());

    const double stored = m_settings->scaleFactor();
    if (stored != 0.0) {
        m_scaleFactor = stored;
    } else {
        const double computed = calculateScaleFator();
        if (computed != stored) {
            m_settings->setScaleFactor(float(computed));
            m_scaleFactor = computed;
            Q_EMIT scaleFactorChanged();
        }
    }

    connect(m_settings, SIGNAL(keepScreenOnChanged()), this, SLOT(onKeepScreenOnChanged()));

    m_deviceManager = DslrDeviceManager::instance();
    m_deviceManager->setParent(this);
    connect(m_deviceManager, SIGNAL(newDslrDeviceAdded(DslrDeviceBase*)), this, SLOT(onNewDslrDeviceAdded(DslrDeviceBase*)));
    connect(m_deviceManager, SIGNAL(dslrDeviceRemoved(DslrDeviceBase*)), this, SLOT(onDslrDeviceRemoved(DslrDeviceBase*)));
    connect(m_deviceManager, SIGNAL(statusMessage(QString)), this, SLOT(onDeviceManagerMsg(QString)));
    // A picture that could not be saved is told on every screen, not only
    // in the status log.
    m_saveFailures = new SaveFailureNotice(this);
    connect(m_deviceManager, &DslrDeviceManager::saveFailed, m_saveFailures, &SaveFailureNotice::onSaveFailed);
    connect(m_saveFailures, &SaveFailureNotice::displayMessage, this, &ScreenManager::displayMessage);
    connect(m_deviceManager, &DslrDeviceManager::sequenceNotice, this, &ScreenManager::onSequenceNotice);

    // The position source talks to the system's location service, which
    // the start screen has no use for: it is made once the first frame is on
    // the screen, still here on the GUI thread where it must live, long
    // before a camera can send a picture to tag. The picture readers the
    // thumbnails are made in are started then too, off this thread, so the
    // first thumbnail asked for finds them ready and the start screen does
    // not wait for them.
    m_gpsNotice = new GpsNotice(this);
    connect(m_gpsNotice, &GpsNotice::displayMessage, this, &ScreenManager::displayMessage);
    auto firstFrame = std::make_shared<QMetaObject::Connection>();
    *firstFrame = connect(
        this, &QQuickWindow::frameSwapped, this,
        [this, firstFrame] {
            QObject::disconnect(*firstFrame);
            connect(DslrGpsHelper::instance(), &DslrGpsHelper::gpsNotAdded, m_gpsNotice, &GpsNotice::onGpsNotAdded);
            QThreadPool::globalInstance()->start([] { PictureReader::startSpares(DslrThumbLoader::Workers); });
        },
        Qt::QueuedConnection);

    m_mocoManager = MocoManager::instance();
    m_mocoManager->setParent(this);

    m_managerButtons = new ManagerButtons(this, m_deviceManager, m_settings);
    m_topButtons = m_managerButtons->createButtons();
    connect(m_managerButtons, &ManagerButtons::showDialog, this, &ScreenManager::showDialog);
    connect(m_managerButtons, &ManagerButtons::showScreen, this, &ScreenManager::onManagerScreen);
    connect(m_managerButtons, &ManagerButtons::displayMessage, this, &ScreenManager::displayMessage);
    connect(m_managerButtons, &ManagerButtons::statusLine, this, &ScreenManager::appendStatusMessage);
    connect(m_managerButtons, &ManagerButtons::quitRequested, this, &ScreenManager::applicationClosing);
    connect(m_deviceManager, SIGNAL(connectionLost(QString,QString)), this, SLOT(onConnectionLost(QString,QString)));
    connect(m_deviceManager, &DslrDeviceManager::connectionFailed, m_managerButtons,
            &ManagerButtons::onConnectionFailed);
    connect(m_deviceManager, SIGNAL(displayDiscoveredDialog()), this, SLOT(onDisplayDiscoveredDialog()));
    Q_EMIT topButtonsChanged();
}

ScreenManager::~ScreenManager()
{
    // The device manager owns the cameras and their threads; it goes first,
    // while the settings it reads are still alive.
    DslrDeviceManager::dropInstance();
    m_deviceManager = nullptr;
}

QQmlListProperty<DslrButtonModel> ScreenManager::topButtons()
{
    return QQmlListProperty<DslrButtonModel>(this, &m_topButtons);
}

void ScreenManager::setScaleFactor(double scaleFactor)
{
    if (double(m_settings->scaleFactor()) == scaleFactor)
        return;
    m_settings->setScaleFactor(float(scaleFactor));
    // The settings clamp a value the window could not be used with.
    m_scaleFactor = m_settings->scaleFactor() != 0.0f ? double(m_settings->scaleFactor()) : scaleFactor;
    Q_EMIT scaleFactorChanged();
}

void ScreenManager::setManagerVisible(bool visible)
{
    if (m_managerVisible == visible)
        return;
    m_managerVisible = visible;
    Q_EMIT managerVisibleChanged();
}

void ScreenManager::setStatusVisible(bool visible)
{
    if (m_statusVisible == visible)
        return;
    m_statusVisible = visible;
    Q_EMIT statusVisibleChanged();
}

void ScreenManager::setStatusMessage(const QString& message)
{
    if (m_statusMessage == message)
        return;
    m_statusMessage = message;
    Q_EMIT statusMessageChanged();
}

QObject* ScreenManager::dslrDeviceManager() const
{
    return m_deviceManager;
}

double ScreenManager::calculateScaleFator() const
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return 1.0;
    return screens.first()->logicalDotsPerInch() / 96.0;
}

void ScreenManager::applyWindowState()
{
    if (m_settings->fullScreen())
        showFullScreen();
    else
        showNormal();
}

void ScreenManager::screenManagerComplete()
{
    applyWindowState();
    setManagerVisible(true);
    openScreen(new DeviceScreen(this));
    // A camera named on the command line is connected once the window is up.
    m_managerButtons->enterNikonAddressFrom(QCoreApplication::arguments());
}

void ScreenManager::applicationClosing()
{
    // The shell calls this both for the window's close request and for the
    // exit question; a second call while the first is waiting must not start
    // another shutdown.
    if (m_closing)
        return;
    m_closing = true;

    m_deviceManager->closeAllDevices();
    QCoreApplication::processEvents();
    if (m_settings->deleteLocalThumbs())
        m_settings->clearThumbsFolder();

    QElapsedTimer waited;
    waited.start();
    while (m_deviceManager->devicesCount() > 0 && waited.elapsed() < ShutdownWaitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    QCoreApplication::quit();
}

void ScreenManager::fullScreenChanged()
{
    applyWindowState();
}

void ScreenManager::askExit()
{
    m_managerButtons->askExit();
}

void ScreenManager::clearStatusLog()
{
    setStatusMessage(QString());
}

QString ScreenManager::filePrefix() const
{
    // Absolute paths here begin with "/", so "file://" + path is a valid URL
    // ("file:/" + "/home/x" would read "home" as a host name).
    return QStringLiteral("file://");
}

QString ScreenManager::versionInfo() const
{
    static const QString site = QStringLiteral("https://qlumenquarters.org");
    return QStringLiteral("<a href=\"%1\">qLumenquarters V%2</a><br>%1")
        .arg(site, QCoreApplication::applicationVersion().toHtmlEscaped());
}

void ScreenManager::openScreen(UiScreenBase* screen)
{
    Q_EMIT showScreen(screen);
    m_currentScreen = screen;
}

void ScreenManager::openDialog(UiButtonBase* dialogModel)
{
    auto* dialog = qobject_cast<UiDialogBase*>(dialogModel);
    if (!dialog)
        return;
    if (m_currentScreen)
        m_currentScreen->openDialog(dialog);
    else
        Q_EMIT showDialog(dialog);
}

void ScreenManager::openDialogOn(UiButtonBase* dialogModel, QObject* parent)
{
    if (auto* screen = qobject_cast<UiScreenBase*>(parent)) {
        if (auto* dialog = qobject_cast<UiDialogBase*>(dialogModel))
            screen->openDialog(dialog);
        return;
    }
    Q_EMIT showDialog(dialogModel);
}

DslrDeviceButtons* ScreenManager::getDeviceButtons(const QUuid& deviceId)
{
    DslrDeviceButtons* result = m_deviceButtons.value(deviceId, nullptr);
    if (!result) {
        if (DslrDeviceBase* device = m_deviceManager->device(deviceId)) {
            result = new DslrDeviceButtons(this, device);
            m_deviceButtons.insert(deviceId, result);
        }
    }
    for (auto it = m_deviceButtons.begin(); it != m_deviceButtons.end();) {
        if (it.key() != deviceId) {
            it.value()->deleteLater();
            it = m_deviceButtons.erase(it);
        } else {
            ++it;
        }
    }
    return result;
}

int ScreenManager::currentScreenType() const
{
    return m_currentScreen ? m_currentScreen->screenType() : 0;
}

void ScreenManager::toggleFullScreen()
{
    m_settings->setFullScreen(!m_settings->fullScreen());
    applyWindowState();
}

void ScreenManager::appendStatusMessage(const QString& text)
{
    QString log = m_statusMessage + QLatin1Char('\n') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))
        + QStringLiteral("  ") + text;
    // Keep the newest lines only (the log starts with an empty line).
    const int lines = log.count(QLatin1Char('\n'));
    if (lines > StatusLogMaxLines) {
        int pos = 0;
        for (int i = 0; i < lines - StatusLogMaxLines && pos >= 0; ++i)
            pos = log.indexOf(QLatin1Char('\n'), pos + 1);
        if (pos > 0)
            log = log.mid(pos);
    }
    setStatusMessage(log);
}

void ScreenManager::onNewDslrDeviceAdded(DslrDeviceBase*)
{
    // The overlay follows the device list; a notice that a camera was lost
    // or could not connect has had its day once one is here.
    m_managerButtons->onCameraConnected();
}

void ScreenManager::onDslrDeviceRemoved(DslrDeviceBase* device)
{
    if (!device)
        return;
    if (DslrDeviceButtons* buttons = m_deviceButtons.take(device->deviceId()))
        buttons->deleteLater();
}

void ScreenManager::onKeepScreenOnChanged()
{
    // Keeping the screen awake is not done on this platform.
}

void ScreenManager::onDeviceManagerMsg(const QString& msg)
{
    appendStatusMessage(msg);
    setStatusVisible(true);
}

void ScreenManager::onSequenceNotice(const QString& text)
{
    // The line is in the status log already (the camera's statusMessage).
    displayMessage(MessageModel::createMessage(text, MSG_OK, true, 0));
}

void ScreenManager::displayMessage(MessageModel* message)
{
    if (!message)
        return;
    connect(message, &MessageModel::messageClosing, this, &ScreenManager::onMessageClosing);
    const QPointer<MessageModel> replaced = m_shownMessage;
    m_shownMessage = message;
    Q_EMIT doDisplayMessage(message);
    // The layer has let go of the one it showed: left open, it would wait
    // for an answer forever and never be deleted.
    if (replaced && replaced != message)
        replaced->cancelMessage();
}

void ScreenManager::tellDownloadStopped(const QString& cameraName, bool cameraWent, int saved, int remaining)
{
    if (!cameraWent) {
        // The user stopped it and looks at the gallery: a notice that goes
        // by itself.
        displayMessage(MessageModel::createMessage(
            SaveFailureNotice::downloadLeft(QStringLiteral("The download was cancelled"), saved, remaining), MSG_OK,
            true, ManagerButtons::ConnectionNoticeTimeoutMs));
        return;
    }
    if (m_managerButtons->addToLossNotice(
            cameraName, SaveFailureNotice::downloadLeft(QStringLiteral("The download stopped with it"), saved,
                                                        remaining)))
        return;
    // The loss's message is gone already, or the camera was closed on
    // purpose (which tells no loss).
    displayMessage(MessageModel::createMessage(
        QStringLiteral("The connection to the camera %1 ended during the download.\n%2")
            .arg(cameraName,
                 SaveFailureNotice::downloadLeft(QStringLiteral("The download stopped there"), saved, remaining)),
        MSG_OK, true, 0));
}

void ScreenManager::tellDownloadUnanswered(const QString& cameraName, int saved, int remaining)
{
    displayMessage(MessageModel::createMessage(
        QStringLiteral("The camera %1 stopped answering during the download.\n%2")
            .arg(cameraName,
                 SaveFailureNotice::downloadLeft(QStringLiteral("The download stopped there"), saved, remaining)),
        MSG_OK, true, 0));
}

void ScreenManager::onMessageClosing(QObject* message)
{
    if (message && message == m_shownMessage)
        m_shownMessage.clear();
    if (message)
        message->deleteLater();
}

UiScreenBase* ScreenManager::currentScreen() const
{
    return m_currentScreen.data();
}

// The top buttons' work is done by ManagerButtons; these slots keep the
// window's own names for it.
void ScreenManager::onButtonPressed(DslrButtonModel* button)
{
    m_managerButtons->onButtonPressed(button);
}

void ScreenManager::onButtonLongPressed(DslrButtonModel* button)
{
    m_managerButtons->onButtonLongPressed(button);
}

void ScreenManager::onIpMessageResult(MessageModel* message, int result)
{
    m_managerButtons->onIpMessageResult(message, result);
}

void ScreenManager::onPtpIpMessageResult(MessageModel* message, int result)
{
    m_managerButtons->onPtpIpMessageResult(message, result);
}

void ScreenManager::onExitMessageResult(MessageModel* message, int result)
{
    m_managerButtons->onExitMessageResult(message, result);
}

void ScreenManager::onConnectionLost(const QString& deviceName, const QString& reason)
{
    m_managerButtons->onConnectionLost(deviceName, reason);
}

void ScreenManager::onConnectionLostResult(MessageModel* message, int result)
{
    m_managerButtons->onConnectionLostResult(message, result);
}

void ScreenManager::onDisplayDiscoveredDialog()
{
    Q_EMIT showDialog(new DiscoveredDevicesDialog(this));
}

void ScreenManager::onManagerScreen(UiScreenBase* screen)
{
    // The overlay goes first so the new screen comes up with the focus.
    setManagerVisible(false);
    openScreen(screen);
}
