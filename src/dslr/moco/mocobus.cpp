#include "mocobus.h"

#include "core/threadworker.h"
#include "mococommand.h"
#include "mococommunicatorble.h"
#include "mococommunicatorserial.h"
#include "mocodevicebase.h"
#include "mocodevicenmx.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <memory>

Q_LOGGING_CATEGORY(lcMocoBus, "lq.moco.bus")

namespace {

const char kNmxName[] = "OMAXISVX";

} // namespace

// The device threads a link still has to outlive. It deletes the link once
// it is armed (the link stopped, the probe over) and every thread has ended.
struct MocoLinkReaper
{
    QMutex mutex;
    QSet<QThread*> pending;
    MocoCommunicatorBase* link = nullptr; // deleted only here
    bool armed = false;
    bool deleted = false;

    void threadEnded(QThread* thread)
    {
        QMutexLocker lock(&mutex);
        pending.remove(thread);
        deleteIfDone();
    }
    void arm()
    {
        QMutexLocker lock(&mutex);
        armed = true;
        deleteIfDone();
    }
    void deleteIfDone()
    {
        if (!armed || deleted || !pending.isEmpty())
            return;
        deleted = true;
        if (link)
            link->deleteLater();
    }
};

MocoBus::MocoBus(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<MocoBus*>("MocoBus*");
    qRegisterMetaType<MocoDeviceBase*>("MocoDeviceBase*");
    qRegisterMetaType<MocoCommunicatorBase*>("MocoCommunicatorBase*");
    qRegisterMetaType<uchar>("uchar");
}

MocoBus::~MocoBus()
{
    {
        std::lock_guard<std::mutex> lock(m_probeMutex);
        m_closing = true;
    }
    const QList<MocoDeviceBase*> devices = m_deviceTable.values();
    m_deviceTable.clear();
    QList<QThread*> deviceThreads;
    for (MocoDeviceBase* device : devices)
        deviceThreads.append(device->thread());
    // Watched before any device goes, so that no thread's end is missed.
    std::shared_ptr<MocoLinkReaper> reaper;
    if (m_communicator)
        reaper = watchDeviceThreads(m_communicator, deviceThreads);
    for (MocoDeviceBase* device : devices) {
        // A device inside a wait ends it at its next request instead of
        // waiting for a motor that may never report a stop.
        device->requestStop();
        device->deleteLater();
    }
    if (m_communicator) {
        // Finishes every waiting command, the probe's too.
        m_communicator->stopCommunicator();
    }
    {
        std::unique_lock<std::mutex> lock(m_probeMutex);
        m_probeDone.wait(lock, [this] { return m_probesRunning == 0; });
    }
    if (reaper)
        reaper->arm();
    m_communicator = nullptr;
}

std::shared_ptr<MocoLinkReaper> MocoBus::watchDeviceThreads(MocoCommunicatorBase* link,
                                                        const QList<QThread*>& deviceThreads)
{
    auto reaper = std::make_shared<MocoLinkReaper>();
    reaper->link = link;
    QMutexLocker lock(&reaper->mutex);
    for (QThread* thread : deviceThreads) {
        if (!thread || thread == link->thread() || thread->isFinished())
            continue;
        reaper->pending.insert(thread);
        // The thread object belongs to this (the bus's) thread and deletes
        // itself only through this thread's event loop: it is still there.
        QObject::connect(thread, &QThread::finished, link, [reaper, thread] { reaper->threadEnded(thread); },
                         Qt::QueuedConnection);
    }
    return reaper;
}

void MocoBus::openBus(const QString& name, const QString& description, const QString& address,
                      int connectionType, quint8 deviceAddress, const QString& unused)
{
    Q_UNUSED(unused)
    if (name != m_busName) {
        m_busName = name;
        emit busNameChanged();
    }
    if (description != m_busDescription) {
        m_busDescription = description;
        emit busDescriptionChanged();
    }
    m_busAddress = address;
    m_probeAddress = deviceAddress;
    if (m_communicator) {
        qCWarning(lcMocoBus) << "bus" << m_busName << "is already open";
        return;
    }
    switch (connectionType) {
    case MOCO_SERIAL:
        openSerial(address);
        break;
    case MOCO_BLE:
        openBle(name, address);
        break;
    default:
        break;
    }
}

void MocoBus::openSerial(const QString& portName)
{
    attachCommunicator(new MocoCommunicatorSerial(portName), MocoCommunicatorSerial::threadName(portName));
}

