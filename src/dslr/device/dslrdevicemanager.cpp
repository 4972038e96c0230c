#include "device/dslrdevicemanager.h"

#include "audio/audiocapture.h"
#include "automation/dslrcustombracketing.h"
#include "automation/dslrintervaltimer.h"
#include "automation/dslrlrtimelapse.h"
#include "automation/dslrskystacking.h"
#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrdeviceidentity.h"
#include "device/dslrdeviceitem.h"
#include "device/dslrdevicesettings.h"
#include "device/dslrprofilemanager.h"
#include "device/saveflusher.h"
#include "image/dslrimagemanager.h"
#include "interval/intervalmanager.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "ptp/ptpdevicebase.h"
#include "core/dslrresourcemanager.h"
#include "core/dslrsettings.h"
#include "core/singleton.h"
#include "core/threadworker.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QThread>

#include <utility>

Q_LOGGING_CATEGORY(lcDeviceManager, "lq.device.manager")

namespace {

// Longest wait of the destructor for the discovery thread to end; the
// discovery's own teardown waits up to twice its hot-plug bound.
constexpr int DiscoveryStopWaitMs = 15000;

// A camera is opened once: asked for again, the open one becomes active.

// The open camera reached over PTP/IP at that address and port, or null.
DslrDeviceBase* openPtpIpDevice(const QList<DslrDeviceBase*>& open, const QString& host, quint16 port)
{
    const QHostAddress wanted(host);
    for (DslrDeviceBase* device : open) {
        auto* transport = qobject_cast<PtpCommunicatorPtpIp*>(device->communicator());
        if (!transport || transport->port() != port)
            continue;
        // The same address however it is written ("127.0.0.1" and
        // "::ffff:127.0.0.1"); a host name as the user typed it.
        const QHostAddress address(transport->host());
        const bool same = !wanted.isNull() && !address.isNull()
            ? wanted.isEqual(address, QHostAddress::TolerantConversion)
            : QString::compare(transport->host(), host, Qt::CaseInsensitive) == 0;
        if (same)
            return device;
    }
    return nullptr;
}

// The open camera other than `device` that is the same camera (maker, model
// and a serial number that is no placeholder), or null.
DslrDeviceBase* openSameCamera(const QList<DslrDeviceBase*>& open, const DslrDeviceBase* device)
{
    const DslrDeviceIdentity identity = DslrDeviceIdentity::of(*device);
    if (!identity.isKnown())
        return nullptr;
    for (DslrDeviceBase* other : open) {
        if (other != device && identity.sameCamera(DslrDeviceIdentity::of(*other)))
            return other;
    }
    return nullptr;
}

// Makes an open camera that was asked for again the active one.
void activateAgain(DslrDeviceManager* manager, DslrDeviceBase* device)
{
    emit manager->statusMessage(
        QStringLiteral("%1 %2 is already connected").arg(device->vendorName(), device->productName()));
    manager->setActiveDevice(device);
}

} // namespace

DslrDeviceManager::DslrDeviceManager(QObject* parent)
    : QObject(parent)
{
    // Cameras report from their own threads with themselves as argument.
    qRegisterMetaType<DslrDeviceBase*>("DslrDeviceBase*");
    // The settings object must belong to this (the GUI) thread; the
    // discovery reads it from its own.
    DslrSettings::instance();

    m_imageManager = DslrImageManager::instance();
    m_imageManager->setParent(this);

    // The property vocabulary is read on its first lookup, when a camera
    // connects: the start screen shows none of it.
    DslrResourceManager::instance();

    m_discovery = new DslrDeviceDiscovery(nullptr);
    connect(m_discovery, &DslrDeviceDiscovery::deviceList, this, &DslrDeviceManager::onDeviceList);
    connect(m_discovery, &DslrDeviceDiscovery::dslrDeviceCreated, this, &DslrDeviceManager::onDslrDeviceCraeted);
    connect(m_discovery, &DslrDeviceDiscovery::discoveryStatusMessage, this,
            &DslrDeviceManager::onDiscoveryStatusMessage);
    connect(m_discovery, &DslrDeviceDiscovery::connectionFailed, this, &DslrDeviceManager::connectionFailed);
    new ThreadWorker(QStringLiteral("discovery worker"), m_discovery);
    m_discovery->initialize();

    DslrProfileManager::instance();

    m_audioCapture = new AudioCapture(this);
    connect(m_audioCapture, &AudioCapture::captureLimitReached, this,
            &DslrDeviceManager::onAudioCaptureLimitReached);
    m_audioCapture->initialize();

    IntervalManager::instance();
}

