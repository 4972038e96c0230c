// The settings store against what may stand at its file path: a file whose
// serialised values cannot be decoded safely (at start, and written there by
// someone else while the program runs), a file far too large, and things
// that are not regular files at all. The store never dies of its file,
// never blocks on it, and never writes anything but a regular file.

#include "lqtest.h"
#include "userfilefixtures.h"

#include "core/dslrinicheck.h"
#include "core/dslrsettings.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

using lqtest::readBytes;
using lqtest::writeBytes;

namespace {

// The line that made every start abort: a list announcing 0x7fffffff entries.
const QByteArray kHugeList = "@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff\\0\\0\\0\\x2)";

QString iniPath()
{
    return DslrSettings::settingsFilePath();
}

QByteArray nestedListsText(int depth)
{
    QVariant value = 1;
    for (int i = 0; i < depth; ++i)
        value = QVariantList{value};
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    stream << value;
    QByteArray text = "@Variant(";
    for (char c : bytes)
        text += "\\x" + QByteArray::number(uchar(c), 16);
    return text + ')';
}

std::unique_ptr<DslrSettings> startStore()
{
    auto store = std::make_unique<DslrSettings>();
    store->initialize();
    return store;
}

// Lets QSettings write what it holds (it writes from a posted event).
void flushPostedWrites()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

// The keys of a file, read from a copy so no cached parse is involved.
QStringList keysOnDisk(const QString& path)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("copy.ini"));
    if (!QFile::copy(path, copy))
        return {};
    QStringList keys = QSettings(copy, QSettings::IniFormat).allKeys();
    keys.sort();
    return keys;
}

QVariant valueOnDisk(const QString& path, const QString& key)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("copy.ini"));
    if (!QFile::copy(path, copy))
        return {};
    return QSettings(copy, QSettings::IniFormat).value(key);
}

} // namespace

class TestDslrSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void unreadableFileIsKeptAside_data();
    void unreadableFileIsKeptAside();
    void earlierKeptFileStays();
    void fileDamagedWhileRunning();
    void notARegularFileAtStart_data();
    void notARegularFileAtStart();
    void notARegularFileWhileRunning_data();
    void notARegularFileWhileRunning();
    void linkToUsersFileIsWrittenThere();

private:
    // A complete file of a user who chose full screen and the prefix "Mine".
    QByteArray userFile();
    QStringList asideFiles() const;
    // Everything in the settings file's folder, links and pipes included.
    QStringList entriesBeside() const;

    QStringList m_allKeys;
};

void TestDslrSettingsFile::initTestCase()
{
    // The store finds the file where QSettings' user scope puts it.
    const QString scoped = QSettings(QSettings::IniFormat, QSettings::UserScope,
                                     QCoreApplication::organizationName(),
                                     QCoreApplication::applicationName())
                               .fileName();
    QCOMPARE(iniPath(), scoped);
    QVERIFY(iniPath().startsWith(lqtest::homePath()));
    {
        auto store = startStore();
    }
    m_allKeys = keysOnDisk(iniPath());
    QCOMPARE(m_allKeys.size(), 26);
}

void TestDslrSettingsFile::init()
{
    QFile::remove(iniPath());
}

void TestDslrSettingsFile::cleanup()
{
    QFile::remove(iniPath());
    QDir(iniPath()).removeRecursively();
    for (const QString& name : asideFiles())
        QFile::remove(QFileInfo(iniPath()).dir().filePath(name));
}

QByteArray TestDslrSettingsFile::userFile()
{
    {
        auto store = startStore();
        store->setFullScreen(true);
        store->setImagePrefix(QStringLiteral("Mine"));
    }
    const QByteArray bytes = readBytes(iniPath());
    [&] { QVERIFY(bytes.contains("ImageReview=true\n")); }();
    return bytes;
}

QStringList TestDslrSettingsFile::asideFiles() const
{
    const QFileInfo ini(iniPath());
    return ini.dir().entryList({ini.fileName() + QStringLiteral(".broken*")},
                               QDir::AllEntries | QDir::System | QDir::Hidden, QDir::Name);
}

void TestDslrSettingsFile::unreadableFileIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("replace");  // a line of the user's file, or empty to append
    QTest::addColumn<QByteArray>("with");
    QTest::addColumn<QString>("why");
    QTest::newRow("huge list, in a group the store reads")
        << QByteArray("ImageReview=true") << QByteArray("ImageReview=" + kHugeList) << "announces 2147483647 entries";
    QTest::newRow("huge list, in a group it never reads")
        << QByteArray() << QByteArray("[Unused]\nValue=" + kHugeList + '\n') << "announces 2147483647 entries";
    QTest::newRow("lists nested too deep")
        << QByteArray("ImageReview=true")
        << QByteArray("ImageReview=" + nestedListsText(DslrIniCheck::maxDepth + 2)) << "levels deep";
    QTest::newRow("five mebibytes")
        << QByteArray() << QByteArray("[Unused]\nPadding=" + QByteArray(5 * 1024 * 1024, 'x') + '\n')
        << "bytes long";
}