void MocoBus::openBle(const QString& name, const QString& address)
{
    attachCommunicator(new MocoCommunicatorBle(name, address), MocoCommunicatorBle::threadName(name));
}

void MocoBus::setLinkTimeout(quint64 milliseconds)
{
    m_linkTimeout = milliseconds;
    if (m_communicator && m_linkTimeout > 0)
        m_communicator->setLinkTimeout(m_linkTimeout);
}

void MocoBus::attachCommunicator(MocoCommunicatorBase* communicator, const QString& threadName)
{
    m_communicator = communicator;
    if (m_linkTimeout > 0)
        communicator->setLinkTimeout(m_linkTimeout);
    connect(communicator, &MocoCommunicatorBase::isInitializedChanged, this,
            &MocoBus::onCommunicatorInitializedChanged);
    connect(communicator, &MocoCommunicatorBase::communicatorError, this, &MocoBus::onCommunicatorError);
    new ThreadWorker(threadName, communicator);
    communicator->startCommunicator();
}

QList<MocoDeviceBase*> MocoBus::devices() const
{
    return m_deviceTable.values();
}

bool MocoBus::isBle() const
{
    return m_communicator && m_communicator->isBle();
}

bool MocoBus::isProbing() const
{
    std::lock_guard<std::mutex> lock(m_probeMutex);
    return m_probesRunning > 0;
}

void MocoBus::onCommunicatorInitializedChanged(MocoCommunicatorBase* communicator, bool initialized)
{
    Q_UNUSED(communicator)
    emit busInitialized(this, initialized);
    if (initialized)
        probeDevice(m_probeAddress);
}

void MocoBus::onCommunicatorError(MocoCommunicatorBase* communicator)
{
    Q_UNUSED(communicator)
    emit busError(this);
}

void MocoBus::probeDevice(quint8 deviceAddress)
{
    {
        std::lock_guard<std::mutex> lock(m_probeMutex);
        if (m_closing)
            return;
        ++m_probesRunning;
    }
    MocoCommunicatorBase* link = m_communicator;
    QThreadPool::globalInstance()->start([this, link, deviceAddress] {
        QThread::msleep(kProbeDelayMs);
        MocoCommand identity(deviceAddress, 0, kIdentityCommand);
        identity.appendUInt8(kIdentityName);
        // The bus waits for this task before its link can go, so the link
        // is still there; a stopped link refuses or finishes at once.
        const bool answered = link->sendCommand(&identity) && identity.hasReplyHeader()
                              && identity.isReplyValid();
        const QString name = answered ? identity.value().toString() : QString();
        std::lock_guard<std::mutex> lock(m_probeMutex);
        if (!m_closing) {
            // Posted under the lock the destructor takes first: once it has
            // begun nothing is posted, and what was posted before is
            // dropped with the bus.
            QMetaObject::invokeMethod(this, [this, deviceAddress, answered, name] {
                finishProbe(deviceAddress, answered, name);
            }, Qt::QueuedConnection);
        }
        --m_probesRunning;
        m_probeDone.notify_all();
    });
}

void MocoBus::finishProbe(quint8 deviceAddress, bool answered, const QString& name)
{
    if (!answered) {
        if (m_deviceTable.isEmpty())
            emit busClosed(this);
        return;
    }
    if (m_deviceTable.contains(deviceAddress))
        return;
    MocoDeviceBase* device = nullptr;
    if (name.toUpper() == QLatin1String(kNmxName))
        device = new MocoDeviceNmx(m_communicator, deviceAddress);
    else
        device = new MocoDeviceBase(m_communicator, deviceAddress);
    new ThreadWorker(QStringLiteral("moco device"), device);
    m_deviceTable.insert(deviceAddress, device);
    connect(device, &MocoDeviceBase::deviceInitialized, this, &MocoBus::onDeviceInitialized);
    device->initDevice();
}

void MocoBus::onDeviceInitialized(MocoDeviceBase* device, bool ok)
{
    // Only a device still in the table is announced: one removed meanwhile
    // is on its way to deletion.
    if (ok && device && m_deviceTable.value(device->deviceAddress()) == device)
        emit deviceAdded(this, device);
}

void MocoBus::onDeviceClosed(uchar deviceAddress)
{
    MocoDeviceBase* device = m_deviceTable.take(deviceAddress);
    if (!device)
        return;
    emit deviceRemoved(this, deviceAddress);
    device->requestStop();
    device->deleteLater();
    if (m_deviceTable.isEmpty())
        emit busInitialized(this, false);
}