DslrDeviceManager::~DslrDeviceManager()
{
    // The window may delete us as its child; the singleton must not keep
    // pointing at a dead object.
    SingletonHolder<DslrDeviceManager>::forget(this);

    // Cameras live on their own threads: they are deleted there, also those
    // still opening.
    {
        QMutexLocker locker(&m_mutex);
        m_deviceTable.clear();
    }
    for (DslrDeviceBase* device : qAsConst(m_knownDevices)) {
        disconnect(device, nullptr, this, nullptr);
        device->deleteLater();
    }
    m_knownDevices.clear();
    m_activeDevice = nullptr;

    // The image manager is our child and goes with us; its singleton slot
    // must be cleared first so that nobody reaches the deleted object.
    SingletonHolder<DslrImageManager>::forget(m_imageManager);

    // Deleted on its own thread, which then ends. We wait for that end: a
    // program that quits within a second of its start still has the thread
    // inside its first steps (its network session connects to the system
    // bus through Qt's D-Bus thread), and returning from main then destroys
    // Qt's D-Bus globals under it. Whatever the thread was doing is
    // finished first, bounded: a thread stuck past the bound is reported
    // and left to the process's end.
    QPointer<QThread> discoveryThread = m_discovery->thread();
    // The thread's own quit on the discovery's end is queued to this thread,
    // which is about to wait; it is told from the discovery thread instead.
    DslrDeviceDiscovery* discovery = std::exchange(m_discovery, nullptr);
    if (discoveryThread && discoveryThread != QThread::currentThread()) {
        connect(discovery, &QObject::destroyed, discoveryThread.data(), &QThread::quit, Qt::DirectConnection);
        discovery->deleteLater();
        if (!discoveryThread->wait(DiscoveryStopWaitMs))
            qCWarning(lcDeviceManager) << "the discovery thread did not end within" << DiscoveryStopWaitMs << "ms";
    } else {
        discovery->deleteLater();
    }

    DslrResourceManager::dropInstance();
}

DslrDeviceManager* DslrDeviceManager::instance()
{
    return SingletonHolder<DslrDeviceManager>::instance();
}

void DslrDeviceManager::dropInstance()
{
    SingletonHolder<DslrDeviceManager>::drop();
}

DslrDeviceBase* DslrDeviceManager::activeDevice() const
{
    return m_activeDevice;
}

bool DslrDeviceManager::hasActiveDevice() const
{
    return m_activeDevice != nullptr;
}

void DslrDeviceManager::setActiveDevice(DslrDeviceBase* device)
{
    if (m_activeDevice == device)
        return;
    emit beforeActiveDeviceChange();
    if (m_activeDevice)
        m_activeDevice->setIsActiveDevice(false);
    m_activeDevice = device;
    if (m_activeDevice) {
        m_activeDevice->setIsActiveDevice(true);
        qCDebug(lcDeviceManager).noquote() << "active camera:" << m_activeDevice->vendorName()
                                           << m_activeDevice->productName();
    }
    emit activeDeviceChanged(m_activeDevice);
    emit hasActiveDeviceChanged(m_activeDevice != nullptr);
}

void DslrDeviceManager::clearActiveDevice()
{
    emit beforeActiveDeviceChange();
    if (m_activeDevice)
        m_activeDevice->setIsActiveDevice(false);
    m_activeDevice = nullptr;
    emit activeDeviceChanged(nullptr);
    emit hasActiveDeviceChanged(false);
}

QQmlListProperty<DslrDeviceItem> DslrDeviceManager::devices()
{
    return QQmlListProperty<DslrDeviceItem>(this, nullptr, &DslrDeviceManager::itemCount,
                                            &DslrDeviceManager::itemAt);
}

QQmlListProperty<DslrDeviceItem> DslrDeviceManager::discoveredDevices()
{
    return QQmlListProperty<DslrDeviceItem>(this, nullptr, &DslrDeviceManager::discoveredCount,
                                            &DslrDeviceManager::discoveredAt);
}

int DslrDeviceManager::itemCount(QQmlListProperty<DslrDeviceItem>* list)
{
    return static_cast<DslrDeviceManager*>(list->object)->m_devices.size();
}

