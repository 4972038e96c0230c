/*
 * Turns a block of property datasets into a table of PtpProperty objects and lets other threads
 * look them up. parse() goes through the block, reuses or creates the property for each code, and
 * announces it first to the subclass and then by signal. The table, device pointer and error text
 * share one mutex, which is held only for short accesses and never during a dataset read or an
 * announcement.
 */
#include "ptp/nikon/ptpflashproperty.h"

#include "device/dslrbuffer.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpproperty.h"

PtpFlashProperty::PtpFlashProperty(DslrDeviceBase* device, quint32 id, quint8 source, QObject* parent)
    : QObject(parent)
    , m_device(device)
    , m_id(id)
    , m_source(source)
{
}

PtpFlashProperty::~PtpFlashProperty()
{
    // The properties are children and go with this object; the table only
    // has to stop naming them.
    QMutexLocker locker(&m_mutex);
    m_properties.clear();
}

DslrDeviceBase* PtpFlashProperty::device() const
{
    QMutexLocker locker(&m_mutex);
    return m_device;
}

void PtpFlashProperty::detachDevice()
{
    QMutexLocker locker(&m_mutex);
    m_device = nullptr;
}

PtpProperty* PtpFlashProperty::property(quint16 code) const
{
    QMutexLocker locker(&m_mutex);
    return m_properties.value(code, nullptr);
}

QList<quint16> PtpFlashProperty::propertyCodes() const
{
    QMutexLocker locker(&m_mutex);
    return m_properties.keys();
}

QString PtpFlashProperty::errorString() const
{
    QMutexLocker locker(&m_mutex);
    return m_error;
}

bool PtpFlashProperty::parse(DslrBuffer* data)
{
    // Call this only with m_mutex free: it takes the lock itself, and a QMutex is not recursive.
    auto fail = [this](const QString& reason) {
        qCWarning(lcPtp).noquote() << QStringLiteral("flash set 0x%1:").arg(m_id, 0, 16) << reason;
        QMutexLocker locker(&m_mutex);
        m_error = reason;
        return false;
    };
    if (!data || !data->hasBytes(data->position(), 4))
        return fail(QStringLiteral("property block without a count"));
    {
        QMutexLocker locker(&m_mutex);
        m_error.clear();
    }
    // A count of 0 succeeds and changes nothing. Codes absent from a block keep their earlier
    // properties.
    const quint32 count = data->readUInt32();
    for (quint32 i = 0; i < count; ++i) {
        const int start = data->position();
        // A dataset starts with its code; peek at it and let the property
        // read the dataset from its first byte.
        if (!data->hasBytes(start, 2))
            return fail(QStringLiteral("%1 properties announced, the block ends after %2").arg(count).arg(i));
        const quint16 code = data->readUInt16();
        data->setPosition(start);

        PtpProperty* property = this->property(code);
        const bool isNew = property == nullptr;
        if (isNew) {
            DslrDeviceBase* owner = device();
            property = new PtpProperty(owner, code, m_source, m_id, this);
        }
        const bool ok = property->readDescription(data, false);
        // The position must have moved on; otherwise a large count would read the same bytes again
        // and again. The reason is copied before the property holding it is deleted.
        if (!ok || data->position() <= start) {
            const QString reason = property->errorString();
            if (isNew)
                delete property;
            return fail(QStringLiteral("property %1 of %2: %3").arg(i + 1).arg(count).arg(reason));
        }
        // A new property enters the table only after a whole read, so property() does not hand out
        // a half-filled one.
        if (isNew) {
            QMutexLocker locker(&m_mutex);
            m_properties.insert(code, property);
        }
        // The subclass goes first, so its fields are current when the slots run.
        propertyUpdated(property);
        emit propertyChanged(property);
    }
    return true;
}
