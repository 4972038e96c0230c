#include "device/dslrdevicediscovery.h"

#include "device/dslrbuffer.h"
#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpcommunicatornetwork.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "ptp/ptpcommunicatorusb.h"
#include "ptp/ptpdevicebase.h"
#include "ptp/ptpdeviceinfo.h"
#include "ptp/canon/ptpdevicecanon.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/panasonic/ptpdevicepanasonic.h"
#include "sony/sonyrpccommunicator.h"
#include "lumix/lumixdevice.h"
#include "sony/sonyrpcdevice.h"
#include "core/dslrsettings.h"
#include "core/threadworker.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <libusb.h>

// The discovery files and the hot-plug helper share this one.
Q_LOGGING_CATEGORY(lcDevice, "lq.device")

namespace {

constexpr quint16 kVendorCanon = 0x04A9;
constexpr quint16 kVendorNikon = 0x04B0;
constexpr quint16 kVendorPanasonic = 0x04DA;

constexpr quint16 kOpRelayOpenCamera = 1;
constexpr quint16 kOpGetDeviceInfo = 0x1001;

// Nikon Wi-Fi cameras name themselves only by model text. The order
// matters: "d800e" before "d800", "d5500" before "d5", and so on.
struct NikonModel
{
    const char* name;
    quint16 productId;
};
const NikonModel kNikonModels[] = {
    {"d7100", 0x0430}, {"d800e", 0x042E}, {"d800", 0x042A},  {"d5200", 0x042F}, {"d5100", 0x0429},
    {"d4", 0x042B},    {"d600", 0x042D},  {"d610", 0x0434},  {"d3200", 0x042C}, {"d3300", 0x0433},
    {"d3400", 0x043D}, {"d5300", 0x0431}, {"d750", 0x0437},  {"df", 0x0432},    {"d5500", 0x0438},
    {"d7200", 0x0439}, {"d810a", 0x043B}, {"d500", 0x043C},  {"d5600", 0x043F}, {"d5", 0x043A},
    {"d850", 0x0441},  {"j1", 0x0602},    {"j3", 0x0605},    {"j5", 0x060B},    {"aw1", 0x0607},
    {"s9600", 0x034C}, {"s9900", 0x019A}, {"v2", 0x0604},    {"v3", 0x060A},    {"p530", 0x0349},
    {"p7800", 0x0229},
};

// Gives a thread object to the application's thread, so that its own
// clean-up (it deletes itself once finished) does not depend on the
// discovery thread, which may end first when the program shuts down.
void keepThreadOnAppThread(QThread* thread)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        thread->moveToThread(app->thread());
}

} // namespace

DslrDeviceDiscovery::DslrDeviceDiscovery(QObject* parent)
    : QObject(parent)
    , m_clientId(QUuid::createUuid())
    , m_requestPool(new QThreadPool)
{
    // A few peers may be asked at once; each waits at most its transport's
    // time-out.
    m_requestPool->setMaxThreadCount(4);
    qRegisterMetaType<DslrDeviceDiscovery::Discovery_Type>("DslrDeviceDiscovery::Discovery_Type");
    qRegisterMetaType<DslrCommunicatorBase*>("DslrCommunicatorBase*");
    qRegisterMetaType<DslrDeviceBase*>("DslrDeviceBase*");

    // A child, so it follows the discovery to its thread.
    m_multicastTimer = new QTimer(this);
    m_multicastTimer->setSingleShot(true);
    connect(m_multicastTimer, &QTimer::timeout, this, &DslrDeviceDiscovery::onMulticastTimeout);
    connect(this, &DslrDeviceDiscovery::startMulticastTimer, m_multicastTimer, QOverload<int>::of(&QTimer::start));
    connect(this, &DslrDeviceDiscovery::stopMulticastTimer, m_multicastTimer, &QTimer::stop);
}

