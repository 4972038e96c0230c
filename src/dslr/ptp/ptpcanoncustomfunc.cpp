#include "ptp/ptpcanoncustomfunc.h"

#include "ptp/ptpcanoncustomfunction.h"

#include <QMutexLocker>

PtpCanonCustomFunc::PtpCanonCustomFunc(PtpProperty* owner, QObject* parent)
    : QObject(parent)
    , m_owner(owner)
{
}

PtpCanonCustomFunction* PtpCanonCustomFunc::customFunction(quint32 id) const
{
    QMutexLocker locker(&m_mutex);
    return m_functions.value(id, nullptr);
}

bool PtpCanonCustomFunc::hasCustomFunction(quint32 id) const
{
    QMutexLocker locker(&m_mutex);
    return m_functions.contains(id);
}

void PtpCanonCustomFunc::customFunctionValues(quint32 id, QVariantList& list)
{
    int count = 0;
    switch (id) {
    case 0x101: case 0x103: case 0x203: case 0x60F: case 0x811:
        count = 2;
        break;
    case 0x50E: case 0x701:
        count = 4;
        break;
    case 0x704:
        count = 6;
        break;
    default:
        break;
    }
    for (int v = 0; v < count; ++v)
        list.append(QVariant(v));
}

PtpCanonCustomFunction* PtpCanonCustomFunc::ensureCustomFunction(quint32 id, int valueCount)
{
    QMutexLocker locker(&m_mutex);
    if (PtpCanonCustomFunction* existing = m_functions.value(id, nullptr))
        return existing;
    auto* function = new PtpCanonCustomFunction(id, valueCount, this);
    m_functions.insert(id, function);
    return function;
}
