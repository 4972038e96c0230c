// The profile store against what may stand where it keeps its files: the
// index "profiles.dat" and a profile file may be pipes, device nodes, links
// to them or to nothing, or far larger than any profile. The store reads
// only regular files of a bounded size, never waits in open(), and writes
// only regular files; anything else is left alone with a log line.

#include "lqtest.h"
#include "userfilefixtures.h"

#include "core/dslruserfile.h"
#include "core/singleton.h"
#include "device/dslrprofile.h"
#include "device/dslrprofilemanager.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

using lqtest::readBytes;
using lqtest::writeBytes;

namespace {

// Asks the store for the folder, so the tests work in the very place where the store looks.
QString folder()
{
    return DslrProfileManager::dataFolder();
}

QString indexPath()
{
    return DslrProfileManager::indexFilePath();
}

// Parses the index from its raw bytes, without the store, so a mistake in the store's own reading
// cannot hide one in its writing. Bytes that are not a JSON array give an empty list, and an entry
// without a text name gives an empty string.
QStringList namesInIndex()
{
    QStringList names;
    for (const QJsonValue& v : QJsonDocument::fromJson(readBytes(indexPath())).array())
        names << v.toObject().value(QStringLiteral("name")).toString();
    return names;
}

// A valid profile file of `size` bytes or more: its settings carry padding.
QByteArray largeProfile(const DslrProfile& profile, int size)
{
    // The header is taken from the real profile, so size is the one thing that sets this file
    // apart from a normal one.
    QJsonObject content = profile.toJson();
    // The padding alone is `size` bytes long, and the header, the braces and the indentation come
    // on top. The result is therefore longer than `size`, which the tests of the limit rely on.
    content.insert(QStringLiteral("settings"),
                   QJsonObject{{QStringLiteral("padding"), QString(size, QLatin1Char('x'))}});
    return QJsonDocument(content).toJson();
}

} // namespace

// The tests share one manager, while the state that matters lies on disk and is wiped before each
// test and each data row. Most tests put something in the store's way, announce the expected
// warning, call the store and then look at the file system themselves. As the class is declared in
// a .cpp file with Q_OBJECT, the .moc include at the end has to stay.
class TestDslrProfileFiles : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanupTestCase();

    void profileFileIsReadOnlyWhenRegular_data();
    void profileFileIsReadOnlyWhenRegular();
    void profileFileIsWrittenOnlyWhenRegular_data();
    void profileFileIsWrittenOnlyWhenRegular();
    void indexIsReadOnlyWhenRegular_data();
    void indexIsReadOnlyWhenRegular();
    void oversizedProfileIsNotRead();
    void oversizedIndexIsKeptAsideAndRebuilt();
    void linkToUsersIndexIsWrittenThere();

private:
    DslrProfileManager m_manager;
};

void TestDslrProfileFiles::init()
{
    QDir(folder()).removeRecursively();
    // The folder must exist already, because some tests place a pipe or a link at the index path
    // before the store has written anything.
    QDir().mkpath(folder());
}

void TestDslrProfileFiles::cleanupTestCase()
{
    // Takes away what the last row left there, such as a pipe or a dangling link.
    QDir(folder()).removeRecursively();
    SingletonHolder<DslrProfileManager>::drop();
}

void TestDslrProfileFiles::profileFileIsReadOnlyWhenRegular_data()
{
    lqtest::addThingRows(true);
}

void TestDslrProfileFiles::profileFileIsReadOnlyWhenRegular()
{
    // `thing` names what is put in the file's place, and `reason` is the part of the warning that
    // belongs to it.
    QFETCH(QString, thing);
    QFETCH(QString, reason);
    // Creation writes the header to the index but no profile file, so the path is still free for
    // the thing made below.
    QScopedPointer<DslrProfile> profile(m_manager.createProfile("p", DslrProfile::BracketingProfile, 1200, 1, "S1", true));
    const QString path = profile->settingsFilePath();
    QTemporaryDir scratch;
    const lqtest::Thing made = lqtest::makeThing(thing, path, scratch.filePath("target"));
    // A thing that cannot be made here skips this row alone; the other rows still run.
    if (!made.skip.isEmpty())
        QSKIP(qPrintable(made.skip));
    QVERIFY(made.made);
    // Rows without a pipe hand over a path where nothing is made, so that finish() can be asked in
    // the same way in every row.
    lqtest::PipeRescuer rescuer(made.pipe.isEmpty() ? scratch.filePath("unused") : made.pipe);

    // The message has to be announced before the call that logs it. Qt Test fails the row if it
    // does not come, so this also checks that the refusal is logged. `reason` becomes part of the
    // pattern unescaped and must be valid there.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
        QStringLiteral("Cannot read profile file .*: it %1.*\\.").arg(reason)));
    // An empty object is also what a profile without a file returns, so only the warning tells the
    // two cases apart.
    QCOMPARE(profile->loadSettings(), QJsonObject());
    QVERIFY2(rescuer.finish(), "the store waited in open() on a pipe");
}