DslrDeviceDiscovery::~DslrDeviceDiscovery()
{
    // The hot-plug callback calls into this object: its thread must be gone
    // before we are.
    stopHotplug();

    // Transports that never reached a device would otherwise run on.
    QList<DslrCommunicatorBase*> pending;
    {
        QMutexLocker locker(&m_pendingMutex);
        pending = m_pendingTransports.keys();
        m_pendingTransports.clear();
    }
    for (DslrCommunicatorBase* transport : qAsConst(pending)) {
        disconnect(transport, nullptr, this, nullptr);
        transport->stopCommunicator();
    }
    // A stopped transport fails the request out on it at once, so the jobs
    // end; they use their transports until then. Their reports to us are
    // dropped with this object.
    m_requestPool->waitForDone();
    for (DslrCommunicatorBase* transport : qAsConst(pending))
        transport->deleteLater();
    for (DslrCommunicatorBase* transport : qAsConst(m_deleteAfterRequest)) {
        if (!pending.contains(transport))
            transport->deleteLater();
    }
    m_deleteAfterRequest.clear();
    m_requesting.clear();

    closeRelay();
    closeSsdp();
}

bool DslrDeviceDiscovery::onOwnThread() const
{
    return QThread::currentThread() == thread();
}

bool DslrDeviceDiscovery::hasHotplug() const
{
    return m_hasHotplug.load();
}

int DslrDeviceDiscovery::pendingTransportCount() const
{
    QMutexLocker locker(&m_pendingMutex);
    return m_pendingTransports.size();
}

// ---------------------------------------------------------------------------
// Set-up and dispatch

void DslrDeviceDiscovery::initialize()
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, "initialize", Qt::QueuedConnection);
        return;
    }
    if (m_initialized)
        return;
    initRelay();
    initSsdp();
    if (DslrSettings* settings = DslrSettings::instance()) {
        connect(settings, &DslrSettings::connectionSharingChanged, this,
                &DslrDeviceDiscovery::onConnectionSharingChanged);
    }
    onConnectionSharingChanged();
    startHotplug();
    m_initialized = true;
}

void DslrDeviceDiscovery::discoverDevices(DslrDeviceDiscovery::Discovery_Type discoveryType)
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, "discoverDevices", Qt::QueuedConnection,
                                  Q_ARG(DslrDeviceDiscovery::Discovery_Type, discoveryType));
        return;
    }
    switch (discoveryType) {
    case DISCOVER_USB:
        emit discoveryStatusMessage(QStringLiteral("Searching for USB devices"));
        listUsbDevices();
        break;
    case DISCOVER_LQSERVER:
        emit discoveryStatusMessage(QStringLiteral("Searching for LQServer"));
        searchLQServer();
        break;
    case DISCOVER_PTPIP:
        break;
    case DISCOVER_SSDP:
        emit discoveryStatusMessage(QStringLiteral("Searching for Canon/Sony wireless camera"));
        sendSsdpSearch();
        break;
    case DISCOVER_NIKON_PTPIP:
        connectToNikonWifi();
        break;
    }
}

void DslrDeviceDiscovery::listUsbDevices()
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, "listUsbDevices", Qt::QueuedConnection);
        return;
    }
    // Never started: it only enumerates, with a libusb context of its own.
    PtpCommunicatorUsb lister;
    emit deviceList(lister.deviceList());
}

// ---------------------------------------------------------------------------
// Connections

void DslrDeviceDiscovery::connectToUsb(quint16 vId, quint16 pId, int usbId, quint8 busNo, quint8 portNo,
                                       quint8 addressNo)
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, "connectToUsb", Qt::QueuedConnection, Q_ARG(quint16, vId),
                                  Q_ARG(quint16, pId), Q_ARG(int, usbId), Q_ARG(quint8, busNo),
                                  Q_ARG(quint8, portNo), Q_ARG(quint8, addressNo));
        return;
    }
    // A platform USB handle is something only another platform supplies.
    if (usbId != 0)
        return;
    auto* transport = new PtpCommunicatorUsb(nullptr);
    adoptTransport(transport, HandOver::Usb);
    transport->setUsbIds(vId, pId);
    transport->setBusPortAddress(busNo, portNo, addressNo);
    startTransport(transport, QStringLiteral("USB communicator"));
}

