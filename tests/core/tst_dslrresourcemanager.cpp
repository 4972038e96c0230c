/*
 * Checks the vocabulary lookups in two ways: the rules on a small XML fixture, and the content of
 * the shipped resource against tables kept here. QtTest builds a new fixture manager around each
 * test call, while one manager holding the shipped resource is loaded at the start and shared by
 * the tests that need it, which read it and do not change it. Tests of failed loads, reloads,
 * damaged input, the singleton and first lookups build or fetch a manager of their own. Small
 * helpers turn vendor, code and value into the paths and lists that the lookups must return.
 */
#include "lqtest.h"

#include "core/dslrpropertyresource.h"
#include "core/dslrresourcemanager.h"

#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

// The vocabulary: the lookup rules on a small fixture that exercises each of
// them, and the shipped resource (titles, aliases, the rows callers rely on,
// and every icon it can name).
class TestDslrResourceManager : public QObject
{
    Q_OBJECT

private slots:
    // QtTest finds the private slots by name: these four frame the run, and a slot ending in _data
    // supplies the rows for the slot of the same name without that ending. A renamed test
    // therefore needs its _data slot renamed along with it, or it runs without rows.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void fixtureLoads();
    void itemTitleRules_data();
    void itemTitleRules();
    void iconPathRules_data();
    void iconPathRules();
    void listsFollowMapTo();
    void danglingAndLoopingAliases();
    void laterPropertyReplacesEarlier();
    void numbersOfTheWrongWidthReadAsZero();
    void subProperties();
    void buildersKeepFirstMappingAndLastTitle();
    void unreadableVocabularyIsEmpty_data();
    void unreadableVocabularyIsEmpty();
    void reloadReplacesEverything();
    void damagedFilesNeverCrash();
    void singletonCanBeDroppedAndRecreated();
    void longValueListsStayFast();

    void resourceReadOnFirstLookup_data();
    void resourceReadOnFirstLookup();
    void firstLookupsFromManyThreadsAtOnce();
    void resourceTitles();
    void resourceSubProperties();
    void resourceCounts();
    void resourceTellingRows();
    void resourceValueNumberings_data();
    void resourceValueNumberings();
    void resourceMappingsResolve();
    void resourceIconsExist();

private:
    DslrPropertyResource* fixture(quint16 vendor, quint16 code) const;
    // Holds the fixture vocabulary. init() makes it and cleanup() deletes it around each test
    // call, each data row included, so a record pointer taken from it must not be kept from one
    // row to the next.
    DslrResourceManager* m_fixture = nullptr;
    // Holds the shipped vocabulary for the whole run. The tests share it, so a test that wants to
    // load something else has to build a manager of its own, as reloadReplacesEverything() does.
    DslrResourceManager* m_resource = nullptr;
};

