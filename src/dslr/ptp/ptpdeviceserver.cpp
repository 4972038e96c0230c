#include "ptp/ptpdeviceserver.h"

#include "device/dslrbuffer.h"
#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptprelayframe.h"

#include <QMutexLocker>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace {
struct DeviceSource
{
    QMutex mutex;
    PtpDeviceServer::DeviceFinder finder;
    PtpDeviceServer::DeviceLister lister;
};

DeviceSource& deviceSource()
{
    static DeviceSource source;
    return source;
}

DslrDeviceBase* findDevice(quint16 vendorId, quint16 productId)
{
    PtpDeviceServer::DeviceFinder finder;
    {
        QMutexLocker lock(&deviceSource().mutex);
        finder = deviceSource().finder;
    }
    if (finder)
        return finder(vendorId, productId);
    return DslrDeviceManager::instance()->availableDevice(vendorId, productId);
}

QList<DslrDeviceBase*> listDevices()
{
    PtpDeviceServer::DeviceLister lister;
    {
        QMutexLocker lock(&deviceSource().mutex);
        lister = deviceSource().lister;
    }
    if (lister)
        return lister();
    QList<DslrDeviceBase*> devices;
    DslrDeviceManager::instance()->availableDevices(devices);
    return devices;
}
}

void PtpDeviceServer::setDeviceSource(DeviceFinder finder, DeviceLister lister)
{
    QMutexLocker lock(&deviceSource().mutex);
    deviceSource().finder = std::move(finder);
    deviceSource().lister = std::move(lister);
}

void PtpDeviceServer::resetDeviceSource()
{
    setDeviceSource(DeviceFinder(), DeviceLister());
}

PtpDeviceServer::PtpDeviceServer(QObject* parent)
    : QObject(parent)
    , m_limits(limits())
{
    ++s_liveServers;
}

PtpDeviceServer::~PtpDeviceServer()
{
    // However the server ends, a camera it still holds goes back to this
    // instance's own use.
    releaseDevice();
    releaseReservation();
    m_receiveBuffer.clear();
    noteBuffered();
    if (!m_addressKey.isEmpty())
        giveAddressPlace(m_addressKey);
    --s_liveServers;
}

bool PtpDeviceServer::isServing() const
{
    QMutexLocker lock(&m_mutex);
    return m_serving;
}

void PtpDeviceServer::setServing(bool value)
{
    QMutexLocker lock(&m_mutex);
    m_serving = value;
}

void PtpDeviceServer::setSocket(QTcpSocket* socket)
{
    if (!socket)
        return;
    socket->setParent(nullptr);
    socket->moveToThread(thread());
    m_socket = socket;
    QMetaObject::invokeMethod(this, "startCommunication", Qt::QueuedConnection);
}

void PtpDeviceServer::startCommunication()
{
    if (!m_socket) {
        deleteLater();
        return;
    }
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::aboutToClose, this, &PtpDeviceServer::onSocketAboutToClose);
    connect(m_socket, &QTcpSocket::disconnected, this, &PtpDeviceServer::onSocketDisconnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this,
            &PtpDeviceServer::onSocketError);
    connect(m_socket, &QTcpSocket::readyRead, this, &PtpDeviceServer::onSocketReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &PtpDeviceServer::onSocketBytesWritten);
    m_watchdog = new QTimer(this);
    m_watchdog->setSingleShot(true);
    connect(m_watchdog, &QTimer::timeout, this, &PtpDeviceServer::updateWatchdog);
    m_idleClock.start();
    m_frameClock.start();
    m_writeClock.start();
    send(PtpRelayFrame::greeting());
    // The client may have written before the socket reached this thread, or
    // gone already.
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        onSocketDisconnected();
        return;
    }
    if (m_socket->bytesAvailable() > 0)
        onSocketReadyRead();
    else
        updateWatchdog();
}

void PtpDeviceServer::onSocketAboutToClose()
{
}

void PtpDeviceServer::onSocketError(QAbstractSocket::SocketError)
{
    // The disconnection that follows ends the server.
}

void PtpDeviceServer::onSocketDisconnected()
{
    releaseDevice();
    m_ending = true;
    deleteLater();
}

void PtpDeviceServer::onSocketReadyRead()
{
    if (!m_socket || m_ending || m_reading)
        return;
    m_reading = true;
    // Every whole frame buffered is served now: a frame that came with the
    // previous one in one segment must not wait for bytes that may never
    // follow. A client sends its next request once it has the reply, so
    // while a reply is still on its way out the next one waits: a client
    // that does not read cannot make replies pile up here.
    while (!m_ending && m_socket->bytesToWrite() == 0) {
        QByteArray frame;
        const PtpRelayFrame::Status status = nextFrame(&frame);
        if (status == PtpRelayFrame::NeedMore)
            break;
        if (status == PtpRelayFrame::Malformed)
            break; // nextFrame has ended the connection
        m_idleClock.restart();
        m_requested = true;
        if (!dispatch(frame))
            break;
    }
    m_reading = false;
    updateWatchdog();
}