void DslrDeviceDiscovery::connectHotpluggedUsb(libusb_device* device)
{
    if (!device)
        return;
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(device, &descriptor) != 0)
        return;
    // The arrived device belongs to the hot-plug helper's libusb context,
    // which closes when the helper stops, possibly while a camera is still
    // open. So the transport opens it in a context of its own, found by its
    // ids and its place on the bus, and it is created on the discovery
    // thread like every other transport.
    connectToUsb(descriptor.idVendor, descriptor.idProduct, 0, libusb_get_bus_number(device),
                 libusb_get_port_number(device), libusb_get_device_address(device));
}

void DslrDeviceDiscovery::connectToLQServerDslr(const QString& ip, quint16 port, quint16 vId, quint16 pId)
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, "connectToLQServerDslr", Qt::QueuedConnection, Q_ARG(QString, ip),
                                  Q_ARG(quint16, port), Q_ARG(quint16, vId), Q_ARG(quint16, pId));
        return;
    }
    // The server opens the camera on the open request sent once the
    // transport is initialised (onDslrCommunicatorInitialized).
    auto* transport = new PtpCommunicatorNetwork(ip, port);
    if (m_relayTimeoutMs.load() > 0)
        transport->setTransactionTimeoutMs(m_relayTimeoutMs.load());
    transport->setUsbIds(vId, pId);
    adoptTransport(transport, HandOver::Relay);
    startTransport(transport, QStringLiteral("PTP network communicator"));
}

void DslrDeviceDiscovery::connectToPtpIp(const QString& ip, quint16 port)
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, "connectToPtpIp", Qt::QueuedConnection, Q_ARG(QString, ip),
                                  Q_ARG(quint16, port));
        return;
    }
    startPtpIpCommunicator(ip, port, {});
}

void DslrDeviceDiscovery::connectToNikonWifi()
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, "connectToNikonWifi", Qt::QueuedConnection);
        return;
    }
    const QString address = DslrSettings::instance()->lastWifiIp();
    // Told once the transport is in our care, as for a camera SSDP found.
    startPtpIpCommunicator(address, PtpIpPort, {});
    emit discoveryStatusMessage(QStringLiteral("Connecting to Nikon wireless camera at IP ") + address);
}

void DslrDeviceDiscovery::startPtpIpCommunicator(const QString& host, quint16 port,
                                                 QSharedPointer<SsdpDevice> description)
{
    // Initialised, it is handed over after its GetDeviceInfo
    // (onPtpIpCommunicatorInitialized); a failed handshake drops it.
    auto* transport = new PtpCommunicatorPtpIp(host, port, description);
    adoptTransport(transport, HandOver::PtpIp);
    startTransport(transport, QStringLiteral("ptpip communicator"));
}

void DslrDeviceDiscovery::connectToSonyRpc(QSharedPointer<SsdpDevice> description)
{
    // The transport keeps the description for as long as it lives.
    auto* transport = new SonyRpcCommunicator(description);
    adoptTransport(transport, HandOver::SonyRpc);
    startTransport(transport, QStringLiteral("sony rpc communicator"));
}

// ---------------------------------------------------------------------------
// Transports in the discovery's care

