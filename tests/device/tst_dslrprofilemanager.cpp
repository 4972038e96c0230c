/*
 * Exercises the profile store through its public calls and checks the result against the raw files
 * on disk. A created profile puts a header into the index, while its own file, with the header and
 * the settings, appears only at the first save. Searches work on the index alone, and a damaged
 * index is rebuilt from the profile files, so the tests keep careful track of which profiles were
 * saved. The tests share one manager but start from a wiped data folder, and profiles returned by
 * the store are deleted by the test. The last test deals with the shared instance instead and the
 * thread it belongs to.
 */
#include "lqtest.h"
#include "userfilefixtures.h"

#include "device/dslrprofile.h"
#include "device/dslrprofilemanager.h"
#include "core/singleton.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

using lqtest::readBytes;
using lqtest::writeBytes;

namespace {

// Kept in alphabetical order, as it is compared with sorted key lists. A key added to the header
// has to be added here too, and it then counts for both the index and the profile files.
const QStringList kHeaderKeys = {"id", "isLast", "name", "productId", "serialNo", "type", "vendorId"};

QString folder()
{
    return DslrProfileManager::dataFolder();
}

// The name is spelled out instead of being taken from the manager, so a change of the file name on
// disk makes the tests fail.
QString indexPath()
{
    return folder() + QStringLiteral("/profiles.dat");
}

// Bypasses the manager's reading. Text that is not a JSON array comes back as an empty array, so
// the callers compare names or sizes.
QJsonArray indexOnDisk()
{
    return QJsonDocument::fromJson(readBytes(indexPath())).array();
}

QStringList namesOf(const QList<DslrProfile*>& profiles)
{
    QStringList names;
    for (DslrProfile* p : profiles)
        names << p->profileName();
    return names;
}

// Keeps one name for each element, in order. An element that is no object, such as a bare number,
// shows up as an empty string, which lets a test see that it was kept.
QStringList namesOf(const QJsonArray& index)
{
    QStringList names;
    for (const QJsonValue& v : index)
        names << v.toObject().value("name").toString();
    return names;
}

// The index of the find/match table: each entry is named after what makes it
// special, and the non-objects at the end must simply be skipped.
const char* const kMatchIndex = R"([
  {"id":"{00000000-0000-0000-0000-000000000001}","name":"L1","type":2,"vendorId":1200,"productId":1,"serialNo":"S1","isLast":true},
  {"id":"{00000000-0000-0000-0000-000000000002}","name":"L1b","type":2,"vendorId":1200,"productId":1,"serialNo":"S1","isLast":true},
  {"id":"{00000000-0000-0000-0000-000000000003}","name":"L3","type":3,"vendorId":1200,"serialNo":"S1","isLast":true},
  {"name":"Saved","type":2,"vendorId":1200,"serialNo":"","isLast":false},
  {"name":"SavedNoLastKey","type":2,"vendorId":1200},
  {"name":"TypeAsText","type":"2","vendorId":1200,"isLast":false},
  {"name":"NoType","vendorId":1200,"isLast":false},
  {"name":"NoVendor","type":2,"isLast":false},
  {"name":"Vendor0","type":2,"vendorId":0,"isLast":false},
  {"name":"VendorAsText","type":2,"vendorId":"1200","isLast":false},
  {"name":"LastAsText","type":2,"vendorId":1200,"serialNo":"S1","isLast":"true"},
  {"name":"EmptySerialLast","type":5,"serialNo":"","isLast":true},
  {"name":"NoSerialLast","type":5,"isLast":true},
  {"name":"NumberSerial","type":6,"serialNo":12,"isLast":true},
  {"name":"FloatNumbers","type":4.0,"vendorId":1200.0,"serialNo":"S2","isLast":true},
  {"name":"SerialCase","type":2,"serialNo":"s1","isLast":true},
  7, "x", null, [1, 2]
])";

} // namespace

