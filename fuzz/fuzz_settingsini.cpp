// A settings file as it may lie on disk. Whatever the check lets through is
// handed to QSettings, which parses every group and decodes every serialised
// value as the program's store would: a value the check missed shows as a
// crash, a sanitizer report or an allocation beyond the fuzzer's limit.
#include "fuzzquiet.h"

#include "core/dslrinicheck.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (lqFuzzQuietMessages(), true);
    (void)quiet;
    static QTemporaryDir folder;
    static int serial = 0;

    const QByteArray ini(reinterpret_cast<const char*>(data), int(size));
    if (!DslrIniCheck::readableWhole(ini))
        return 0;

    // A new name for every input: QSettings keeps parsed files by name.
    const QString path = folder.filePath(QString::number(++serial) + QStringLiteral(".ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        file.write(ini);
    }
    {
        QSettings settings(path, QSettings::IniFormat);
        const QStringList keys = settings.allKeys();
        for (const QString& key : keys)
            (void)settings.value(key);
    }
    QFile::remove(path);
    return 0;
}