namespace {

// A vendor id is half of a record's identity: it forms the upper 16 bits of the keys that
// propertyKeys() returns and the first four digits of an icon folder. Vendor 0x04b0 with code
// 0x5004 gives the key 0x04b05004. The same code under another vendor is another property.
constexpr quint16 kNikon = 0x04b0;
constexpr quint16 kCanon = 0x04a9;
constexpr quint16 kPanasonic = 0x04da;
constexpr quint16 kSony = 0x054c;

// Reads the fixture from the source tree and not from the compiled-in resources, so the tests need
// the sources at the place lqtest::sourcePath() names when they run.
QString fixturePath(const QString& name)
{
    return lqtest::sourcePath() + QStringLiteral("/tests/core/fixtures/") + name;
}

// Builds the path that iconPath() must return. The folder is given as text, vendor and code in
// eight hex digits, and the value is padded to eight lower-case digits: icon("04b05004", 5) is
// qrc:/images/images/0x04b05004/0x00000005.png. Spelling the folder out keeps the expectation
// independent of the code under test.
QString icon(const char* folder, quint32 value)
{
    return QStringLiteral("qrc:/images/images/0x%1/0x%2.png")
        .arg(QLatin1String(folder))
        .arg(value, 8, 16, QLatin1Char('0'));
}

// One expected property. mapTo is the code of the property of the same vendor whose values this
// one borrows, and 0 means it borrows none: 0xd056 has mapTo 0xd055 and so shows the values of
// 0xd055. The number of rows is itself an expected value, so a property added to the vocabulary
// needs a row here, and a row entered twice makes the count wrong.
struct TitleRow
{
    quint16 vendor;
    quint16 code;
    const char* title;
    quint16 mapTo;
};

// Every property of the shipped vocabulary, in the file's order.
const TitleRow kTitles[] = {
    {0x04da, 0x5007, "Aperture", 0x0000},
    {0x04da, 0x500f, "ISO", 0x0000},
    {0x04da, 0xd001, "Shutter speed", 0x0000},
    {0x04b0, 0x5001, "Battery Level", 0x0000},
    {0x04b0, 0x5003, "Image size", 0x0000},
    {0x04b0, 0x5004, "Image quality mode", 0x0000},
    {0x04b0, 0x5005, "White balance", 0x0000},
    {0x04b0, 0x5007, "Aperture", 0x0000},
    {0x04b0, 0x5008, "Focal Length", 0x0000},
    {0x04b0, 0x500b, "Exposure metering mode", 0x0000},
    {0x04b0, 0x500c, "Flash mode", 0x0000},
    {0x04b0, 0x500d, "Exposure time", 0x0000},
    {0x04b0, 0x500e, "Exposure Program Mode", 0x0000},
    {0x04b0, 0x500f, "ISO sensitivity", 0x0000},
    {0x04b0, 0x5010, "Exposure compensation", 0x0000},
    {0x04b0, 0x5013, "Exposure Operation Mode", 0x0000},
    {0x04b0, 0x5018, "Number of continuous shooting frames", 0x0000},
    {0x04b0, 0x501c, "AF area mode", 0x0000},
    {0x04b0, 0xd016, "RAW compression type", 0x0000},
    {0x04b0, 0xd017, "White balance Auto fine tune", 0x0000},
    {0x04b0, 0xd018, "White balance Incandescent fine tune", 0x0000},
    {0x04b0, 0xd019, "White balance Fluorescent fine tune", 0x0000},
    {0x04b0, 0xd01a, "White balance Direct sunlight fine tune", 0x0000},
    {0x04b0, 0xd01b, "White balance Flash fine tune", 0x0000},
    {0x04b0, 0xd01c, "White balance Cloudy fine tune", 0x0000},
    {0x04b0, 0xd01d, "White balance Shade fine tune", 0x0000},
    {0x04b0, 0xd01e, "White balance color temperature", 0x0000},
    {0x04b0, 0xd01f, "White balance Preset No", 0x0000},
    {0x04b0, 0xd030, "Capture area", 0x0000},
    {0x04b0, 0xd031, "JPEG compression", 0x0000},
    {0x04b0, 0xd032, "Color space", 0x0000},
    {0x04b0, 0xd033, "Auto DX crop", 0x0000},
    {0x04b0, 0xd034, "Flicker reduction", 0x0000},
    {0x04b0, 0xd035, "Remote control mode", 0x0000},
    {0x04b0, 0xd036, "Video mode", 0x0000},
    {0x04b0, 0xd037, "Effects mode", 0x0000},
    {0x04b0, 0xd03a, "WB Preset 5 fine tune", 0x0000},
    {0x04b0, 0xd03b, "WB Preset 6 fine tune", 0x0000},
    {0x04b0, 0xd054, "Auto ISO", 0x0000},
    {0x04b0, 0xd048, "AF-C priority", 0x0000},
    {0x04b0, 0xd049, "AF-S priority", 0x0000},
    {0x04b0, 0xd04f, "Focus point wrap around", 0x0000},
    {0x04b0, 0xd055, "ISO EV Step", 0x0000},
    {0x04b0, 0xd056, "Exposure EV Step", 0xd055},
    {0x04b0, 0xd05d, "Live view AF area mode", 0x0000},
    {0x04b0, 0xd061, "Live view AF mode", 0x0000},
    {0x04b0, 0xd069, "Max burst number", 0x0000},
    {0x04b0, 0xd06a, "Exposure delay", 0x0000},
    {0x04b0, 0xd06b, "Long exp. NR", 0x0000},
    {0x04b0, 0xd070, "High ISO NR", 0x0000},
    {0x04b0, 0xd074, "Flash sync speed", 0x0000},
    {0x04b0, 0xd075, "Flash shutter speed", 0x0000},
    {0x04b0, 0xd078, "Bracketing type", 0x0000},
    {0x04b0, 0xd079, "Bracketing change factor", 0x0000},
    {0x04b0, 0xd07a, "Bracketing order", 0x0000},
    {0x04b0, 0xd09d, "3D Face detection", 0x0000},
    {0x04b0, 0xd09e, "3D Capture area", 0x0000},
    {0x04b0, 0xd09f, "Matrix Face detection", 0x0000},
    {0x04b0, 0xd0a0, "Movie recording size", 0x0000},
    {0x04b0, 0xd0a1, "Movie Voice recording", 0x0000},
    {0x04b0, 0xd0a2, "Movie Microphone Sensitivity", 0x0000},
    {0x04b0, 0xd0a7, "Movie Image Quality", 0x0000},
    {0x04b0, 0xd0a8, "Movie Microphone Level", 0x0000},
    {0x04b0, 0xd0aa, "Movie Wind Noise Reduction", 0x0000},
    {0x04b0, 0xd0ac, "Movie Frequency response", 0x0000},
    {0x04b0, 0xd0ad, "Movie ISO Auto Control", 0x0000},
    {0x04b0, 0xd0af, "Movie file type", 0x0000},
    {0x04b0, 0xd0ae, "Movie ISO Auto High Limit", 0x0000},
    {0x04b0, 0xd0b4, "ISO sensitivity", 0x0000},
    {0x04b0, 0xd0c0, "Bracketing", 0x0000},
    {0x04b0, 0xd0c1, "AE Bracketing step", 0x0000},
    {0x04b0, 0xd0c2, "AE Bracketing pattern", 0x0000},
    {0x04b0, 0xd0c3, "AE Bracketing count", 0x0000},
    {0x04b0, 0xd0c4, "WB Bracketing step", 0x0000},
    {0x04b0, 0xd0c5, "WB Bracketing pattern", 0x0000},
    {0x04b0, 0xd0c6, "ADL Bracketing pattern", 0x0000},
    {0x04b0, 0xd0c7, "ADL Bracketing step", 0x0000},
    {0x04b0, 0xd0f7, "Vignette control", 0x0000},
    {0x04b0, 0xd0f8, "Automatic distortion correction", 0x0000},
    {0x04b0, 0xd0f9, "Scene mode", 0x0000},
    {0x04b0, 0xd100, "Shutter speed", 0x0000},
    {0x04b0, 0xd10b, "Recording destination", 0x0000},
    {0x04b0, 0xd109, "Flexible program", 0x0000},
    {0x04b0, 0xd14e, "Active D-Lighting", 0x0000},
    {0x04b0, 0xd126, "Internal flash compensation", 0x0000},
    {0x04b0, 0xd130, "HDR mode", 0x0000},
    {0x04b0, 0xd131, "HDR EV", 0x0000},
    {0x04b0, 0xd132, "HDR smoothing", 0x0000},
    {0x04b0, 0xd148, "Secondary slot function", 0x0000},
    {0x04b0, 0xd149, "RAW compression bit mode", 0x0000},
    {0x04b0, 0xd14f, "White balance Fluorescent type", 0x0000},
    {0x04b0, 0xd150, "White balance Color temp. fine tune", 0x0000},
    {0x04b0, 0xd161, "AF mode", 0x0000},
    {0x04b0, 0xd152, "WB Preset 1 fine tune", 0x0000},
    {0x04b0, 0xd153, "WB Preset 2 fine tune", 0x0000},
    {0x04b0, 0xd154, "WB Preset 3 fine tune", 0x0000},
    {0x04b0, 0xd155, "WB Preset 4 fine tune", 0x0000},
    {0x04b0, 0xd164, "Minimum shutter speed", 0x0000},
    {0x04b0, 0xd167, "Internal flash mode", 0x0000},
    {0x04b0, 0xd16a, "ISO Auto in SCENE mode", 0x0000},
    {0x04b0, 0xd16d, "Internal flash manual", 0x0000},
    {0x04b0, 0xd183, "ISO Maximum sensitivity", 0x0000},
    {0x04b0, 0xd1a3, "Live view zoom", 0x0000},
    {0x04b0, 0xd1a5, "Live view exposure preview", 0x0000},
    {0x04b0, 0xd1a6, "Live view mode", 0x0000},
    {0x04b0, 0xd1a8, "Movie Shutter Speed", 0x0000},
    {0x04b0, 0xd1a9, "Movie Aperture", 0x0000},
    {0x04b0, 0xd1aa, "Movie ISO", 0x0000},
    {0x04b0, 0xd1ab, "Movie Exposure Compensation", 0x0000},
    {0x04b0, 0xd1ac, "Live view image size", 0x0000},
    {0x04b0, 0xd1ad, "Live view photography", 0x0000},
    {0x04b0, 0xd1b9, "Detection peaking", 0x0000},
    {0x04b0, 0xd1d0, "Int. Repeating flash output", 0x0000},
    {0x04b0, 0xd1d1, "Int. Repeating flash times", 0x0000},
    {0x04b0, 0xd1d2, "Int. Repeating flash frequency", 0x0000},
    {0x04b0, 0xd1d3, "Commander mode - Channel", 0x0000},
    {0x04b0, 0xd1d4, "Commander mode - Internal flash mode", 0x0000},
    {0x04b0, 0xd1d5, "Commander mode - Internal flash comp.", 0x0000},
    {0x04b0, 0xd1d6, "Commander mode - Internal flash value", 0xd16d},
    {0x04b0, 0xd1d7, "Commander mode - Group A mode", 0x0000},
    {0x04b0, 0xd1d8, "Commander mode - Group A comp.", 0xd1d5},
    {0x04b0, 0xd1d9, "Commander mode - Group A value", 0xd16d},
    {0x04b0, 0xd1da, "Commander mode - Group B mode", 0xd1d7},
    {0x04b0, 0xd1db, "Commander mode - Group B comp.", 0xd1d5},
    {0x04b0, 0xd1dc, "Commander mode - Group B value", 0xd16d},
    {0x04b0, 0xd1f4, "Auto ISO shutter correction", 0x0000},
    {0x04b0, 0xd1f6, "Mirror up status", 0x0000},
    {0x04b0, 0xd1e2, "Flash wireless mode", 0x0000},
    {0x04b0, 0xd1e3, "Multiple Flash mode", 0x0000},
    {0x04b0, 0xd1e7, "Wireless radio channel", 0x0000},
    {0x04b0, 0xd1e8, "Optical channel", 0x0000},
    {0x04b0, 0xd1e9, "Flash range display", 0x0000},
    {0x04b0, 0xd1f7, "Mirror up release shooting count", 0x0000},
    {0x04b0, 0xd200, "Active Picture Control", 0x0000},
    {0x04b0, 0xd20d, "Electronic front curtain shutter", 0x0000},
    {0x04b0, 0xd20f, "Movie capture area crop", 0x0000},
    {0x04b0, 0xd210, "Movie auto DX crop", 0x0000},
    {0x04b0, 0xd236, "Movie high ISO NR", 0x0000},
    {0x04b0, 0xd237, "Movie Active Picture Control", 0xd200},
    {0x04b0, 0xd23a, "Movie White Balance", 0x0000},
    {0x04b0, 0xd23b, "Movie D-Lightning", 0x0000},
    {0x04b0, 0xd23d, "Movie Attenuator", 0x0000},
    {0x04b0, 0xd314, "Electronic VR", 0x0000},
    {0x04b0, 0x4001, "Group flash mode", 0x0000},
    {0x04b0, 0x4002, "Group flash compensation", 0x0000},
    {0x04b0, 0x4003, "Group flash ratio", 0x0000},
    {0x04b0, 0x4004, "Group flash level", 0x0000},
    {0x04b0, 0x4005, "Group flash range", 0x0000},
    {0x04b0, 0x4006, "Group flash repeat", 0x0000},
    {0x04b0, 0x4007, "Group flash repeat count", 0x0000},
    {0x04b0, 0x4008, "Group flash repeat interval", 0x0000},
    {0x04a9, 0x5001, "Battery Level", 0x0000},
    {0x04a9, 0xd101, "Aperture", 0x0000},
    {0x04a9, 0xd102, "Shutter speed", 0x0000},
    {0x04a9, 0xd103, "ISO", 0x0000},
    {0x04a9, 0xd104, "Exposure compensation", 0x0000},
    {0x04a9, 0xd105, "Scene mode", 0xd138},
    {0x04a9, 0xd106, "Drive mode", 0x0000},
    {0x04a9, 0xd107, "Metering mode", 0x0000},
    {0x04a9, 0xd108, "AF mode", 0x0000},
    {0x04a9, 0xd109, "White balance", 0x0000},
    {0x04a9, 0xd110, "Picture style", 0x0000},
    {0x04a9, 0xd120, "Image format", 0x0000},
    {0x04a9, 0xd121, "Image format CF", 0xd120},
    {0x04a9, 0xd122, "Image format SD", 0xd120},
    {0x04a9, 0xd138, "Exposure mode", 0x0000},
    {0x04a9, 0xd1b2, "Depth Of Field Preview", 0x0000},
    {0x04a9, 0xd1ba, "Live view focus mode", 0x0000},
    {0x04a9, 0xd1bf, "Mirror up", 0x0000},
    {0x04a9, 0xd1c9, "Continuous AF", 0x0000},
    {0x04a9, 0xd1a0, "Canon custom function", 0x0000},
    {0x04a9, 0xd1cb, "Flash properties", 0x0000},
    {0x054c, 0x500d, "Shutter Speed", 0x0000},
    {0x054c, 0x5003, "Postview Image size", 0x0000},
    {0x054c, 0x5007, "Aperture", 0x0000},
    {0x054c, 0x500f, "ISO", 0x0000},
    {0x054c, 0x5010, "Exposure Compensation", 0x0000},
    {0x054c, 0x5005, "White Balance", 0x0000},
    {0x054c, 0x500a, "Focus mode", 0x0000},
    {0x054c, 0x500e, "Exposure mode", 0x0000},
    {0x054c, 0x5013, "Shooting mode", 0x0000},
};

// One expected sub-property. No vendor is given because resourceSubProperties() looks up the
// parents under 0x04a9. Here mapTo names a sibling under the same parent, not a property: 0x0011
// below 0xd1cb borrows the values of 0x0010 below 0xd1cb.
struct SubRow
{
    quint16 parent;
    quint16 id;
    const char* title;
    quint16 mapTo;
};

// The test compares the number of rows with the number of sub-properties found in the resource and
// then looks up each row, so the table has to be complete and free of duplicates. It has 34 rows,
// 18 below 0xd1a0 and 16 below 0xd1cb.
const SubRow kSubProperties[] = {
    {0xd1a0, 0x0101, "Exposure level increments", 0x0000},
    {0xd1a0, 0x0102, "ISO speed increments", 0x0000},
    {0xd1a0, 0x0103, "ISO Expansion", 0x0000},
    {0xd1a0, 0x0104, "Bracketing auto cancel", 0x0000},
    {0xd1a0, 0x0105, "Bracketing sequence", 0x0000},
    {0xd1a0, 0x0106, "Number of bracketed shots", 0x0000},
    {0xd1a0, 0x0108, "Safety shift", 0x0000},
    {0xd1a0, 0x010f, "Flash sync. speed in AV mode", 0x0000},
    {0xd1a0, 0x0201, "Long exposure NR", 0x0000},
    {0xd1a0, 0x0202, "High ISO NR", 0x0000},
    {0xd1a0, 0x0203, "Highlight Tone Priority", 0x0000},
    {0xd1a0, 0x0505, "Lens drive when AF impossible", 0x0000},
    {0xd1a0, 0x0510, "Superimposed display", 0x0000},
    {0xd1a0, 0x050e, "AF-assist beam firing", 0x0000},
    {0xd1a0, 0x060f, "Mirror Lockup", 0x0000},
    {0xd1a0, 0x0701, "Shutter/AE lock button", 0x0000},
    {0xd1a0, 0x0704, "Assign SET button", 0x0000},
    {0xd1a0, 0x0811, "LCD Display when power ON", 0x0000},
    {0xd1cb, 0x0003, "External flash mode", 0x0000},
    {0xd1cb, 0x0005, "Wireless functions", 0x0000},
    {0xd1cb, 0x0006, "E-TTL II meter.", 0x0000},
    {0xd1cb, 0x0007, "Flash Zoom", 0x0000},
    {0xd1cb, 0x0008, "Shutter Synchronization", 0x0000},
    {0xd1cb, 0x0009, "Flash Exposure compensation", 0x0000},
    {0xd1cb, 0x000a, "Flash Exposure bracketing", 0x0000},
    {0xd1cb, 0x000b, "Flash group", 0x0000},
    {0xd1cb, 0x000c, "Optical channel", 0x0000},
    {0xd1cb, 0x000d, "A:B ratio", 0x0000},
    {0xd1cb, 0x000e, "Group C Exposure compensation", 0x0000},
    {0xd1cb, 0x000f, "Master flash firing", 0x0000},
    {0xd1cb, 0x0010, "Flash output level", 0x0000},
    {0xd1cb, 0x0011, "Flash output level (A)", 0x0010},
    {0xd1cb, 0x0012, "Group B Flash output level", 0x0010},
    {0xd1cb, 0x0013, "Group C Flash output level", 0x0010},
};

// Lets a list stand inside QCOMPARE. The preprocessor splits macro arguments at commas that only
// braces enclose, while the parentheses of this call protect them. It also gives the list the type
// QVector<quint32>, which QCOMPARE needs to match that of itemValues().
QVector<quint32> values(std::initializer_list<quint32> list)
{
    return QVector<quint32>(list);
}

} // namespace

