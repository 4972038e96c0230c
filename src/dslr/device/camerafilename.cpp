#include "device/camerafilename.h"

#include <QDir>
#include <QFile>

namespace {

// Enough for any burst into one folder; beyond it something else is wrong.
constexpr int kMaxNameSuffix = 100000;

QString withoutControlCharacters(QString text)
{
    for (QChar& c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('_');
    }
    return text;
}

// The name joined to the folder by hand: QDir's own joins leave a name that
// starts with ':' alone, taking it for one of Qt's resource paths.
QString joined(const QDir& folder, const QString& name)
{
    return folder.absolutePath() + QLatin1Char('/') + name;
}

} // namespace

namespace CameraFileName {

QString safeName(const QString& name)
{
    QString last = name;
    // Cameras write Windows paths, a peer may send anything: either
    // separator ends a folder name.
    const int cut = qMax(last.lastIndexOf(QLatin1Char('/')), last.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        last = last.mid(cut + 1);
    last = withoutControlCharacters(last.trimmed()).trimmed();
    if (last == QLatin1String(".") || last == QLatin1String(".."))
        return QString();
    return last;
}

QString safePart(const QString& text)
{
    QString part = withoutControlCharacters(text);
    part.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    return part;
}

QString pathInFolder(const QString& folder, const QString& name)
{
    const QString safe = safeName(name);
    if (safe.isEmpty() || folder.isEmpty())
        return QString();
    return joined(QDir(folder), safe);
}

QString reserveUniquePath(const QString& folder, const QString& name)
{
    const QString safe = safeName(name);
    if (safe.isEmpty() || folder.isEmpty())
        return QString();
    const QDir dir(folder);
    const int dot = safe.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? safe.left(dot) : safe;
    const QString extension = dot > 0 ? safe.mid(dot) : QString();
    for (int i = 0; i <= kMaxNameSuffix; ++i) {
        const QString candidate = i == 0 ? safe : QStringLiteral("%1_%2%3").arg(base).arg(i).arg(extension);
        const QString path = joined(dir, candidate);
        // NewOnly fails on an existing file, so two downloads racing for the
        // same name both get one of their own.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.close();
            return path;
        }
        if (!file.exists())
            return QString(); // not a name clash: the folder is not writable
    }
    return QString();
}

} // namespace CameraFileName