void DslrDeviceDiscovery::adoptTransport(DslrCommunicatorBase* transport, HandOver kind)
{
    if (!transport)
        return;
    quint64 token;
    {
        QMutexLocker locker(&m_pendingMutex);
        token = ++m_nextToken;
        m_pendingTransports.insert(transport, token);
    }
    // A transport can report twice before the first report is handled (an
    // error right after "initialised false", say). The token tells a report
    // of the transport we still hold from a late one of a transport already
    // dropped or handed over, even if a new transport took its address.
    connect(
        transport, &DslrCommunicatorBase::isInitializedChanged, this,
        [this, transport, token, kind](DslrCommunicatorBase*, bool value) {
            if (!isPending(transport, token))
                return;
            switch (kind) {
            case HandOver::Usb:
                onDslrUsbCommunicatorInitialized(transport, value);
                break;
            case HandOver::Relay:
                onDslrCommunicatorInitialized(transport, value);
                break;
            case HandOver::PtpIp:
                onPtpIpCommunicatorInitialized(transport, value);
                break;
            case HandOver::SonyRpc:
                onSonyRpcCommunicatorInitialized(transport, value);
                break;
            case HandOver::RelayList:
                onListDevicesCommunicatorInitialized(transport, value);
                break;
            }
        },
        Qt::QueuedConnection);
    connect(
        transport, &DslrCommunicatorBase::communicatorError, this,
        [this, transport, token, kind](DslrCommunicatorBase*) {
            if (!isPending(transport, token))
                return;
            switch (kind) {
            case HandOver::PtpIp:
                onPtpIpCommunicatorError(transport);
                break;
            case HandOver::SonyRpc:
                onSonyRpcCommunicatorError(transport);
                break;
            case HandOver::RelayList: {
                // A list request that is out ends the search when it is back.
                const bool asking = m_requesting.contains(transport);
                onCommunicatorError(transport);
                if (!asking)
                    reportNothingFound();
                break;
            }
            case HandOver::Relay: {
                // The message is worded before the transport is dropped:
                // dropping hands it to its own thread for deletion, which
                // may come before this thread reads it again.
                auto* relay = qobject_cast<PtpCommunicatorNetwork*>(transport);
                const bool asking = m_requesting.contains(transport);
                const QString why = transport->lossReason();
                const QString failure = QStringLiteral("Could not reach the LQServer at %1 for camera %2%3.\n"
                                                       "The connection was given up.")
                                            .arg(relay ? relay->host() : QStringLiteral("?"), usbIdText(transport),
                                                 why.isEmpty() ? QString() : QStringLiteral(": ") + why);
                onCommunicatorError(transport);
                if (!asking)
                    emit connectionFailed(failure);
                break;
            }
            default:
                onCommunicatorError(transport);
                break;
            }
        },
        Qt::QueuedConnection);
}

void DslrDeviceDiscovery::startTransport(DslrCommunicatorBase* transport, const QString& threadName)
{
    keepThreadOnAppThread(new ThreadWorker(threadName, transport));
    transport->startCommunicator();
}

bool DslrDeviceDiscovery::isPending(DslrCommunicatorBase* transport) const
{
    QMutexLocker locker(&m_pendingMutex);
    return m_pendingTransports.contains(transport);
}

bool DslrDeviceDiscovery::isPending(DslrCommunicatorBase* transport, quint64 token) const
{
    QMutexLocker locker(&m_pendingMutex);
    return m_pendingTransports.value(transport, 0) == token;
}

bool DslrDeviceDiscovery::releaseTransport(DslrCommunicatorBase* transport)
{
    bool held;
    {
        QMutexLocker locker(&m_pendingMutex);
        held = m_pendingTransports.remove(transport) > 0;
    }
    // Later errors of the transport reach only its new owner.
    if (held)
        disconnect(transport, nullptr, this, nullptr);
    return held;
}

void DslrDeviceDiscovery::dropTransport(DslrCommunicatorBase* transport)
{
    // Once per transport: a second report of a dropped one finds nothing.
    if (!transport || !releaseTransport(transport))
        return;
    transport->stopCommunicator();
    // The stop fails a request that is out; its job still holds the
    // transport until it is back.
    if (m_requesting.contains(transport))
        m_deleteAfterRequest.insert(transport);
    else
        transport->deleteLater();
}