DslrDeviceItem* DslrDeviceManager::itemAt(QQmlListProperty<DslrDeviceItem>* list, int index)
{
    const auto& items = static_cast<DslrDeviceManager*>(list->object)->m_devices;
    return index >= 0 && index < items.size() ? items.at(index) : nullptr;
}

int DslrDeviceManager::discoveredCount(QQmlListProperty<DslrDeviceItem>* list)
{
    return static_cast<DslrDeviceManager*>(list->object)->m_discovered.size();
}

DslrDeviceItem* DslrDeviceManager::discoveredAt(QQmlListProperty<DslrDeviceItem>* list, int index)
{
    const auto& items = static_cast<DslrDeviceManager*>(list->object)->m_discovered;
    return index >= 0 && index < items.size() ? items.at(index) : nullptr;
}

int DslrDeviceManager::devicesCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_deviceTable.size();
}

void DslrDeviceManager::setSynchronizedCapture(bool value)
{
    if (m_synchronizedCapture == value)
        return;
    m_synchronizedCapture = value;
    emit synchronizedCaptureChanged();
}

DslrDeviceBase* DslrDeviceManager::device(const QUuid& id) const
{
    QMutexLocker locker(&m_mutex);
    return m_deviceTable.value(id, nullptr);
}

QList<DslrDeviceBase*> DslrDeviceManager::openDevices() const
{
    QMutexLocker locker(&m_mutex);
    return m_deviceTable.values();
}

void DslrDeviceManager::closeAllDevices()
{
    QList<DslrDeviceBase*> devices;
    {
        QMutexLocker locker(&m_mutex);
        devices = m_deviceTable.values();
    }
    for (DslrDeviceBase* device : qAsConst(devices)) {
        if (device != m_activeDevice)
            device->closeDevice(true);
    }
    if (m_activeDevice)
        m_activeDevice->closeDevice(true);
}

void DslrDeviceManager::discover(int discoveryType)
{
    {
        QMutexLocker locker(&m_mutex);
        m_pendingConnections = 0;
    }
    m_discovery->discoverDevices(static_cast<DslrDeviceDiscovery::Discovery_Type>(discoveryType));
}

void DslrDeviceManager::discoverUsb()
{
    discover(DslrDeviceDiscovery::DISCOVER_USB);
}

void DslrDeviceManager::discoverLQServer()
{
    for (DslrDeviceItem* item : qAsConst(m_discovered))
        item->deleteLater();
    if (!m_discovered.isEmpty()) {
        m_discovered.clear();
        emit discoveredDevicesChanged();
    }
    discover(DslrDeviceDiscovery::DISCOVER_LQSERVER);
}

void DslrDeviceManager::discoverPtpIp()
{
    // The Nikon Wi-Fi button connects to the address last entered.
    const QString address = DslrSettings::instance()->lastWifiIp();
    if (DslrDeviceBase* open = openPtpIpDevice(openDevices(), address, DslrDeviceDiscovery::PtpIpPort)) {
        activateAgain(this, open);
        return;
    }
    discover(DslrDeviceDiscovery::DISCOVER_NIKON_PTPIP);
}

void DslrDeviceManager::discoverSSDP()
{
    discover(DslrDeviceDiscovery::DISCOVER_SSDP);
}

void DslrDeviceManager::listLQServerDslrs(const QString& ip, quint16 port)
{
    m_discovery->listLQServerDslrs(ip, port);
}

void DslrDeviceManager::connectToPtpIp(const QString& ip, quint16 port)
{
    if (DslrDeviceBase* open = openPtpIpDevice(openDevices(), ip, port)) {
        activateAgain(this, open);
        return;
    }
    m_discovery->connectToPtpIp(ip, port);
}

void DslrDeviceManager::connectItem(DslrDeviceItem* item)
{
    switch (item->communicatorType()) {
    case DslrCommunicatorBase::COMMUNICATOR_RELAY:
        emit statusMessage(QStringLiteral("Connecting to LQServer DSLR %1 %2")
                               .arg(item->vendorName(), item->productName()));
        m_discovery->connectToLQServerDslr(item->ip(), item->port(), item->vendorId(), item->productId());
        break;
    case DslrCommunicatorBase::COMMUNICATOR_USB:
        emit statusMessage(QStringLiteral("Connecting to USB DSLR %1 %2")
                               .arg(item->vendorName(), item->productName()));
        m_discovery->connectToUsb(item->vendorId(), item->productId(), 0, item->busNo(), item->portNo(),
                                  item->addressNo());
        break;
    default:
        break;
    }
}