bool PtpDeviceServer::dispatch(const QByteArray& frame)
{
    PtpRelayFrame::Request request;
    if (!PtpRelayFrame::parseRequest(frame, &request)) {
        endConnection(QStringLiteral("request whose containers do not fit its frame"));
        return false;
    }
    switch (request.code) {
    case PtpRelayFrame::RequestOpen:
        if (request.commandLength != 20 || request.params.size() != 2 || request.params.at(0) > 0xFFFF
            || request.params.at(1) > 0xFFFF) {
            endConnection(QStringLiteral("malformed open request"));
            return false;
        }
        if (!openDevice(quint16(request.params.at(0)), quint16(request.params.at(1)), request.transactionId)) {
            endConnection(QStringLiteral("no camera %1:%2 to share")
                              .arg(request.params.at(0), 4, 16, QLatin1Char('0'))
                              .arg(request.params.at(1), 4, 16, QLatin1Char('0')));
            return false;
        }
        return true;
    case PtpRelayFrame::RequestList:
        sendList(request.transactionId);
        return true;
    case PtpRelayFrame::RequestClose:
        endConnection(QStringLiteral("client asked to close"));
        return false;
    default:
        if (!isServing()) {
            // The client waits for an answer to every request; without a
            // camera to run it on, the answer is the failure reply.
            qCDebug(lcPtp) << "relay server: operation before open refused" << Qt::hex << request.code;
            send(PtpRelayFrame::failureReply(request.transactionId));
            return true;
        }
        forward(request.code, request.transactionId, request.params, request.dataOut);
        return !m_ending;
    }
}

bool PtpDeviceServer::openDevice(quint16 vendorId, quint16 productId, quint32 transactionId)
{
    // One camera per connection.
    if (m_device || isServing())
        return false;
    DslrDeviceBase* device = nullptr;
    {
        // Two clients asking for the same camera at once: the lookup skips
        // cameras already proxied, so lookup and take happen as one step.
        static QMutex takeMutex;
        QMutexLocker lock(&takeMutex);
        device = findDevice(vendorId, productId);
        if (!device || !device->communicator() || device->isProxyDevice())
            return false;
        // While it is a proxy the camera leaves its events to the client,
        // which polls them through the relay.
        device->setIsProxyDevice(true);
    }
    m_device = device;
    connect(device, &DslrDeviceBase::isClosingChanged, this, &PtpDeviceServer::onDeviceIsClosing,
            Qt::DirectConnection);
    setServing(true);
    DslrCommunicatorBase* transport = device->communicator();
    send(PtpRelayFrame::openReply(transactionId, transport->usbVendorId(), transport->usbProductId()));
    qCInfo(lcPtp).noquote() << "relay server: sharing" << device->vendorName() << device->productName();
    return true;
}

void PtpDeviceServer::sendList(quint32 transactionId)
{
    const QList<DslrDeviceBase*> devices = listDevices();
    QList<PtpRelayFrame::ListEntry> cameras;
    for (DslrDeviceBase* device : devices) {
        if (!device || !device->communicator())
            continue;
        PtpRelayFrame::ListEntry entry;
        entry.vendorId = device->communicator()->usbVendorId();
        entry.productId = device->communicator()->usbProductId();
        // Set from the DeviceInfo dataset's Manufacturer and Model.
        entry.manufacturer = device->vendorName();
        entry.model = device->productName();
        cameras.append(entry);
    }
    if (cameras.isEmpty())
        send(PtpRelayFrame::failureReply(transactionId));
    else
        send(PtpRelayFrame::listReply(transactionId, cameras));
}

void PtpDeviceServer::forward(quint16 code, quint32 transactionId, const QList<quint32>& params,
                              const QByteArray& dataOut)
{
    QPointer<DslrDeviceBase> device = m_device;
    DslrCommunicatorBase* transport = device ? device->communicator() : nullptr;
    if (!transport) {
        send(PtpRelayFrame::failureReply(transactionId));
        return;
    }
    PtpCommand command(code);
    for (quint32 param : params)
        command.addParam(param);
    // The camera's transport writes its own header over the client's.
    if (!dataOut.isEmpty())
        command.setDataOut(new DslrBuffer(dataOut));
    // Blocks this thread while the camera's transport runs the transaction;
    // the camera's own thread may be using the same transport, and its queue
    // keeps the two apart.
    const bool ran = transport->execute(&command);
    if (m_ending || !m_socket)
        return;
    if (!ran || !command.hasResponse()) {
        send(PtpRelayFrame::failureReply(transactionId));
        return;
    }
    const QByteArray data = command.hasData() ? command.dataIn()->byteArray() : QByteArray();
    send(PtpRelayFrame::replyFrame(data, command.response()->byteArray(), transactionId));
}

void PtpDeviceServer::send(const QByteArray& frame)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_writeClock.restart();
    m_socket->write(frame);
    m_socket->flush();
}

void PtpDeviceServer::onDeviceIsClosing(bool closing)
{
    if (!closing)
        return;
    {
        QMutexLocker lock(&m_mutex);
        m_serving = false;
    }
    QMetaObject::invokeMethod(this, "stopServer", Qt::QueuedConnection);
}

void PtpDeviceServer::stopServer()
{
    endConnection(QStringLiteral("the shared camera is closing"));
}

void PtpDeviceServer::endConnection(const QString& reason)
{
    if (m_ending)
        return;
    m_ending = true;
    qCInfo(lcPtp).noquote() << "relay server: connection ends:" << reason;
    releaseDevice();
    if (m_watchdog)
        m_watchdog->stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    deleteLater();
}

void PtpDeviceServer::releaseDevice()
{
    bool wasServing = false;
    {
        QMutexLocker lock(&m_mutex);
        wasServing = m_serving;
        m_serving = false;
    }
    DslrDeviceBase* device = m_device.data();
    m_device = nullptr;
    if (!device)
        return;
    disconnect(device, nullptr, this, nullptr);
    if (!wasServing)
        return;
    // The client may have changed the camera's state: the camera reads it
    // afresh on its own thread before its poll resumes. A camera without that
    // step is simply handed back.
    if (device->metaObject()->indexOfMethod("proxyModeEnded()") >= 0)
        QMetaObject::invokeMethod(device, "proxyModeEnded", Qt::QueuedConnection);
    else
        device->setIsProxyDevice(false);
}