// The manager outlives the single tests, so a test that writes the index file directly also relies
// on the manager reading it anew.
class TestDslrProfileManager : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanupTestCase();

    void firstCreateWritesFolderAndIndex();
    void settingsFileNameAndKeys();
    void savedFileCarriesTheObjectsHeader();
    void loadSettingsOfBadFiles_data();
    void loadSettingsOfBadFiles();
    void fromJsonTakesPresentKeys();
    void findAndMatch_data();
    void findAndMatch();
    void removeTakesTheLaterDuplicate();
    void removeOfUnknownOrNullProfile();
    void concurrentCreatesKeepEveryHeader();
    void brokenIndexIsNotMadeWorse_data();
    void brokenIndexIsNotMadeWorse();
    void instanceLivesOnTheGuiThread();

private:
    DslrProfileManager m_manager;
};

void TestDslrProfileManager::init()
{
    // The folder is removed and not made again, as the first creation has to cope with its
    // absence. This runs before each data row too.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
}

void TestDslrProfileManager::cleanupTestCase()
{
    SingletonHolder<DslrProfileManager>::drop();
}

void TestDslrProfileManager::firstCreateWritesFolderAndIndex()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Makes sure that the folder seen further down is the work of createProfile().
    QVERIFY(!QDir(dir).exists());

    // The ids are hexadecimal here but plain numbers in the file: 0x04B0 is stored as 1200 and
    // 0x0441 as 1089.
    QScopedPointer<DslrProfile> p(m_manager.createProfile(
        "Last", DslrProfile::BracketingProfile, 0x04B0, 0x0441, "SN-1", true));
    QVERIFY(p);
    // Without a parent nobody else deletes the profile; the caller owns it, here through the
    // scoped pointer.
    QVERIFY(!p->parent());
    QVERIFY(QFile::exists(dir + "/profiles.dat"));

    const QByteArray text = readBytes(dir + "/profiles.dat");
    // Indented text, one header per element.
    QVERIFY2(text.contains("\n    {") && text.contains("\n        \"id\""), text.constData());
    const QJsonArray index = QJsonDocument::fromJson(text).array();
    QCOMPARE(index.size(), 1);
    const QJsonObject h = index.at(0).toObject();
    QStringList keys = h.keys();
    keys.sort();
    QCOMPARE(keys, kHeaderKeys);
    QVERIFY(h.value("id").isString());
    // The id is stored in braces and in lower case, in groups of 8, 4, 4, 4 and 12 digits. The
    // profile's file name is built from the same text.
    QVERIFY(QRegularExpression("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$")
                .match(h.value("id").toString()).hasMatch());
    QCOMPARE(h.value("name"), QJsonValue("Last"));
    // The type is stored as a number. Renumbering the enumerators would give the profiles in
    // existing files another type.
    QCOMPARE(h.value("type"), QJsonValue(2));
    QCOMPARE(h.value("vendorId"), QJsonValue(0x04B0));
    QCOMPARE(h.value("productId"), QJsonValue(0x0441));
    QCOMPARE(h.value("serialNo"), QJsonValue("SN-1"));
    QCOMPARE(h.value("isLast"), QJsonValue(true));

    // The returned profile is that header.
    QCOMPARE(p->profileId().toString(), h.value("id").toString());
    QCOMPARE(p->profileName(), QStringLiteral("Last"));
    QCOMPARE(p->profileType(), DslrProfile::BracketingProfile);
    QCOMPARE(p->vendorId(), quint16(0x04B0));
    QCOMPARE(p->productId(), quint16(0x0441));
    QCOMPARE(p->serialNo(), QStringLiteral("SN-1"));
    QVERIFY(p->isLast());

    // No profile file until the first save, and reading it then is quiet.
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{"profiles.dat"});
    // A file that is missing is the normal state of a new profile and gives empty settings, unlike
    // an empty file, which is reported as damaged.
    QVERIFY(p->loadSettings().isEmpty());
}

