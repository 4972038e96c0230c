#include "device/camerafilename.h"

#include <QDir>

namespace {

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

QString numberedName(const QString& safe, int n)
{
    if (n <= 0)
        return safe;
    const int dot = safe.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? safe.left(dot) : safe;
    const QString extension = dot > 0 ? safe.mid(dot) : QString();
    return QStringLiteral("%1_%2%3").arg(base).arg(n).arg(extension);
}

} // namespace CameraFileName