void DslrDeviceManager::connectToDevice(DslrDeviceItem* item)
{
    if (item)
        connectItem(item);
}

void DslrDeviceManager::switchToDevice(DslrDeviceItem* item)
{
    if (!item || !m_activeDevice || item->deviceId() == m_activeDevice->deviceId())
        return;
    if (DslrDeviceBase* target = device(item->deviceId()))
        setActiveDevice(target);
}

bool DslrDeviceManager::isActiveDevice(DslrDeviceItem* item) const
{
    return item && m_activeDevice && m_activeDevice->deviceId() == item->deviceId();
}

void DslrDeviceManager::closeDevice(DslrDeviceItem* item)
{
    if (!item)
        return;
    if (DslrDeviceBase* target = device(item->deviceId())) {
        m_closeRequested.insert(item->deviceId());
        target->closeDevice(true);
    }
}

void DslrDeviceManager::onDeviceList(const QByteArray& devicesList)
{
    // The list comes from a USB search or from a relay server on the
    // network, in the binary form of the JSON library; the text form is
    // taken too. An empty or unreadable list is a list without cameras.
    QJsonObject object;
    if (!devicesList.isEmpty()) {
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QJsonDocument document = QJsonDocument::fromBinaryData(devicesList);
        QT_WARNING_POP
        if (!document.isObject())
            document = QJsonDocument::fromJson(devicesList);
        if (document.isObject())
            object = document.object();
        else
            qCWarning(lcDeviceManager) << "device list is not a JSON object";
    }
    QList<DslrDeviceItem*> items = DslrDeviceItem::fromDeviceList(object, this);
    if (items.isEmpty()) {
        // The search is over, and a user waiting for a camera hears so.
        emit statusMessage(QStringLiteral("No camera found"));
        return;
    }
    if (items.size() == 1) {
        connectItem(items.first());
        items.first()->deleteLater();
        return;
    }
    if (DslrSettings::instance()->connectAll()) {
        {
            QMutexLocker locker(&m_mutex);
            m_pendingConnections += items.size();
        }
        while (!items.isEmpty()) {
            DslrDeviceItem* item = items.takeFirst();
            connectItem(item);
            item->deleteLater();
            // Cameras on one bus answer better when their sessions do not
            // start at the same instant.
            if (!items.isEmpty())
                QThread::msleep(ConnectAllSpacingMs);
        }
        return;
    }
    {
        QMutexLocker locker(&m_mutex);
        m_pendingConnections = 0;
    }
    m_discovered.append(items);
    emit discoveredDevicesChanged();
    emit displayDiscoveredDialog();
}

void DslrDeviceManager::onDslrDeviceCraeted(DslrDeviceBase* device)
{
    if (!device || !m_knownDevices.key(device).isNull())
        return;
    const QUuid id = device->deviceId();
    m_knownDevices.insert(id, device);
    // The camera reports from its own thread; its reports are matched by
    // id, never through a pointer that may have gone stale meanwhile.
    connect(device, &DslrDeviceBase::isInitializedChanged, this,
            [this, id](DslrDeviceBase*, bool initialized) { deviceInitialized(id, initialized); });
    connect(device, &DslrDeviceBase::deviceClosed, this, [this, id](DslrDeviceBase*) { deviceClosed(id); });
    // What a Wi-Fi camera's transport finds wrong goes to the status log.
    if (auto* ptpIp = qobject_cast<PtpCommunicatorPtpIp*>(device->communicator()))
        connect(ptpIp, &PtpCommunicatorPtpIp::transportProblem, this, &DslrDeviceManager::statusMessage);
    connect(device, &DslrDeviceBase::statusMessage, this, &DslrDeviceManager::statusMessage);
    connect(device, &DslrDeviceBase::saveFailed, this, &DslrDeviceManager::saveFailed);
    connect(device, &DslrDeviceBase::sequenceNotice, this, &DslrDeviceManager::sequenceNotice);
    device->initialize();
}

void DslrDeviceManager::onDslrDeviceInitializedChanged(DslrDeviceBase* device, bool initialized)
{
    const QUuid id = m_knownDevices.key(device);
    if (!id.isNull())
        deviceInitialized(id, initialized);
}

