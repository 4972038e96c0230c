/*
 * Tracks whether a flash group is in use and turns its id into a label. An update of 0x4009 sets
 * the flag under the mutex and signals it after the lock is gone; the label depends on the id
 * alone.
 */
#include "ptp/nikon/nikonflashgroup.h"

#include "ptp/ptpproperty.h"

NikonFlashGroup::NikonFlashGroup(DslrDeviceBase* device, quint32 id, quint8 source, QObject* parent)
    : PtpFlashProperty(device, id, source, parent)
{
}

bool NikonFlashGroup::isValid() const
{
    QMutexLocker locker(&m_mutex);
    return m_isValid;
}

QString NikonFlashGroup::groupName() const
{
    return groupName(id());
}

QString NikonFlashGroup::groupName(quint32 groupId)
{
    // The ids are single bits but are matched whole: 8 gives Group C, while 1 or a combination
    // such as 6 falls to Master.
    switch (groupId) {
    case 2:
        return QStringLiteral("Group A");
    case 4:
        return QStringLiteral("Group B");
    case 8:
        return QStringLiteral("Group C");
    case 16:
        return QStringLiteral("Group D");
    case 32:
        return QStringLiteral("Group E");
    case 64:
        return QStringLiteral("Group F");
    default:
        return QStringLiteral("Master");
    }
}

void NikonFlashGroup::propertyUpdated(PtpProperty* property)
{
    if (property->propertyCode() != 0x4009)
        return;
    const bool valid = property->currentValue().toUInt() != 0;
    {
        QMutexLocker locker(&m_mutex);
        m_isValid = valid;
    }
    emit isValidChanged(valid);
}