void TestDslrProfileManager::settingsFileNameAndKeys()
{
    // The serial number is a null string, yet the key must still appear in the file, as the key
    // comparison below shows.
    QScopedPointer<DslrProfile> p(m_manager.createProfile(
        "Evening", DslrProfile::SkyStackingProfile, 0x04A9, 0x3218, QString(), false));
    const QJsonObject settings{{"count", 12}, {"nested", QJsonObject{{"a", true}}}};
    QVERIFY(p->saveSettings(settings));

    const QString name = p->profileId().toString() + ".dat";
    // The id takes 38 characters, 32 digits with 4 hyphens and 2 braces, and the ending takes 4
    // more.
    QCOMPARE(name.size(), 42);
    // On a file system that tells upper from lower case, another spelling would be another file,
    // and saved settings would no longer be found.
    QCOMPARE(name, name.toLower());
    QCOMPARE(p->settingsFilePath(), folder() + "/" + name);
    QVERIFY(QFile::exists(folder() + "/" + name));

    const QJsonObject content = QJsonDocument::fromJson(readBytes(folder() + "/" + name)).object();
    QStringList keys = content.keys();
    keys.sort();
    QStringList expected = kHeaderKeys;
    expected << "settings";
    expected.sort();
    // The file repeats the whole header next to the settings. This is what makes it possible to
    // rebuild a lost index from the profile files.
    QCOMPARE(keys, expected);
    QCOMPARE(content.value("settings").toObject(), settings);
    QCOMPARE(content.value("name"), QJsonValue("Evening"));
    QCOMPARE(content.value("isLast"), QJsonValue(false));
    QCOMPARE(p->loadSettings(), settings);

    // Saving again replaces the content.
    QVERIFY(p->saveSettings(QJsonObject{{"count", 1}}));
    // The nested object of the first save must be gone: settings are replaced as a whole, not
    // merged.
    QCOMPARE(p->loadSettings(), (QJsonObject{{"count", 1}}));
}

void TestDslrProfileManager::savedFileCarriesTheObjectsHeader()
{
    QScopedPointer<DslrProfile> p(m_manager.createProfile(
        "Before", DslrProfile::DOFProfile, 1, 2, "X", false));
    // The setters change only the object in memory. The next save writes these values to the
    // profile's own file.
    p->setProfileName("After");
    p->setVendorId(7);
    QVERIFY(p->saveSettings(QJsonObject{{"k", 1}}));
    const QJsonObject content = QJsonDocument::fromJson(readBytes(p->settingsFilePath())).object();
    QCOMPARE(content.value("name"), QJsonValue("After"));
    QCOMPARE(content.value("vendorId"), QJsonValue(7));
    // The index keeps what it had.
    QCOMPARE(m_manager.loadIndex().at(0).toObject().value("name"), QJsonValue("Before"));
}

void TestDslrProfileManager::loadSettingsOfBadFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("warning");

    // The warning text is a fragment to look for, and the test also uses it to decide how to
    // prepare the file.
    QTest::newRow("truncated") << QByteArray(R"({"id":"x","settings":{"a":)") << "is not a JSON object";
    QTest::newRow("empty file") << QByteArray() << "is not a JSON object";
    QTest::newRow("array at the top") << QByteArray(R"([{"settings":{}}])") << "is not a JSON object";
    QTest::newRow("settings as array") << QByteArray(R"({"settings":[1,2]})") << "holds no settings object";
    QTest::newRow("settings missing") << QByteArray(R"({"id":"x"})") << "holds no settings object";
    // The content is unused in this row; the path is occupied by a folder instead.
    QTest::newRow("unreadable") << QByteArray() << "Cannot read profile file";
}

void TestDslrProfileManager::loadSettingsOfBadFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, warning);

    // A new object comes with an id of its own, and so with a file path that no other row has
    // used.
    DslrProfile p;
    // A folder cannot be opened for reading as a file, whatever the rights of the user running the
    // test.
    if (warning.startsWith("Cannot read"))
        QVERIFY(QDir().mkpath(p.settingsFilePath())); // a folder where the file should be
    else
        writeBytes(p.settingsFilePath(), content);
    // Only part of the message is given, and the pattern may match anywhere in it, so the path in
    // the warning does not matter.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    QVERIFY(p.loadSettings().isEmpty());
}