void DslrDeviceManager::deviceInitialized(const QUuid& id, bool initialized)
{
    DslrDeviceBase* device = m_knownDevices.value(id, nullptr);
    if (initialized && device)
        m_initialisedDevices.insert(id);
    if (!initialized || !device || m_itemTable.contains(id))
        return;
    // The same camera reached a second time (another address, or a second
    // request before the first had opened): the new connection is closed
    // and the camera already open is the one used. Bodies without a serial
    // number of their own are never taken for one another.
    if (DslrDeviceBase* open = openSameCamera(openDevices(), device)) {
        qCDebug(lcDeviceManager) << "camera" << device->deviceSerial() << "is open already; closing the second connection";
        {
            QMutexLocker locker(&m_mutex);
            if (m_pendingConnections > 0)
                --m_pendingConnections;
        }
        device->closeDevice(true);
        activateAgain(this, open);
        return;
    }
    auto* item = new DslrDeviceItem(this);
    DslrCommunicatorBase* communicator = device->communicator();
    item->setOpenDevice(id, device->vendorName(), device->productName(),
                        communicator ? communicator->communicatorType() : 0);
    m_itemTable.insert(id, item);
    m_devices.append(item);
    {
        QMutexLocker locker(&m_mutex);
        m_deviceTable.insert(id, device);
    }
    connect(device, &DslrDeviceBase::isActiveDeviceChanged, item, &DslrDeviceItem::onDeviceActiveStatusChanged);
    connect(device, &DslrDeviceBase::isProxyDeviceChanged, this, &DslrDeviceManager::onDeviceProxyStatusChanged);
    emit newDslrDeviceAdded(device);

    // Outside a connect-all batch the newest camera becomes active; within
    // one, only the first to open, and only when none is active.
    bool makeActive;
    {
        QMutexLocker locker(&m_mutex);
        makeActive = m_pendingConnections == 0 || !m_activeDevice;
        if (m_pendingConnections > 0)
            --m_pendingConnections;
    }
    if (makeActive)
        setActiveDevice(device);
    emit devicesChanged();
    emit devicesCountChanged();
}

void DslrDeviceManager::onDslrDeviceClosed(DslrDeviceBase* device)
{
    // Only a camera still known: one already removed is not touched again.
    const QUuid id = m_knownDevices.key(device);
    if (!id.isNull())
        deviceClosed(id);
}

void DslrDeviceManager::deviceClosed(const QUuid& id)
{
    // A camera announces its close once, but a report can still be queued
    // when the camera has been removed; it finds nothing here.
    DslrDeviceBase* device = m_knownDevices.take(id);
    if (!device)
        return;
    if (device == m_activeDevice) {
        QList<DslrDeviceBase*> devices;
        {
            QMutexLocker locker(&m_mutex);
            devices = m_deviceTable.values();
        }
        if (devices.size() > 1) {
            const int index = devices.indexOf(device);
            const int next = index == devices.size() - 1 ? index - 1 : index + 1;
            setActiveDevice(devices.value(next, nullptr));
        } else {
            clearActiveDevice();
        }
    }
    const bool wasInitialised = m_initialisedDevices.remove(id);
    const bool closeRequested = m_closeRequested.remove(id);
    if (closeRequested && device->isNormalStop())
        emit statusMessage(QStringLiteral("Closed the camera %1 %2").arg(device->vendorName(), device->productName()));
    if (!device->isNormalStop()) {
        DslrCommunicatorBase* communicator = device->communicator();
        emit connectionLost(device->shownName(),
                            communicator ? communicator->lossReason() : QString());
    } else if (!wasInitialised) {
        // A camera that fails its set-up may not have said its name yet.
        emit connectionFailed(QStringLiteral("Could not set up the camera %1.\n"
                                             "It was closed: switch it off and on and connect it again.")
                                  .arg(device->productName().isEmpty()
                                           ? QStringLiteral("that was connecting")
                                           : QStringLiteral("%1 %2").arg(device->vendorName(), device->productName())));
    }
    if (m_imageManager)
        m_imageManager->unRegisterCamera(id);
    {
        QMutexLocker locker(&m_mutex);
        m_deviceTable.remove(id);
    }
    disconnect(device, nullptr, this, nullptr);
    emit dslrDeviceRemoved(device);
    if (DslrDeviceItem* item = m_itemTable.take(id)) {
        disconnect(device, nullptr, item, nullptr);
        m_devices.removeAll(item);
        item->deleteLater();
        emit devicesChanged();
        emit devicesCountChanged();
    }
    // The pictures it handed to the save flusher tell their ends on its
    // thread: it is deleted only after they are told, so every picture it
    // saved is heard of (a download of many counts them), none dropped with
    // it. The window's thread waits for no disk meanwhile: a slow card or a
    // network folder that stalls delays the camera's deletion, not the
    // window.
    SaveFlusher::instance()->release(device, [device] { device->deleteLater(); });
}

