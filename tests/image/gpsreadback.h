#pragma once
// Reads a file's GPS tags back with two programs: the exiv2 tool (raw values
// with -pv, interpreted ones with -pt) and exiftool, which shares no code
// with Exiv2, so a tag that only our own library understands shows up.

#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace gpsreadback {

inline QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return QString();
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

struct Tag
{
    QString type;
    QString value;
};

// "GPSLatitude" -> type and value, as `exiv2 -pv` (raw) or `exiv2 -pt`
// (printed) shows them.
inline QMap<QString, Tag> exiv2Tags(const QString& file, bool printed)
{
    QMap<QString, Tag> tags;
    const QString out = run(QStringLiteral("exiv2"), {QStringLiteral("-q"), printed ? QStringLiteral("-pt") : QStringLiteral("-pv"),
                                                        QStringLiteral("-g"), QStringLiteral("GPSInfo"), file});
    static const QRegularExpression raw(QStringLiteral("^0x[0-9a-f]+\\s+GPSInfo\\s+(\\S+)\\s+(\\S+)\\s+\\d+\\s*(.*)$"));
    static const QRegularExpression text(QStringLiteral("^Exif\\.GPSInfo\\.(\\S+)\\s+(\\S+)\\s+\\d+\\s*(.*)$"));
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = (printed ? text : raw).match(line.trimmed());
        if (m.hasMatch())
            tags.insert(m.captured(1), {m.captured(2), m.captured(3).trimmed()});
    }
    return tags;
}

// "GPSLatitude" -> exiftool's printed value; "Warning" collects what its
// validation finds wrong with the file (a tag of the wrong type, say).
inline QMap<QString, QString> exiftoolTags(const QString& file)
{
    QMap<QString, QString> tags;
    const QString out = run(QStringLiteral("exiftool"), {QStringLiteral("-S"), QStringLiteral("-validate"),
                                                         QStringLiteral("-a"), QStringLiteral("-GPS:all"),
                                                         QStringLiteral("-Warning"), file});
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const int colon = line.indexOf(QLatin1String(": "));
        if (colon <= 0)
            continue;
        const QString key = line.left(colon).trimmed();
        const QString value = line.mid(colon + 2).trimmed();
        if (key == QLatin1String("Warning") && tags.contains(key))
            tags[key] += QLatin1String("; ") + value;
        else
            tags.insert(key, value);
    }
    return tags;
}

inline bool toolsPresent()
{
    return !QStandardPaths::findExecutable(QStringLiteral("exiv2")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty();
}

} // namespace gpsreadback