void TestDslrProfileManager::fromJsonTakesPresentKeys()
{
    DslrProfile p;
    // The id is random, so it is remembered here to show later that a header without an id leaves
    // it alone.
    const QUuid originalId = p.profileId();
    QVERIFY(!originalId.isNull());
    QCOMPARE(p.profileName(), QStringLiteral("no name"));

    // The spies must exist before fromJson(), as they count only the signals sent after they are
    // connected.
    QSignalSpy name(&p, &DslrProfile::profileNameChanged);
    QSignalSpy vendor(&p, &DslrProfile::vendorIdChanged);
    QSignalSpy id(&p, &DslrProfile::profileIdChanged);
    p.fromJson(QJsonObject{{"name", "N"}, {"vendorId", 1200}, {"isLast", true}});
    // Absent keys neither change a value nor send a signal.
    QCOMPARE(id.count(), 0);
    QCOMPARE(p.profileId(), originalId);
    QCOMPARE(name.count(), 1);
    QCOMPARE(vendor.count(), 1);
    QVERIFY(p.isLast());

    // Wrong types read as 0, false or empty text; numbers beyond 16 bits as 0.
    p.fromJson(QJsonObject{{"type", "3"}, {"vendorId", 70000}, {"productId", -1},
                           {"isLast", "yes"}, {"serialNo", 5}, {"name", QJsonValue()}});
    // The text "3" is not converted to a number. It reads as 0, which is GeneralProfile.
    QCOMPARE(p.profileType(), DslrProfile::GeneralProfile);
    // 70000 does not fit into 16 bits. Simply cutting it down would give 4464, which could be the
    // id of some real vendor.
    QCOMPARE(p.vendorId(), quint16(0));
    // Cut down to 16 bits, -1 would turn into 65535.
    QCOMPARE(p.productId(), quint16(0));
    QVERIFY(!p.isLast());
    QVERIFY(p.serialNo().isEmpty());
    // A null value counts as present, so it clears the name "N" set before instead of leaving it.
    QVERIFY(p.profileName().isEmpty());

    // A type this version does not know is kept, not folded into another.
    p.fromJson(QJsonObject{{"type", 42}});
    QCOMPARE(int(p.profileType()), 42);
    // Writing the unknown number back unchanged keeps a profile intact when it is loaded and saved
    // again.
    QCOMPARE(p.toJson().value("type"), QJsonValue(42));
}

void TestDslrProfileManager::findAndMatch_data()
{
    // `query` selects which of the three searches runs. Columns that a search does not use hold 0
    // or an empty string.
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("serialNo");
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<QStringList>("expected");

    // L1 and L1b agree in type, serial number and last flag, so their order in the index decides.
    QTest::newRow("last: first of two") << "find" << 2 << "S1" << 0 << QStringList{"L1"};
    QTest::newRow("last: other type") << "find" << 3 << "S1" << 0 << QStringList{"L3"};
    // "Saved" has this type and an empty serial number, but its last flag is false, so it must not
    // be offered.
    QTest::newRow("last: never a saved one") << "find" << 2 << "" << 0 << QStringList{};
    QTest::newRow("last: empty serial") << "find" << 5 << "" << 0 << QStringList{"EmptySerialLast"};
    // The serial number 12 is a JSON number, not text. It reads as an empty string and therefore
    // matches an empty query.
    QTest::newRow("last: number serial reads empty") << "find" << 6 << "" << 0 << QStringList{"NumberSerial"};
    // JSON has just one kind of number, so 4.0 is the same type as 4.
    QTest::newRow("last: float numbers") << "find" << 4 << "S2" << 0 << QStringList{"FloatNumbers"};
    QTest::newRow("last: none of that type") << "find" << 7 << "S1" << 0 << QStringList{};
    // L3 differs from the query only in the case of its serial number.
    QTest::newRow("last: serial is case-sensitive") << "find" << 3 << "s1" << 0 << QStringList{};

    // The type plays no part in this search. "LastAsText" has the same serial number but is left
    // out, since the text "true" does not count as a true flag.
    QTest::newRow("camera: all last of S1") << "serial" << 0 << "S1" << 0 << QStringList{"L1", "L1b", "L3"};
    // An empty, a missing and a numeric serial number all read as empty. "Saved" has an empty one
    // as well but is not a last profile.
    QTest::newRow("camera: empty serial")
        << "serial" << 0 << "" << 0 << QStringList{"EmptySerialLast", "NoSerialLast", "NumberSerial"};
    QTest::newRow("camera: unknown") << "serial" << 0 << "S9" << 0 << QStringList{};

    // A missing last flag and one given as text both count as false, so those entries are saved
    // profiles. "TypeAsText" and "VendorAsText" would match if text were converted to numbers, and
    // they must stay out.
    QTest::newRow("vendor: saved ones")
        << "vendor" << 2 << "" << 1200 << QStringList{"Saved", "SavedNoLastKey", "LastAsText"};
    // "NoVendor" must not pass for vendor 0 merely because a missing number reads as 0. The same
    // goes for "VendorAsText", whose value is no number.
    QTest::newRow("vendor: 0 needs the key") << "vendor" << 2 << "" << 0 << QStringList{"Vendor0"};
    // "FloatNumbers" has this type and vendor but is a last profile.
    QTest::newRow("vendor: never a last one") << "vendor" << 4 << "" << 1200 << QStringList{};
    QTest::newRow("vendor: other type") << "vendor" << 3 << "" << 1200 << QStringList{};
}

