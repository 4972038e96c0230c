#include "screenmanager.h"

#include "camera/devicescreen.h"
#include "camera/dslrdevicebuttons.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "image/dslrgpshelper.h"
#include "moco/mocomanager.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/dslrsettings.h"
#include "shell/uidialogbase.h"
#include "shell/uiscreenbase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTime>

ScreenManager::ScreenManager(QWindow* parent)
    : QQuickView(parent)
{
    setWidth(1280);
    setHeight(720);

    m_settings = DslrSettings::instance();
    m_settings->setParent(this);
    m_settings->initialize();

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

    DslrGpsHelper::instance();

    m_mocoManager = MocoManager::instance();
    m_mocoManager->setParent(this);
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
    // The exit question comes with the manager buttons; until then the
    // request goes straight to the orderly shutdown.
    applicationClosing();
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
    return QStringLiteral("qLumenquarters V%1").arg(QCoreApplication::applicationVersion());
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
    // Nothing to do on this platform: the overlay follows the device list.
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

void ScreenManager::onMessageClosing(QObject* message)
{
    if (message)
        message->deleteLater();
}

UiScreenBase* ScreenManager::currentScreen() const
{
    return m_currentScreen.data();
}