void TestDslrProfileFiles::profileFileIsWrittenOnlyWhenRegular_data()
{
    lqtest::addThingRows(false);
}

void TestDslrProfileFiles::profileFileIsWrittenOnlyWhenRegular()
{
    QFETCH(QString, thing);
    QFETCH(QString, reason);
    QScopedPointer<DslrProfile> profile(m_manager.createProfile("p", DslrProfile::BracketingProfile, 1200, 1, "S1", true));
    const QString path = profile->settingsFilePath();
    QTemporaryDir scratch;
    const lqtest::Thing made = lqtest::makeThing(thing, path, scratch.filePath("target"));
    if (!made.skip.isEmpty())
        QSKIP(qPrintable(made.skip));
    QVERIFY(made.made);
    // Taken before the save, to be compared afterwards. entryType() reports a link as a link, so
    // replacing the link with a regular file would show up.
    const mode_t pathType = lqtest::entryType(path);
    const mode_t targetType = lqtest::entryType(scratch.filePath("target"));
    const QString linkTarget = QFileInfo(path).symLinkTarget();
    lqtest::PipeRescuer rescuer(made.pipe.isEmpty() ? scratch.filePath("unused") : made.pipe);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
        QStringLiteral("Cannot write profile file .*: it %1.*; it is left alone and the settings are not saved\\.")
            .arg(reason)));
    // The caller must learn from the result that the settings were not saved; the log line alone
    // would not tell it.
    QVERIFY(!profile->saveSettings(QJsonObject{{"x", 1}}));
    QVERIFY2(rescuer.finish(), "the store waited in open() on a pipe");

    // Nothing was replaced, created or written, there or beside it.
    QCOMPARE(lqtest::entryType(path), pathType);
    // This matters most for the link to nothing: a save that followed the link would create the
    // target.
    QCOMPARE(lqtest::entryType(scratch.filePath("target")), targetType);
    QCOMPARE(QFileInfo(path).symLinkTarget(), linkTarget);
    // A write into the target would leave its type as it was, so the bytes have to be compared
    // too.
    if (thing == "link to other user's file")
        QCOMPARE(readBytes(scratch.filePath("target")), QByteArray("[]"));
    // The index comes from createProfile() and the other entry is the thing itself. Any further
    // name would be a temporary file left behind.
    QStringList expected{QFileInfo(path).fileName(), "profiles.dat"};
    // The profile's file name starts with a brace, which sorts after the letter p, so the order
    // given above is not the order of the listing.
    expected.sort();
    // Without QDir::System the listing would leave out pipes, device nodes and links to nothing.
    QCOMPARE(QDir(folder()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                      QDir::Name),
             expected);
}

void TestDslrProfileFiles::indexIsReadOnlyWhenRegular_data()
{
    lqtest::addThingRows(false);
}

void TestDslrProfileFiles::indexIsReadOnlyWhenRegular()
{
    QFETCH(QString, thing);
    QFETCH(QString, reason);
    QTemporaryDir scratch;
    // No profile is created first, since that would already put a regular index at this path.
    const lqtest::Thing made = lqtest::makeThing(thing, indexPath(), scratch.filePath("target"));
    if (!made.skip.isEmpty())
        QSKIP(qPrintable(made.skip));
    QVERIFY(made.made);
    const mode_t pathType = lqtest::entryType(indexPath());
    lqtest::PipeRescuer rescuer(made.pipe.isEmpty() ? scratch.filePath("unused") : made.pipe);

    // One pattern serves three calls, but each ignoreMessage() covers a single message. It is
    // therefore announced again before loadIndex(), createProfile() and findProfile().
    const QRegularExpression leftAlone(QStringLiteral("The profile index .* %1.*; it is left alone and no profile "
                                                      "is stored in it\\.").arg(reason));
    QTest::ignoreMessage(QtWarningMsg, leftAlone);
    QCOMPARE(m_manager.loadIndex(), QJsonArray());
    // A camera saving its last settings: the profile is still made, and its
    // own file written, but the index is not touched.
    QTest::ignoreMessage(QtWarningMsg, leftAlone);
    QScopedPointer<DslrProfile> profile(m_manager.createProfile("p", DslrProfile::DOFProfile, 1, 2, "S", true));
    QVERIFY(profile);
    QVERIFY(profile->saveSettings(QJsonObject{{"x", 1}}));
    QTest::ignoreMessage(QtWarningMsg, leftAlone);
    // The type, the serial number and the last flag are those of the profile just made, so the
    // search would succeed had its header reached the index. With nothing found there is nothing
    // to fill in, and no output object is passed.
    QVERIFY(!m_manager.findProfile(DslrProfile::DOFProfile, "S", nullptr));
    QVERIFY2(rescuer.finish(), "the store waited in open() on a pipe");

    QCOMPARE(lqtest::entryType(indexPath()), pathType);
    // Writing through the dangling link would have created its target.
    if (thing == "link to nothing")
        QVERIFY(!QFileInfo::exists(scratch.filePath("target")));
    if (thing == "link to other user's file")
        QCOMPARE(readBytes(scratch.filePath("target")), QByteArray("[]"));
}

