#pragma once

#include "device/dslrcommunicatorbase.h"
#include "ptp/ptpusbcontainerreader.h"

#include <QByteArray>
#include <QJsonArray>
#include <QMutex>
#include <QString>

#include <atomic>

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;
class PtpCommand;

// PTP over USB through libusb-1.0: finds the camera by ids and bus position
// (or takes a hot-plugged device), claims its still-image interface (class
// 6), runs each PtpCommand as one whole transaction on the bulk endpoints,
// and lets the Nikon and Panasonic drivers read camera events from the
// interrupt endpoint. Lives on the "USB communicator" thread; a temporary
// instance on the discovery thread builds the device list.
//
// Every transfer has a time-out (writes 5 s with up to five attempts that
// resume where the last one stopped, bulk reads 10 s per transfer,
// interrupt reads 100 ms), so a silent or vanished camera releases its
// caller with a failure. Bulk-in reads are sized to the container being
// read (up to 512 KiB, whole packets, never past its end): a download costs
// a few transfers per megabyte instead of one per 4 KB.
class PtpCommunicatorUsb : public DslrCommunicatorBase
{
    Q_OBJECT
public:
    static constexpr int kWriteTimeoutMs = 5000;
    static constexpr int kWriteAttempts = 5;
    static constexpr int kBulkReadTimeoutMs = 10000;
    static constexpr int kInterruptReadTimeoutMs = 100;
    // The largest bulk-in transfer: a whole number of packets at every bus speed.
    static constexpr int kMaxBulkRead = 512 * 1024;
    // An event read asks for this much in one piece.
    static constexpr int kEventRead = 4096;
    // The bulk packet size of a high-speed camera, for a descriptor that gives none.
    static constexpr int kDefaultPacketSize = 512;

    explicit PtpCommunicatorUsb(QObject* parent = nullptr);
    ~PtpCommunicatorUsb() override;

    quint8 communicatorType() const override { return COMMUNICATOR_USB; }
    bool isLibusbReady() const { return m_libusbReady; }

    // The device to open; all three 0 means the first one with the ids.
    void setBusPortAddress(quint8 bus, quint8 port, quint8 address);
    // Opens this device (a hot-plug arrival) instead of searching; the
    // transport keeps a reference to it.
    void startWithDevice(libusb_device* device);

    // One event container from the interrupt endpoint; empty when nothing is
    // pending (after 100 ms), when the camera has no interrupt endpoint at
    // 0x83, or when the transport is not open. Callable from the driver's
    // thread while a transaction runs.
    QByteArray readEvent();

    // The attached still-image cameras as the binary JSON document
    // {"type": 3, "devices": [...]}; the array is empty (and a line is
    // logged) when libusb cannot be used here.
    QByteArray deviceList();

    // The bound on one bulk-in transfer (kBulkReadTimeoutMs unless set); a
    // shorter one for tests whose camera never answers. Any thread.
    void setBulkReadTimeoutMs(int ms) { m_bulkReadTimeoutMs = ms; }

    quint8 bulkInEndpoint() const { return m_bulkIn; }
    quint8 bulkOutEndpoint() const { return m_bulkOut; }
    quint8 interruptEndpoint() const { return m_interrupt; }
    int interfaceNumber() const { return m_interfaceNumber; }

protected:
    void startConnection() override;
    void stopConnection() override;
    void sendCommand(DslrCommandBase* command) override;

private:
    // A camera asked for by its place on the bus and not (yet) there is
    // looked for again this often, this many times, before the open fails.
    static constexpr int kOpenRetryMs = 250;
    static constexpr int kOpenRetries = 8;

    // No place given: the first camera with the ids is taken.
    bool anyPosition() const { return m_bus == 0 && m_port == 0 && m_address == 0; }
    bool openListedDevice();
    void scheduleOpenRetry();
    bool openHotpluggedDevice();
    bool probeDevice(libusb_device* device);
    bool openDevice(libusb_device* device);
    bool claimInterface(quint8 bulkIn, quint8 bulkOut, quint8 interrupt, int interfaceNumber);
    void closeHandle();
    bool describeDevice(libusb_device* device, bool addEntry, QJsonArray* devices);
    static QString stringDescriptor(libusb_device_handle* handle, quint8 index);

    void runTransaction(DslrCommandBase* command);
    void failTransaction(PtpCommand* command, bool stopTransport, const QString& reason);
    bool writeBulk(const QByteArray& bytes);
    QByteArray readContainer(quint8 endpoint);
    QByteArray readContainerWith(quint8 endpoint, PtpUsbContainerReader& reader, QString* lastError);

    bool m_libusbReady = false;
    libusb_context* m_context = nullptr;
    libusb_device* m_hotpluggedDevice = nullptr;
    libusb_device_handle* m_handle = nullptr;
    int m_interfaceNumber = -1;
    bool m_interfaceClaimed = false;
    quint8 m_bulkIn = 0;
    quint8 m_bulkOut = 0;
    quint8 m_interrupt = 0;
    int m_bulkInPacketSize = kDefaultPacketSize;
    quint8 m_bus = 0;
    quint8 m_port = 0;
    quint8 m_address = 0;
    int m_openRetriesLeft = 0;

    // Bytes of the bulk-in stream beyond the last container (transport thread).
    PtpUsbContainerReader m_bulkReader;
    // The event reads come from the driver's thread: this lock keeps the
    // handle open while one runs and guards the event reader.
    QMutex m_eventMutex;
    PtpUsbContainerReader m_eventReader;
    // Why the last transfer of a transaction failed (transport thread only).
    QString m_lastError;
    std::atomic<int> m_bulkReadTimeoutMs{kBulkReadTimeoutMs};
    // The bulk-in read of the transaction under way ran out of time
    // (transport thread).
    bool m_bulkReadTimedOut = false;
};