// Null when the fixture has no such record. Tests that go on to use the result check it first, or
// rely on a code that another test has already shown to exist.
DslrPropertyResource* TestDslrResourceManager::fixture(quint16 vendor, quint16 code) const
{
    return m_fixture->propertyResource(vendor, code);
}

// Without an argument loadProperties() reads the shipped vocabulary. Loading it here, and not
// leaving it to the first lookup, makes an unreadable resource show up as a failure of this step
// and not as missing records in later tests.
void TestDslrResourceManager::initTestCase()
{
    m_resource = new DslrResourceManager(nullptr);
    QVERIFY(m_resource->loadProperties());
}

// The pointer is reset so that nothing can reach the deleted manager through it. Deleting a null
// pointer does nothing, so this also holds if initTestCase() did not get as far as creating it.
void TestDslrResourceManager::cleanupTestCase()
{
    delete m_resource;
    m_resource = nullptr;
}

// QtTest calls this before each data row as well as before each plain test, so the fixture is
// parsed many times over. That is affordable because the file is small, and it keeps one row from
// affecting the next.
void TestDslrResourceManager::init()
{
    m_fixture = new DslrResourceManager(nullptr);
    QVERIFY(m_fixture->loadProperties(fixturePath(QStringLiteral("vocabulary.xml"))));
}

void TestDslrResourceManager::cleanup()
{
    delete m_fixture;
    m_fixture = nullptr;
}

void TestDslrResourceManager::fixtureLoads()
{
    // Properties nested in another element than the root are not read.
    QVERIFY(!fixture(kNikon, 0x600a));
    // Two ways to miss: a code the vendor does not have, and a code that exists but under another
    // vendor. 0x5004 is found for 0x04b0 just below and must not be found for 0x04a9, so a lookup
    // by code alone would fail here.
    QVERIFY(!fixture(kNikon, 0x7777));
    QVERIFY(!fixture(kCanon, 0x5004));

    DslrPropertyResource* quality = fixture(kNikon, 0x5004);
    QVERIFY(quality);
    QCOMPARE(quality->propertyTitle(), QStringLiteral("Quality"));
    QCOMPARE(quality->vendorId(), kNikon);
    QCOMPARE(quality->id(), quint16(0x5004));
    // A property has no parent property. For a sub-property parent() returns the record it hangs
    // below, which subProperties() checks, so this is how the two kinds are told apart.
    QVERIFY(!quality->parent());
    // "0x" is optional; unsigned order puts the largest 32-bit value last;
    // unknown elements add nothing.
    QCOMPARE(quality->itemValues(), values({0, 1, 2, 0x10, 0x20, 0x10000, 0xffffffffu}));
    QCOMPARE(fixture(kNikon, 0x6000)->itemTitle(3), QStringLiteral("Three"));
}

void TestDslrResourceManager::itemTitleRules_data()
{
    // QtTest insists that a cell has exactly the type of its column, hence the quint16 casts and
    // the u suffixes; a bare 0 would be an int and stop the run. A plain string literal is the
    // exception: QtTest turns it into a QString, which suits the title column.
    QTest::addColumn<quint16>("code");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<quint16>("product");
    QTest::addColumn<quint16>("offset");
    QTest::addColumn<QString>("title");

    // The starting point for the rows below: value 1 of 0x5004 has the title Normal of its own. A
    // later row that also expects Normal for value 1 shows that no mapping applied; any other
    // result shows that one did.
    QTest::newRow("plain item") << quint16(0x5004) << 1u << quint16(0) << quint16(0) << "Normal";
    QTest::newRow("later item title wins") << quint16(0x5004) << 2u << quint16(0) << quint16(0) << "Fine (later)";
    QTest::newRow("unknown value") << quint16(0x5004) << 5u << quint16(0) << quint16(0) << "";
    QTest::newRow("first mapping wins") << quint16(0x5004) << 1u << quint16(0x100) << quint16(0) << "Basic*";
    QTest::newRow("mapping to another property") << quint16(0x5004) << 1u << quint16(0x101) << quint16(0)
                                                 << "Three";
    // The mapping for product 0x102 names a property that does not exist, so it is passed over and
    // value 1 keeps its own title. The next row differs: there the property exists but the value
    // in it does not, and the result is empty.
    QTest::newRow("mapping to a missing property keeps own title")
        << quint16(0x5004) << 1u << quint16(0x102) << quint16(0) << "Normal";
    // The target property is found, since code 0 stands for the record itself, but the value
    // mapped to is not among its items. The lookup ends there with an empty title and does not go
    // back to Normal.
    QTest::newRow("code 0 means this property, absent value")
        << quint16(0x5004) << 1u << quint16(0x103) << quint16(0) << "";
    // Naming the record's own code works like code 0: value 1 is sent to value 2 of the same
    // property, whose title is the later of the two given for it.
    QTest::newRow("own code means this property") << quint16(0x5004) << 1u << quint16(0x104) << quint16(0)
                                                  << "Fine (later)";
    QTest::newRow("no mapping for the product") << quint16(0x5004) << 1u << quint16(0x999) << quint16(0)
                                                << "Normal";
    // For titles 0xffff is a product like any other, so asking for it finds no mapping here. In
    // icon mappings the same number stands for whatever product has no mapping of its own.
    QTest::newRow("title mappings have no wildcard") << quint16(0x5004) << 1u << quint16(0xffff) << quint16(0)
                                                     << "Normal";
    // A carrier is an item that holds mappings for some products and has no title itself. The
    // offset is added to the value before the mappings are searched: 0 + 0x10 reaches carrier
    // 0x10, whose mapping for product 0x100 leads to the title of value 2.
    QTest::newRow("offset reaches a carrier item") << quint16(0x5004) << 0u << quint16(0x100) << quint16(0x10)
                                                   << "Fine (later)";
    QTest::newRow("second carrier") << quint16(0x5004) << 0u << quint16(0x100) << quint16(0x20) << "Normal";
    // Carrier 0x10 has no mapping for product 0x200, so the offset is dropped and the title of
    // plain value 0 is used. Icons behave differently in this case: they keep the sum, as
    // iconPathRules_data() shows.
    QTest::newRow("carrier without the product falls back to the raw value")
        << quint16(0x5004) << 0u << quint16(0x200) << quint16(0x10) << "Not a number";
    QTest::newRow("carrier asked directly") << quint16(0x5004) << 0x10u << quint16(0x100) << quint16(0) << "Fine (later)";
    QTest::newRow("carrier has no title of its own") << quint16(0x5004) << 0x10u << quint16(0) << quint16(0) << "";
    // A product id that does not fit 16 bits is stored under product 0. Asking carrier 0x20 for
    // product 0 therefore finds that mapping, although product 0 has none at carrier 0x10 two rows
    // above.
    QTest::newRow("too wide product id reads as 0") << quint16(0x5004) << 0x20u << quint16(0) << quint16(0)
                                                    << "Fine (later)";
    // 0xffffffff + 1 wraps round to 0 in 32 bits. Nothing for product 0x100 is found there, so the
    // title comes from the value as it was passed in, Largest, and not from item 0, whose title is
    // Not a number.
    QTest::newRow("value plus offset wraps at 32 bits")
        << quint16(0x5004) << 0xffffffffu << quint16(0x100) << quint16(1) << "Largest";
    // 0x6001 has an alias that leads on to a further property; the matching icon row shows that
    // the chain ends at 0x6003. The title has to come from that end, not from the first step.
    QTest::newRow("alias chain") << quint16(0x6001) << 0x14u << quint16(0) << quint16(0) << "Twenty";
    // If the offset were carried into the alias, 0x14 + 0x10 = 0x24 would be looked up, which is
    // not one of the alias's values 0x0a, 0x14 and 0x1e, and the title would come out empty.
    QTest::newRow("alias ignores the offset") << quint16(0x6001) << 0x14u << quint16(0x100) << quint16(0x10)
                                              << "Twenty";
    QTest::newRow("alias chain, unknown value") << quint16(0x6001) << 0x15u << quint16(0) << quint16(0) << "";
    // These three rows fix the order of the search in 0x6009, which has both an alias and mappings
    // of its own. Value 0x0a has its own mappings, so they decide and the alias is not asked, even
    // where the result is empty. Value 0x1e has none and so gets its title, Thirty, through the
    // alias.
    QTest::newRow("own mapping before alias: own items") << quint16(0x6009) << 0x0au << quint16(0x200)
                                                         << quint16(0) << "";
    // It is enough that value 0x0a has mappings at all. Product 0 is not among them, yet the
    // search ends with an empty title and does not move on to the alias.
    QTest::newRow("own mapping entry without the product stops the lookup")
        << quint16(0x6009) << 0x0au << quint16(0) << quint16(0) << "";
    QTest::newRow("value without own mapping goes to the alias")
        << quint16(0x6009) << 0x1eu << quint16(0) << quint16(0) << "Thirty";
    // An alias to a property that does not exist is treated as if there were none, so the title
    // comes from the record's own items.
    QTest::newRow("dangling alias keeps own title") << quint16(0x6004) << 1u << quint16(0) << quint16(0) << "Own";
}