void TestDslrSettingsFile::unreadableFileIsKeptAside()
{
    QFETCH(QByteArray, replace);
    QFETCH(QByteArray, with);
    QFETCH(QString, why);

    QByteArray damaged = userFile();
    if (replace.isEmpty())
        damaged += with;
    else
        damaged.replace(replace, with);
    writeBytes(iniPath(), damaged);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
        QStringLiteral("The settings file .* cannot be read whole \\(.*%1.*\\); it is kept as %2 and the program "
                       "starts with the default settings\\.")
            .arg(QRegularExpression::escape(why), QRegularExpression::escape(iniPath() + ".broken"))));
    {
        auto store = startStore();
        // The defaults, not the user's values.
        QVERIFY(!store->fullScreen());
        QCOMPARE(store->imagePrefix(), QStringLiteral("Dslr"));
        QVERIFY(store->imageReview());
        store->setConnectAll(true);
        flushPostedWrites();
        store->setSyncDslrTime(true);
    }

    // The damaged file is kept byte for byte under the name the log gave.
    QCOMPARE(asideFiles(), QStringList{QStringLiteral("qLumenquarters.ini.broken")});
    QVERIFY(readBytes(iniPath() + ".broken") == damaged);
    // A whole new file with every key and the changes made since.
    QCOMPARE(keysOnDisk(iniPath()), m_allKeys);
    QCOMPARE(valueOnDisk(iniPath(), "General/FullScreen").toBool(), false);
    QCOMPARE(valueOnDisk(iniPath(), "General/ConnectAll").toBool(), true);
    QCOMPARE(valueOnDisk(iniPath(), "General/SyncDslrTime").toBool(), true);

    // The next start reads the new file without a word.
    auto again = startStore();
    QVERIFY(again->connectAll());
}

void TestDslrSettingsFile::earlierKeptFileStays()
{
    writeBytes(iniPath() + ".broken", "an earlier damaged file");
    const QByteArray damaged = "[Capture]\nImageReview=" + kHugeList + '\n';
    writeBytes(iniPath(), damaged);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be read whole .* kept as .*\\.broken-[0-9]+ "));
    startStore();

    const QStringList aside = asideFiles();
    QCOMPARE(aside.size(), 2);
    QCOMPARE(readBytes(iniPath() + ".broken"), QByteArray("an earlier damaged file"));
    QCOMPARE(readBytes(QFileInfo(iniPath()).dir().filePath(aside.at(1))), damaged);
}

void TestDslrSettingsFile::fileDamagedWhileRunning()
{
    auto store = startStore();
    store->setFullScreen(true);
    flushPostedWrites();

    // Someone else writes a value QSettings cannot decode into the file; the
    // store's next write would make QSettings read and parse it.
    writeBytes(iniPath(), "[Unused]\nValue=" + kHugeList + '\n', QIODevice::Append);
    const QByteArray damaged = readBytes(iniPath());

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
        "The settings file .* was changed and cannot be read whole \\(.*announces 2147483647 entries.*\\); it is "
        "kept as .*\\.broken and the current settings are written anew\\."));
    store->setImagePrefix(QStringLiteral("After"));
    flushPostedWrites();

    QVERIFY(readBytes(iniPath() + ".broken") == damaged);
    QCOMPARE(keysOnDisk(iniPath()), m_allKeys);
    QCOMPARE(valueOnDisk(iniPath(), "General/FullScreen").toBool(), true);
    QCOMPARE(valueOnDisk(iniPath(), "Image/ImagePrefix").toString(), QStringLiteral("After"));
    QCOMPARE(valueOnDisk(iniPath(), "General/ScaleFactor").userType(), int(QMetaType::Float));

    store->setConnectAll(true);
    store.reset();
    QCOMPARE(valueOnDisk(iniPath(), "General/ConnectAll").toBool(), true);
    QCOMPARE(asideFiles().size(), 1);
}

QStringList TestDslrSettingsFile::entriesBeside() const
{
    return QFileInfo(iniPath()).dir().entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                                QDir::Name);
}

void TestDslrSettingsFile::notARegularFileAtStart_data()
{
    lqtest::addThingRows(false);
}

