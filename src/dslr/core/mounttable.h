#pragma once
// This process's mount table as the kernel shows it in
// /proc/self/mountinfo: each mount's id, the mount it was mounted on, the
// folder of its file system it shows (its root: "/" for a whole file
// system, the bound folder for a bind) and where it is mounted. Read
// whole, once per question, so that every answer comes from one moment.

#include <QByteArray>
#include <QHash>

class MountTable
{
public:
    struct Mount
    {
        quint64 parent = 0;
        // As the table writes them: a space, tab, newline or backslash in a
        // path is written as a backslash and three octal digits.
        QByteArray root;
        QByteArray mountPoint;
    };

    // This process's table now; empty when it cannot be read.
    static MountTable read();
    // A table from the text of a mountinfo file; lines that do not begin
    // "<id> <parent> <device> <root> <mount point>" are left out.
    static MountTable parse(const QByteArray& text);

    // The mount of that id; null when it is not in the table.
    const Mount* find(quint64 id) const;

    // Whether `mount` was mounted on a folder reached through `ancestor`
    // (or through a mount that was); false for the mount itself and for a
    // mount not in the table.
    bool descendsFrom(quint64 mount, quint64 ancestor) const;

private:
    QHash<quint64, Mount> m_mounts;
};
