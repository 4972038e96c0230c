#include "ptp/ptpcommunicatorusb.h"

#include "device/awaitedwords.h"
#include "device/linkfailurewords.h"
#include "ptp/ptpcommand.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QTimer>
#include <QtEndian>

#include <libusb.h>

namespace {
constexpr quint8 kStillImageClass = 6;
// A camera that keeps sending events instead of a response would hold the
// transaction for ever; a real one sends a handful at most.
constexpr int kMaxContainersPerTransaction = 64;

QString usbError(int rc)
{
    return QString::fromLatin1(libusb_error_name(rc));
}

// The first alternate setting of class 6, interfaces in order and their
// alternate settings in order; null when the configuration has none.
const libusb_interface_descriptor* stillImageSetting(const libusb_config_descriptor* config, int* interfaceIndex)
{
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& iface = config->interface[i];
        for (int a = 0; a < iface.num_altsetting; ++a) {
            if (iface.altsetting[a].bInterfaceClass == kStillImageClass) {
                *interfaceIndex = i;
                return &iface.altsetting[a];
            }
        }
    }
    return nullptr;
}

// Opens a device that has a still-image interface; null for one without,
// or one that can't be opened. `interfaceIndex` is that interface's.
libusb_device_handle* openStillImageDevice(libusb_device* device, int* interfaceIndex)
{
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0 || !config)
        return nullptr;
    const bool hasStillImage = stillImageSetting(config, interfaceIndex) != nullptr;
    libusb_free_config_descriptor(config);
    if (!hasStillImage)
        return nullptr;
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) != 0)
        return nullptr;
    return handle;
}
}

PtpCommunicatorUsb::PtpCommunicatorUsb(QObject* parent)
    : DslrCommunicatorBase(parent)
{
    const int rc = libusb_init(&m_context);
    m_libusbReady = rc == 0;
    if (m_libusbReady)
        libusb_set_option(m_context, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
    else
        qCWarning(lcPtp) << "USB: libusb could not be initialised:" << usbError(rc);
}

PtpCommunicatorUsb::~PtpCommunicatorUsb()
{
    closeHandle();
    if (m_hotpluggedDevice)
        libusb_unref_device(m_hotpluggedDevice);
    if (m_libusbReady)
        libusb_exit(m_context);
}

void PtpCommunicatorUsb::setBusPortAddress(quint8 bus, quint8 port, quint8 address)
{
    m_bus = bus;
    m_port = port;
    m_address = address;
}

void PtpCommunicatorUsb::startWithDevice(libusb_device* device)
{
    if (device && device != m_hotpluggedDevice) {
        libusb_ref_device(device);
        if (m_hotpluggedDevice)
            libusb_unref_device(m_hotpluggedDevice);
        m_hotpluggedDevice = device;
    }
    startCommunicator();
}

void PtpCommunicatorUsb::startConnection()
{
    if (!m_libusbReady) {
        qCWarning(lcPtp) << "USB: cannot open a camera without libusb";
        emit communicatorError(this);
        return;
    }
    if (m_hotpluggedDevice) {
        if (!openHotpluggedDevice()) {
            qCWarning(lcPtp) << "USB: the attached camera could not be opened";
            emit communicatorError(this);
        }
        return;
    }
    if (openListedDevice()) {
        setIsInitialized(true);
        return;
    }
    // A camera chosen by its place on the bus has just been seen there (it
    // was listed, or it arrived): a device node the system is still making,
    // or a camera still settling after its arrival, opens a moment later.
    if (!anyPosition()) {
        m_openRetriesLeft = kOpenRetries;
        scheduleOpenRetry();
        return;
    }
    qCWarning(lcPtp, "USB: no camera %04x:%04x to open", usbVendorId(), usbProductId());
    emit communicatorError(this);
}

void PtpCommunicatorUsb::scheduleOpenRetry()
{
    QTimer::singleShot(kOpenRetryMs, this, [this] {
        // Stopped meanwhile, or opened by another way: nothing to do.
        if (!isStarted() || isInitialized())
            return;
        if (openListedDevice()) {
            setIsInitialized(true);
            return;
        }
        if (--m_openRetriesLeft > 0) {
            scheduleOpenRetry();
            return;
        }
        qCWarning(lcPtp, "USB: no camera %04x:%04x to open at bus %u port %u address %u", usbVendorId(),
                  usbProductId(), m_bus, m_port, m_address);
        emit communicatorError(this);
    });
}

bool PtpCommunicatorUsb::openListedDevice()
{
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_context, &list);
    if (count < 0) {
        qCWarning(lcPtp) << "USB: cannot list devices:" << usbError(int(count));
        return false;
    }
    bool opened = false;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list[i];
        const quint8 bus = libusb_get_bus_number(device);
        const quint8 port = libusb_get_port_number(device);
        const quint8 address = libusb_get_device_address(device);
        if (!anyPosition() && (bus != m_bus || port != m_port || address != m_address))
            continue;
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(device, &descriptor) != 0)
            continue;
        if (descriptor.idVendor != usbVendorId() || descriptor.idProduct != usbProductId())
            continue;
        if (!probeDevice(device))
            continue;
        opened = openDevice(device);
        break;
    }
    libusb_free_device_list(list, 1);
    return opened;
}

