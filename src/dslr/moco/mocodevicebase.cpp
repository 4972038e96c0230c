#include "mocodevicebase.h"

#include "mococommand.h"
#include "mococommunicatorbase.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutexLocker>
#include <QThread>

MocoDeviceBase::MocoDeviceBase(MocoCommunicatorBase* communicator, quint8 deviceAddress, QObject* parent)
    : QObject(parent)
    , m_communicator(communicator)
    , m_deviceAddress(deviceAddress)
{
}

MocoDeviceBase::~MocoDeviceBase() = default;

int MocoDeviceBase::deviceType() const
{
    return MOCO_DEVICE_GENERIC;
}

bool MocoDeviceBase::initializeDevice()
{
    return true;
}

void MocoDeviceBase::onDeviceClosing()
{
}

QString MocoDeviceBase::deviceName() const
{
    QMutexLocker lock(&m_nameMutex);
    return m_deviceName;
}

void MocoDeviceBase::setDeviceName(const QString& name)
{
    {
        QMutexLocker lock(&m_nameMutex);
        if (m_deviceName == name)
            return;
        m_deviceName = name;
    }
    emit deviceNameChanged();
}

void MocoDeviceBase::initDevice()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "initDevice", Qt::QueuedConnection);
        return;
    }
    MocoCommand identity(m_deviceAddress, 0, 1);
    identity.appendUInt8(2);
    if (sendRequest(&identity) && identity.hasReplyHeader())
        setDeviceName(identity.value().toString());

    identity.reset(1, 0);
    identity.appendUInt8(3);
    if (sendRequest(&identity) && identity.hasReplyHeader()) {
        const quint16 version = quint16(replyUnsigned(identity));
        if (m_deviceVersion.exchange(version) != version)
            emit deviceVersionChanged();
    }

    const bool ok = initializeDevice();
    m_isInitialized = ok;
    emit deviceInitialized(this, ok);
}

void MocoDeviceBase::closeDevice()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "closeDevice", Qt::QueuedConnection);
        return;
    }
    onDeviceClosing();
    emit deviceClosed(m_deviceAddress);
}

bool MocoDeviceBase::sendRequest(MocoCommand* command, bool expectsReply)
{
    if (!command || !m_communicator || m_stopRequested || m_controllerLost)
        return false;
    if (!m_communicator->sendCommand(command)) {
        // A link that refuses has stopped or lost its port; it does not
        // come back, so nothing later needs to knock again.
        m_controllerLost = true;
        return false;
    }
    if (expectsReply) {
        if (command->hasReplyHeader()) {
            m_silentReplies = 0;
        } else if (++m_silentReplies >= kMaxSilentReplies) {
            qWarning("motion controller %u stopped answering; its operations end", unsigned(m_deviceAddress));
            m_controllerLost = true;
        }
    }
    return true;
}

void MocoDeviceBase::requestStop()
{
    m_stopRequested = true;
}

void MocoDeviceBase::processPendingEvents()
{
    ++m_waitDepth;
    QCoreApplication::processEvents();
    --m_waitDepth;
    if (m_waitDepth == 0 && m_deleteHeld) {
        // Posted from here, the deletion runs only once control is back in
        // the thread's event loop, below every wait of this call chain.
        m_deleteHeld = false;
        deleteLater();
    }
}

bool MocoDeviceBase::event(QEvent* event)
{
    if (event->type() == QEvent::DeferredDelete && m_waitDepth > 0) {
        // A deletion from another thread is delivered inside a wait's event
        // processing; deleting here would pull the device (and the motor
        // whose wait is running) from under the wait.
        m_stopRequested = true;
        m_deleteHeld = true;
        return true;
    }
    return QObject::event(event);
}

qint32 MocoDeviceBase::replySigned(const MocoCommand& command)
{
    if (!command.isComplete())
        return 0;
    return qint32(command.value().toLongLong());
}

quint32 MocoDeviceBase::replyUnsigned(const MocoCommand& command)
{
    if (!command.isComplete())
        return 0;
    return quint32(command.value().toLongLong());
}

double MocoDeviceBase::replyDouble(const MocoCommand& command)
{
    if (!command.isComplete())
        return 0.0;
    return command.value().toDouble();
}
