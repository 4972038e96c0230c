/*
 * Turns the camera's custom-function block into objects and back. readBlock walks the bytes, finds
 * or makes each group by number, lets the group find or make its functions, and then sets the
 * values one by one. Each function it reaches is also entered in a flat table by id, which serves
 * the lookups without a search through the groups. blockSize and writeBlock go the other way, from
 * the groups as held at that moment. The table lock covers single lookups and inserts, not a whole
 * read, so a reader may see a block half applied.
 */
#include "ptp/ptpcanoncustomfunc.h"

#include "device/dslrbuffer.h"
#include "ptp/ptpcanoncustgroup.h"
#include "ptp/ptpcanoncustomfunction.h"

#include <QtEndian>
#include <QMutexLocker>

namespace {
// The least bytes a group takes (number, size, function count) and a
// function takes (id, value count).
constexpr int kGroupHeaderBytes = 12;
constexpr int kFunctionHeaderBytes = 8;

int remaining(const DslrBuffer& buffer)
{
    return qMax(0, buffer.size() - buffer.position());
}

// A u32 when all four bytes are there.
bool readU32(DslrBuffer& buffer, quint32* value)
{
    if (remaining(buffer) < 4)
        return false;
    *value = buffer.readUInt32();
    return true;
}
}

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
    // The accepted values are 0 up to count - 1: 0x701 gives 0, 1, 2 and 3. An id not listed here
    // appends nothing.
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

quint32 PtpCanonCustomFunc::groupCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_groupCount;
}

QList<PtpCanonCustGroup*> PtpCanonCustomFunc::groups() const
{
    QMutexLocker locker(&m_mutex);
    return m_groups.values();
}

void PtpCanonCustomFunc::readBlock(DslrBuffer& buffer, int)
{
    quint32 blockBytes = 0;
    quint32 count = 0;
    if (!readU32(buffer, &blockBytes) || !readU32(buffer, &count))
        return;
    {
        QMutexLocker locker(&m_mutex);
        // The count is kept as the camera sent it, before the cut below, so groupCount() can be
        // larger than the number of groups held.
        m_groupCount = count;
    }
    // With 30 bytes left, at most 30 / 12 = 2 groups are tried.
    if (count > quint32(remaining(buffer) / kGroupHeaderBytes))
        count = quint32(remaining(buffer) / kGroupHeaderBytes);
    for (quint32 g = 0; g < count; ++g) {
        quint32 number = 0;
        quint32 groupBytes = 0;
        quint32 functionCount = 0;
        if (!readU32(buffer, &number) || !readU32(buffer, &groupBytes) || !readU32(buffer, &functionCount))
            return;
        if (functionCount > quint32(remaining(buffer) / kFunctionHeaderBytes))
            return;
        PtpCanonCustGroup* group = nullptr;
        {
            QMutexLocker locker(&m_mutex);
            group = m_groups.value(int(number), nullptr);
            if (!group) {
                group = new PtpCanonCustGroup(int(number), this, this);
                m_groups.insert(int(number), group);
            }
        }
        for (quint32 f = 0; f < functionCount; ++f) {
            quint32 id = 0;
            quint32 valueCount = 0;
            if (!readU32(buffer, &id) || !readU32(buffer, &valueCount))
                return;
            // More values than the bytes left: nothing is made for it.
            if (valueCount > quint32(remaining(buffer) / 4))
                return;
            PtpCanonCustomFunction* function = group->customFunction(id, int(valueCount));
            {
                // An id that occurs in two groups resolves to the function read last. The lock is
                // dropped before setValue, whose signal may run a slot that looks functions up
                // here.
                QMutexLocker locker(&m_mutex);
                m_functions.insert(id, function);
            }
            // Values beyond the function's own count are read and dropped.
            for (quint32 i = 0; i < valueCount; ++i)
                function->setValue(int(i), int(buffer.readUInt32()));
        }
    }
}

int PtpCanonCustomFunc::blockSize() const
{
    int size = 8;
    // The 4 is the group number, which the group's own size leaves out.
    for (PtpCanonCustGroup* group : groups())
        size += 4 + group->blockSize();
    return size;
}

bool PtpCanonCustomFunc::writeBlock(DslrBuffer& buffer) const
{
    const QList<PtpCanonCustGroup*> all = groups();
    const int size = blockSize();
    // The buffer is never grown. One group with one single-valued function takes 8 + 4 + 20 = 32
    // bytes, so the buffer needs at least 52.
    if (buffer.size() < 20 + size)
        return false;
    uchar* out = reinterpret_cast<uchar*>(buffer.data()) + 20;
    auto put = [&out](quint32 v) {
        qToLittleEndian<quint32>(v, out);
        out += 4;
    };
    put(quint32(size));
    put(quint32(all.size()));
    for (PtpCanonCustGroup* group : all) {
        const QList<PtpCanonCustomFunction*> functions = group->functions();
        put(quint32(group->number()));
        put(quint32(group->blockSize()));
        put(quint32(functions.size()));
        for (PtpCanonCustomFunction* function : functions) {
            const QVector<int> values = function->values();
            put(function->id());
            put(quint32(values.size()));
            for (int v : values)
                put(quint32(v));
        }
    }
    return true;
}