void TestDslrProfileManager::findAndMatch()
{
    QFETCH(QString, query);
    QFETCH(int, type);
    QFETCH(QString, serialNo);
    QFETCH(int, vendorId);
    QFETCH(QStringList, expected);

    writeBytes(indexPath(), kMatchIndex);
    // The 16 objects and the 4 elements that are no objects all come back: loading does not
    // filter, so skipping the odd ones is up to the searches.
    QCOMPARE(m_manager.loadIndex().size(), 20);

    if (query == "find") {
        DslrProfile out;
        // A recognisable name, so that a failed search which still writes to its output is
        // noticed.
        out.setProfileName("scratch");
        const bool found = m_manager.findProfile(DslrProfile::ProfileType(type), serialNo, &out);
        QCOMPARE(found, !expected.isEmpty());
        QCOMPARE(out.profileName(), found ? expected.first() : QStringLiteral("scratch"));
        // The name alone would not show that the id was taken over from the header as well.
        if (found && expected.first() == "L1")
            QCOMPARE(out.profileId(), QUuid("{00000000-0000-0000-0000-000000000001}"));
        return;
    }
    QList<DslrProfile*> profiles;
    if (query == "serial")
        m_manager.findProfilesBySerialNo(serialNo, profiles);
    else
        m_manager.findProfilesByVendor(DslrProfile::ProfileType(type), quint16(vendorId), profiles);
    // The names are copied out first, so the profiles are already deleted when the comparison can
    // end the test.
    const QStringList names = namesOf(profiles);
    for (DslrProfile* p : profiles)
        QVERIFY(!p->parent());
    qDeleteAll(profiles);
    QCOMPARE(names, expected);
}

void TestDslrProfileManager::removeTakesTheLaterDuplicate()
{
    const QString id = "{0000000a-0000-0000-0000-00000000000a}";
    // The first and the third header share one id, and the trailing 5 stands for an element the
    // store cannot interpret.
    writeBytes(indexPath(), QByteArray(R"([{"id":")") + id.toLatin1() + R"(","name":"first"},
        {"id":"{0000000b-0000-0000-0000-00000000000b}","name":"other"},
        {"id":")" + id.toLatin1() + R"(","name":"second"}, 5])");
    DslrProfile p;
    // The id is what ties this object to the headers; its name matches neither of them.
    p.setProfileId(QUuid(id));
    QVERIFY(p.saveSettings(QJsonObject{{"a", 1}}));
    QVERIFY(QFile::exists(p.settingsFilePath()));

    m_manager.removeProfile(&p);
    // One call removes one header, the later of the two. The empty name at the end is the number
    // 5, which a rewrite of the index must keep.
    QCOMPARE(namesOf(indexOnDisk()), (QStringList{"first", "other", ""}));
    QVERIFY(!QFile::exists(p.settingsFilePath()));
    QCOMPARE(p.profileId(), QUuid(id)); // the object stays as it was

    // The profile file is already gone by now, and that must not stop the remaining header from
    // being removed.
    m_manager.removeProfile(&p);
    QCOMPARE(namesOf(indexOnDisk()), (QStringList{"other", ""}));
}