bool PtpCommunicatorUsb::openHotpluggedDevice()
{
    if (!describeDevice(m_hotpluggedDevice, false, nullptr))
        return false;
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(m_hotpluggedDevice, &descriptor) != 0)
        return false;
    if (!openDevice(m_hotpluggedDevice))
        return false;
    setUsbIds(descriptor.idVendor, descriptor.idProduct);
    setIsInitialized(true);
    return true;
}

bool PtpCommunicatorUsb::probeDevice(libusb_device* device)
{
    int interfaceIndex = -1;
    libusb_device_handle* handle = openStillImageDevice(device, &interfaceIndex);
    if (!handle)
        return false;
    libusb_reset_device(handle);
    libusb_set_auto_detach_kernel_driver(handle, 1);
    const bool claimed = libusb_claim_interface(handle, interfaceIndex) == 0;
    if (claimed)
        libusb_release_interface(handle, interfaceIndex);
    libusb_close(handle);
    return claimed;
}

bool PtpCommunicatorUsb::openDevice(libusb_device* device)
{
    if (!m_libusbReady || !device)
        return false;
    libusb_device_handle* handle = nullptr;
    const int rc = libusb_open(device, &handle);
    if (rc != 0 || !handle) {
        qCWarning(lcPtp) << "USB: open failed:" << usbError(rc);
        return false;
    }
    {
        QMutexLocker lock(&m_eventMutex);
        m_handle = handle;
    }
    libusb_device_descriptor descriptor;
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_device_descriptor(device, &descriptor) != 0 || libusb_get_active_config_descriptor(device, &config) != 0
        || !config) {
        closeHandle();
        return false;
    }
    int interfaceIndex = -1;
    const libusb_interface_descriptor* setting = stillImageSetting(config, &interfaceIndex);
    bool ok = false;
    if (setting) {
        quint8 bulkIn = 0, bulkOut = 0, interrupt = 0;
        // Known by address; of two of a kind the later one wins.
        for (int e = 0; e < setting->bNumEndpoints; ++e) {
            const quint8 address = setting->endpoint[e].bEndpointAddress;
            if (address == 0x81 || address == 0x82)
                bulkIn = address;
            else if (address == 0x01 || address == 0x02)
                bulkOut = address;
            else if (address == 0x83)
                interrupt = address;
        }
        libusb_set_auto_detach_kernel_driver(handle, 1);
        ok = claimInterface(bulkIn, bulkOut, interrupt, interfaceIndex);
        // The alternate setting can only be chosen on a claimed interface;
        // setting 0 is what a claim selects anyway.
        if (ok && setting->bAlternateSetting != 0)
            libusb_set_interface_alt_setting(handle, interfaceIndex, setting->bAlternateSetting);
        if (ok && (bulkIn == 0 || bulkOut == 0)) {
            qCWarning(lcPtp) << "USB: the still-image interface has no usable bulk endpoints";
            closeHandle();
            ok = false;
        }
        if (ok) {
            const int packetSize = libusb_get_max_packet_size(device, bulkIn);
            m_bulkInPacketSize = packetSize > 0 ? packetSize : kDefaultPacketSize;
        }
    } else {
        closeHandle();
    }
    libusb_free_config_descriptor(config);
    if (ok) {
        m_bulkReader.clear();
        QMutexLocker lock(&m_eventMutex);
        m_eventReader.clear();
    }
    return ok;
}

