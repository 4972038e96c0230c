// File names as bytes: every name goes back to exactly its bytes, a name
// that decodes is the text Qt makes of it, and each byte that does not
// decode shows as U+FFFD; the system calls reach the file of those bytes and
// no other.

#include "lqtest.h"

#include "core/nativepath.h"

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Checks the path functions twice over: on byte strings alone, then on real files in a temporary
// folder.
class TestNativePath : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        // One replacement character stands for one undecodable byte, so the number of r in a row
        // equals the number of bad bytes.
        const QString r(QChar::ReplacementCharacter);
        QTest::newRow("ascii") << QByteArray("/p/IMG_0001.JPG") << QStringLiteral("/p/IMG_0001.JPG");
        QTest::newRow("two-byte UTF-8") << QByteArray("caf\xC3\xA9.jpg") << QStringLiteral("caf\u00E9.jpg");
        QTest::newRow("four-byte UTF-8") << QByteArray("\xF0\x9F\x93\xB7.jpg")
                                         << QString::fromUtf8("\xF0\x9F\x93\xB7.jpg");
        QTest::newRow("Latin-1 byte") << QByteArray("caf\xE9.jpg") << QStringLiteral("caf") + r + QStringLiteral(".jpg");
        QTest::newRow("0xFF and 0x80") << QByteArray("\xFF\x80") << r + r;
        // E2 82 starts a three-byte sequence whose last byte is absent. Both bytes are shown as
        // bad, and the dot after them is kept as ordinary text.
        QTest::newRow("cut sequence") << QByteArray("a\xE2\x82.jpg") << QStringLiteral("a") + r + r + QStringLiteral(".jpg");
        // A lax decoder would read C0 AF as "/", turning a file name into a path with a separator.
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << r + r;
        // These bytes would spell U+D800, a lone surrogate, which UTF-8 does not allow.
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << r + r + r;
        // Would be 0x110000, one past the last code point, 0x10FFFF.
        QTest::newRow("past Unicode") << QByteArray("\xF4\x90\x80\x80") << r + r + r + r;
        QTest::newRow("valid after invalid") << QByteArray("\xFF\xC3\xA9") << r + QStringLiteral("\u00E9");
    }
    void roundTrip()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        const QString path = nativepath::decode(bytes);
        // The shown text is lossy, since different bad bytes look alike, so the bytes must come
        // back from the path itself and not from displayName().
        QCOMPARE(nativepath::encode(path), bytes);
        QCOMPARE(nativepath::displayName(path), shown);
        // Qt's own round trip decides which names count as decodable; hasRawBytes() must say the
        // opposite.
        const bool decodes = QFile::encodeName(QFile::decodeName(bytes)) == bytes;
        QCOMPARE(nativepath::hasRawBytes(path), !decodes);
        if (decodes)
            QCOMPARE(path, QFile::decodeName(bytes));
    }

    // Two names that differ only in a byte that does not decode: each call
    // reaches its own file.
    void callsReachTheFileOfTheBytes()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray folder = QFile::encodeName(dir.path());
        const QByteArray mine = folder + "/a\xFF.jpg";
        const QByteArray neighbour = folder + "/a\xFE.jpg";
        for (const QByteArray& name : {mine, neighbour}) {
            // O_EXCL makes the second open fail if both names led to the same file.
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            QVERIFY(fd >= 0);
            // Each file holds its own full name, so reading it back tells which of the two was
            // opened.
            QVERIFY(::write(fd, name.constData(), size_t(name.size())) == name.size());
            ::close(fd);
        }
        const QString path = nativepath::decode(mine);
        QVERIFY(nativepath::exists(path));
        QVERIFY(nativepath::isFile(path));
        QVERIFY(!nativepath::isDir(path));
        QVERIFY(nativepath::lastModified(path).isValid());
        QVERIFY(nativepath::isDir(nativepath::decode(folder)));
        QFile file;
        QString error;
        QVERIFY2(nativepath::openForReading(file, path, &error), qPrintable(error));
        QCOMPARE(file.readAll(), mine);
        file.close();
        // A folder must be refused even though it exists.
        QVERIFY(!nativepath::openForReading(file, nativepath::decode(folder), &error));
        QVERIFY2(nativepath::remove(path, &error), qPrintable(error));
        QVERIFY(!nativepath::exists(path));
        QVERIFY(!nativepath::lastModified(path).isValid());
        struct stat st;
        // Asked with the raw bytes, not through nativepath: removing one file must leave its
        // neighbour in place.
        QCOMPARE(::stat(neighbour.constData(), &st), 0);
        // A folder is never removed.
        QVERIFY(!nativepath::remove(nativepath::decode(folder), &error));
        QVERIFY(!error.isEmpty());
    }
};

LQ_TEST_MAIN_CORE(TestNativePath)
#include "tst_nativepath.moc"