// ---------------------------------------------------------------------------
// Capture fan-out and the audio trigger

void DslrDeviceManager::performCapture(quint64 bulbTime, bool isIntervalCapture)
{
    if (!m_activeDevice)
        return;
    m_activeDevice->performCapture(bulbTime, isIntervalCapture);
    if (!m_synchronizedCapture)
        return;
    QList<DslrDeviceBase*> devices;
    {
        QMutexLocker locker(&m_mutex);
        devices = m_deviceTable.values();
    }
    for (DslrDeviceBase* device : qAsConst(devices)) {
        if (device != m_activeDevice)
            device->performCapture(bulbTime, isIntervalCapture);
    }
}

void DslrDeviceManager::setCaptureToSdram(bool value)
{
    if (!m_activeDevice)
        return;
    if (DslrDeviceSettings* settings = m_activeDevice->deviceSettings())
        settings->setCaptureToSdram(value);
    if (!m_synchronizedCapture)
        return;
    QList<DslrDeviceBase*> devices;
    {
        QMutexLocker locker(&m_mutex);
        devices = m_deviceTable.values();
    }
    for (DslrDeviceBase* device : qAsConst(devices)) {
        if (device == m_activeDevice)
            continue;
        if (DslrDeviceSettings* settings = device->deviceSettings())
            settings->setCaptureToSdram(value);
    }
}

void DslrDeviceManager::onAudioCaptureLimitReached()
{
    // The sound fires a capture only on a camera that asked for it and is
    // doing nothing else.
    if (!m_activeDevice)
        return;
    DslrDeviceSettings* settings = m_activeDevice->deviceSettings();
    if (!settings || !settings->audioCaptureEnabled() || m_activeDevice->busyStatus() != 0)
        return;
    if (!m_activeDevice->soundTriggerMayCapture())
        return;
    performCapture(quint64(qMax<qint64>(0, settings->lastBulbTime())), false);
}

void DslrDeviceManager::onDiscoveryStatusMessage(const QString& msg)
{
    emit statusMessage(msg);
}

void DslrDeviceManager::onAndroidUsbList(const QString& devicesList)
{
    Q_UNUSED(devicesList)
}

void DslrDeviceManager::onAndroidUsbConnected(int usbId)
{
    m_discovery->connectToUsb(0, 0, usbId);
}

// ---------------------------------------------------------------------------
// Cameras served to another instance through the relay server

void DslrDeviceManager::onDeviceProxyStatusChanged(const QUuid& id, bool proxyStatus)
{
    if (DslrDeviceItem* item = m_itemTable.value(id, nullptr))
        item->setIsProxyDevice(proxyStatus);
    if (proxyStatus) {
        // The other instance drives it now; this one must not.
        if (m_activeDevice && m_activeDevice->deviceId() == id)
            clearActiveDevice();
    } else if (!m_activeDevice) {
        setActiveDevice(device(id));
    }
}

bool DslrDeviceManager::isShareable(DslrDeviceBase* device)
{
    if (!qobject_cast<PtpDeviceBase*>(device) || device->isProxyDevice())
        return false;
    if (device->customBracketing() && device->customBracketing()->isStarted())
        return false;
    if (device->skyStacking() && device->skyStacking()->isStarted())
        return false;
    if (device->intervalTimer() && device->intervalTimer()->isStarted())
        return false;
    if (device->lrTimelapse() && device->lrTimelapse()->isLrtAutoEnabled())
        return false;
    return true;
}

DslrDeviceBase* DslrDeviceManager::availableDevice(quint16 vId, quint16 pId) const
{
    QMutexLocker locker(&m_mutex);
    for (DslrDeviceBase* device : m_deviceTable) {
        DslrCommunicatorBase* communicator = device->communicator();
        if (communicator && communicator->usbVendorId() == vId && communicator->usbProductId() == pId
            && isShareable(device))
            return device;
    }
    return nullptr;
}

void DslrDeviceManager::availableDevices(QList<DslrDeviceBase*>& devices) const
{
    QMutexLocker locker(&m_mutex);
    for (DslrDeviceBase* device : m_deviceTable) {
        if (isShareable(device))
            devices.append(device);
    }
}
