#pragma once
// The picture readers a process runs now (this test process unless
// another is named), found in /proc: its children running the reader. Asked
// of the kernel, not of PictureReader, whose owner answers only between
// requests.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>

namespace readerchildren {

inline QSet<qint64> readerProcesses(qint64 parent = QCoreApplication::applicationPid())
{
    QSet<qint64> found;
    const QByteArray self = QByteArray::number(parent);
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        const int close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // The kernel keeps fifteen characters of the name.
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1).startsWith("lq-picturerea") && rest.size() > 1 && rest.at(1) == self)
            found.insert(pid);
    }
    return found;
}

} // namespace readerchildren
