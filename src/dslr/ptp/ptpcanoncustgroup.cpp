/*
 * Makes a group's custom functions on first request and works out the byte size that the parent's
 * block writer puts before them.
 */
#include "ptp/ptpcanoncustgroup.h"

#include "ptp/ptpcanoncustomfunction.h"

#include <QMutexLocker>

PtpCanonCustGroup::PtpCanonCustGroup(int number, PtpCanonCustomFunc* owner, QObject* parent)
    : QObject(parent)
    , m_number(number)
    , m_owner(owner)
{
}

PtpCanonCustomFunction* PtpCanonCustGroup::customFunction(quint32 id, int valueCount)
{
    QMutexLocker locker(&m_mutex);
    if (PtpCanonCustomFunction* existing = m_functions.value(id, nullptr))
        return existing;
    auto* function = new PtpCanonCustomFunction(id, valueCount, this);
    m_functions.insert(id, function);
    return function;
}

int PtpCanonCustGroup::functionCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_functions.size();
}

QList<PtpCanonCustomFunction*> PtpCanonCustGroup::functions() const
{
    QMutexLocker locker(&m_mutex);
    return m_functions.values();
}

int PtpCanonCustGroup::blockSize() const
{
    int size = 8;
    // The mutex is not held here: functions() locks it, and it is not recursive. With one function
    // of two values the size is 8 + 8 + 8 = 24.
    for (PtpCanonCustomFunction* function : functions())
        size += 8 + 4 * function->valueCount();
    return size;
}