void DslrDeviceDiscovery::requestOffThread(DslrCommunicatorBase* transport, const std::shared_ptr<PtpCommand>& command,
                                           std::function<void(bool)> done, int settleMs)
{
    m_requesting.insert(transport);
    m_requestPool->start([this, transport, command, done = std::move(done), settleMs] {
        if (settleMs > 0)
            QThread::msleep(ulong(settleMs));
        const bool ok = transport->execute(command.get());
        // The discovery waits for this job before it goes, so it is still
        // here; a report it has not handled by then goes with it.
        QMetaObject::invokeMethod(
            this, [this, transport, ok, done] { finishRequest(transport, ok, done); }, Qt::QueuedConnection);
    });
}

void DslrDeviceDiscovery::finishRequest(DslrCommunicatorBase* transport, bool ok, const std::function<void(bool)>& done)
{
    m_requesting.remove(transport);
    // A transport dropped meanwhile (its error came first) has failed.
    done(ok && isPending(transport));
    if (m_deleteAfterRequest.remove(transport))
        transport->deleteLater();
}

// ---------------------------------------------------------------------------
// Hand-over

void DslrDeviceDiscovery::onDslrUsbCommunicatorInitialized(DslrCommunicatorBase* transport, bool initialized)
{
    if (!isPending(transport))
        return;
    if (initialized) {
        createDevice(transport);
        return;
    }
    emit connectionFailed(QStringLiteral("Could not open the USB camera %1.\n"
                                         "The connection was given up: plug the camera in again or switch it "
                                         "off and on.")
                              .arg(usbIdText(transport)));
    dropTransport(transport);
}

void DslrDeviceDiscovery::onDslrCommunicatorInitialized(DslrCommunicatorBase* transport, bool initialized)
{
    // Not initialised: the error path drops the transport.
    if (!initialized || !isPending(transport))
        return;
    // Ask the relay server to open the camera.
    auto open = std::make_shared<PtpCommand>(kOpRelayOpenCamera);
    open->addParam(transport->usbVendorId()).addParam(transport->usbProductId());
    requestOffThread(transport, open, [this, transport, open](bool ok) {
        if (!ok || !open->isResponseOk()) {
            reportRelaySilence(transport);
            auto* relay = qobject_cast<PtpCommunicatorNetwork*>(transport);
            emit connectionFailed(QStringLiteral("The LQServer at %1 did not open camera %2.\n"
                                                 "The connection was given up.")
                                      .arg(relay ? relay->host() : QStringLiteral("?"), usbIdText(transport)));
            dropTransport(transport);
            return;
        }
        // The server names the camera it opened; other data leaves the ids
        // as asked.
        DslrBuffer* data = open->dataIn();
        if (data && data->size() == 16) {
            data->setPosition(12);
            const quint16 vendorId = data->readUInt16();
            const quint16 productId = data->readUInt16();
            transport->setUsbIds(vendorId, productId);
        }
        createDevice(transport);
    });
}