void TestDslrProfileManager::removeOfUnknownOrNullProfile()
{
    QScopedPointer<DslrProfile> a(m_manager.createProfile("a", DslrProfile::GeneralProfile, 0, 0, "", false));
    QScopedPointer<DslrProfile> b(m_manager.createProfile("b", DslrProfile::GeneralProfile, 0, 0, "", false));
    // Has a fresh id that no header carries, so removing it must change nothing.
    DslrProfile stranger;
    m_manager.removeProfile(&stranger);
    m_manager.removeProfile(nullptr);
    QCOMPARE(namesOf(m_manager.loadIndex()), (QStringList{"a", "b"}));
    // After the two calls without effect, an ordinary removal must still work and take only its
    // own header.
    m_manager.removeProfile(a.data());
    QCOMPARE(namesOf(m_manager.loadIndex()), QStringList{"b"});
}

void TestDslrProfileManager::concurrentCreatesKeepEveryHeader()
{
    // Cameras save their last-used profiles from their own threads while the
    // GUI creates saved ones: no creation may drop another's header.
    constexpr int kThreads = 8;
    // Eight threads with 50 creations each make 400 headers. Creations that replaced the index
    // without excluding one another would lose some: two threads that both start from 10 headers
    // would each write 11, and one new header would be gone.
    constexpr int kEach = 50;
    QList<QThread*> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop variable has moved on by the time
        // the thread runs.
        threads << QThread::create([this, t] {
            for (int i = 0; i < kEach; ++i) {
                // Only the header in the index is of interest, so the returned object is deleted
                // at once.
                delete m_manager.createProfile(QStringLiteral("t%1-%2").arg(t).arg(i),
                                               DslrProfile::DeviceProfile, quint16(t), 0,
                                               QStringLiteral("SN%1").arg(t), true);
            }
        });
    }
    // Starting the threads only after all of them exist makes their work overlap more.
    for (QThread* th : threads)
        th->start();
    for (QThread* th : threads)
        QVERIFY(th->wait(lqtest::scaled(120000)));
    qDeleteAll(threads);

    const QJsonArray index = indexOnDisk();
    QCOMPARE(index.size(), kThreads * kEach);
    QSet<QString> ids;
    for (const QJsonValue& v : index)
        ids.insert(v.toObject().value("id").toString());
    // The right number of entries could still hide a header written twice, so the ids have to
    // differ too.
    QCOMPARE(ids.size(), kThreads * kEach);
    QList<DslrProfile*> mine;
    m_manager.findProfilesBySerialNo("SN3", mine);
    // Each thread used a serial number of its own, so this finds exactly the 50 profiles of thread
    // 3.
    QCOMPARE(mine.size(), kEach);
    qDeleteAll(mine);
    // Nothing left over from the replaced index files.
    QCOMPARE(QDir(folder()).entryList(QDir::Files), QStringList{"profiles.dat"});
}

void TestDslrProfileManager::brokenIndexIsNotMadeWorse_data()
{
    // The number selects the branch of the switch that builds the damaged bytes.
    QTest::addColumn<int>("damage");
    QTest::newRow("truncated") << 0;
    QTest::newRow("object instead of array") << 1;
    QTest::newRow("emptied") << 2;
    QTest::newRow("binary garbage") << 3;
}

