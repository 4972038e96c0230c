#include "picturefile/filebytes.h"

#include "core/nativepath.h"

#include <QFile>

#include <algorithm>
#include <climits>

namespace {

constexpr qint64 PieceBytes = 1 << 20;

void setError(QString* error, const QString& why)
{
    if (error)
        *error = why;
}

filebytes::Extent readOpen(QFile& file, qint64 limit, const std::function<bool(const char*, qint64)>& sink,
                           QString* error)
{
    // A small file is read in one piece of its own size (and a byte to find
    // its end): most files the readers see are small or read only in part.
    const qint64 hint = std::max<qint64>(file.size() + 1, 4096);
    QByteArray piece(int(std::min<qint64>({PieceBytes, std::max<qint64>(limit, 1), hint})), Qt::Uninitialized);
    qint64 total = 0;
    while (total < limit) {
        const qint64 got = file.read(piece.data(), std::min<qint64>(piece.size(), limit - total));
        if (got < 0) {
            setError(error, file.errorString());
            return filebytes::Extent::Failed;
        }
        if (got == 0)
            return filebytes::Extent::Whole;
        if (!sink(piece.constData(), got))
            return filebytes::Extent::Head;
        total += got;
    }
    // At the bound: one byte more tells a file that ends here from a longer
    // one. A read that fails here is a failure like any other: taken for the
    // end, it would pass a longer file off as whole.
    char more;
    const qint64 got = file.read(&more, 1);
    if (got < 0) {
        setError(error, file.errorString());
        return filebytes::Extent::Failed;
    }
    return got == 1 ? filebytes::Extent::Head : filebytes::Extent::Whole;
}

bool tooLarge(const QFile& file, qint64 limit, QString* error)
{
    // The size now is only a hint, but a file already longer than the bound
    // is refused before anything is read: reading up to the bound first
    // would cost the whole bound for nothing.
    if (file.size() <= limit)
        return false;
    setError(error, QStringLiteral("file too large"));
    return true;
}

filebytes::Extent readInto(const QString& path, qint64 limit, bool whole, QByteArray& out, QString* error)
{
    out.clear();
    QFile file;
    QString why;
    if (!nativepath::openForReading(file, path, &why)) {
        setError(error, why);
        return filebytes::Extent::Failed;
    }
    const qint64 bound = std::min<qint64>(limit, qint64(INT_MAX) - 1);
    if (whole && tooLarge(file, bound, error))
        return filebytes::Extent::Failed;
    // The size now is only a hint: the file may shrink or grow meanwhile.
    out.reserve(int(std::max<qint64>(0, std::min(file.size(), bound))));
    const filebytes::Extent extent = readOpen(file, bound, [&out](const char* data, qint64 size) {
        out.append(data, int(size));
        return true;
    }, error);
    if (extent == filebytes::Extent::Failed)
        out.clear();
    return extent;
}

} // namespace

namespace filebytes {

Extent read(const QString& path, qint64 limit, const std::function<bool(const char*, qint64)>& sink, QString* error)
{
    QFile file;
    QString why;
    if (!nativepath::openForReading(file, path, &why)) {
        setError(error, why);
        return Extent::Failed;
    }
    return readOpen(file, limit, sink, error);
}

Extent read(const QString& path, qint64 limit, QByteArray& out, QString* error)
{
    return readInto(path, limit, false, out, error);
}

bool readWhole(const QString& path, qint64 limit, const std::function<bool(const char*, qint64)>& sink,
               QString* error)
{
    QFile file;
    QString why;
    if (!nativepath::openForReading(file, path, &why)) {
        setError(error, why);
        return false;
    }
    if (tooLarge(file, limit, error))
        return false;
    switch (readOpen(file, limit, sink, error)) {
    case Extent::Whole:
        return true;
    case Extent::Head:
        setError(error, QStringLiteral("file too large"));
        return false;
    case Extent::Failed:
        break;
    }
    return false;
}

bool readWhole(const QString& path, qint64 limit, QByteArray& out, QString* error)
{
    switch (readInto(path, limit, true, out, error)) {
    case Extent::Whole:
        return true;
    case Extent::Head:
        out.clear();
        setError(error, QStringLiteral("file too large"));
        return false;
    case Extent::Failed:
        break;
    }
    return false;
}

} // namespace filebytes