void DslrDeviceDiscovery::onPtpIpCommunicatorInitialized(DslrCommunicatorBase* transport, bool initialized)
{
    if (!initialized || !isPending(transport))
        return;
    // Cameras refuse requests right after the connection opens: the job
    // waits a moment before it asks.
    auto info = std::make_shared<PtpCommand>(kOpGetDeviceInfo);
    requestOffThread(
        transport, info,
        [this, transport, info](bool ok) {
            if (!ok || !info->isResponseOk()) {
                // A camera that does not open must not simply stay away: say why.
                auto* ptpIp = qobject_cast<PtpCommunicatorPtpIp*>(transport);
                const QString problem = ptpIp ? ptpIp->lastProblem() : QString();
                const QString said = problem.isEmpty()
                    ? QStringLiteral("Wireless camera did not describe itself (GetDeviceInfo answered 0x%1)")
                          .arg(info->responseCode(), 4, 16, QLatin1Char('0'))
                    : problem;
                emit discoveryStatusMessage(said);
                emit connectionFailed(wirelessFailure(transport, said));
                dropTransport(transport);
                return;
            }
            PtpDeviceInfo deviceInfo;
            deviceInfo.parse(info->dataIn());
            emit discoveryStatusMessage(QStringLiteral("Connected to %1 %2 wireless camera")
                                            .arg(deviceInfo.manufacturer(), deviceInfo.model()));
            quint16 vendorId = 0;
            quint16 productId = 0;
            if (deviceInfo.manufacturer().contains(QLatin1String("nikon"), Qt::CaseInsensitive)) {
                vendorId = kVendorNikon;
                productId = nikonProductId(deviceInfo.model());
            } else if (deviceInfo.manufacturer().contains(QLatin1String("canon"), Qt::CaseInsensitive)) {
                vendorId = kVendorCanon;
                productId = transport->usbProductId();
            }
            transport->setUsbIds(vendorId, productId);
            if (vendorId != 0) {
                createDevice(transport);
                return;
            }
            emit connectionFailed(
                wirelessFailure(transport, QStringLiteral("a %1 %2 is no camera this program drives")
                                               .arg(deviceInfo.manufacturer().left(64), deviceInfo.model().left(64))));
            dropTransport(transport);
        },
        PtpIpSettleMs);
}

void DslrDeviceDiscovery::onSonyRpcCommunicatorInitialized(DslrCommunicatorBase* transport, bool initialized)
{
    if (initialized && isPending(transport))
        createDevice(transport);
}

void DslrDeviceDiscovery::onCommunicatorError(DslrCommunicatorBase* transport)
{
    // A relay server that never greeted; one that left a request without
    // answer is reported when the request is back.
    if (isPending(transport) && !m_requesting.contains(transport))
        reportRelaySilence(transport);
    dropTransport(transport);
}

void DslrDeviceDiscovery::onPtpIpCommunicatorError(DslrCommunicatorBase* transport)
{
    // A GetDeviceInfo that is out tells the failure when it is back.
    if (isPending(transport) && !m_requesting.contains(transport)) {
        auto* ptpIp = qobject_cast<PtpCommunicatorPtpIp*>(transport);
        QString reason = ptpIp ? ptpIp->lastProblem() : QString();
        QString advice;
        if (reason.isEmpty() && ptpIp) {
            reason = ptpIp->failureReason();
            advice = ptpIp->failureAdvice();
        }
        emit connectionFailed(wirelessFailure(transport, reason, advice));
    }
    dropTransport(transport);
}

void DslrDeviceDiscovery::onSonyRpcCommunicatorError(DslrCommunicatorBase* transport)
{
    if (isPending(transport))
        emit connectionFailed(QStringLiteral("Could not connect to the Sony wireless camera.\n"
                                             "The connection was given up: check the camera's Wi-Fi."));
    dropTransport(transport);
}

QString DslrDeviceDiscovery::wirelessFailure(DslrCommunicatorBase* transport, const QString& reason,
                                             const QString& advice)
{
    auto* ptpIp = qobject_cast<PtpCommunicatorPtpIp*>(transport);
    const QString where = ptpIp ? QStringLiteral(" at %1:%2").arg(ptpIp->host()).arg(ptpIp->port()) : QString();
    const QString why = reason.isEmpty() ? QString() : QStringLiteral(": %1").arg(reason.left(200));
    const QString what = advice.isEmpty()
        ? QStringLiteral("check that the camera's Wi-Fi is on and its address is right")
        : advice;
    return QStringLiteral("Could not connect to the camera%1%2.\nThe connection was given up: %3.").arg(where, why, what);
}

QString DslrDeviceDiscovery::usbIdText(DslrCommunicatorBase* transport)
{
    return QStringLiteral("%1:%2")
        .arg(transport->usbVendorId(), 4, 16, QLatin1Char('0'))
        .arg(transport->usbProductId(), 4, 16, QLatin1Char('0'));
}

void DslrDeviceDiscovery::onUdpSocketError(QAbstractSocket::SocketError)
{
}