void TestDslrProfileFiles::oversizedProfileIsNotRead()
{
    QScopedPointer<DslrProfile> profile(m_manager.createProfile("big", DslrProfile::GeneralProfile, 0, 0, "", false));
    const QByteArray content = largeProfile(*profile, int(DslrUserFile::maxBytes));
    // Guards the test itself: content within the limit would be read, and the warning would never
    // come.
    QVERIFY(content.size() > DslrUserFile::maxBytes);
    writeBytes(profile->settingsFilePath(), content);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
        "Cannot read profile file .*: it is %1 bytes long, more than the %2 a file of the program can have\\.")
        .arg(content.size()).arg(DslrUserFile::maxBytes)));
    QCOMPARE(profile->loadSettings(), QJsonObject());
    // A profile just below the limit is read as ever.
    writeBytes(profile->settingsFilePath(), largeProfile(*profile, int(DslrUserFile::maxBytes) - 1024));
    // The full length of the padding proves that the file was read to its end. The 1024 bytes left
    // free hold the header and the JSON around the padding.
    QCOMPARE(profile->loadSettings().value("padding").toString().size(), int(DslrUserFile::maxBytes) - 1024);
}

void TestDslrProfileFiles::oversizedIndexIsKeptAsideAndRebuilt()
{
    QScopedPointer<DslrProfile> a(m_manager.createProfile("a", DslrProfile::BracketingProfile, 1200, 1, "S1", true));
    // The save is essential here, because the index is rebuilt from profile files and an unsaved
    // profile would be lost.
    QVERIFY(a->saveSettings(QJsonObject{{"x", 1}}));
    // An index of valid JSON that no set of real profiles comes near.
    QJsonArray huge = m_manager.loadIndex();
    // The array stays valid JSON, so its size is the only ground for setting it aside.
    huge.append(QJsonObject{{"name", "padding"}, {"pad", QString(int(DslrUserFile::maxBytes), 'x')}});
    const QByteArray oversized = QJsonDocument(huge).toJson();
    writeBytes(indexPath(), oversized);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
        "The profile index .* is [0-9]+ bytes long, more than .*; it is kept as .*profiles\\.dat\\.broken and rebuilt "
        "from the profile files\\."));
    // Creating b meets the oversized index, rebuilds it from the file of a and then adds the new
    // header. That is why b is listed without ever being saved, while the padding entry is gone.
    QScopedPointer<DslrProfile> b(m_manager.createProfile("b", DslrProfile::GeneralProfile, 0, 0, "", false));

    QCOMPARE(namesInIndex(), (QStringList{"a", "b"}));
    QVERIFY(readBytes(indexPath() + ".broken") == oversized);
    DslrProfile out;
    // The rebuilt header must still carry type, serial number and last flag, or this search would
    // miss it.
    QVERIFY(m_manager.findProfile(DslrProfile::BracketingProfile, "S1", &out));
    QCOMPARE(out.loadSettings(), (QJsonObject{{"x", 1}}));
}

void TestDslrProfileFiles::linkToUsersIndexIsWrittenThere()
{
    // An index kept elsewhere by the user and linked in place is followed:
    // read and written there, and the link stays.
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("profiles.dat"));
    // The old entry has no profile file, so it can survive only if the index is read through the
    // link, not rebuilt from the folder.
    writeBytes(target, R"([{"id":"{00000000-0000-0000-0000-000000000001}","name":"old","type":0,"isLast":false}])");
    QVERIFY(QFile::link(target, indexPath()));

    QScopedPointer<DslrProfile> p(m_manager.createProfile("new", DslrProfile::GeneralProfile, 0, 0, "", false));
    // Renaming a new file onto the index path would have replaced the link with a regular file and
    // cut off the user's copy.
    QCOMPARE(lqtest::entryType(indexPath()), mode_t(S_IFLNK));
    QCOMPARE(QFileInfo(indexPath()).symLinkTarget(), target);
    QCOMPARE(namesInIndex(), (QStringList{"old", "new"}));
    // Whatever helper file the write may need must not stay behind in the user's folder.
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"profiles.dat"});
}

LQ_TEST_MAIN_CORE(TestDslrProfileFiles)
#include "tst_dslrprofilefiles.moc"
