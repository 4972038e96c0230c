/*
 * Holds the parameter values of one function behind a lock and signals each value that really
 * changes.
 */
#include "ptp/ptpcanoncustomfunction.h"

#include <QMutexLocker>

// A negative count gives a function without values, for which every setValue is ignored.
PtpCanonCustomFunction::PtpCanonCustomFunction(quint32 id, int valueCount, QObject* parent)
    : QObject(parent)
    , m_id(id)
    , m_values(qMax(0, valueCount), 0)
{
    // The change signal crosses to the GUI thread queued, carrying this type.
    qRegisterMetaType<PtpCanonCustomFunction*>("PtpCanonCustomFunction*");
}

int PtpCanonCustomFunction::valueCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_values.size();
}

int PtpCanonCustomFunction::value(int index) const
{
    QMutexLocker locker(&m_mutex);
    return index >= 0 && index < m_values.size() ? m_values.at(index) : 0;
}

QVector<int> PtpCanonCustomFunction::values() const
{
    QMutexLocker locker(&m_mutex);
    return m_values;
}

void PtpCanonCustomFunction::setValue(int index, int value)
{
    {
        QMutexLocker locker(&m_mutex);
        if (index < 0 || index >= m_values.size() || m_values.at(index) == value)
            return;
        m_values[index] = value;
    }
    // Sent outside the lock because a directly connected slot may call value(), which would
    // deadlock on the non-recursive mutex.
    emit propertyValueChanged(this, index);
}