// An empty expected title matches a null QString as well as an empty one, because Qt compares the
// two as equal. The rows therefore say that there is no title, not which of the two forms is
// returned.
void TestDslrResourceManager::itemTitleRules()
{
    QFETCH(quint16, code);
    QFETCH(quint32, value);
    QFETCH(quint16, product);
    QFETCH(quint16, offset);
    QFETCH(QString, title);
    DslrPropertyResource* record = fixture(kNikon, code);
    QVERIFY(record);
    QCOMPARE(record->itemTitle(value, product, offset), title);
}

void TestDslrResourceManager::iconPathRules_data()
{
    // The same columns as for titles, with a path at the end. A path is put together from numbers
    // without asking whether the value is an item or the file exists, so these rows have a result
    // even for values the fixture does not list.
    QTest::addColumn<quint16>("code");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<quint16>("product");
    QTest::addColumn<quint16>("offset");
    QTest::addColumn<QString>("path");

    // Product 0x999 has no mapping of its own, so the one stored for 0xffff applies and sends
    // value 1 to icon 5.
    QTest::newRow("wildcard product") << quint16(0x5004) << 1u << quint16(0x999) << quint16(0)
                                      << icon("04b05004", 5);
    // Value 1 has mappings both for product 0x100 and for 0xffff. The one for the product is used,
    // and where the product appears twice the first entry counts, giving icon 2 and not 5.
    QTest::newRow("own product before wildcard, first wins")
        << quint16(0x5004) << 1u << quint16(0x100) << quint16(0) << icon("04b05004", 2);
    // A mapping can lend an icon from another property: both folder and value change, from
    // 0x04b05004 value 1 to 0x04b06000 value 3.
    QTest::newRow("mapping to another property") << quint16(0x5004) << 1u << quint16(0x101) << quint16(0)
                                                 << icon("04b06000", 3);
    // The vendor in a mapping replaces the first half of the folder name. fixtureLoads() shows
    // that the fixture has no record 0x5004 for vendor 0x04a9, so the path does not depend on such
    // a record being there.
    QTest::newRow("mapped vendor names the folder") << quint16(0x5004) << 1u << quint16(0x102) << quint16(0)
                                                    << icon("04a95004", 4);
    QTest::newRow("mapping to a missing property keeps the value")
        << quint16(0x5004) << 1u << quint16(0x103) << quint16(0) << icon("04b05004", 1);
    // A mapping that leaves out its target value and code points back to the value and property it
    // was found on, so the path equals the one without a mapping. That also keeps the 0xffff
    // mapping, which would give icon 5, from applying to this product.
    QTest::newRow("map defaults: own value, own property")
        << quint16(0x5004) << 1u << quint16(0x104) << quint16(0) << icon("04b05004", 1);
    QTest::newRow("no mapping") << quint16(0x5004) << 2u << quint16(0x100) << quint16(0) << icon("04b05004", 2);
    QTest::newRow("offset reaches a carrier") << quint16(0x5004) << 0u << quint16(0x100) << quint16(0x10)
                                              << icon("04b05004", 1);
    // The path keeps the sum 0 + 0x10 when carrier 0x10 has nothing for product 0x300. A title in
    // the same position falls back to value 0, so the two lookups must not be merged into one.
    QTest::newRow("carrier without the product: value plus offset")
        << quint16(0x5004) << 0u << quint16(0x300) << quint16(0x10) << icon("04b05004", 0x10);
    // The value is not an item of the fixture. It is there for its digits: letters in hex must
    // come out in lower case, since resource paths are case-sensitive.
    QTest::newRow("lower-case, eight digits") << quint16(0x5004) << 0xabcdef12u << quint16(0) << quint16(0)
                                              << icon("04b05004", 0xabcdef12u);
    // The folder is that of 0x6003, the end of the alias chain, although 0x6001 was asked. Aliased
    // properties thus share one set of pictures.
    QTest::newRow("alias chain") << quint16(0x6001) << 0x0au << quint16(0) << quint16(0) << icon("04b06003", 0x0a);
    // Adding the offset would give 0x0a + 0x80 = 0x8a in the file name. The expected path has
    // plain 0x0a.
    QTest::newRow("alias ignores the offset") << quint16(0x6001) << 0x0au << quint16(0) << quint16(0x80)
                                              << icon("04b06003", 0x0a);
    QTest::newRow("dangling alias") << quint16(0x6004) << 1u << quint16(0) << quint16(0) << icon("04b06004", 1);
}

void TestDslrResourceManager::iconPathRules()
{
    QFETCH(quint16, code);
    QFETCH(quint32, value);
    QFETCH(quint16, product);
    QFETCH(quint16, offset);
    QFETCH(QString, path);
    DslrPropertyResource* record = fixture(kNikon, code);
    QVERIFY(record);
    QCOMPARE(record->iconPath(value, product, offset), path);
}

// Count, values, index and position must describe the same list, the one at the end of the alias
// chain. A caller can then walk the positions of an alias without knowing that it is one.
void TestDslrResourceManager::listsFollowMapTo()
{
    DslrPropertyResource* alias = fixture(kNikon, 0x6001);
    QVERIFY(alias);
    QCOMPARE(alias->itemCount(), 3);
    QCOMPARE(alias->itemValues(), values({0x0a, 0x14, 0x1e}));
    QCOMPARE(alias->itemIndex(0x14), 1);
    QCOMPARE(alias->itemIndex(0x15), -1);
    QCOMPARE(alias->itemValueAt(2), QVariant(quint32(0x1e)));
    QCOMPARE(alias->itemValueAt(2).userType(), int(QMetaType::UInt));
    // Past the end, and for -1 below, the answer is the int 0, while a real entry is a uint.
    // QVariant compares the two by number, so a real value 0 would look equal; that is why the
    // type is checked separately.
    QCOMPARE(alias->itemValueAt(3), QVariant(0));
    QCOMPARE(alias->itemValueAt(3).userType(), int(QMetaType::Int));
    QCOMPARE(alias->itemValueAt(-1), QVariant(0));

    DslrPropertyResource* quality = fixture(kNikon, 0x5004);
    // The largest 32-bit value sits last, at index 6 of 7, because the order is unsigned. Compared
    // as a signed number it would be -1 and come first.
    QCOMPARE(quality->itemIndex(0xffffffffu), 6);
    QCOMPARE(quality->itemValueAt(6), QVariant(quint32(0xffffffffu)));
}

// With an alias that leads nowhere, itemIndex() and itemValueAt() answer as for an empty list,
// while itemValues() and itemCount() fall back to the record's own items. Code that walks such a
// record by position has to expect a count of 1 together with the int 0 at position 0.
void TestDslrResourceManager::danglingAndLoopingAliases()
{
    DslrPropertyResource* dangling = fixture(kNikon, 0x6004);
    QVERIFY(dangling);
    QCOMPARE(dangling->itemIndex(1), -1);
    QCOMPARE(dangling->itemValueAt(0), QVariant(0));
    QCOMPARE(dangling->itemValues(), values({1}));
    QCOMPARE(dangling->itemCount(), 1);

    // Two properties naming each other must not hang or overflow the stack.
    DslrPropertyResource* loop = fixture(kNikon, 0x6005);
    // The checks on the loop are loose on purpose of the rule: what matters is that each call
    // returns. Where in the circle the search stops is left open, so the title may be empty or A,
    // and the path prefix omits the last digit of the code to admit either property.
    QVERIFY(loop);
    QCOMPARE(loop->itemIndex(1), -1);
    QCOMPARE(loop->itemValueAt(0), QVariant(0));
    QVERIFY(loop->itemCount() <= 1);
    QVERIFY(loop->itemTitle(1, 0, 0).isEmpty() || loop->itemTitle(1, 0, 0) == QLatin1String("A"));
    QVERIFY(loop->iconPath(1, 0, 0).startsWith(QLatin1String("qrc:/images/images/0x04b0600")));
    QVERIFY(loop->itemValues().size() <= 1);
}

// Two properties with the same vendor and code are not merged: the later one takes the place of
// the earlier with its items, so value 1 has no title left. A repeated sub-property behaves the
// other way round and adds its items, as subProperties() shows.
void TestDslrResourceManager::laterPropertyReplacesEarlier()
{
    DslrPropertyResource* record = fixture(kNikon, 0x6007);
    QVERIFY(record);
    QCOMPARE(record->propertyTitle(), QStringLiteral("Second"));
    QCOMPARE(record->itemCount(), 0);
    QCOMPARE(record->itemTitle(1), QString());
}

void TestDslrResourceManager::numbersOfTheWrongWidthReadAsZero()
{
    // vendor="0x10000" and mapTo="0x12345" do not fit 16 bits.
    DslrPropertyResource* record = fixture(0, 0x6008);
    // The vendor that does not fit 16 bits is stored as 0, not cut down or rejected, so the record
    // is found under vendor 0. Its mapTo becomes 0 for the same reason, which means no alias.
    QVERIFY(record);
    QCOMPARE(record->propertyTitle(), QStringLiteral("Vendor too wide"));
    QCOMPARE(record->mapTo(), quint16(0));
    // id="0x100000000" and id="0xzz" both read as 0; the later title wins.
    QCOMPARE(fixture(kNikon, 0x5004)->itemTitle(0), QStringLiteral("Not a number"));
}