void TestDslrProfileManager::brokenIndexIsNotMadeWorse()
{
    QFETCH(int, damage);

    QScopedPointer<DslrProfile> a(m_manager.createProfile("a", DslrProfile::BracketingProfile, 1200, 1, "S1", true));
    QScopedPointer<DslrProfile> b(m_manager.createProfile("b", DslrProfile::DOFProfile, 1200, 1, "", false));
    QScopedPointer<DslrProfile> c(m_manager.createProfile("c", DslrProfile::DOFProfile, 1200, 1, "", false));
    QVERIFY(a->saveSettings(QJsonObject{{"x", 1}}));
    QVERIFY(b->saveSettings(QJsonObject{{"y", 2}}));
    // c is never saved: its header lives only in the index.
    // Files in the folder that are not profiles of their own name stay out.
    writeBytes(folder() + "/notes.dat", R"({"id":"{00000000-0000-0000-0000-00000000000f}","name":"stray"})");
    // The file name and the id inside differ in their last digit. Accepting such a file would add
    // a header whose id leads to a different path.
    writeBytes(folder() + "/{00000000-0000-0000-0000-00000000000e}.dat",
              R"({"id":"{00000000-0000-0000-0000-00000000000d}","name":"mismatch","settings":{}})");

    const QByteArray good = readBytes(indexPath());
    QByteArray broken;
    switch (damage) {
    case 0: broken = good.left(good.size() / 2); break;
    case 1: broken = R"({"profiles":[]})"; break;
    // The content stays empty. An index that exists but is empty counts as damaged, while a
    // missing one is simply a first start.
    case 2: break;
    // The length is given because the first byte is zero and would otherwise end the string at
    // once. It counts 3 bytes and the 7 letters.
    case 3: broken = QByteArray("\x00\xff\x13garbage", 10); break;
    }
    writeBytes(indexPath(), broken);

    // The warning belongs to the creation of d, the first call that reads the damaged index.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is not a JSON array"));
    QScopedPointer<DslrProfile> d(m_manager.createProfile("d", DslrProfile::GeneralProfile, 0, 0, "", false));

    // Every profile that has a file survives, next to the new one.
    QStringList names = namesOf(indexOnDisk());
    // The new header is added after the rebuilt ones. The order among those is not fixed here, so
    // the rest is sorted before it is compared.
    QCOMPARE(names.last(), QStringLiteral("d"));
    names.removeLast();
    names.sort();
    // The header of c is lost for good, as no file holds a copy of it, and the two stray files
    // have not become profiles.
    QCOMPARE(names, (QStringList{"a", "b"}));
    DslrProfile out;
    // Finding a by type and serial number shows that the whole header was restored from its file,
    // not just the id and the name.
    QVERIFY(m_manager.findProfile(DslrProfile::BracketingProfile, "S1", &out));
    QCOMPARE(out.profileId(), a->profileId());
    QCOMPARE(out.loadSettings(), (QJsonObject{{"x", 1}}));

    // The damaged bytes are kept for whoever wants to look at them.
    if (!broken.isEmpty())
        QCOMPARE(readBytes(indexPath() + ".broken"), broken);
    else
        QVERIFY(!QFile::exists(indexPath() + ".broken"));

    // The index is whole again: the next write warns no more and keeps all.
    QScopedPointer<DslrProfile> e(m_manager.createProfile("e", DslrProfile::GeneralProfile, 0, 0, "", false));
    // These are a, b, d and e. Since d has no file, a second rebuild would have dropped it and
    // left only three.
    QCOMPARE(indexOnDisk().size(), 4);
}

void TestDslrProfileManager::instanceLivesOnTheGuiThread()
{
    // An instance left from earlier would make the test meaningless; the worker must be the one
    // that triggers its creation.
    SingletonHolder<DslrProfileManager>::drop();
    DslrProfileManager* fromWorker = nullptr;
    // The local variable is captured by reference, which works because the test waits for the
    // thread before reading it.
    QThread* worker = QThread::create([&] { fromWorker = DslrProfileManager::instance(); });
    worker->start();
    QVERIFY(worker->wait(lqtest::scaled(10000)));
    delete worker;
    QVERIFY(fromWorker);
    // A QObject normally belongs to the thread that creates it. Left with the worker, the instance
    // would have no running event loop once that thread ends, and queued calls to it would never
    // arrive.
    QCOMPARE(fromWorker->thread(), QCoreApplication::instance()->thread());
    // Asking from the main thread must give the same object, not a second one for each thread.
    QCOMPARE(DslrProfileManager::instance(), fromWorker);
}

LQ_TEST_MAIN_CORE(TestDslrProfileManager)
#include "tst_dslrprofilemanager.moc"
