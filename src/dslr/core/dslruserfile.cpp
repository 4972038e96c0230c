#include "core/dslruserfile.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString describeType(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

DslrUserFile::Inspection DslrUserFile::inspect(const QString& path)
{
    Inspection result;
    if (path.isEmpty()) {
        result.kind = Refused;
        result.reason = QStringLiteral("has no name");
        return result;
    }
    const QByteArray name = QFile::encodeName(path);
    struct stat entry;
    if (::lstat(name.constData(), &entry) != 0) {
        if (errno == ENOENT) {
            result.kind = Missing;
        } else {
            result.kind = Refused;
            result.reason = QStringLiteral("cannot be looked at (%1)").arg(errnoText(errno));
        }
        return result;
    }
    if (S_ISREG(entry.st_mode)) {
        result.kind = Regular;
        return result;
    }
    result.kind = Refused;
    if (!S_ISLNK(entry.st_mode)) {
        result.reason = QStringLiteral("is %1").arg(describeType(entry.st_mode));
        return result;
    }
    // A link is followed only to a regular file of the user who runs the
    // program: writing through a link to someone else's file (run as root,
    // a link to a system file) or to a device would destroy it.
    struct stat target;
    if (::stat(name.constData(), &target) != 0) {
        result.reason = QStringLiteral("is a link to nothing that can be reached (%1)").arg(errnoText(errno));
        return result;
    }
    if (!S_ISREG(target.st_mode)) {
        result.reason = QStringLiteral("is a link to %1").arg(describeType(target.st_mode));
        return result;
    }
    if (target.st_uid != ::geteuid()) {
        result.reason = QStringLiteral("is a link to a file of another user (uid %1)").arg(target.st_uid);
        return result;
    }
    result.kind = Regular;
    return result;
}

DslrUserFile::ReadStatus DslrUserFile::read(const QString& path, qint64 limit, QByteArray* bytes,
                                            QString* reason)
{
    bytes->clear();
    const Inspection inspection = inspect(path);
    if (inspection.kind == Missing)
        return ReadMissing;
    if (inspection.kind == Refused) {
        *reason = inspection.reason;
        return ReadRefused;
    }
    // O_NONBLOCK: a pipe swapped in after the look above must not hold the
    // caller in open(); regular files ignore the flag.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return ReadMissing;
        *reason = QStringLiteral("cannot be opened (%1)").arg(errnoText(errno));
        return ReadFailed;
    }
    ReadStatus status = ReadOk;
    struct stat opened;
    if (::fstat(fd, &opened) != 0) {
        *reason = QStringLiteral("cannot be looked at (%1)").arg(errnoText(errno));
        status = ReadFailed;
    } else if (!S_ISREG(opened.st_mode)) {
        *reason = QStringLiteral("is %1").arg(describeType(opened.st_mode));
        status = ReadRefused;
    } else if (opened.st_size > limit) {
        *reason = QStringLiteral("is %1 bytes long, more than the %2 a file of the program can have")
                      .arg(opened.st_size).arg(limit);
        status = ReadTooLarge;
    } else {
        // The file may grow while it is read: never take more than the
        // limit, whatever it does.
        bytes->reserve(int(opened.st_size));
        char chunk[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *reason = QStringLiteral("cannot be read (%1)").arg(errnoText(errno));
                status = ReadFailed;
                break;
            }
            if (n == 0)
                break;
            if (bytes->size() + qint64(n) > limit) {
                *reason = QStringLiteral("grew beyond %1 bytes while it was read").arg(limit);
                status = ReadTooLarge;
                break;
            }
            bytes->append(chunk, int(n));
        }
    }
    ::close(fd);
    if (status != ReadOk)
        bytes->clear();
    return status;
}

DslrUserFile::WriteStatus DslrUserFile::write(const QString& path, const QByteArray& bytes, QString* reason)
{
    const Inspection inspection = inspect(path);
    if (inspection.kind == Refused) {
        *reason = inspection.reason;
        return WriteRefused;
    }
    // QSaveFile follows a link to the file it names and writes its
    // temporary file beside that one: with the look above, that is a
    // regular file of this user, in a folder this user chose.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *reason = QStringLiteral("cannot be written (%1)").arg(file.errorString());
        return WriteFailed;
    }
    // A failed write is remembered by QSaveFile: commit() then fails and
    // drops the temporary file, and the old content stays.
    file.write(bytes);
    if (!file.commit()) {
        *reason = QStringLiteral("cannot be written (%1)").arg(file.errorString());
        return WriteFailed;
    }
    return WriteOk;
}

QByteArray DslrUserFile::identity(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    QByteArray result;
    auto add = [&result](const struct stat& st) {
        const qint64 fields[] = {qint64(st.st_dev), qint64(st.st_ino), qint64(st.st_mode), qint64(st.st_size),
                                 qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec)};
        result.append(reinterpret_cast<const char*>(fields), sizeof fields);
    };
    struct stat entry;
    if (::lstat(name.constData(), &entry) != 0)
        return QByteArrayLiteral("missing");
    add(entry);
    struct stat target;
    if (S_ISLNK(entry.st_mode) && ::stat(name.constData(), &target) == 0)
        add(target);
    return result;
}

QString DslrUserFile::asideName(const QString& path)
{
    const QString plain = path + QStringLiteral(".broken");
    struct stat entry;
    if (::lstat(QFile::encodeName(plain).constData(), &entry) != 0 && errno == ENOENT)
        return plain;
    return plain + QLatin1Char('-') + QString::number(QDateTime::currentMSecsSinceEpoch());
}

QString DslrUserFile::keepAside(const QString& path)
{
    const QString aside = asideName(path);
    // rename() moves the entry itself: a link is moved as a link.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0)
        return QString();
    return aside;
}
