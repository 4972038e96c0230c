#pragma once

#include <QHash>
#include <QSet>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QUuid>

class AudioCapture;
class DslrDeviceBase;
class DslrDeviceDiscovery;
class DslrDeviceItem;
class DslrImageManager;

// The process-wide owner of everything that is a camera: the discovery on its
// own thread, the open cameras keyed by device id, the list entries the views
// show for open and discovered cameras, and the active camera that the camera
// screen drives. Lives on the GUI thread.
class DslrDeviceManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(DslrDeviceBase* activeDevice READ activeDevice WRITE setActiveDevice NOTIFY activeDeviceChanged)
    Q_PROPERTY(bool hasActiveDevice READ hasActiveDevice NOTIFY hasActiveDeviceChanged)
    Q_PROPERTY(QQmlListProperty<DslrDeviceItem> devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QQmlListProperty<DslrDeviceItem> discoveredDevices READ discoveredDevices NOTIFY discoveredDevicesChanged)
    Q_PROPERTY(int devicesCount READ devicesCount NOTIFY devicesCountChanged)
    Q_PROPERTY(bool synchronizedCapture READ synchronizedCapture WRITE setSynchronizedCapture NOTIFY synchronizedCaptureChanged)

public:
    explicit DslrDeviceManager(QObject* parent = nullptr);
    ~DslrDeviceManager() override;

    static DslrDeviceManager* instance();
    static void dropInstance();

    DslrDeviceBase* activeDevice() const;
    // The application's audio trigger (its input may have failed to open).
    AudioCapture* audioCapture() const { return m_audioCapture; }
    void setActiveDevice(DslrDeviceBase* device);
    bool hasActiveDevice() const;
    QQmlListProperty<DslrDeviceItem> devices();
    QQmlListProperty<DslrDeviceItem> discoveredDevices();
    const QList<DslrDeviceItem*>& deviceItems() const { return m_devices; }
    const QList<DslrDeviceItem*>& discoveredItems() const { return m_discovered; }
    int devicesCount() const;
    bool synchronizedCapture() const { return m_synchronizedCapture; }
    void setSynchronizedCapture(bool value);

    // The open camera with that id, or null (any thread).
    DslrDeviceBase* device(const QUuid& id) const;
    // The open cameras in the device table's own order, the order in which
    // a closing active camera hands over to its neighbour (any thread).
    QList<DslrDeviceBase*> openDevices() const;
    DslrDeviceDiscovery* discovery() const { return m_discovery; }

    Q_INVOKABLE void closeAllDevices();
    Q_INVOKABLE void discoverUsb();
    Q_INVOKABLE void discoverLQServer();
    Q_INVOKABLE void discoverPtpIp();
    Q_INVOKABLE void discoverSSDP();
    Q_INVOKABLE void listLQServerDslrs(const QString& ip, quint16 port);
    Q_INVOKABLE void connectToPtpIp(const QString& ip, quint16 port);
    Q_INVOKABLE void connectToDevice(DslrDeviceItem* item);
    Q_INVOKABLE void switchToDevice(DslrDeviceItem* item);
    Q_INVOKABLE bool isActiveDevice(DslrDeviceItem* item) const;
    Q_INVOKABLE void closeDevice(DslrDeviceItem* item);

    // Capture on the active camera and, with synchronized capture on, on
    // every other open camera after it.
    void performCapture(quint64 bulbTime, bool isIntervalCapture);
    // The capture-to-buffer-memory option, shared the same way.
    void setCaptureToSdram(bool value);

    // Cameras another instance may take over through the relay server (any
    // thread): PTP cameras not taken over already and running no automation.
    DslrDeviceBase* availableDevice(quint16 vId, quint16 pId) const;
    void availableDevices(QList<DslrDeviceBase*>& devices) const;

    // Gap between two connection requests of a connect-all batch.
    static constexpr int ConnectAllSpacingMs = 50;

Q_SIGNALS:
    void beforeActiveDeviceChange();
    void activeDeviceChanged(DslrDeviceBase* device);
    void hasActiveDeviceChanged(bool value);
    void newDslrDeviceAdded(DslrDeviceBase* device);
    void dslrDeviceRemoved(DslrDeviceBase* device);
    void devicesChanged();
    void discoveredDevicesChanged();
    void devicesCountChanged();
    void displayDiscoveredDialog();
    void synchronizedCaptureChanged();
    // An open camera's link broke; `reason` says why in plain words when its
    // transport knows (empty otherwise).
    void connectionLost(const QString& deviceName, const QString& reason = QString());
    // A camera could not be connected or set up; `text` says which and what
    // was done, in plain words.
    void connectionFailed(const QString& text);
    void statusMessage(const QString& msg);
    // A camera's picture could not be saved in `folder` (DslrDeviceBase::saveFailed).
    void saveFailed(const QString& folder, const QString& reason, bool folderRefused, bool onCard);
    // A camera's sequence did something on its own the user must see now.
    void sequenceNotice(const QString& text);

public Q_SLOTS:
    void onDeviceList(const QByteArray& devicesList);
    void onDslrDeviceCraeted(DslrDeviceBase* device);
    void onDslrDeviceInitializedChanged(DslrDeviceBase* device, bool initialized);
    void onDslrDeviceClosed(DslrDeviceBase* device);
    void onDeviceProxyStatusChanged(const QUuid& id, bool proxyStatus);
    void onAudioCaptureLimitReached();
    void onDiscoveryStatusMessage(const QString& msg);
    // Slots of another platform's USB service; nothing here calls them.
    void onAndroidUsbList(const QString& devicesList);
    void onAndroidUsbConnected(int usbId);

private:
    void connectItem(DslrDeviceItem* item);
    void clearActiveDevice();
    void discover(int discoveryType);
    void deviceInitialized(const QUuid& id, bool initialized);
    void deviceClosed(const QUuid& id);
    // Whether another instance may take this camera over (manager mutex held).
    static bool isShareable(DslrDeviceBase* device);

    static int itemCount(QQmlListProperty<DslrDeviceItem>* list);
    static DslrDeviceItem* itemAt(QQmlListProperty<DslrDeviceItem>* list, int index);
    static int discoveredCount(QQmlListProperty<DslrDeviceItem>* list);
    static DslrDeviceItem* discoveredAt(QQmlListProperty<DslrDeviceItem>* list, int index);

    bool m_synchronizedCapture = false;
    int m_pendingConnections = 0;
    // Guards the device table and the pending count, which other threads read.
    mutable QMutex m_mutex;
    DslrDeviceDiscovery* m_discovery = nullptr;
    QHash<QUuid, DslrDeviceBase*> m_deviceTable;
    // Every camera handed to us and not yet removed, initialised or not (GUI
    // thread only). A camera's reports are looked up here by its id, so a
    // report that arrives after the camera was removed (and perhaps deleted)
    // does nothing.
    QHash<QUuid, DslrDeviceBase*> m_knownDevices;
    // Cameras that reported themselves initialised: one that closes before
    // could not be set up.
    QSet<QUuid> m_initialisedDevices;
    // Cameras the user asked to close from their entry: their close is
    // told in the status log (GUI thread only).
    QSet<QUuid> m_closeRequested;
    QHash<QUuid, DslrDeviceItem*> m_itemTable;
    QList<DslrDeviceItem*> m_devices;
    QList<DslrDeviceItem*> m_discovered;
    DslrDeviceBase* m_activeDevice = nullptr;
    DslrImageManager* m_imageManager = nullptr;
    AudioCapture* m_audioCapture = nullptr;
};