bool PtpCommunicatorUsb::claimInterface(quint8 bulkIn, quint8 bulkOut, quint8 interrupt, int interfaceNumber)
{
    m_bulkIn = bulkIn;
    m_bulkOut = bulkOut;
    m_interrupt = interrupt;
    m_interfaceNumber = interfaceNumber;
    if (interfaceNumber >= 0 && m_handle && libusb_claim_interface(m_handle, interfaceNumber) == 0) {
        m_interfaceClaimed = true;
        return true;
    }
    closeHandle();
    return false;
}

void PtpCommunicatorUsb::closeHandle()
{
    if (!m_libusbReady)
        return;
    // Waits for an event read of the driver's thread to finish with the handle.
    QMutexLocker lock(&m_eventMutex);
    if (m_interfaceClaimed && m_handle) {
        libusb_reset_device(m_handle);
        libusb_release_interface(m_handle, m_interfaceNumber);
    }
    m_interfaceClaimed = false;
    if (m_handle)
        libusb_close(m_handle);
    m_handle = nullptr;
}

void PtpCommunicatorUsb::stopConnection()
{
    // The command in progress is completed with false by the base right
    // after this; an unfinished download must not leave its half file.
    if (auto* command = qobject_cast<PtpCommand*>(currentCommand()))
        command->abortPartial();
    closeHandle();
    m_bulkReader.clear();
}

void PtpCommunicatorUsb::sendCommand(DslrCommandBase* command)
{
    runTransaction(command);
}

void PtpCommunicatorUsb::failTransaction(PtpCommand* command, bool stopTransport, const QString& reason)
{
    qCWarning(lcPtp).noquote() << "USB:" << reason;
    if (command)
        command->abortPartial();
    if (stopTransport)
        stopCommunicator();
    // Completing twice is harmless: the base hands the command in progress
    // out only once, and stop may already have completed it.
    completeCurrentCommand(false);
    emit communicatorError(this);
}

