#include "core/mounttable.h"

#include <QFile>
#include <QList>

namespace {

// Far more mounts than any machine has; the walk up the table stops there
// whatever the table says.
constexpr int kMaxMountDepth = 4096;
// Far more than the mount table of any machine takes.
constexpr int kMaxTableBytes = 16 * 1024 * 1024;

} // namespace

MountTable MountTable::read()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return MountTable();
    // Read to its end: a file of /proc tells no size, so Qt would take it
    // as ended before its first line.
    QByteArray text;
    while (text.size() < kMaxTableBytes) {
        const QByteArray piece = file.read(64 * 1024);
        if (piece.isEmpty())
            break;
        text += piece;
    }
    return parse(text);
}

MountTable MountTable::parse(const QByteArray& text)
{
    MountTable table;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        bool idOk = false;
        bool parentOk = false;
        const quint64 id = fields.at(0).toULongLong(&idOk);
        Mount mount;
        mount.parent = fields.at(1).toULongLong(&parentOk);
        if (!idOk || !parentOk)
            continue;
        mount.root = fields.at(3);
        mount.mountPoint = fields.at(4);
        table.m_mounts.insert(id, mount);
    }
    return table;
}

const MountTable::Mount* MountTable::find(quint64 id) const
{
    const auto it = m_mounts.constFind(id);
    return it == m_mounts.constEnd() ? nullptr : &it.value();
}

bool MountTable::descendsFrom(quint64 mount, quint64 ancestor) const
{
    if (mount == 0 || ancestor == 0 || mount == ancestor || !m_mounts.contains(ancestor))
        return false;
    quint64 at = mount;
    for (int depth = 0; depth < kMaxMountDepth; ++depth) {
        const Mount* here = find(at);
        // The root of the table is its own parent, or has one outside the
        // namespace.
        if (!here || here->parent == at)
            return false;
        if (here->parent == ancestor)
            return true;
        at = here->parent;
    }
    return false;
}
