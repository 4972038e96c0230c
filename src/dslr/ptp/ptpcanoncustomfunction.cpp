#include "ptp/ptpcanoncustomfunction.h"

PtpCanonCustomFunction::PtpCanonCustomFunction(quint32 id, int valueCount, QObject* parent)
    : QObject(parent)
    , m_id(id)
    , m_values(qMax(0, valueCount), 0)
{
}

int PtpCanonCustomFunction::value(int index) const
{
    return index >= 0 && index < m_values.size() ? m_values.at(index) : 0;
}

void PtpCanonCustomFunction::setValue(int index, int value)
{
    if (index < 0 || index >= m_values.size() || m_values.at(index) == value)
        return;
    m_values[index] = value;
    emit propertyValueChanged(this, index);
}
