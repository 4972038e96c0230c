#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

class DslrBuffer;
class DslrDeviceBase;
class NikonFlash;
class NikonFlashGroup;
class PtpFlashProperty;

// The remote flashes (by flash id) and flash groups (by group id, in id
// order) of one Nikon camera. The camera's thread fills them from the lists
// of 0x9415 and 0x9418; the wireless-flash dialog reads them from the GUI
// thread. Lookups therefore run under a lock and return the object, never
// the table itself, and an object that leaves the table is deleted on the
// application's main thread, where the dialog uses it, so a pointer the GUI
// just took stays valid until its event loop runs again.
class NikonFlashTable
{
public:
    explicit NikonFlashTable(DslrDeviceBase* device);
    ~NikonFlashTable();
    NikonFlashTable(const NikonFlashTable&) = delete;
    NikonFlashTable& operator=(const NikonFlashTable&) = delete;

    // A flash or group list from offset 12 of a data-in container: u32
    // count, then per entry a u32 id and that object's property block. An
    // object missing from the table is made and entered first. The count is
    // bounded by the bytes present: the first entry that is not whole ends
    // the list with false (errorString says why); what came before is kept.
    bool readFlashList(DslrBuffer* dataIn);
    bool readGroupList(DslrBuffer* dataIn);
    QString errorString() const;

    // Takes the flash out and releases it; false when it was not there.
    bool removeFlash(quint32 id);
    // Releases every flash and group; they no longer reach the camera.
    void clear();

    NikonFlash* flash(quint32 id) const;
    int flashCount() const;
    // The flash at that position of the table (hash order); null outside.
    NikonFlash* flashAt(int index) const;
    QList<quint32> flashIds() const;
    NikonFlashGroup* group(quint32 id) const;
    int groupCount() const;
    // The group at that position in group-id order; null outside.
    NikonFlashGroup* groupAt(int index) const;
    QList<quint32> groupIds() const;

private:
    template <typename Table, typename Make>
    bool readList(DslrBuffer* dataIn, Table& table, const char* what, Make make);
    static void release(PtpFlashProperty* object);

    DslrDeviceBase* const m_device;
    mutable QMutex m_mutex;
    QHash<quint32, NikonFlash*> m_flashes;
    QMap<quint32, NikonFlashGroup*> m_groups;
    QString m_error;
};
