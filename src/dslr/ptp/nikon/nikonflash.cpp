/*
 * Keeps the last reported state of a remote flash and passes a test-fire request on to the camera.
 * propertyUpdated writes the fields and the getters copy them out, all under the inherited
 * m_mutex, so reader and writer may run on different threads.
 */
#include "ptp/nikon/nikonflash.h"

#include "device/dslrdevicebase.h"
#include "ptp/ptpproperty.h"

NikonFlash::NikonFlash(DslrDeviceBase* device, quint32 id, quint8 source, QObject* parent)
    : PtpFlashProperty(device, id, source, parent)
{
}

QString NikonFlash::name() const
{
    QMutexLocker locker(&m_mutex);
    return m_name;
}

uint NikonFlash::flashGroup() const
{
    QMutexLocker locker(&m_mutex);
    return m_flashGroup;
}

uchar NikonFlash::status() const
{
    QMutexLocker locker(&m_mutex);
    return m_status;
}

bool NikonFlash::canTest() const
{
    QMutexLocker locker(&m_mutex);
    return m_canTest;
}

void NikonFlash::testFlash()
{
    // The lock keeps the camera from going away between the look and the
    // post; once posted, a camera that is deleted drops the call with it.
    QMutexLocker locker(&m_mutex);
    DslrDeviceBase* camera = deviceLocked();
    if (!camera || !camera->inherits("PtpDeviceNikon"))
        return;
    // The method is looked up by name at run time, so the camera's class needs an invokable
    // testFlash that takes a quint32.
    QMetaObject::invokeMethod(camera, "testFlash", Qt::QueuedConnection, Q_ARG(quint32, id()));
}

void NikonFlash::propertyUpdated(PtpProperty* property)
{
    const QVariant value = property->currentValue();
    switch (property->propertyCode()) {
    case 0x1001: {
        const QString name = value.toString();
        {
            // The inner scope ends the lock before the signal, so a directly connected slot can
            // call name() without meeting a mutex its own thread holds. The other cases follow the
            // same order.
            QMutexLocker locker(&m_mutex);
            m_name = name;
        }
        emit nameChanged(name);
        break;
    }
    case 0x1002: {
        const quint32 group = value.toUInt();
        {
            QMutexLocker locker(&m_mutex);
            m_flashGroup = group;
        }
        emit flashGroupChanged(group);
        break;
    }
    case 0x1003: {
        // Just the low byte is kept: 0x0102 becomes 0x02.
        const quint8 status = quint8(value.toUInt() & 0xFF);
        {
            QMutexLocker locker(&m_mutex);
            m_status = status;
        }
        emit statusChanged(status);
        break;
    }
    case 0x1004: {
        // The sense is inverted: 0 means the flash can be tested, 1 or more that it cannot.
        const bool canTest = value.toUInt() == 0;
        {
            QMutexLocker locker(&m_mutex);
            m_canTest = canTest;
        }
        emit canTestChanged(canTest);
        break;
    }
    default:
        break;
    }
}