void TestDslrResourceManager::subProperties()
{
    DslrPropertyResource* custom = m_fixture->propertyResource(kCanon, 0xd1a0);
    QVERIFY(custom);
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas;
    // values() cannot be used here because the ids are quint16.
    QCOMPARE(custom->subPropertyIds(), (QList<quint16>{0x0101, 0x0102, 0x0103, 0x0104}));

    DslrPropertyResource* step = custom->subProperty(0x0101);
    QVERIFY(step);
    // A sub-property knows the record it belongs to and takes over its vendor. Both are needed for
    // the icon path, which starts with the parent's folder.
    QCOMPARE(step->parent(), custom);
    QCOMPARE(step->vendorId(), kCanon);
    // A repeated subProperty element adds its items to the first one, whose
    // title and alias stay.
    QCOMPARE(step->propertyTitle(), QStringLiteral("Step"));
    // The mapTo of the first element stays, while the items of both elements end up in one list.
    // Value 2 and its title below are found in the same record as the rest.
    QCOMPARE(step->mapTo(), quint16(0));
    QCOMPARE(step->itemValues(), values({0, 1, 2}));
    QCOMPARE(step->itemTitle(2), QStringLiteral("1"));
    // The icon of a sub-property lies one folder deeper than that of a property: parent folder
    // 0x04a9d1a0, then the sub-property's id in four digits, then the value in eight.
    QCOMPARE(step->iconPath(1), QStringLiteral("qrc:/images/images/0x04a9d1a0/0x0101/0x00000001.png"));
    // Nothing nests below a sub-property.
    QVERIFY(!custom->subProperty(0x0999));
    // There is a single level of nesting. Both looking up and adding below a sub-property give
    // null, so a caller that builds records must check the result of addSubProperty().
    QVERIFY(!step->subProperty(0x0999));
    QVERIFY(!step->addSubProperty(0x0998, QStringLiteral("x"), 0));

    DslrPropertyResource* alias = custom->subProperty(0x0102);
    QVERIFY(alias);
    // The alias 0x0102 gets its titles and lists from its sibling 0x0101, whose values are 0, 1
    // and 2. The search goes through the parent, since the code is not that of a property.
    QCOMPARE(alias->itemCount(), 3);
    QCOMPARE(alias->itemTitle(1), QStringLiteral("1/2"));
    QCOMPARE(alias->itemIndex(2), 2);
    QCOMPARE(alias->itemValueAt(1), QVariant(quint32(1)));
    // Icons of an alias come from a property of the vendor, which has no 0x0101.
    QCOMPARE(alias->iconPath(1), QStringLiteral("qrc:/images/images/0x04a9d1a0/0x0102/0x00000001.png"));

    // Mappings under a sub-property's items are not read.
    QCOMPARE(custom->subProperty(0x0103)->itemTitle(0, 0x0100, 0), QStringLiteral("Zero"));

    // A sub-property whose alias leads nowhere follows the rules of danglingAndLoopingAliases():
    // its own count and title remain, while index and position answer as for an empty list.
    DslrPropertyResource* dangling = custom->subProperty(0x0104);
    QCOMPARE(dangling->itemIndex(5), -1);
    QCOMPARE(dangling->itemCount(), 1);
    QCOMPARE(dangling->itemTitle(5), QStringLiteral("Five"));
    QCOMPARE(dangling->itemValueAt(0), QVariant(0));
}

// Uses the add methods directly, with no file, to fix what happens when the same thing is added
// twice: a later title replaces the earlier one, but a later mapping for the same value and
// product is ignored.
void TestDslrResourceManager::buildersKeepFirstMappingAndLastTitle()
{
    DslrResourceManager manager(nullptr);
    // The record is declared after the manager it is given, so it is destroyed first and its
    // manager pointer stays valid for as long as it exists. Keep that order when adding records
    // here.
    DslrPropertyResource record(&manager, 0x1000, kNikon, 0, QStringLiteral("Built"));
    record.addItem(1, QStringLiteral("one"));
    record.addItem(1, QStringLiteral("uno"));
    record.addItem(2, QStringLiteral("two"));
    // The arguments are value, product, target value and target code, with 0 for this same record.
    // The first call sends value 1 to value 2, giving two; had the second call won, the result
    // would be uno.
    record.addTitleMapping(1, 0x0410, 2, 0);
    record.addTitleMapping(1, 0x0410, 1, 0);
    // Stored for 0xffff, so it applies to product 0x0411, which has no mapping of its own. The
    // vendor 0 at the end becomes the record's own when it is stored, which the check of
    // iconMappings() below confirms.
    record.addIconMapping(1, 0xffff, 7, 0x1000, 0);
    record.addIconMapping(1, 0xffff, 8, 0x1000, kCanon);
    record.addIconMapping(2, 0x0410, 9, 0x1000, kCanon);
    QCOMPARE(record.itemTitle(1), QStringLiteral("uno"));
    QCOMPARE(record.itemTitle(1, 0x0410), QStringLiteral("two"));
    QCOMPARE(record.iconPath(1, 0x0411), icon("04b01000", 7));
    QCOMPARE(record.iconPath(2, 0x0410), icon("04a91000", 9));
    QCOMPARE(record.iconMappings().value(1).value(0xffff).vendorId, kNikon);

    // Adding the same id again returns the record that already exists and leaves its title and
    // alias as they were. This is what lets a repeated element in the file add items to the first
    // one.
    DslrPropertyResource* sub = record.addSubProperty(5, QStringLiteral("sub"), 0);
    QVERIFY(sub);
    QCOMPARE(record.addSubProperty(5, QStringLiteral("other"), 3), sub);
    QCOMPARE(sub->propertyTitle(), QStringLiteral("sub"));
}

void TestDslrResourceManager::unreadableVocabularyIsEmpty_data()
{
    // Three different ways to fail: the file cannot be opened, it can be read but not parsed, and
    // it has nothing in it. The result must be the same for a caller in each case.
    QTest::addColumn<QString>("file");
    QTest::newRow("missing") << fixturePath(QStringLiteral("no-such-vocabulary.xml"));
    QTest::newRow("not well-formed") << fixturePath(QStringLiteral("vocabulary-malformed.xml"));
    QTest::newRow("empty file") << fixturePath(QStringLiteral("vocabulary-empty.xml"));
}

void TestDslrResourceManager::unreadableVocabularyIsEmpty()
{
    QFETCH(QString, file);
    // Start from a full vocabulary: a failed load must not leave old records behind.
    DslrResourceManager manager(nullptr);
    QVERIFY(manager.loadProperties(fixturePath(QStringLiteral("vocabulary.xml"))));
    QVERIFY(manager.propertyCount() > 0);
    // Must come before the load that causes the warning. It also makes the warning a requirement:
    // QtTest fails a test in which an expected message does not turn up, so a load that fails
    // silently is caught.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^property vocabulary")));
    QVERIFY(!manager.loadProperties(file));
    // A manager that has not loaded anything reads the shipped vocabulary at its first lookup.
    // After a failed load that must not happen: the count stays 0, so a bad file is not covered up
    // by the built-in records.
    QCOMPARE(manager.propertyCount(), 0);
    QVERIFY(!manager.propertyResource(kNikon, 0x5004));
}

// Loading the same file again leaves the count as it was, and loading another replaces the first
// one's records. 0x6001 exists in the fixture and not in the shipped vocabulary, so finding it at
// the end would mean that old records had survived.
void TestDslrResourceManager::reloadReplacesEverything()
{
    DslrResourceManager manager(nullptr);
    QVERIFY(manager.loadProperties(fixturePath(QStringLiteral("vocabulary.xml"))));
    const int fixtureCount = manager.propertyCount();
    QVERIFY(manager.loadProperties(fixturePath(QStringLiteral("vocabulary.xml"))));
    QCOMPARE(manager.propertyCount(), fixtureCount);
    QVERIFY(manager.loadProperties());
    // The sum of the counts per vendor in resourceCounts(): 3 + 148 + 21 + 9. Both places, and the
    // table kTitles, have to change together when a property is added or removed.
    QCOMPARE(manager.propertyCount(), 181);
    QVERIFY(!manager.propertyResource(kNikon, 0x6001));
}

// Damaged copies of the fixture (bytes changed, text cut short) either fail to
// load or load into records whose every lookup still terminates.
void TestDslrResourceManager::damagedFilesNeverCrash()
{
    QFile source(fixturePath(QStringLiteral("vocabulary.xml")));
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray original = source.readAll();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("damaged.xml"));
    // The start value is fixed, so each run damages the file in the same way and a failing round
    // can be repeated. The arithmetic is unsigned and wraps at 32 bits by definition.
    quint32 seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        // The lowest bits of such a generator repeat after a few steps, the very lowest simply
        // alternating. Shifting by 8 drops them, because the modulo operations below would
        // otherwise pick positions in a short pattern.
        return (seed >> 8) & 0xffffff;
    };
    // Characters that matter to XML markup or to hex numbers, so that a change has a fair chance
    // of altering the structure or a value. Use takes the size minus 1, which leaves out the
    // terminating null: 12 choices from an array of 13.
    const char replacements[] = "0x\"<>/= F1ff";
    int loaded = 0;
    for (int round = 0; round < 150; ++round) {
        QByteArray damaged = original;
        // Of the 150 rounds 50 cut the text short, at a length from 0 up to one less than the
        // whole. The other 100 overwrite four bytes, which may coincide, and can leave a file that
        // still parses.
        if (round % 3 == 0) {
            damaged.truncate(int(next() % quint32(damaged.size())));
        } else {
            for (int n = 0; n < 4; ++n)
                damaged[int(next() % quint32(damaged.size()))] = replacements[next() % (sizeof(replacements) - 1)];
        }
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(damaged);
        out.close();

        DslrResourceManager manager(nullptr);
        // Qt's own parser decides what to expect: loadProperties() must succeed for exactly the
        // texts that QDomDocument accepts. Odd numbers or names in a well-formed file are no
        // reason to refuse it.
        const bool wellFormed = QDomDocument().setContent(damaged);
        if (!wellFormed)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^property vocabulary")));
        QCOMPARE(manager.loadProperties(path), wellFormed);
        if (!wellFormed) {
            QCOMPARE(manager.propertyCount(), 0);
            continue;
        }
        ++loaded;
        for (const quint32 key : manager.propertyKeys()) {
            // A key holds the vendor in its upper and the code in its lower half, and the cast to
            // quint16 keeps the lower 16 bits: 0x04b05004 splits into 0x04b0 and 0x5004.
            DslrPropertyResource* record = manager.propertyResource(quint16(key >> 16), quint16(key));
            // The record and its sub-properties go through the same lookups, since a damaged mapTo
            // can make an alias loop or lead nowhere at either level.
            QList<DslrPropertyResource*> records{record};
            for (const quint16 id : record->subPropertyIds())
                records.append(record->subProperty(id));
            for (DslrPropertyResource* r : qAsConst(records)) {
                const QVector<quint32> all = r->itemValues();
                QCOMPARE(all.size(), r->itemCount());
                // The values cover ordinary items, a carrier and the largest number, for which
                // adding the offset 0x10 wraps round to 0x0f. The products include ones the
                // fixture maps and the wildcard number 0xffff.
                for (const quint32 value : {0u, 1u, 2u, 0x10u, 0xffffffffu}) {
                    for (const quint16 product : {0x0000, 0x0100, 0x0101, 0x0104, 0xffff}) {
                        // The result is dropped, because any title, even an empty one, is allowed
                        // for a damaged record. What counts is that the call returns. The path has
                        // a fixed beginning, so that much can be checked.
                        r->itemTitle(value, product, 0x10);
                        QVERIFY(r->iconPath(value, product, 0x10).startsWith(QLatin1String("qrc:/images/images/0x")));
                    }
                    const int index = r->itemIndex(value);
                    // -1 means not found; anything else must be below the count. With an empty
                    // list qMax raises the bound to 1, so that the comparison still has a range to
                    // check against.
                    QVERIFY(index >= -1 && index < qMax(1, r->itemCount()));
                }
                r->itemValueAt(0);
                // One position past the end, which must be answered and not read beyond the list.
                r->itemValueAt(r->itemCount());
            }
        }
    }
    // Without this the test would pass even if each damaged copy had been refused and none of the
    // lookups above had run.
    QVERIFY(loaded > 0);
}