void TestDslrSettingsFile::notARegularFileAtStart()
{
    QFETCH(QString, thing);
    QFETCH(QString, reason);
    QVERIFY(QDir().mkpath(QFileInfo(iniPath()).absolutePath()));
    QTemporaryDir scratch;
    const QString target = scratch.filePath(QStringLiteral("target"));
    const lqtest::Thing made = lqtest::makeThing(thing, iniPath(), target);
    if (!made.skip.isEmpty())
        QSKIP(qPrintable(made.skip));
    QVERIFY(made.made);
    const mode_t pathType = lqtest::entryType(iniPath());
    const mode_t targetType = lqtest::entryType(target);
    const QString linkTarget = QFileInfo(iniPath()).symLinkTarget();
    const QStringList beside = entriesBeside();
    lqtest::PipeRescuer rescuer(made.pipe.isEmpty() ? scratch.filePath(QStringLiteral("unused")) : made.pipe);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
        QStringLiteral("The settings file .* %1.*; it is left alone, the program starts with the default settings "
                       "and stores no changes in this session\\.").arg(QRegularExpression::escape(reason))));
    {
        auto store = startStore();
        QVERIFY(!store->fullScreen());
        // The options still work for this session, in memory.
        store->setFullScreen(true);
        flushPostedWrites();
        QVERIFY(store->fullScreen());
        store->setImagePrefix(QStringLiteral("Later"));
    }
    QVERIFY2(rescuer.finish(), "the store waited in open() on a pipe");

    // Nothing was replaced, created or written, there or beside it.
    QCOMPARE(lqtest::entryType(iniPath()), pathType);
    QCOMPARE(lqtest::entryType(target), targetType);
    QCOMPARE(QFileInfo(iniPath()).symLinkTarget(), linkTarget);
    QCOMPARE(entriesBeside(), beside);
    if (thing == QLatin1String("link to other user's file"))
        QCOMPARE(readBytes(target), QByteArray("[]"));
}

void TestDslrSettingsFile::notARegularFileWhileRunning_data()
{
    lqtest::addThingRows(false);
}

void TestDslrSettingsFile::notARegularFileWhileRunning()
{
    QFETCH(QString, thing);
    QFETCH(QString, reason);
    auto store = startStore();
    store->setFullScreen(true);
    flushPostedWrites();

    // Someone puts something else where the file was; the store's next
    // write would go there.
    QVERIFY(QFile::remove(iniPath()));
    QTemporaryDir scratch;
    const QString target = scratch.filePath(QStringLiteral("target"));
    const lqtest::Thing made = lqtest::makeThing(thing, iniPath(), target);
    if (!made.skip.isEmpty())
        QSKIP(qPrintable(made.skip));
    QVERIFY(made.made);
    const mode_t pathType = lqtest::entryType(iniPath());
    const mode_t targetType = lqtest::entryType(target);
    const QStringList beside = entriesBeside();
    lqtest::PipeRescuer rescuer(made.pipe.isEmpty() ? scratch.filePath(QStringLiteral("unused")) : made.pipe);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
        QStringLiteral("The settings file .* %1.* now; it is left alone and no further changes are stored in this "
                       "session\\.").arg(QRegularExpression::escape(reason))));
    store->setImagePrefix(QStringLiteral("After"));
    flushPostedWrites();
    store->setConnectAll(true);
    store.reset();
    QVERIFY2(rescuer.finish(), "the store waited in open() on a pipe");

    QCOMPARE(lqtest::entryType(iniPath()), pathType);
    QCOMPARE(lqtest::entryType(target), targetType);
    QCOMPARE(entriesBeside(), beside);
    if (thing == QLatin1String("link to other user's file"))
        QCOMPARE(readBytes(target), QByteArray("[]"));
}

void TestDslrSettingsFile::linkToUsersFileIsWrittenThere()
{
    // A settings file the user keeps elsewhere and links in place is
    // followed: read and written there, and the link stays a link.
    const QByteArray mine = userFile();
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("mine.ini"));
    writeBytes(target, mine);
    QVERIFY(QFile::remove(iniPath()));
    QVERIFY(QFile::link(target, iniPath()));

    {
        auto store = startStore();
        QVERIFY(store->fullScreen());
        QCOMPARE(store->imagePrefix(), QStringLiteral("Mine"));
        store->setConnectAll(true);
    }

    QCOMPARE(lqtest::entryType(iniPath()), mode_t(S_IFLNK));
    QCOMPARE(QFileInfo(iniPath()).symLinkTarget(), target);
    QCOMPARE(keysOnDisk(target), m_allKeys);
    QCOMPARE(valueOnDisk(target, QStringLiteral("General/ConnectAll")).toBool(), true);
    QCOMPARE(valueOnDisk(target, QStringLiteral("Image/ImagePrefix")).toString(), QStringLiteral("Mine"));
    QVERIFY(asideFiles().isEmpty());
}

LQ_TEST_MAIN_CORE(TestDslrSettingsFile)
#include "tst_dslrsettingsfile.moc"
