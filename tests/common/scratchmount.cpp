#include "scratchmount.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

namespace lqtest {

ScratchMount::~ScratchMount()
{
    unmount();
}

bool ScratchMount::inPrivateNamespace()
{
    const QString own = QFileInfo(QStringLiteral("/proc/self/ns/mnt")).symLinkTarget();
    const QString first = QFileInfo(QStringLiteral("/proc/1/ns/mnt")).symLinkTarget();
    // Process 1's link cannot be read from a namespace of our own when we
    // are not allowed to look at it: then ours is not that one either way.
    return !own.isEmpty() && own != first;
}

bool ScratchMount::mount(const QString& path, qint64 bytes, bool readOnly, QString* error)
{
    unmount();
    if (!inPrivateNamespace()) {
        *error = QStringLiteral("not in a private mount namespace (run under unshare --mount)");
        return false;
    }
    const QByteArray options = QByteArrayLiteral("mode=0755,size=") + QByteArray::number(bytes);
    const QByteArray target = QFile::encodeName(path);
    if (::mount("lqtest", target.constData(), "tmpfs", readOnly ? MS_RDONLY : 0, options.constData()) != 0) {
        *error = QStringLiteral("mount at %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_path = path;
    return true;
}

void ScratchMount::unmount()
{
    if (m_path.isEmpty())
        return;
    ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    m_path.clear();
}

} // namespace lqtest