void TestDslrResourceManager::singletonCanBeDroppedAndRecreated()
{
    DslrResourceManager* first = DslrResourceManager::instance();
    QVERIFY(first);
    QCOMPARE(DslrResourceManager::instance(), first);
    QVERIFY(!first->parent());
    // The fixture is loaded into the first instance to make it recognisable: its count differs
    // from that of the shipped vocabulary. Comparing the two pointers would prove nothing, since a
    // new object may get the address of the old one.
    QVERIFY(first->loadProperties(fixturePath(QStringLiteral("vocabulary.xml"))));
    const int fixtureCount = first->propertyCount();
    QVERIFY(fixtureCount > 0);
    // Ends the use of the pointer in first, and of record pointers taken from it; the test does
    // not touch them after this line.
    DslrResourceManager::dropInstance();
    // A new one keeps nothing of the old: it reads the shipped vocabulary
    // on its first lookup.
    DslrResourceManager* second = DslrResourceManager::instance();
    QVERIFY(second);
    QCOMPARE(second->propertyCount(), m_resource->propertyCount());
    QVERIFY(second->propertyCount() != fixtureCount);
    // Dropped again at the end, so that this test leaves no loaded singleton behind for the ones
    // that follow.
    DslrResourceManager::dropInstance();
}

void TestDslrResourceManager::longValueListsStayFast()
{
    // A value list is walked by position and looked up by value once per
    // entry; on a long list that must not cost a pass over the list per call.
    DslrResourceManager manager(nullptr);
    DslrPropertyResource record(&manager, 0x1000, kNikon, 0, QStringLiteral("Long"));
    const int count = 100000;
    // Adds the odd positions from the top down, 99999, 99997 and so on to 1; the next loop fills
    // in the even ones upwards. The entries thus arrive neither sorted nor in one run, and the
    // list still has to come out in ascending order.
    for (int i = count - 1; i >= 0; i -= 2)
        record.addItem(quint32(i) * 3, QString());
    for (int i = 0; i < count; i += 2)
        record.addItem(quint32(i) * 3, QString());
    DslrPropertyResource alias(&manager, 0x1001, kNikon, 0x1000, QStringLiteral("Alias"));
    QCOMPARE(record.itemCount(), count);
    // Three lookups for each of 100000 entries. If one of them passed over the whole list, that
    // alone would take some 10000000000 steps. Nothing here measures the time: such a slip shows
    // as a test that takes far too long.
    for (int i = 0; i < count; ++i) {
        const quint32 value = quint32(i) * 3;
        if (record.itemValueAt(i) != QVariant(value) || record.itemIndex(value) != i)
            QFAIL(qPrintable(QStringLiteral("position %1").arg(i)));
        // The items are multiples of 3, so value + 1 falls in a gap between two of them and must
        // give -1, not the index of a neighbour.
        if (record.itemIndex(value + 1) != -1)
            QFAIL(qPrintable(QStringLiteral("value %1 is not an item").arg(value + 1)));
    }
    QCOMPARE(record.itemValues().size(), count);
    QCOMPARE(record.itemValues().last(), quint32(count - 1) * 3);
}

void TestDslrResourceManager::resourceReadOnFirstLookup_data()
{
    // The text chooses the lookup that the test makes first; keys is handled by the last branch,
    // which takes anything that is neither record nor count.
    QTest::addColumn<QString>("first");
    QTest::newRow("record") << QStringLiteral("record");
    QTest::newRow("count") << QStringLiteral("count");
    QTest::newRow("keys") << QStringLiteral("keys");
}

// The program does not read the vocabulary as it starts: whichever lookup
// comes first must find the shipped records all the same.
void TestDslrResourceManager::resourceReadOnFirstLookup()
{
    QFETCH(QString, first);
    // Needs a manager of its own that has not loaded anything. The shared one was loaded in
    // initTestCase(), so with it no lookup would be the first.
    DslrResourceManager manager(nullptr);
    const TitleRow& row = kTitles[0];
    if (first == QLatin1String("record")) {
        DslrPropertyResource* record = manager.propertyResource(row.vendor, row.code);
        QVERIFY(record);
        QCOMPARE(record->propertyTitle(), QString::fromUtf8(row.title));
    } else if (first == QLatin1String("count")) {
        QCOMPARE(manager.propertyCount(), int(std::size(kTitles)));
    } else {
        QCOMPARE(manager.propertyKeys().size(), int(std::size(kTitles)));
    }
    // The first lookup has read the vocabulary by now. Asking again must give the same count,
    // whichever call came first.
    QCOMPARE(manager.propertyCount(), m_resource->propertyCount());
    QVERIFY(manager.propertyResource(row.vendor, row.code));
}

// Cameras connect on threads of their own: several may make the first lookup
// at the same moment, and each must find the whole vocabulary.
void TestDslrResourceManager::firstLookupsFromManyThreadsAtOnce()
{
    // Taken before the threads start, from a manager that is already loaded, so the threads have a
    // fixed number to compare with.
    const int expected = m_resource->propertyCount();
    const TitleRow& row = kTitles[0];
    for (int round = 0; round < 20; ++round) {
        // A new manager for each of the 20 rounds, because a manager reads the vocabulary once, at
        // its first lookup. Repeating raises the chance that the threads really meet inside that
        // read.
        DslrResourceManager manager(nullptr);
        std::atomic<int> waiting{8};
        std::atomic<int> whole{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                // A start line: each of the 8 threads counts itself in and then spins until the
                // last has arrived, so that they make their lookups as close together as possible.
                // The number here, in the loop and in the final check must agree.
                --waiting;
                while (waiting.load() > 0) {
                }
                DslrPropertyResource* record = manager.propertyResource(row.vendor, row.code);
                // Title and total count together show that the thread saw the finished vocabulary;
                // one that got in while records were still being added would see a smaller number.
                // Results go into an atomic counter and are compared on the main thread once the
                // others are done.
                if (record && record->propertyTitle() == QString::fromUtf8(row.title)
                    && manager.propertyCount() == expected)
                    ++whole;
            });
        }
        // Joining comes before the check and before the round ends: the threads use the manager
        // and counters of this round by reference, and destroying a std::thread that has not been
        // joined terminates the program.
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(whole.load(), 8);
    }
}

void TestDslrResourceManager::resourceTitles()
{
    // Equal counts together with finding each row below mean that the vocabulary holds these
    // properties and no others.
    QCOMPARE(m_resource->propertyCount(), int(std::size(kTitles)));
    for (const TitleRow& row : kTitles) {
        DslrPropertyResource* record = m_resource->propertyResource(row.vendor, row.code);
        QVERIFY2(record, qPrintable(QStringLiteral("missing %1:%2").arg(row.vendor, 4, 16).arg(row.code, 4, 16)));
        QCOMPARE(record->propertyTitle(), QString::fromUtf8(row.title));
        QCOMPARE(record->mapTo(), row.mapTo);
        QCOMPARE(record->vendorId(), row.vendor);
        // An alias has to lead to a property of the same vendor. A wrong code would not fail by
        // itself at run time, because a dangling alias falls back to the record's own items.
        if (row.mapTo)
            QVERIFY(m_resource->propertyResource(row.vendor, row.mapTo));
    }
}

void TestDslrResourceManager::resourceSubProperties()
{
    int subCount = 0;
    int subItems = 0;
    for (const quint32 key : m_resource->propertyKeys()) {
        DslrPropertyResource* record = m_resource->propertyResource(quint16(key >> 16), quint16(key));
        for (const quint16 id : record->subPropertyIds()) {
            ++subCount;
            // Counts the items written under the sub-property itself; those reached through an
            // alias are not in items(). For an alias itemCount() gives the number in the target,
            // so using it here would count the shared values several times.
            subItems += record->subProperty(id)->items().size();
        }
    }
    QCOMPARE(subCount, int(std::size(kSubProperties)));
    QCOMPARE(subItems, 156);
    for (const SubRow& row : kSubProperties) {
        DslrPropertyResource* parent = m_resource->propertyResource(kCanon, row.parent);
        QVERIFY(parent);
        DslrPropertyResource* sub = parent->subProperty(row.id);
        QVERIFY2(sub, qPrintable(QString::number(row.id, 16)));
        QCOMPARE(sub->propertyTitle(), QString::fromUtf8(row.title));
        QCOMPARE(sub->mapTo(), row.mapTo);
        QCOMPARE(sub->parent(), parent);
        // Each sub-property names its values, itself or through its alias.
        QVERIFY2(sub->itemCount() > 0, row.title);
    }
}

