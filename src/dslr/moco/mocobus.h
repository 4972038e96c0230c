#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>

class MocoCommunicatorBase;
struct MocoLinkReaper;
class MocoDeviceBase;

// The connection kind of a bus (also a list entry's connectionType).
enum MocoConnectionType {
    MOCO_SERIAL = 0, // serial port
    MOCO_BLE = 1,    // Bluetooth LE device
};

// One open connection to a motion controller: its link on a thread of its
// own and the devices found on it, kept by device address.
//
// When the link comes up the bus asks one device address for its identity,
// on the shared thread pool; the answer comes back to the bus's thread,
// which alone creates devices and touches the device table. A device is put
// on a "moco device" thread, starts itself up there, and is announced with
// deviceAdded once it reports success.
//
// Deleting the bus waits for a probe still on its way, asks every device to
// stop, hands the devices to their threads for deletion, stops the link and
// deletes the link only once every device thread has ended: no device ever
// sends through a deleted link.
class MocoBus : public QObject
{
    Q_OBJECT
public:
    // The identity request: command 1 to sub-address 0 with the item asked for.
    static constexpr quint8 kIdentityCommand = 1;
    static constexpr quint8 kIdentityName = 2;
    static constexpr quint8 kIdentityVersion = 3;
    static constexpr unsigned long kProbeDelayMs = 20;

    explicit MocoBus(QObject* parent = nullptr);
    ~MocoBus() override;

    Q_INVOKABLE void openBus(const QString& name, const QString& description, const QString& address,
                             int connectionType, quint8 deviceAddress, const QString& unused);

    // The devices in the table's order.
    QList<MocoDeviceBase*> devices() const;
    bool isBle() const;

    QString busName() const { return m_busName; }
    QString busDescription() const { return m_busDescription; }
    QString busAddress() const { return m_busAddress; }
    MocoCommunicatorBase* communicator() const { return m_communicator; }
    quint8 probeAddress() const { return m_probeAddress; }

    // How long the bus's link waits in silence for a reply before it gives
    // a command up. 0 (the default) leaves the link's time alone: the
    // transport's own, which suits a controller in the field. A peer that
    // may answer late (one served on a busy machine) gets longer. Set
    // before or after the bus opens.
    void setLinkTimeout(quint64 milliseconds);
    quint64 linkTimeout() const { return m_linkTimeout; }

    // Whether a probe is still on its way (for tests and shutdown).
    bool isProbing() const;

Q_SIGNALS:
    void busNameChanged();
    void busDescriptionChanged();
    void busInitialized(MocoBus* bus, bool initialized);
    void deviceAdded(MocoBus* bus, MocoDeviceBase* device);
    void deviceRemoved(MocoBus* bus, uchar deviceAddress);
    void busClosed(MocoBus* bus);
    void busError(MocoBus* bus);

public Q_SLOTS:
    void onCommunicatorInitializedChanged(MocoCommunicatorBase* communicator, bool initialized);
    void onCommunicatorError(MocoCommunicatorBase* communicator);
    void onDeviceClosed(uchar deviceAddress);
    void onDeviceInitialized(MocoDeviceBase* device, bool ok);

private:
    void openSerial(const QString& portName);
    void openBle(const QString& name, const QString& address);
    void attachCommunicator(MocoCommunicatorBase* communicator, const QString& threadName);
    void probeDevice(quint8 deviceAddress);
    // Bus thread: the probe's answer (empty name and !answered on silence).
    void finishProbe(quint8 deviceAddress, bool answered, const QString& name);
    // Watches the device threads the link must outlive; the returned
    // reaper deletes the link once armed and every thread has ended.
    static std::shared_ptr<MocoLinkReaper> watchDeviceThreads(MocoCommunicatorBase* link,
                                                          const QList<QThread*>& deviceThreads);

    QString m_busName;
    QString m_busDescription;
    QString m_busAddress;
    MocoCommunicatorBase* m_communicator = nullptr;
    quint8 m_probeAddress = 3;
    quint64 m_linkTimeout = 0;
    // Bus thread only.
    QHash<quint8, MocoDeviceBase*> m_deviceTable;

    // The probes on the pool, and whether the bus is going away.
    mutable std::mutex m_probeMutex;
    std::condition_variable m_probeDone;
    int m_probesRunning = 0;
    bool m_closing = false;
};