void PtpCommunicatorUsb::runTransaction(DslrCommandBase* base)
{
    auto* command = qobject_cast<PtpCommand*>(base);
    if (!command) {
        failTransaction(nullptr, true, QStringLiteral("not a PTP command"));
        return;
    }
    // A chunked download sends the same command again after each chunk; a
    // loop, not a recursion, so a long download cannot exhaust the stack.
    for (;;) {
        if (!m_handle) {
            failTransaction(command, false, QStringLiteral("no open camera"));
            return;
        }
        const quint32 transactionId = nextTransactionId();
        m_bulkReadTimedOut = false;
        bool written = writeBulk(command->usbCommandContainer(transactionId));
        if (written && command->hasDataOut())
            written = writeBulk(command->usbDataContainer());
        if (!written) {
            failTransaction(command, true,
                            QStringLiteral("operation 0x%1 could not be sent: %2")
                                .arg(command->operationCode(), 4, 16, QLatin1Char('0')).arg(m_lastError));
            return;
        }
        // No pause before the first read: a bulk-in read waits for the
        // camera by itself, within its time-out.

        // These Nikon bodies raise interrupt events on a live-view/movie
        // mode switch that must be read before the response comes.
        if (usbVendorId() == 0x04B0 && (usbProductId() == 0x043C || usbProductId() == 0x0439)
            && command->isSetPropertyD1F0()) {
            for (int i = 0; i < 3; ++i)
                readEvent();
        }
        bool more = true;
        for (int containers = 0; more; ++containers) {
            if (containers >= kMaxContainersPerTransaction) {
                failTransaction(command, false, QStringLiteral("no response after %1 containers").arg(containers));
                return;
            }
            const QByteArray container = readContainer(m_bulkIn);
            if (container.size() < PtpUsbContainerReader::kHeaderSize) {
                if (const std::optional<quint32> length = m_bulkReader.refusedLength())
                    setLossReason(LinkFailureWords::protocolBreak(
                        *length < quint32(PtpUsbContainerReader::kHeaderSize)
                            ? QStringLiteral("the camera announced a block of %1 bytes, too short to be an answer")
                                  .arg(*length)
                            : QStringLiteral("the camera announced a block of %1 bytes, more than any answer may "
                                             "carry")
                                  .arg(*length)));
                // A camera that sent nothing in time is told by what it
                // left waiting, as on every link.
                if (m_bulkReadTimedOut && lossReason().isEmpty())
                    setLossReason(AwaitedWords::silence(QStringLiteral("the camera"), m_bulkReadTimeoutMs.load(),
                                                        command->awaitedWords(usbVendorId())));
                failTransaction(command, false,
                                QStringLiteral("reply to 0x%1 failed: %2")
                                    .arg(command->operationCode(), 4, 16, QLatin1Char('0')).arg(m_lastError));
                return;
            }
            more = command->takeUsbContainer(container);
        }
        if (!command->processPartial()) {
            completeCurrentCommand(true);
            return;
        }
    }
}

bool PtpCommunicatorUsb::writeBulk(const QByteArray& bytes)
{
    if (bytes.isEmpty() || !m_handle || m_bulkOut == 0) {
        m_lastError = QStringLiteral("nothing to write or no endpoint");
        return false;
    }
    auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.constData()));
    int sent = 0;
    for (int attempt = 0; attempt < kWriteAttempts && sent < bytes.size(); ++attempt) {
        int transferred = 0;
        const int rc = libusb_bulk_transfer(m_handle, m_bulkOut, data + sent, bytes.size() - sent, &transferred,
                                            kWriteTimeoutMs);
        // A write that stopped part-way goes on from there: sending the
        // whole container again would put its start twice on the wire.
        sent += qBound(0, transferred, bytes.size() - sent);
        if (rc == LIBUSB_ERROR_NO_DEVICE) {
            m_lastError = usbError(rc);
            return false;
        }
        if (rc != 0)
            m_lastError = usbError(rc);
    }
    if (sent < bytes.size()) {
        m_lastError = QStringLiteral("%1 of %2 bytes written (%3)").arg(sent).arg(bytes.size()).arg(m_lastError);
        return false;
    }
    // A container that fills its last packet exactly needs a zero-length
    // packet, or the camera waits for more of it.
    const int packetSize = libusb_get_max_packet_size(libusb_get_device(m_handle), m_bulkOut);
    if (packetSize > 0 && bytes.size() % packetSize == 0) {
        int transferred = 0;
        libusb_bulk_transfer(m_handle, m_bulkOut, data, 0, &transferred, kWriteTimeoutMs);
    }
    return true;
}

QByteArray PtpCommunicatorUsb::readContainer(quint8 endpoint)
{
    if (endpoint == m_bulkIn && endpoint != 0)
        return readContainerWith(endpoint, m_bulkReader, &m_lastError);
    QMutexLocker lock(&m_eventMutex);
    return readContainerWith(endpoint, m_eventReader, &m_lastError);
}