void TestDslrResourceManager::resourceCounts()
{
    // Counts are kept per vendor so that a property filed under the wrong one is noticed even
    // though the total is right.
    QMap<quint16, int> perVendor;
    int titleMappings = 0;
    int iconMappings = 0;
    for (const quint32 key : m_resource->propertyKeys()) {
        const quint16 vendor = quint16(key >> 16);
        ++perVendor[vendor];
        DslrPropertyResource* record = m_resource->propertyResource(vendor, quint16(key));
        // The mappings are kept by value and then by product. Looping over the outer map yields
        // its inner maps, and the key of the inner one is the product id that is checked here.
        for (const auto& perProduct : record->titleMappings()) {
            for (auto it = perProduct.constBegin(); it != perProduct.constEnd(); ++it) {
                ++titleMappings;
                // The shipped vocabulary has title mappings for vendor 0x04b0 alone, and none for
                // 0xffff, which has no special meaning for titles. Icon mappings below may use it.
                QCOMPARE(vendor, kNikon);
                QVERIFY(it.key() >= 0x0410 && it.key() <= 0x0441);
            }
        }
        for (const auto& perProduct : record->iconMappings()) {
            for (auto it = perProduct.constBegin(); it != perProduct.constEnd(); ++it) {
                ++iconMappings;
                QVERIFY(it.key() == 0xffff || (it.key() >= 0x0410 && it.key() <= 0x0441));
            }
        }
        // Panasonic and Sony values are written by the formatters and the buttons.
        if (vendor == kPanasonic || vendor == kSony)
            QCOMPARE(record->items().size(), 0);
    }
    QCOMPARE(perVendor.value(kPanasonic), 3);
    QCOMPARE(perVendor.value(kNikon), 148);
    QCOMPARE(perVendor.value(kCanon), 21);
    QCOMPARE(perVendor.value(kSony), 9);
    QVERIFY(titleMappings > 0);
    QVERIFY(iconMappings > 0);
}

void TestDslrResourceManager::resourceTellingRows()
{
    DslrPropertyResource* quality = m_resource->propertyResource(kNikon, 0x5004);
    // The same value 1 under two products: 0x043a is mapped to another title, 0x0410 is not
    // affected and keeps the plain one.
    QCOMPARE(quality->itemTitle(1, 0x043a, 0), QStringLiteral("JPEG (BASIC*)"));
    QCOMPARE(quality->itemTitle(1, 0x0410, 0), QStringLiteral("JPEG (NORMAL)"));
    for (const quint16 product : {0x043a, 0x043c, 0x0440, 0x0441})
        QCOMPARE(quality->itemTitle(1, product, 0), QStringLiteral("JPEG (BASIC*)"));
    QCOMPARE(quality->itemTitle(0x10001), QStringLiteral("JPEG (NORMAL*)"));
    QCOMPARE(quality->itemTitle(0x10002), QStringLiteral("JPEG (FINE*)"));

    DslrPropertyResource* evStep = m_resource->propertyResource(kNikon, 0xd056);
    // 0xd056 has mapTo 0xd055, so these titles and positions come from there. Product 0x0999 is
    // not one the vocabulary names and must make no difference.
    QCOMPARE(evStep->itemCount(), 3);
    QCOMPARE(evStep->itemTitle(1, 0x0999, 0), QStringLiteral("1/2 EV"));
    QCOMPARE(evStep->itemIndex(2), 2);
    QCOMPARE(m_resource->propertyResource(kNikon, 0xd055)->itemTitle(0), QStringLiteral("1/3 EV"));
    QCOMPARE(m_resource->propertyResource(kNikon, 0xd055)->itemTitle(2), QStringLiteral("1 EV"));

    DslrPropertyResource* movie = m_resource->propertyResource(kNikon, 0xd0a0);
    // Value 0 with offset 0x80 reaches carrier 0x80, whose mapping for product 0x042a leads to the
    // same title as value 0x2a. Product 0x0410 has no mapping there, so two lines on the title is
    // that of value 0, while the icon path keeps 0x80.
    QCOMPARE(movie->itemTitle(0, 0x042a, 0x80), QStringLiteral("1920x1080 30 HQ"));
    QCOMPARE(movie->itemTitle(0x2a), QStringLiteral("1920x1080 30 HQ"));
    QCOMPARE(movie->itemTitle(0, 0x0410, 0x80), QStringLiteral("320x216 (3:2)"));
    QCOMPARE(movie->itemTitle(0, 0x0428, 0), QStringLiteral("640x424 24"));
    QCOMPARE(movie->iconPath(0, 0x0410, 0x80), icon("04b0d0a0", 0x80));
    QCOMPARE(movie->itemTitle(0x80), QString());

    QCOMPARE(m_resource->propertyResource(kCanon, 0x5001)->itemTitle(0x19), QStringLiteral("25%"));
    // Product 0x1234 is outside the range that resourceCounts() allows for mappings, so the one
    // for 0xffff applies: level 0x19, that is 25, is drawn with the icon for 0x14, that is 20. The
    // title stays exact.
    QCOMPARE(m_resource->propertyResource(kCanon, 0x5001)->iconPath(0x19, 0x1234, 0), icon("04b05001", 0x14));
    QCOMPARE(m_resource->propertyResource(kNikon, 0xd035)->itemTitle(0), QStringLiteral("2s delay remote"));
    // The icon is borrowed from another property, 0x5013 value 0x8015, while the title comes from
    // 0xd035 itself. Changing the pictures of 0x5013 therefore affects this one too.
    QCOMPARE(m_resource->propertyResource(kNikon, 0xd035)->iconPath(0, 0x0441, 0), icon("04b05013", 0x8015));

    DslrPropertyResource* battery = m_resource->propertyResource(kNikon, 0x5001);
    QCOMPARE(battery->itemCount(), 15);
    QCOMPARE(battery->itemTitle(0), QStringLiteral("0%"));
    QCOMPARE(battery->itemTitle(1), QStringLiteral("1%"));
    QCOMPARE(battery->itemTitle(5), QStringLiteral("5%"));
    QCOMPARE(battery->itemTitle(80), QStringLiteral("80%"));
    QCOMPARE(battery->itemTitle(100), QStringLiteral("100%"));
    for (const quint16 product : {0x0414, 0x0423, 0x0429, 0x042f})
        QCOMPARE(battery->iconPath(5, product, 0), icon("04b05001", 0x14));
    // The levels 1, 20, 40, 60, 80 and 100 in decimal have icons of their own; level 5 above
    // shares the one for 20.
    for (const quint32 level : {0x01u, 0x14u, 0x28u, 0x3cu, 0x50u, 0x64u})
        QCOMPARE(battery->iconPath(level, 0x0410, 0), icon("04b05001", level));

    DslrPropertyResource* aperture = m_resource->propertyResource(kCanon, 0xd101);
    QCOMPARE(aperture->itemTitle(0x0d), QStringLiteral("1.2"));
    QCOMPARE(aperture->itemTitle(0x10), QStringLiteral("1.4"));
    QCOMPARE(aperture->itemTitle(0x13), QStringLiteral("1.6"));

    DslrPropertyResource* custom = m_resource->propertyResource(kCanon, 0xd1a0);
    QCOMPARE(custom->subProperty(0x0101)->itemTitle(0), QStringLiteral("1/3"));
    QCOMPARE(custom->subProperty(0x0101)->itemTitle(1), QStringLiteral("1/2"));
    QCOMPARE(custom->subProperty(0x0201)->iconPath(1),
             QStringLiteral("qrc:/images/images/0x04a9d1a0/0x0201/0x00000001.png"));

    DslrPropertyResource* flash = m_resource->propertyResource(kCanon, 0xd1cb);
    const char* levels[] = {"1/1", "1/1 +0.7", "1/1 +0.3", "1/2"};
    const quint32 levelValues[] = {0, 2, 5, 8};
    // 0x0011 to 0x0013 are aliases of 0x0010, so the four must give the same titles. The two
    // arrays above belong together by position: value 5 goes with 1/1 +0.3.
    for (const quint16 id : {0x0010, 0x0011, 0x0012, 0x0013}) {
        for (int i = 0; i < 4; ++i)
            QCOMPARE(flash->subProperty(id)->itemTitle(levelValues[i]), QString::fromLatin1(levels[i]));
    }

    // A property without items is valid: the lookups answer with an empty title, index -1 and the
    // int 0, and a caller has to get its text from elsewhere.
    DslrPropertyResource* exposureTime = m_resource->propertyResource(kNikon, 0x500d);
    QCOMPARE(exposureTime->itemTitle(0), QString());
    QCOMPARE(exposureTime->itemCount(), 0);
    QCOMPARE(exposureTime->itemIndex(0), -1);
    QCOMPARE(exposureTime->itemValueAt(0), QVariant(0));
}