quint16 DslrDeviceDiscovery::nikonProductId(const QString& model)
{
    const QString lower = model.toLower();
    for (const NikonModel& entry : kNikonModels) {
        if (lower.contains(QLatin1String(entry.name)))
            return entry.productId;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The device factory

DslrDeviceBase* DslrDeviceDiscovery::newDeviceFor(DslrCommunicatorBase* transport)
{
    if (!transport)
        return nullptr;
    switch (transport->communicatorType()) {
    case DslrCommunicatorBase::COMMUNICATOR_RELAY:
    case DslrCommunicatorBase::COMMUNICATOR_PTPIP:
    case DslrCommunicatorBase::COMMUNICATOR_USB:
        switch (transport->usbVendorId()) {
        case kVendorNikon:
            return new PtpDeviceNikon(transport, nullptr);
        case kVendorPanasonic:
            return new PtpDevicePanasonic(transport, nullptr);
        case kVendorCanon:
            return new PtpDeviceCanon(transport, nullptr);
        default:
            return nullptr;
        }
    case DslrCommunicatorBase::COMMUNICATOR_SONY_RPC:
        return new SonyRpcDevice(transport, nullptr);
    case DslrCommunicatorBase::COMMUNICATOR_LUMIX:
        return new LumixDevice(transport, nullptr);
    default:
        return nullptr;
    }
}

void DslrDeviceDiscovery::createDevice(DslrCommunicatorBase* transport)
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, "createDevice", Qt::QueuedConnection,
                                  Q_ARG(DslrCommunicatorBase*, transport));
        return;
    }
    if (!transport)
        return;
    DslrDeviceBase* device = newDeviceFor(transport);
    if (!device) {
        qCInfo(lcDevice, "no driver for camera %04x:%04x (transport type %d)", transport->usbVendorId(),
               transport->usbProductId(), int(transport->communicatorType()));
        if (isPending(transport)) {
            dropTransport(transport);
        } else {
            transport->stopCommunicator();
            transport->deleteLater();
        }
        return;
    }
    // From here on the device owns the transport.
    releaseTransport(transport);
    keepThreadOnAppThread(new ThreadWorker(QStringLiteral("dslr device worker"), device));
    emit dslrDeviceCreated(device);
}

// ---------------------------------------------------------------------------
// Hot-plug

void DslrDeviceDiscovery::startHotplug()
{
    auto* helper = new UsbHotplugHelper(nullptr);
    if (!helper->initHotplug(this)) {
        // Cameras are then found by the USB search only.
        helper->deleteLater();
        return;
    }
    m_hotplugControl = helper->control();
    m_hasHotplug = true;
    // A named thread like a ThreadWorker's, but ours to join and delete: it
    // must be gone before we are, and nothing else may delete it meanwhile.
    m_hotplugThread = new QThread;
    m_hotplugThread->setObjectName(QStringLiteral("usb hotplug worker"));
    helper->moveToThread(m_hotplugThread);
    connect(helper, &QObject::destroyed, m_hotplugThread, &QThread::quit, Qt::DirectConnection);
    m_hotplugThread->start();
    helper->startUsbHotplug();
}

void DslrDeviceDiscovery::stopHotplug()
{
    if (!m_hotplugControl)
        return;
    m_hotplugControl->requestStop();
    if (!m_hotplugControl->waitFinished(HotplugStopWaitMs))
        qCWarning(lcDevice) << "USB hot-plug did not stop in time";
    // Its clean-up deletes the helper if the helper has not yet done so.
    if (m_hotplugThread) {
        m_hotplugThread->quit();
        if (m_hotplugThread->wait(HotplugStopWaitMs))
            delete m_hotplugThread;
        else
            qCWarning(lcDevice) << "USB hot-plug thread did not end in time";
        m_hotplugThread = nullptr;
    }
    m_hotplugControl.reset();
    m_hasHotplug = false;
}
