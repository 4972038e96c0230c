#pragma once
// A motion-control bus on the simulated NMX controller, for the bus, device
// and module tests: the real serial link on a pseudo-terminal, the real
// probe, and the device on its own thread.

#include "nmxsimulator.h"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class MocoBus;
class QSemaphore;
class MocoDeviceBase;
class MocoDeviceNmx;

class NmxTestBus
{
public:
    explicit NmxTestBus(quint8 address = 3);
    ~NmxTestBus();

    NmxSimulator& sim() { return *m_sim; }
    MocoBus* bus() const;
    MocoDeviceNmx* nmx() const;

    // Starts the simulator (after `setUp` ran on its model), opens a bus on
    // it and waits for the bus to announce its device. False with a test
    // failure recorded when anything did not happen in time.
    bool start(const std::function<void(NmxSimController&)>& setUp = {}, bool waitForDevice = true);
    bool startSimulator(const std::function<void(NmxSimController&)>& setUp = {});
    // Opens a bus on the running simulator, without waiting.
    MocoBus* openBus();
    // Buses are opened with the reply time the link uses in the field, for
    // tests whose subject is that wait; otherwise they wait longer
    // (nmxreplytime.h).
    void useFieldReplyTime() { m_linkTimeout = 0; }
    // Buses are opened over Bluetooth LE to this scanned device from now on
    // (the device's link must lead to this test bus's simulator).
    void useBle(const QString& name, const QString& address);
    // Waits for the open bus to announce its device (once more on a probe
    // that got no reply in time).
    bool waitForDevice();
    // Runs `f` on the device's thread and waits for it to return.
    bool onDevice(const std::function<void()>& f, int timeoutMs = 20000);

    // Keeps the device's thread busy until the hold is released or goes,
    // so that what a model shows right after a setter can be checked
    // before the device has written and read the value back. False (with a
    // test failure recorded) when the thread was not held in time.
    class DeviceHold
    {
    public:
        DeviceHold() = default;
        DeviceHold(DeviceHold&& other) noexcept : m_release(std::move(other.m_release)) {}
        DeviceHold(const DeviceHold&) = delete;
        DeviceHold& operator=(const DeviceHold&) = delete;
        DeviceHold& operator=(DeviceHold&&) = delete;
        ~DeviceHold() { release(); }
        void release();
        explicit operator bool() const { return bool(m_release); }

    private:
        friend class NmxTestBus;
        std::shared_ptr<QSemaphore> m_release;
    };
    DeviceHold holdDevice(int timeoutMs = 20000);
    // Deletes the bus and waits until its device and link threads ended.
    bool closeBus();

    // The requests the simulator got since the last clearLog, as
    // "sub/command payload-hex" (the payload left out when empty).
    QStringList log() const;
    void clearLog() { m_sim->clearRequests(); }
    static QString entry(quint8 subAddress, quint8 command, const QByteArray& payload = QByteArray());
    static QByteArray u8(quint8 v);
    static QByteArray u16(quint16 v);
    static QByteArray u32(quint32 v);
    static QByteArray f32(float v);

    // The request log of a device's whole start-up, in order, after the
    // probe's request (key-frame counts per axis as the model holds them).
    static QStringList startupLog(const int keyFrameCounts[3]);

private:
    std::unique_ptr<NmxSimulator> m_sim;
    QPointer<MocoBus> m_bus;
    QPointer<MocoDeviceBase> m_device;
    QStringList m_busEvents;
    quint8 m_address;
    bool m_ble = false;
    // 0: the link's own.
    quint64 m_linkTimeout;
    QString m_bleName;
    QString m_bleAddress;
};