// Value codes whose meaning the camera makers' references settle, among
// them codes that mean something else on some models.
void TestDslrResourceManager::resourceValueNumberings_data()
{
    QTest::addColumn<quint16>("vendor");
    QTest::addColumn<quint16>("code");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<quint16>("product");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("icon"); // empty: a property shown in words

    // Rows with this product check a title on 0x0410 and on no other model, despite the name. The
    // ids in the next statement are for rows where a model differs from that.
    const quint16 anyModel = 0x0410;
    const quint16 d90 = 0x0421, d3s = 0x0426, d800 = 0x042a, d7100 = 0x0430, d5 = 0x043a, d500 = 0x043c,
                  d850 = 0x0441;
    // Leaving out the last argument gives an empty path, which tells the test to skip the icon
    // checks for that row. The parameters keep the order of the columns, and their types must
    // match them exactly.
    auto row = [](const char* name, quint16 vendor, quint16 code, quint32 value, quint16 product,
                  const char* title, const QString& iconPath = QString()) {
        QTest::newRow(name) << vendor << code << value << product << QString::fromUtf8(title) << iconPath;
    };
    // AF-area mode: auto-area and 3D-tracking, then the dynamic areas.
    row("af area 0x8011", kNikon, 0x501c, 0x8011, anyModel, "Auto-area AF", icon("04b0501c", 0x8011));
    row("af area 0x8012", kNikon, 0x501c, 0x8012, anyModel, "3D-tracking", icon("04b0501c", 0x8012));
    row("af area 0x8013", kNikon, 0x501c, 0x8013, d7100, "Dynamic-area AF (21 points)", icon("04b0501c", 0x8013));
    row("af area 0x8015", kNikon, 0x501c, 0x8015, anyModel, "Group-area AF", icon("04b0501c", 0x8015));
    // The same value 0x8013 as for product 0x0430 two rows up, but mapped to 0x18013, a number
    // outside 16 bits. Such a number gives the model-specific meaning an item and an icon of its
    // own beside the common one.
    row("af area 0x8013 D850", kNikon, 0x501c, 0x8013, d850, "Dynamic-area AF (72 points)", icon("04b0501c", 0x18013));
    row("af area 0x0002 D850", kNikon, 0x501c, 0x0002, d850, "Dynamic-area AF (25 points)", icon("04b0501c", 0x10002));
    row("flash mode 2", kNikon, 0xd167, 2, anyModel, "Commander mode", icon("04b0d167", 2));
    row("flash mode 3", kNikon, 0xd167, 3, anyModel, "Repeating flash", icon("04b0d167", 3));
    row("still capture 0x8018", kNikon, 0x5013, 0x8018, anyModel, "Quiet continuous shutter-release",
        icon("04b05013", 0x8018));
    row("picture control 0x65", kNikon, 0xd200, 0x65, anyModel, "Dream", icon("04b0d200", 0x65));
    // Movie picture control takes the photo list, pictograms included.
    row("movie picture control 0x64", kNikon, 0xd237, 0x64, anyModel, "Same as photo", icon("04b0d200", 0x64));
    row("live view zoom 6", kNikon, 0xd1a3, 6, anyModel, "200%");
    // This row and the next ask for the same value on two products and expect different titles, so
    // they fail if the product is ignored.
    row("AF-C priority 1", kNikon, 0xd048, 1, anyModel, "Focus");
    row("AF-C priority 1 D3s", kNikon, 0xd048, 1, d3s, "Release + focus");
    row("exposure delay 0", kNikon, 0xd06a, 0, anyModel, "Off");
    row("exposure delay 0 D800", kNikon, 0xd06a, 0, d800, "3 s");
    row("exposure delay 1 D500", kNikon, 0xd06a, 1, d500, "2 s");
    // Auto-ISO limits: a position in each body's own list of speeds.
    row("minimum shutter 0x16", kNikon, 0xd164, 0x16, anyModel, "1/25 s");
    row("minimum shutter 0x16 D7100", kNikon, 0xd164, 0x16, d7100, "1/15 s");
    row("minimum shutter 0x1b D3s", kNikon, 0xd164, 0x1b, d3s, "Auto");
    row("minimum shutter 0 D90", kNikon, 0xd164, 0, d90, "1/2000 s");
    row("maximum ISO 0x15 D5", kNikon, 0xd183, 0x15, d5, "8000");
    row("maximum ISO 0x15 D7100", kNikon, 0xd183, 0x15, d7100, "Hi 0.3");
    row("maximum ISO 0 D850", kNikon, 0xd183, 0, d850, "72");
    row("maximum ISO 0x06 D850", kNikon, 0xd183, 0x06, d850, "200");
    row("maximum ISO 0x1a D3s", kNikon, 0xd183, 0x1a, d3s, "Hi 3");
    // 0xd1d9 has no list of its own here but mapTo 0xd16d, so this checks the title through the
    // alias.
    row("commander value 0x10", kNikon, 0xd1d9, 0x10, anyModel, "1/20");
    // Canon exposure modes from 0x13 up.
    row("canon mode 0x12", kCanon, 0xd138, 0x12, 0x3270, ""); // no camera is known to send it
    row("canon mode 0x13", kCanon, 0xd138, 0x13, 0x3270, "Creative auto", icon("04a9d138", 0x13));
    row("canon mode 0x14", kCanon, 0xd138, 0x14, 0x3270, "Movie", icon("04a9d138", 0x14));
    row("canon mode 0x16", kCanon, 0xd138, 0x16, 0x3270, "Scene intelligent auto", icon("04a9d138", 0x16));
    row("canon mode 0x19", kCanon, 0xd138, 0x19, 0x3270, "SCN", icon("04a9d138", 0x19));
    // Asked on 0xd105, found through its alias 0xd138; the folder in the path is that of the alias
    // target.
    row("canon scene mode 0x37", kCanon, 0xd105, 0x37, 0x3270, "Fv", icon("04a9d138", 0x37));
    row("canon drive 0x12", kCanon, 0xd106, 0x12, 0x3270, "Super high speed continuous", icon("04a9d106", 0x12));
}

void TestDslrResourceManager::resourceValueNumberings()
{
    QFETCH(quint16, vendor);
    QFETCH(quint16, code);
    QFETCH(quint32, value);
    QFETCH(quint16, product);
    QFETCH(QString, title);
    // Within this function the name icon means the column and hides the helper function icon(),
    // which the rows have already used to build the text.
    QFETCH(QString, icon);
    DslrPropertyResource* record = m_resource->propertyResource(vendor, code);
    QVERIFY(record);
    QCOMPARE(record->itemTitle(value, product, 0), title);
    if (!icon.isEmpty()) {
        QCOMPARE(record->iconPath(value, product, 0), icon);
        // Cutting off the first three characters, qrc, leaves a path beginning with :/, the form
        // in which QFile opens compiled-in resources. The lookup itself returns a path whether or
        // not the file exists, so the check is made here.
        QVERIFY2(QFile::exists(icon.mid(3)), qPrintable(icon));
    }
}

// Every mapping leads to a value that has a title, so a model-specific
// exception never shows an empty button.
void TestDslrResourceManager::resourceMappingsResolve()
{
    for (const quint32 key : m_resource->propertyKeys()) {
        DslrPropertyResource* record = m_resource->propertyResource(quint16(key >> 16), quint16(key));
        const auto& mappings = record->titleMappings();
        for (auto entry = mappings.constBegin(); entry != mappings.constEnd(); ++entry) {
            for (auto m = entry->constBegin(); m != entry->constEnd(); ++m) {
                // Goes through itemTitle() and not straight to the mapping's target, so the result
                // is what a button would show, fallbacks included. An empty title here means that
                // the target exists but lacks the value or its title.
                const QString title = record->itemTitle(entry.key(), m.key(), 0);
                QVERIFY2(!title.isEmpty(), qPrintable(QStringLiteral("%1 value %2 product %3")
                                                          .arg(key, 8, 16)
                                                          .arg(entry.key(), 0, 16)
                                                          .arg(m.key(), 4, 16)));
            }
        }
    }
}

// Every icon the vocabulary can name for a pictogram property exists, and
// every icon shipped is one it can name.
void TestDslrResourceManager::resourceIconsExist()
{
    QSet<QString> folders;
    QSet<QString> shipped;
    // Without a flag for subfolders the iterator stays on one level, here and for the files below.
    // The icons of sub-properties lie a folder deeper and so do not enter this comparison.
    QDirIterator it(QStringLiteral(":/images/images"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString dir = it.next();
        if (!QFileInfo(dir).fileName().startsWith(QLatin1String("0x")))
            continue;
        folders.insert(QFileInfo(dir).fileName());
        QDirIterator files(dir, {QStringLiteral("*.png")}, QDir::Files);
        while (files.hasNext())
            shipped.insert(QStringLiteral("qrc") + files.next());
    }
    QCOMPARE(folders.size(), 45);

    QSet<QString> reached;
    for (const quint32 key : m_resource->propertyKeys()) {
        DslrPropertyResource* record = m_resource->propertyResource(quint16(key >> 16), quint16(key));
        const QString folder = QStringLiteral("0x%1").arg(key, 8, 16, QLatin1Char('0'));
        // With neither a folder of pictures nor icon mappings, a property is shown in words and
        // has nothing to check. One without a folder but with mappings stays in, since it may
        // borrow its icons from another property.
        if (!folders.contains(folder) && record->iconMappings().isEmpty())
            continue;
        // These are the record's own items. An alias without any adds nothing here; its pictures
        // are covered when the loop comes to the property it leads to.
        const auto& items = record->items();
        for (auto item = items.constBegin(); item != items.constEnd(); ++item) {
            QSet<quint16> products;
            // Gathers the products that either kind of mapping names for this value, since a model
            // with an exception in one may take the ordinary result in the other.
            for (const auto& perProduct : {record->titleMappings().value(item.key()),
                                           record->iconMappings().value(item.key())}) {
                for (auto p = perProduct.constBegin(); p != perProduct.constEnd(); ++p)
                    products.insert(p.key());
            }
            // A titled item is shown on any model; a title-less item only
            // carries the exceptions of the models it names.
            if (!item.value().isEmpty())
                products.insert(0);
            // 0xffff stands for other products and is not one itself. Its mapping is still
            // exercised through 0x7fff below, which has no mapping of its own.
            products.remove(0xffff);
            if (!item.value().isEmpty())
                products.insert(0x7fff); // a model the vocabulary does not name
            for (const quint16 product : qAsConst(products)) {
                const QString path = record->iconPath(item.key(), product, 0);
                QVERIFY2(QFile::exists(path.mid(3)),
                         qPrintable(QStringLiteral("%1 (value %2 on product %3)")
                                        .arg(path).arg(item.key(), 0, 16).arg(product, 4, 16)));
                reached.insert(path);
            }
        }
    }
    // What is left was shipped but not reached from any item and product tried above. Together
    // with the existence check in the loop this keeps files and vocabulary in step in both
    // directions.
    const QSet<QString> unused = shipped - reached;
    QVERIFY2(unused.isEmpty(), qPrintable(QStringList(unused.values()).join(QLatin1Char(' '))));
}

LQ_TEST_MAIN_CORE(TestDslrResourceManager)
#include "tst_dslrresourcemanager.moc"
