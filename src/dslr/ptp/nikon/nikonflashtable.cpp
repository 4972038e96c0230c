/*
 * Fills and serves two tables of flash objects keyed by id. Both list readers go through readList,
 * which finds or makes the object for an id and lets it parse its own block from the same buffer,
 * so one entry's parse has to leave the position at the next id. Lists add and update; an id that
 * a later list leaves out stays until removeFlash or clear takes it. One mutex guards both tables
 * and the error text, and objects are parsed and released outside it.
 */
#include "ptp/nikon/nikonflashtable.h"

#include "device/dslrbuffer.h"
#include "ptp/nikon/nikonflash.h"
#include "ptp/nikon/nikonflashgroup.h"
#include "ptp/ptpcommand.h"

#include <QCoreApplication>
#include <QThread>

namespace {
constexpr int kHeaderSize = 12;
}

NikonFlashTable::NikonFlashTable(DslrDeviceBase* device)
    : m_device(device)
{
}

NikonFlashTable::~NikonFlashTable()
{
    clear();
}

QString NikonFlashTable::errorString() const
{
    QMutexLocker locker(&m_mutex);
    return m_error;
}

template <typename Table, typename Make>
bool NikonFlashTable::readList(DslrBuffer* dataIn, Table& table, const char* what, Make make)
{
    // Takes the mutex itself, so it has to be called with the lock free. It returns false so that
    // a caller can return its result directly.
    auto fail = [this, what](const QString& reason) {
        qCWarning(lcPtp).noquote() << what << "list:" << reason;
        QMutexLocker locker(&m_mutex);
        m_error = reason;
        return false;
    };
    {
        QMutexLocker locker(&m_mutex);
        m_error.clear();
    }
    if (!dataIn || !dataIn->hasBytes(kHeaderSize, 4))
        return fail(QStringLiteral("no count"));
    dataIn->setPosition(kHeaderSize);
    const quint32 count = dataIn->readUInt32();
    for (quint32 i = 0; i < count; ++i) {
        // An entry is at least its id and its block's count.
        if (!dataIn->hasBytes(dataIn->position(), 8))
            return fail(QStringLiteral("%1 entries announced, the list ends after %2").arg(count).arg(i));
        const quint32 id = dataIn->readUInt32();
        typename Table::mapped_type object = nullptr;
        {
            // Lookup and insertion share one lock, so the id cannot be entered by another thread
            // in between. The object is visible to readers before its block is parsed, and it
            // stays in the table when that parse fails.
            QMutexLocker locker(&m_mutex);
            object = table.value(id, nullptr);
            if (!object) {
                object = make(id);
                table.insert(id, object);
            }
        }
        // Parsed outside the lock: the object has its own, and its signals
        // must not be emitted while the table is held.
        if (!object->parse(dataIn))
            return fail(QStringLiteral("entry 0x%1: %2").arg(id, 0, 16).arg(object->errorString()));
    }
    return true;
}

bool NikonFlashTable::readFlashList(DslrBuffer* dataIn)
{
    return readList(dataIn, m_flashes, "flash", [this](quint32 id) { return new NikonFlash(m_device, id); });
}

bool NikonFlashTable::readGroupList(DslrBuffer* dataIn)
{
    return readList(dataIn, m_groups, "flash group",
                    [this](quint32 id) { return new NikonFlashGroup(m_device, id); });
}

// The caller has already taken the object out of its table. A QObject can be pushed to another
// thread just from the one it lives in and without a parent, hence the thread check below; when
// the check fails, deleteLater runs in the object's present thread.
void NikonFlashTable::release(PtpFlashProperty* object)
{
    if (!object)
        return;
    object->detachDevice();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        // No event loop will ever run a deferred deletion.
        delete object;
        return;
    }
    // The dialog reads flashes on the main thread: deleting them there means
    // a pointer it holds cannot go away in the middle of its use.
    if (object->thread() == QThread::currentThread() && object->thread() != app->thread())
        object->moveToThread(app->thread());
    object->deleteLater();
}

bool NikonFlashTable::removeFlash(quint32 id)
{
    NikonFlash* flash = nullptr;
    {
        QMutexLocker locker(&m_mutex);
        // An unknown id gives null here, which release ignores and the return value reports as
        // false.
        flash = m_flashes.take(id);
    }
    release(flash);
    return flash != nullptr;
}

void NikonFlashTable::clear()
{
    QList<NikonFlash*> flashes;
    QList<NikonFlashGroup*> groups;
    {
        QMutexLocker locker(&m_mutex);
        // The pointers are copied and the tables emptied under one lock, so no lookup can return
        // an object once its release has begun.
        flashes = m_flashes.values();
        groups = m_groups.values();
        m_flashes.clear();
        m_groups.clear();
    }
    for (NikonFlash* flash : flashes)
        release(flash);
    for (NikonFlashGroup* group : groups)
        release(group);
}

NikonFlash* NikonFlashTable::flash(quint32 id) const
{
    QMutexLocker locker(&m_mutex);
    return m_flashes.value(id, nullptr);
}

int NikonFlashTable::flashCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_flashes.size();
}

NikonFlash* NikonFlashTable::flashAt(int index) const
{
    QMutexLocker locker(&m_mutex);
    if (index < 0 || index >= m_flashes.size())
        return nullptr;
    // Walks index steps from the start. An insertion or removal can change the hash order, so an
    // index holds just while the table stays unchanged.
    return std::next(m_flashes.constBegin(), index).value();
}

QList<quint32> NikonFlashTable::flashIds() const
{
    QMutexLocker locker(&m_mutex);
    return m_flashes.keys();
}

NikonFlashGroup* NikonFlashTable::group(quint32 id) const
{
    QMutexLocker locker(&m_mutex);
    return m_groups.value(id, nullptr);
}

int NikonFlashTable::groupCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_groups.size();
}

NikonFlashGroup* NikonFlashTable::groupAt(int index) const
{
    QMutexLocker locker(&m_mutex);
    if (index < 0 || index >= m_groups.size())
        return nullptr;
    // With the ids 2, 4 and 8 in the map, index 1 gives the group with id 4.
    return std::next(m_groups.constBegin(), index).value();
}

QList<quint32> NikonFlashTable::groupIds() const
{
    QMutexLocker locker(&m_mutex);
    return m_groups.keys();
}