QByteArray PtpCommunicatorUsb::readContainerWith(quint8 endpoint, PtpUsbContainerReader& reader, QString* lastError)
{
    if (!m_handle || endpoint == 0) {
        *lastError = QStringLiteral("no open camera");
        return QByteArray();
    }
    const bool bulk = endpoint == m_bulkIn;
    const auto transfer = [&](char* into, int size, int* received, QString* error) {
        auto* buffer = reinterpret_cast<unsigned char*>(into);
        const int rc = bulk ? libusb_bulk_transfer(m_handle, endpoint, buffer, size, received,
                                                   unsigned(m_bulkReadTimeoutMs.load()))
                            : libusb_interrupt_transfer(m_handle, endpoint, buffer, size, received, kInterruptReadTimeoutMs);
        if (rc != 0)
            *error = usbError(rc);
        if (bulk && rc == LIBUSB_ERROR_TIMEOUT)
            m_bulkReadTimedOut = true;
        return rc == 0;
    };
    // A data phase comes in transfers as large as the container allows (one
    // libusb call and kernel round trip each); events are small and come
    // whole in one read.
    if (bulk)
        return reader.read(transfer, m_bulkInPacketSize, kMaxBulkRead, lastError);
    return reader.read(transfer, kEventRead, kEventRead, lastError);
}

QByteArray PtpCommunicatorUsb::readEvent()
{
    QMutexLocker lock(&m_eventMutex);
    if (!m_handle || m_interrupt != 0x83)
        return QByteArray();
    // The driver's thread must not write the transport thread's last error
    // while a transaction formats it: an event read keeps its own.
    QString eventError;
    return readContainerWith(m_interrupt, m_eventReader, &eventError);
}

QString PtpCommunicatorUsb::stringDescriptor(libusb_device_handle* handle, quint8 index)
{
    unsigned char text[256] = {};
    if (index == 0)
        return QString();
    const int n = libusb_get_string_descriptor_ascii(handle, index, text, 255);
    if (n <= 0)
        return QString();
    return QString::fromLatin1(reinterpret_cast<const char*>(text), qMin(n, 255));
}

bool PtpCommunicatorUsb::describeDevice(libusb_device* device, bool addEntry, QJsonArray* devices)
{
    if (!device)
        return false;
    const quint8 bus = libusb_get_bus_number(device);
    const quint8 port = libusb_get_port_number(device);
    const quint8 address = libusb_get_device_address(device);
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(device, &descriptor) != 0)
        return false;
    int interfaceIndex = -1;
    libusb_device_handle* handle = openStillImageDevice(device, &interfaceIndex);
    if (!handle)
        return false;
    const bool claimed = libusb_claim_interface(handle, interfaceIndex) == 0;
    if (claimed) {
        if (addEntry && devices) {
            QJsonObject entry;
            entry.insert(QStringLiteral("vName"), stringDescriptor(handle, descriptor.iManufacturer));
            entry.insert(QStringLiteral("pName"), stringDescriptor(handle, descriptor.iProduct));
            entry.insert(QStringLiteral("vId"), int(descriptor.idVendor));
            entry.insert(QStringLiteral("pId"), int(descriptor.idProduct));
            entry.insert(QStringLiteral("androidName"), QString());
            entry.insert(QStringLiteral("bNo"), int(bus));
            entry.insert(QStringLiteral("pNo"), int(port));
            entry.insert(QStringLiteral("aNo"), int(address));
            devices->append(entry);
        }
        libusb_release_interface(handle, interfaceIndex);
    }
    libusb_close(handle);
    return claimed;
}

QByteArray PtpCommunicatorUsb::deviceList()
{
    QJsonObject document;
    document.insert(QStringLiteral("type"), int(communicatorType()));
    QJsonArray devices;
    if (!m_libusbReady) {
        qCInfo(lcPtp) << "USB: libusb is not available; no USB cameras listed";
    } else {
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(m_context, &list);
        if (count < 0) {
            qCInfo(lcPtp) << "USB: cannot list devices:" << usbError(int(count)) << "; no USB cameras listed";
        } else {
            for (ssize_t i = 0; i < count; ++i)
                describeDevice(list[i], true, &devices);
            libusb_free_device_list(list, 1);
        }
    }
    document.insert(QStringLiteral("devices"), devices);
    // The discovery and the relay read this binary form; it is deprecated in
    // Qt 5.15 but still the format they speak.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    return QJsonDocument(document).toBinaryData();
    QT_WARNING_POP
}
