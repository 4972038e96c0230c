#include "device/dslrdevicebase.h"

#include "device/dslrcommunicatorbase.h"
#include "device/dslrprofile.h"
#include "device/dslrpropertybase.h"

#include <QLoggingCategory>
#include <QThread>

Q_LOGGING_CATEGORY(lcDeviceBase, "lq.device.base")

DslrDeviceBase::DslrDeviceBase(DslrCommunicatorBase* communicator, QObject* parent)
    : QObject(parent)
    , m_deviceId(QUuid::createUuid())
    , m_communicator(communicator)
{
}

DslrDeviceBase::~DslrDeviceBase()
{
    delete m_communicator;
}

void DslrDeviceBase::setVendorName(const QString& name)
{
    if (m_vendorName == name)
        return;
    m_vendorName = name;
    emit vendorNameChanged();
}

void DslrDeviceBase::setProductName(const QString& name)
{
    if (m_productName == name)
        return;
    m_productName = name;
    emit productNameChanged();
}

void DslrDeviceBase::setDeviceSerial(const QString& serial)
{
    if (m_deviceSerial == serial)
        return;
    m_deviceSerial = serial;
    emit deviceSerialChanged();
}

bool DslrDeviceBase::isActiveDevice() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_isActiveDevice;
}

void DslrDeviceBase::setIsActiveDevice(bool value)
{
    {
        QMutexLocker locker(&m_stateMutex);
        if (m_isActiveDevice == value)
            return;
        m_isActiveDevice = value;
    }
    emit isActiveDeviceChanged(value);
}

void DslrDeviceBase::initialize()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "initialize", Qt::QueuedConnection);
        return;
    }
    if (initializeDevice())
        setIsInitialized(true);
    else
        qCWarning(lcDeviceBase) << "camera could not be initialised:" << m_vendorName << m_productName;
}

bool DslrDeviceBase::initializeDevice()
{
    return false;
}

void DslrDeviceBase::setIsInitialized(bool value)
{
    if (m_isInitialized == value)
        return;
    m_isInitialized = value;
    emit isInitializedChanged(this, value);
}

void DslrDeviceBase::addDslrProperty(DslrPropertyBase* property)
{
    if (!property)
        return;
    QMutexLocker locker(&m_propertyMutex);
    if (!m_properties.contains(property->propertyCode()))
        m_properties.insert(property->propertyCode(), property);
}

DslrPropertyBase* DslrDeviceBase::dslrProperty(quint16 code) const
{
    QMutexLocker locker(&m_propertyMutex);
    return m_properties.value(code, nullptr);
}

bool DslrDeviceBase::hasDslrProperty(quint16 code) const
{
    QMutexLocker locker(&m_propertyMutex);
    return m_properties.contains(code);
}

bool DslrDeviceBase::isPropertyValueSkipped(DslrPropertyBase*, const QVariant&) const
{
    return false;
}

bool DslrDeviceBase::profileSettings(DslrProfile* profile)
{
    if (!profile)
        return false;
    // No automation engine is attached to this device, so there is nothing
    // to store; leaving the profile untouched keeps what it already holds.
    qCDebug(lcDeviceBase) << "no settings to store for profile type" << profile->profileType();
    return false;
}

bool DslrDeviceBase::loadProfileSettings(DslrProfile* profile)
{
    if (!profile)
        return false;
    qCDebug(lcDeviceBase) << "no engine to apply profile type" << profile->profileType();
    return false;
}

void DslrDeviceBase::setDslrPropertyValue(QObject* property, QVariant value, quint16 subPropertyCode)
{
    if (QThread::currentThread() != thread()) {
        // The driver may drop the property before the call arrives; the
        // guard turns that into a null instead of a dangling pointer.
        QPointer<QObject> guarded(property);
        QMetaObject::invokeMethod(
            this, [this, guarded, value, subPropertyCode] { setDslrPropertyValue(guarded.data(), value, subPropertyCode); },
            Qt::QueuedConnection);
        return;
    }
    auto* dslrProperty = qobject_cast<DslrPropertyBase*>(property);
    if (!dslrProperty || dslrProperty->device() != this)
        return;
    if (!setDslrPropertyValueImpl(dslrProperty, value, subPropertyCode))
        qCDebug(lcDeviceBase) << "property write not supported:" << Qt::hex << dslrProperty->propertyCode();
}

bool DslrDeviceBase::setDslrPropertyValueImpl(DslrPropertyBase*, const QVariant&, quint16)
{
    return false;
}

void DslrDeviceBase::closeDevice(bool isNormalStop)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "closeDevice", Qt::QueuedConnection, Q_ARG(bool, isNormalStop));
        return;
    }
    m_isNormalStop = isNormalStop;
    if (isNormalStop)
        closeDeviceImpl();
    setIsInitialized(false);
    emit deviceClosed(this);
}

void DslrDeviceBase::closeDeviceImpl() {}
