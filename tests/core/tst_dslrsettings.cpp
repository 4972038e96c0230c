// The settings store against the real per-user INI file inside the test's
// private HOME: what a first start writes, what a later start reads back,
// the folders it owns, and the image counter under concurrent downloads.

#include "lqtest.h"

#include "core/dslrsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

namespace {

// One row ties a property of the store to its place in the INI file and to its default. The
// first-start, loading, property-order and setter tests all walk this table, so a new option needs
// a row here before those tests cover it.
struct StoredOption
{
    const char* property;
    const char* key;       // "Group/Key" in the INI file
    const char* fallback;  // the default as the INI file holds it; null: computed
};

// Every stored option with its key and default, in the store's property order.
const StoredOption kOptions[] = {
    {"fullScreen", "General/FullScreen", "false"},
    {"useAndroidUsb", "General/UseAndroidUsb", "true"},
    {"keepScreenOn", "General/KeepScreenOn", "false"},
    {"scaleFactor", "General/ScaleFactor", "0"},
    {"savePath", "Image/SaveLocation", nullptr},
    {"imagePrefix", "Image/ImagePrefix", "Dslr"},
    {"imageNumber", "Image/ImageCounter", "1"},
    {"deleteLocalThumbs", "Image/DeleteLocalThumbsOnExit", "true"},
    {"deleteSdCardThumbs", "Image/DeleteSdCardThumbsOnExit", "true"},
    {"connectionSharing", "Network/ConnectionSharing", "false"},
    {"loadSdCardImages", "Image/LoadImagesOnSdCard", "false"},
    {"lastOpenWrtIp", "Connection/LastOpenWrtIp", "192.168.1.1"},
    {"lastWifiIp", "Connection/LastWifiIp", "192.168.1.1"},
    {"lastYunAddress", "Connection/LastYunAddress", "http://192.168.240.1"},
    {"liveViewAFAfterFocus", "LiveView/AfAfterMove", "false"},
    {"liveViewAutoStart", "LiveView/AutoStart", "false"},
    {"liveViewRecordVideo", "LiveView/RecordVideo", "false"},
    {"showCaptureHistory", "Capture/ShowCaptureHistory", "true"},
    {"imageReview", "Capture/ImageReview", "true"},
    {"restoreNikonHdr", "Capture/RestoreNikonCapture", "false"},
    {"imageAddGpsInfo", "Image/AddGpsInfo", "false"},
    {"iosSaveToPhotos", "Image/IosSaveToPhotos", "true"},
    {"connectionLossAudioNotification", "Connection/ConnectionLossNotification", "false"},
    {"connectAll", "General/ConnectAll", "false"},
    {"syncDslrTime", "General/SyncDslrTime", "false"},
    {"useNikonHighSpeed", "Image/NikonHighSpeed", "true"},
};

// Searches the table by property name. The result points into the static table, so nobody frees
// it; an unknown name gives null, which the setter test checks before it uses the row.
const StoredOption* optionFor(const QString& property)
{
    for (const StoredOption& o : kOptions)
        if (property == QLatin1String(o.property))
            return &o;
    return nullptr;
}

// The caller owns the object, and the helpers below put it straight into a unique_ptr.
// Organisation and application name select the file, so they must match what the store uses, or
// the tests would read one file while the store writes another.
QSettings* openIni()
{
    return new QSettings(QSettings::IniFormat, QSettings::UserScope,
                         QStringLiteral("Lumenquarters"), QStringLiteral("qLumenquarters"));
}

// Asks QSettings for the path instead of building it, as the location depends on the platform.
// Asking creates no file, so the first-start checks can call this safely before a store exists.
QString iniPath()
{
    std::unique_ptr<QSettings> s(openIni());
    return s->fileName();
}

// Gives the bytes on disk rather than parsed values, for checks on how a value is spelled and for
// before-and-after comparisons. A file that can't be opened gives an empty string, the same as an
// empty file.
QString readIniText()
{
    QFile f(iniPath());
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// Computes the path only and creates nothing, so a test can check that the folder is absent before
// the store starts.
QString defaultImageFolder()
{
    return QFileInfo(QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)),
                     QStringLiteral("Lumenquarters")).absoluteFilePath();
}

// Puts values in place as an earlier session would have left them; call it before startStore(),
// which loads them. Keys have the form "Group/Key", and keys not passed stay as they are. The
// sync() puts the text on disk at once, so readIniText() can see it.
void storeRaw(const QVariantMap& values)
{
    std::unique_ptr<QSettings> s(openIni());
    for (auto it = values.begin(); it != values.end(); ++it)
        s->setValue(it.key(), it.value());
    s->sync();
}

// A missing key gives an invalid QVariant, which converts to empty text or 0. Callers convert the
// result to the type they compare, because a value may come back as text or in its stored type.
QVariant readRaw(const QString& key)
{
    std::unique_ptr<QSettings> s(openIni());
    return s->value(key);
}

// Creates the missing parent folders too and truncates a file that is already there. QVERIFY2
// contains a plain return, so this must return void; a failure is recorded for the test, but it
// leaves only this helper and the caller carries on.
void createFile(const QString& path, const QByteArray& content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(content);
}

} // namespace

// Qt Test runs the private slots in declared order: initTestCase() once, init() before each test
// and again before each data row, and a slot ending in _data ahead of its namesake to supply the
// rows. Tests share the profile, which init() empties, and m_scratch, which nobody empties between
// tests, so each test uses its own folder names there or removes leftovers first.
class TestDslrSettings : public QObject
{
    Q_OBJECT

private:
    // A store as the window makes it: created, then initialised.
    std::unique_ptr<DslrSettings> startStore()
    {
        // Handing out a unique_ptr lets a test end the store's life with reset() or a scope and
        // then look at what the file holds once the store is gone.
        auto store = std::make_unique<DslrSettings>();
        store->initialize();
        return store;
    }

private slots:
    void initTestCase();
    void init();

    void firstStartWritesEveryKeyWithItsDefault();
    void storedValuesAreLoadedWithTheirTypes();
    void oddStoredValues_data();
    void oddStoredValues();
    void scaleFactorIsClamped_data();
    void scaleFactorIsClamped();
    void scaleFactorSetterClamps();
    void thumbnailFolderStaysInDefaultImageFolder();
    void setSavePath_data();
    void setSavePath();
    void savePathLeavesAGoneFolderGone();
    void imageCounterUnderConcurrentDownloads();
    void nextImageNumberWithoutAdvance();
    void clearFolderKeepsHiddenEntriesAndLinks();
    void thumbsFolderThatIsALinkIsLeftAlone();
    void clearFolderWithoutPathTouchesNothing();
    void clearFolderNeverFollowsLinks();
    void propertiesInDeclaredOrder();
    void settersWriteThroughAndSignalOnlyOnChange_data();
    void settersWriteThroughAndSignalOnlyOnChange();
    void fixedOptionsIgnoreWrites();

private:
    // Lives as long as the test object, and its contents go when it is destroyed. Folders that
    // must start out absent have to be removed by the test itself.
    QTemporaryDir m_scratch;
};

void TestDslrSettings::initTestCase()
{
    QVERIFY(m_scratch.isValid());
    // The first test is a real first start: no settings file yet.
    QVERIFY2(!QFile::exists(iniPath()), qPrintable(iniPath()));
    // Both checks guard init(), which deletes the settings file and removes the image folder
    // recursively. If either path lay outside the private HOME, that would hit the real profile; a
    // failure here stops the run before any test starts.
    QVERIFY(iniPath().startsWith(lqtest::homePath()));
    QVERIFY(defaultImageFolder().startsWith(lqtest::homePath()));
}

void TestDslrSettings::init()
{
    // Every test starts like a first start on an empty profile.
    {
        // QSettings keeps a parsed file in memory and shares it between objects in one process.
        // Clearing and syncing empties that copy as well; removing just the file could let old
        // values turn up in the next test. The scope closes the object before the file is removed.
        std::unique_ptr<QSettings> s(openIni());
        s->clear();
        s->sync();
    }
    // After the sync an empty file may remain, but a first start means no file at all, which the
    // first test checks.
    QFile::remove(iniPath());
    // The thumbnail folder lies inside this one and goes with it. A folder that does not exist is
    // no error.
    QDir(defaultImageFolder()).removeRecursively();
}

// Checks the result in three ways: the set of keys, the value under each key, and the raw text for
// details that a parsed value hides.
void TestDslrSettings::firstStartWritesEveryKeyWithItsDefault()
{
    QVERIFY(!QFile::exists(iniPath()));
    QVERIFY(!QFileInfo::exists(defaultImageFolder()));
    {
        auto store = startStore();
        QCOMPARE(store->thumbsFolder(), defaultImageFolder() + QStringLiteral("/.qlqThumbs"));
    }

    std::unique_ptr<QSettings> ini(openIni());
    QStringList expectedKeys;
    for (const StoredOption& o : kOptions)
        expectedKeys << QLatin1String(o.key);
    // Both lists are sorted, so only the set of keys counts. Comparing whole lists catches an
    // unexpected extra key as well as a missing one.
    expectedKeys.sort();
    QStringList keys = ini->allKeys();
    keys.sort();
    QCOMPARE(keys, expectedKeys);

    for (const StoredOption& o : kOptions) {
        // Only the save path has a null fallback, because its default depends on the user's
        // pictures folder. Comparing as text lets one table serve flags, numbers and strings:
        // false becomes "false" and the float 0 becomes "0".
        const QString expected = o.fallback ? QString::fromLatin1(o.fallback) : defaultImageFolder();
        QVERIFY2(ini->value(QLatin1String(o.key)).toString() == expected,
                 qPrintable(QStringLiteral("%1 holds %2, expected %3")
                                .arg(QLatin1String(o.key), ini->value(QLatin1String(o.key)).toString(), expected)));
    }
    // The scale factor keeps its single-precision type; the rest are plain text.
    QCOMPARE(ini->value(QStringLiteral("General/ScaleFactor")).userType(), int(QMetaType::Float));
    const QString text = readIniText();
    // "@Variant(" is how QSettings writes a value whose type it can't put as plain text. It keeps
    // the type across a restart, where plain text would come back as a string.
    QVERIFY(text.contains(QStringLiteral("ScaleFactor=@Variant(")));
    QVERIFY(text.contains(QStringLiteral("ImageCounter=1\n")));
    QVERIFY(text.contains(QStringLiteral("FullScreen=false\n")));

    // No URL in the file carries a user name or password.
    QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("://[^/\\s\"]*@"))), qPrintable(text));
    QVERIFY(QUrl(ini->value(QStringLiteral("Connection/LastYunAddress")).toString()).userInfo().isEmpty());

    // init() had removed both folders, so their presence shows that initialising the store made
    // them.
    QVERIFY(QFileInfo(defaultImageFolder()).isDir());
    QVERIFY(QFileInfo(defaultImageFolder() + QStringLiteral("/.qlqThumbs")).isDir());
}

// Each stored value differs from its default in kOptions, so a property that ignored the file and
// kept its default would fail the comparison.
void TestDslrSettings::storedValuesAreLoadedWithTheirTypes()
{
    const QString elsewhere = m_scratch.filePath(QStringLiteral("stored-images"));
    QDir().mkpath(elsewhere);
    QVariantMap stored;
    stored[QStringLiteral("General/FullScreen")] = true;
    stored[QStringLiteral("General/UseAndroidUsb")] = false;
    stored[QStringLiteral("General/KeepScreenOn")] = true;
    // 1.25 has an exact binary form, so the later comparison with 1.25f needs no tolerance.
    stored[QStringLiteral("General/ScaleFactor")] = 1.25f;
    stored[QStringLiteral("General/ConnectAll")] = true;
    stored[QStringLiteral("General/SyncDslrTime")] = true;
    stored[QStringLiteral("Capture/ShowCaptureHistory")] = false;
    stored[QStringLiteral("Capture/ImageReview")] = false;
    stored[QStringLiteral("Capture/RestoreNikonCapture")] = true;
    stored[QStringLiteral("Connection/ConnectionLossNotification")] = true;
    stored[QStringLiteral("Connection/LastOpenWrtIp")] = QStringLiteral("10.1.2.3");
    stored[QStringLiteral("Connection/LastWifiIp")] = QStringLiteral("10.4.5.6");
    // A user's own value is kept exactly, whatever it holds.
    stored[QStringLiteral("Connection/LastYunAddress")] = QStringLiteral("http://me:pw@relay.local:81/x");
    stored[QStringLiteral("Network/ConnectionSharing")] = true;
    stored[QStringLiteral("LiveView/AutoStart")] = true;
    stored[QStringLiteral("LiveView/AfAfterMove")] = true;
    stored[QStringLiteral("LiveView/RecordVideo")] = true;
    stored[QStringLiteral("Image/SaveLocation")] = elsewhere;
    stored[QStringLiteral("Image/DeleteLocalThumbsOnExit")] = false;
    stored[QStringLiteral("Image/DeleteSdCardThumbsOnExit")] = false;
    // The comma matters: in an INI file an unquoted comma separates list entries, so this text
    // comes back whole only if it is quoted on writing and unquoted on reading.
    stored[QStringLiteral("Image/ImagePrefix")] = QStringLiteral("Night, sky");
    stored[QStringLiteral("Image/ImageCounter")] = 4711;
    stored[QStringLiteral("Image/LoadImagesOnSdCard")] = true;
    stored[QStringLiteral("Image/IosSaveToPhotos")] = false;
    stored[QStringLiteral("Image/AddGpsInfo")] = true;
    stored[QStringLiteral("Image/NikonHighSpeed")] = false;
    // An option added to kOptions without a stored value here stops the test at this point,
    // instead of being compared with an invalid QVariant further down.
    QCOMPARE(stored.size(), int(std::size(kOptions)));
    storeRaw(stored);
    // Taken after storeRaw() has synced and before the store starts, so the last comparison covers
    // whatever the store does from start to destruction.
    const QString before = readIniText();

    auto store = startStore();
    for (const StoredOption& o : kOptions) {
        const QVariant value = store->property(o.property);
        const QVariant expected = stored.value(QLatin1String(o.key));
        QVERIFY2(value == expected,
                 qPrintable(QStringLiteral("%1 reads %2, stored %3")
                                .arg(QLatin1String(o.property), value.toString(), expected.toString())));
    }
    // Types are checked apart from the values, since comparing two QVariants may convert between
    // number types and so pass with the wrong one.
    QCOMPARE(store->property("scaleFactor").userType(), int(QMetaType::Float));
    QCOMPARE(store->property("imageNumber").userType(), int(QMetaType::Int));
    QCOMPARE(store->property("fullScreen").userType(), int(QMetaType::Bool));
    QCOMPARE(store->scaleFactor(), 1.25f);
    QCOMPARE(store->savePath(), elsewhere);
    // The store must be gone before the file is read again, so that a write made on destruction
    // would show up too.
    store.reset();
    // Loading a complete file writes nothing back.
    QCOMPARE(readIniText(), before);
}

// The value the store reports and the text left in the file are separate columns because they can
// differ. A counter of "abc" reads as 0 while the file keeps "abc"; an empty address reads as the
// default and the file is given that default.
void TestDslrSettings::oddStoredValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("storedText");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QString>("fileAfter");

    QTest::newRow("counter as text") << "Image/ImageCounter" << "12" << "imageNumber" << QVariant(12) << "12";
    QTest::newRow("counter not a number") << "Image/ImageCounter" << "abc" << "imageNumber" << QVariant(0) << "abc";
    // A counter that can't be used reads as 0, not as the first-start default of 1.
    QTest::newRow("counter negative") << "Image/ImageCounter" << "-3" << "imageNumber" << QVariant(0) << "-3";
    // 4294967295 is above the largest 32-bit int, 2147483647. Cut down to 32 bits it would turn
    // into -1; the expected result is 0.
    QTest::newRow("counter beyond int") << "Image/ImageCounter" << "4294967295" << "imageNumber" << QVariant(0)
                                        << "4294967295";
    // An ordinary flag accepts text that converts to true. The same "1" is refused for connection
    // sharing in the rows below.
    QTest::newRow("flag as number") << "General/FullScreen" << "1" << "fullScreen" << QVariant(true) << "1";
    // Sharing opens an unauthenticated server: only a true boolean switches
    // it on, never text that merely converts to true.
    QTest::newRow("sharing true") << "Network/ConnectionSharing" << "true" << "connectionSharing" << QVariant(true)
                                  << "true";
    QTest::newRow("sharing false") << "Network/ConnectionSharing" << "false" << "connectionSharing"
                                   << QVariant(false) << "false";
    // "1" and "yes" would convert to true through QVariant::toBool(), which takes nearly any
    // non-empty text as true. The refused text stays in the file as it was. newRow() copies the
    // row name, so the temporary from qPrintable() need not outlive the call.
    for (const char* text : {"yes", "on", "1", "x", "truee"})
        QTest::newRow(qPrintable(QStringLiteral("sharing \"%1\"").arg(QLatin1String(text))))
            << "Network/ConnectionSharing" << text << "connectionSharing" << QVariant(false) << text;
    // An empty path would be no usable folder, so it counts as not set: the default is used and
    // also written back, unlike the refused texts above.
    QTest::newRow("empty save location") << "Image/SaveLocation" << "" << "savePath"
                                         << QVariant(defaultImageFolder()) << defaultImageFolder();
    QTest::newRow("empty yun address") << "Connection/LastYunAddress" << "" << "lastYunAddress"
                                       << QVariant(QStringLiteral("http://192.168.240.1")) << "http://192.168.240.1";
}

void TestDslrSettings::oddStoredValues()
{
    QFETCH(QString, key);
    QFETCH(QString, storedText);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);
    QFETCH(QString, fileAfter);

    // Only the key under test is in the file; the other options start from their defaults.
    storeRaw({{key, storedText}});
    auto store = startStore();
    QCOMPARE(store->property(qPrintable(property)), expected);
    // Destroying the store first makes the next line see the final state of the file.
    store.reset();
    QCOMPARE(readRaw(key).toString(), fileAfter);
}

// The rows describe one rule: 0 stands for a factor computed from the screen, finite values are
// limited to 0.5 to 4.0, and whatever is not a finite number becomes 0.
void TestDslrSettings::scaleFactorIsClamped_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<float>("expected");

    QTest::newRow("zero: compute from screen") << QVariant(0.0f) << 0.0f;
    QTest::newRow("in range") << QVariant(2.5f) << 2.5f;
    QTest::newRow("text in range") << QVariant(QStringLiteral("1.5")) << 1.5f;
    QTest::newRow("too large") << QVariant(10.0f) << 4.0f;
    // 1e300 is finite as a double but far beyond the range of a float, about 3.4e38. It has to be
    // limited before it is narrowed to float: as an infinity it would belong with the "inf" row
    // and give 0 instead of 4.
    QTest::newRow("far too large") << QVariant(QStringLiteral("1e300")) << 4.0f;
    QTest::newRow("too small") << QVariant(0.1f) << 0.5f;
    // Only exactly zero has the special meaning; a negative factor is raised to the lower limit
    // like any other value that is too small.
    QTest::newRow("negative") << QVariant(-2.0f) << 0.5f;
    // NaN compares false with both limits, so a plain range check would let it through; it needs a
    // test of its own.
    QTest::newRow("not a number") << QVariant(QStringLiteral("nan")) << 0.0f;
    QTest::newRow("infinite") << QVariant(QStringLiteral("inf")) << 0.0f;
    QTest::newRow("garbage") << QVariant(QStringLiteral("huge")) << 0.0f;
}

void TestDslrSettings::scaleFactorIsClamped()
{
    QFETCH(QVariant, stored);
    QFETCH(float, expected);

    storeRaw({{QStringLiteral("General/ScaleFactor"), stored}});
    {
        auto store = startStore();
        QCOMPARE(store->scaleFactor(), expected);
    }
    // The file no longer holds a value that would break the next start.
    QCOMPARE(readRaw(QStringLiteral("General/ScaleFactor")).toDouble(), double(expected));
}

void TestDslrSettings::scaleFactorSetterClamps()
{
    auto store = startStore();
    // Set before the spy exists, so that this change from the default 0 is not counted.
    store->setScaleFactor(1.0f);
    QSignalSpy changed(store.get(), &DslrSettings::scaleFactorChanged);
    store->setScaleFactor(100.0f);
    QCOMPARE(store->scaleFactor(), 4.0f);
    store->setScaleFactor(9.0f);  // clamps to the value already held: no change
    QCOMPARE(changed.count(), 1);
    store->setScaleFactor(0.01f);
    QCOMPARE(store->scaleFactor(), 0.5f);
    // NaN is unequal even to itself, so a NaN held in the store would make each later "has it
    // changed" comparison say yes.
    store->setScaleFactor(std::numeric_limits<float>::quiet_NaN());
    QCOMPARE(store->scaleFactor(), 0.0f);
    QCOMPARE(changed.count(), 3);
    store.reset();
    QCOMPARE(readRaw(QStringLiteral("General/ScaleFactor")).toFloat(), 0.0f);
}

void TestDslrSettings::thumbnailFolderStaysInDefaultImageFolder()
{
    const QString elsewhere = m_scratch.filePath(QStringLiteral("other/place/images"));
    // The scratch folder outlives single tests, and this test itself creates "other" near its end.
    // The check for its absence needs a clean start.
    QDir(m_scratch.filePath(QStringLiteral("other"))).removeRecursively();
    storeRaw({{QStringLiteral("Image/SaveLocation"), elsewhere}});

    auto store = startStore();
    const QString thumbs = defaultImageFolder() + QStringLiteral("/.qlqThumbs");
    QCOMPARE(store->thumbsFolder(), thumbs);
    QVERIFY(QFileInfo(thumbs).isDir());
    QCOMPARE(store->savePath(), elsewhere);
    // A stored folder that is not there is not made (a card not in yet).
    QVERIFY(!QFileInfo::exists(m_scratch.filePath(QStringLiteral("other"))));

    const QString another = m_scratch.filePath(QStringLiteral("other"));
    // The parent of this folder is the scratch folder, which exists, so the new path is accepted.
    // The thumbnail folder must not move along with it.
    store->setSavePath(another);
    QCOMPARE(store->savePath(), another);
    QCOMPARE(store->thumbsFolder(), thumbs);
}

void TestDslrSettings::setSavePath_data()
{
    QTest::addColumn<QString>("input");     // "%S" stands for the scratch folder
    QTest::addColumn<QString>("expected");  // the savePath afterwards; empty: unchanged

    QTest::newRow("plain existing folder") << "%S/a" << "%S/a";
    QTest::newRow("file URL") << "file://%S/a" << "%S/a";
    QTest::newRow("file URL to a new folder") << "file://%S/new" << "%S/new";
    // Taken as a plain path, this is relative and starts with a folder called "FILE:". Its parent
    // does not exist, so it is refused; the last check of the test makes sure no such folder
    // appeared.
    QTest::newRow("upper-case scheme is not a URL") << "FILE://%S/a" << "";
    QTest::newRow("parent missing") << "%S/missing/child" << "";
    QTest::newRow("file URL, parent missing") << "file://%S/missing/child" << "";
    QTest::newRow("a plain file") << "%S/file.txt" << "";
    QTest::newRow("empty") << "" << "";
    // With the scheme removed nothing is left, so this must end like the empty input and not as
    // the working folder.
    QTest::newRow("bare scheme") << "file://" << "";
    // This resolves to the folder already in use. The old spelling stays and no signal is sent, so
    // a path is compared by the folder it leads to and not by its letters.
    QTest::newRow("other spelling of current") << "%S/current/../current/." << "";
}

void TestDslrSettings::setSavePath()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // The temporary folder may be reached through a link on some systems. Starting from the
    // resolved path keeps the text comparisons below from failing over two spellings of one
    // folder.
    const QString root = QFileInfo(scratch.path()).canonicalFilePath();
    QDir(root).mkpath(QStringLiteral("a"));
    QDir(root).mkpath(QStringLiteral("current"));
    createFile(root + QStringLiteral("/file.txt"));
    input.replace(QStringLiteral("%S"), root);
    // An empty expectation has no %S and stays empty, so it still marks "unchanged" after the
    // replacement.
    expected.replace(QStringLiteral("%S"), root);
    const QString current = root + QStringLiteral("/current");
    storeRaw({{QStringLiteral("Image/SaveLocation"), current}});
    // A relative path lands in the working folder; keep that inside the scratch.
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(root);

    {
        auto store = startStore();
        QSignalSpy changed(store.get(), &DslrSettings::savePathChanged);
        store->setSavePath(input);
        // The second call with the same input must add nothing: an accepted path gives one signal
        // in total, a refused one none.
        store->setSavePath(input);
        // Restored before the first check, because a failing check returns from the test at once.
        // The process would then stay in a folder that is deleted together with scratch.
        QDir::setCurrent(oldCwd);

        const QString after = expected.isEmpty() ? current : expected;
        QCOMPARE(store->savePath(), after);
        QCOMPARE(changed.count(), expected.isEmpty() ? 0 : 1);
        QVERIFY(QFileInfo(after).isDir());
    }
    QCOMPARE(readRaw(QStringLiteral("Image/SaveLocation")).toString(), expected.isEmpty() ? current : expected);
    // A refused folder is not created half-way.
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/missing")));
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/FILE:")));
}

void TestDslrSettings::savePathLeavesAGoneFolderGone()
{
    // Three levels deep, so that if any part of the path were made again, the check on "gone" at
    // the top would notice it.
    const QString folder = m_scratch.filePath(QStringLiteral("gone/deep/images"));
    QVERIFY(QDir().mkpath(folder));
    storeRaw({{QStringLiteral("Image/SaveLocation"), folder}});
    auto store = startStore();
    QCOMPARE(store->savePath(), folder);
    QVERIFY(QDir(m_scratch.filePath(QStringLiteral("gone"))).removeRecursively());
    QVERIFY(!QFileInfo::exists(folder));
    // The folder may have been on a card taken out: made again, it would
    // stand on the disk beneath. The path stays, so downloads are refused.
    QCOMPARE(store->savePath(), folder);
    // Looks at the disk after savePath() was called on the missing folder, to show that the getter
    // creates nothing as a side effect.
    QVERIFY(!QFileInfo::exists(m_scratch.filePath(QStringLiteral("gone"))));
    QCOMPARE(readRaw(QStringLiteral("Image/SaveLocation")).toString(), folder);
}

// Eight threads draw 1000 numbers each, beginning at 41. The numbers handed out must be exactly 41
// to 8040, each once, and the counter must end at 8041.
void TestDslrSettings::imageCounterUnderConcurrentDownloads()
{
    const int threads = 8;
    const int perThread = 1000;
    const int start = 41;
    storeRaw({{QStringLiteral("Image/ImageCounter"), start}});

    {
        auto store = startStore();
        DslrSettings* s = store.get();
        // The slot runs in whichever thread advanced the counter, so several may add at once and
        // the count must be atomic. A direct connection counts on the spot; a queued one would
        // wait for the main thread's event loop and might be incomplete when checked.
        std::atomic<int> emitted{0};
        connect(s, &DslrSettings::imageNumberChanged, s, [&emitted]() { ++emitted; }, Qt::DirectConnection);

        // The outer vector gets its full size before the threads start and is not resized after,
        // and each thread appends only to its own inner list. That is why the lists need no lock.
        std::vector<std::vector<int>> taken(threads);
        std::vector<std::unique_ptr<QThread>> workers;
        for (int t = 0; t < threads; ++t) {
            // t is captured by value because the loop variable changes while threads are being
            // created. The threads hold a reference to taken, which is declared before workers and
            // so is destroyed after them.
            workers.emplace_back(QThread::create([s, &taken, t, perThread]() {
                for (int i = 0; i < perThread; ++i) {
                    // Leaving early on an empty prefix or path makes this thread's list shorter
                    // than 1000, which the size check further down reports.
                    taken[size_t(t)].push_back(s->nextImageNumber(true));
                    // What a download job reads to name its file.
                    if (s->imagePrefix().isEmpty() || s->savePath().isEmpty())
                        return;
                }
            }));
        }
        // The threads are started only once all have been created, so that their work overlaps as
        // much as possible.
        for (auto& w : workers)
            w->start();

        // Meanwhile the GUI thread changes other options and lets QSettings
        // write its file from its own event.
        int round = 0;
        // The condition does the main thread's share of the work each time it is called. It swaps
        // between two non-empty prefixes, since an empty one would make the workers give up, and
        // round % 250 keeps the last part of the address between 0 and 249.
        const bool finished = lqtest::waitFor(
            [&]() {
                ++round;
                s->setImagePrefix(round % 2 ? QStringLiteral("Odd") : QStringLiteral("Even"));
                s->setFullScreen(round % 2);
                s->setLastWifiIp(QStringLiteral("10.0.0.%1").arg(round % 250));
                return std::all_of(workers.begin(), workers.end(),
                                   [](const std::unique_ptr<QThread>& w) { return w->isFinished(); });
            },
            60000, QStringLiteral("the download threads"));
        // Comes before the check of finished for a reason: a failed check returns and destroys the
        // QThread objects, and Qt aborts the program if one is still running. After the wait the
        // lists can also be read without a race.
        for (auto& w : workers)
            w->wait();
        QVERIFY(finished);

        std::vector<int> all;
        for (const auto& list : taken) {
            QCOMPARE(int(list.size()), perThread);
            all.insert(all.end(), list.begin(), list.end());
        }
        // Once sorted, equal numbers stand next to each other, so looking at neighbours finds a
        // duplicate. With 8000 distinct numbers, a first of 41 and a last of 8040, there can be no
        // gap either.
        std::sort(all.begin(), all.end());
        QVERIFY2(std::adjacent_find(all.begin(), all.end()) == all.end(), "two downloads got the same number");
        QCOMPARE(all.front(), start);
        QCOMPARE(all.back(), start + threads * perThread - 1);
        QCOMPARE(s->imageNumber(), start + threads * perThread);
        // One signal per number taken: none is dropped or merged when threads advance the counter
        // at the same moment.
        QCOMPARE(emitted.load(), threads * perThread);
    }
    QCOMPARE(readRaw(QStringLiteral("Image/ImageCounter")).toInt(), start + threads * perThread);
}

// nextImageNumber() returns the current number; its argument decides whether the counter then
// moves on. The three signals counted are 7 to 8, the reset to 1, and 1 to 2; calls with false
// send none.
void TestDslrSettings::nextImageNumberWithoutAdvance()
{
    auto store = startStore();
    store->setImageNumber(7);
    QSignalSpy changed(store.get(), &DslrSettings::imageNumberChanged);
    QCOMPARE(store->nextImageNumber(false), 7);
    QCOMPARE(store->nextImageNumber(false), 7);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(store->nextImageNumber(true), 7);
    QCOMPARE(store->nextImageNumber(false), 8);
    // Resetting the counter gives the next image number 1.
    store->setImageNumber(1);
    QCOMPARE(store->nextImageNumber(true), 1);
    QCOMPARE(changed.count(), 3);
    store.reset();
    // The file holds the next number to hand out, 2, and not the last one used, so a restart does
    // not give out 1 again.
    QCOMPARE(readRaw(QStringLiteral("Image/ImageCounter")).toInt(), 2);
}

void TestDslrSettings::clearFolderKeepsHiddenEntriesAndLinks()
{
    auto store = startStore();
    const QString thumbs = store->thumbsFolder();
    QTemporaryDir outsideDir;
    QVERIFY(outsideDir.isValid());
    const QString outside = outsideDir.path();
    const QString camera = thumbs + QStringLiteral("/{0b6a1a5e-0000-4000-8000-000000000001}");
    const QString other = thumbs + QStringLiteral("/{0b6a1a5e-0000-4000-8000-000000000002}");
    const QString linkedCamera = thumbs + QStringLiteral("/{0b6a1a5e-0000-4000-8000-000000000003}");

    // What the program made: thumbnails in per-camera folders, and what a
    // write cut short left. They go, and so does a folder they leave empty.
    createFile(camera + QStringLiteral("/0123abcd.jpg"));
    createFile(camera + QStringLiteral("/0123abcd.jpg.part.jpg"));
    createFile(other + QStringLiteral("/89abcdef.jpg"));
    // Everything else stays: other names, other places, hidden entries.
    createFile(camera + QStringLiteral("/notes.txt"));
    // Differs from the thumbnail above only in upper-case letters, which is enough for it to stay.
    // This needs a file system that tells case apart; elsewhere both names would be the same file.
    createFile(camera + QStringLiteral("/0123ABCD.jpg"));
    createFile(thumbs + QStringLiteral("/a.jpg"));
    // Has the name of a thumbnail but lies directly in the thumbnail folder. Name and place must
    // both fit before a file is removed.
    createFile(thumbs + QStringLiteral("/01234567.jpg"));
    createFile(thumbs + QStringLiteral("/sub/b.jpg"));
    createFile(thumbs + QStringLiteral("/sub/deeper/c.jpg"));
    createFile(thumbs + QStringLiteral("/.hidden"));
    createFile(thumbs + QStringLiteral("/.hiddendir/x.jpg"));
    // Links stay at every level, and nothing they point to is touched, not
    // even a camera folder or a thumbnail name that is a link.
    createFile(outside + QStringLiteral("/target.txt"));
    createFile(outside + QStringLiteral("/dir/inside.txt"));
    // Named like a thumbnail on purpose: it is reachable through the linked camera folder below,
    // so a clean-up that followed the link would delete it.
    createFile(outside + QStringLiteral("/dir/fedcba98.jpg"));
    createFile(outside + QStringLiteral("/nested-target.txt"));
    QVERIFY(QFile::link(outside + QStringLiteral("/target.txt"), thumbs + QStringLiteral("/filelink")));
    QVERIFY(QFile::link(outside + QStringLiteral("/dir"), thumbs + QStringLiteral("/dirlink")));
    QVERIFY(QFile::link(outside + QStringLiteral("/dir"), linkedCamera));
    QVERIFY(QFile::link(outside + QStringLiteral("/nested-target.txt"), camera + QStringLiteral("/76543210.jpg")));
    QVERIFY(QFile::link(outside + QStringLiteral("/dir"), camera + QStringLiteral("/nesteddirlink")));

    store->clearThumbsFolder();

    QVERIFY(QFileInfo(thumbs).isDir());
    // Hidden entries are included, and the System flag adds broken links, so anything left behind
    // shows up. The plain sort goes by character code, which puts the dot before digits, digits
    // before letters, and the brace last; the expected lists follow that order.
    const auto allIn = [](const QString& folder) {
        QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                   | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    };
    // The folder ending in 2 held only a thumbnail and is gone. The one ending in 1 still has
    // other entries, and the one ending in 3 is a link, so both remain.
    QCOMPARE(allIn(thumbs), (QStringList{QStringLiteral(".hidden"), QStringLiteral(".hiddendir"),
                                         QStringLiteral("01234567.jpg"), QStringLiteral("a.jpg"),
                                         QStringLiteral("dirlink"), QStringLiteral("filelink"),
                                         QStringLiteral("sub"),
                                         QStringLiteral("{0b6a1a5e-0000-4000-8000-000000000001}"),
                                         QStringLiteral("{0b6a1a5e-0000-4000-8000-000000000003}")}));
    QCOMPARE(allIn(camera), (QStringList{QStringLiteral("0123ABCD.jpg"), QStringLiteral("76543210.jpg"),
                                         QStringLiteral("nesteddirlink"), QStringLiteral("notes.txt")}));
    QVERIFY(QFileInfo::exists(thumbs + QStringLiteral("/sub/deeper/c.jpg")));
    QVERIFY(QFileInfo::exists(thumbs + QStringLiteral("/.hiddendir/x.jpg")));
    QVERIFY(QFileInfo(thumbs + QStringLiteral("/filelink")).isSymLink());
    QVERIFY(QFileInfo(thumbs + QStringLiteral("/dirlink")).isSymLink());
    QVERIFY(QFileInfo(linkedCamera).isSymLink());
    QVERIFY(QFileInfo(camera + QStringLiteral("/76543210.jpg")).isSymLink());
    QCOMPARE(allIn(outside), (QStringList{QStringLiteral("dir"), QStringLiteral("nested-target.txt"),
                                          QStringLiteral("target.txt")}));
    QCOMPARE(allIn(outside + QStringLiteral("/dir")),
             (QStringList{QStringLiteral("fedcba98.jpg"), QStringLiteral("inside.txt")}));
}

void TestDslrSettings::thumbsFolderThatIsALinkIsLeftAlone()
{
    // A user who pointed the thumbnail folder at another folder: the
    // clean-up on exit must not empty the folder the link names.
    auto store = startStore();
    const QString thumbs = store->thumbsFolder();
    // The store has already created the real folder at this path, and a link can't be made while
    // the name is taken.
    QVERIFY(QDir(thumbs).removeRecursively());
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    // The last name has both the place and the form of a thumbnail, so following the link would
    // delete at least this file.
    const QStringList files{QStringLiteral("photo.jpg"), QStringLiteral("album/IMG_0001.jpg"),
                            QStringLiteral("{0b6a1a5e-0000-4000-8000-000000000001}/0123abcd.jpg")};
    for (const QString& name : files)
        createFile(elsewhere.filePath(name));
    QVERIFY(QFile::link(elsewhere.path(), thumbs));

    // Has to come before the call that prints the warning. Qt Test fails a test whose announced
    // message does not arrive, so this also requires the warning.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
        QStringLiteral("The thumbnail folder .*\\.qlqThumbs is a link; it is left alone\\.")));
    store->clearThumbsFolder();

    QVERIFY(QFileInfo(thumbs).isSymLink());
    for (const QString& name : files)
        QVERIFY2(QFileInfo::exists(elsewhere.filePath(name)), qPrintable(name));
    // Removes the link itself, not the folder behind it.
    QVERIFY(QFile::remove(thumbs));
}

void TestDslrSettings::clearFolderWithoutPathTouchesNothing()
{
    // Before initialize() there is no thumbnail folder: an empty path must not
    // stand for the working folder.
    QTemporaryDir cwd;
    QVERIFY(cwd.isValid());
    createFile(cwd.filePath(QStringLiteral("precious.jpg")));
    QDir(cwd.path()).mkpath(QStringLiteral("folder"));
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(cwd.path());
    // Deliberately not initialised, which is the state with no thumbnail folder set.
    DslrSettings store;
    QVERIFY(store.thumbsFolder().isEmpty());
    store.clearThumbsFolder();
    // QDir treats an empty path as the current folder, so without a check of its own clearFolder()
    // would empty cwd here.
    store.clearFolder(QString());
    // The old working folder comes back before the checks, since a failing one would return and
    // leave the process in a deleted folder.
    QDir::setCurrent(oldCwd);
    QVERIFY(QFileInfo::exists(cwd.filePath(QStringLiteral("precious.jpg"))));
    QVERIFY(QFileInfo::exists(cwd.filePath(QStringLiteral("folder"))));
}

// clearFolder() takes any path and, unlike clearThumbsFolder(), does not look at the form of the
// names: a.jpg and sub/b.jpg go here but stay there.
void TestDslrSettings::clearFolderNeverFollowsLinks()
{
    DslrSettings store;
    QTemporaryDir root;
    QTemporaryDir outside;
    QVERIFY(root.isValid() && outside.isValid());
    const QStringList outsideFiles{QStringLiteral("keep.jpg"), QStringLiteral("dir/inside.jpg")};
    for (const QString& name : outsideFiles)
        createFile(outside.filePath(name));
    const QString folder = root.filePath(QStringLiteral("folder"));
    createFile(folder + QStringLiteral("/a.jpg"));
    createFile(folder + QStringLiteral("/sub/b.jpg"));
    createFile(folder + QStringLiteral("/.hidden"));
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("dir")), folder + QStringLiteral("/toplink")));
    // These two links lie one level down, so they disappear along with sub. What they point to has
    // to survive that.
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("dir")), folder + QStringLiteral("/sub/dirlink")));
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("keep.jpg")), folder + QStringLiteral("/sub/filelink")));

    // Files and folders go, a folder with the links in it; the links
    // directly inside and hidden entries stay.
    store.clearFolder(folder);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                    QDir::Name),
             (QStringList{QStringLiteral(".hidden"), QStringLiteral("toplink")}));
    for (const QString& name : outsideFiles)
        QVERIFY2(QFileInfo::exists(outside.filePath(name)), qPrintable(name));

    // A folder that is itself a link is left alone, and what it names too.
    const QString linked = root.filePath(QStringLiteral("linked"));
    QVERIFY(QFile::link(outside.path(), linked));
    // The warning must be announced before the call; if it does not come, the test fails.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
        QStringLiteral("The folder .*/linked is a link; it is left alone\\.")));
    store.clearFolder(linked);
    QVERIFY(QFileInfo(linked).isSymLink());
    for (const QString& name : outsideFiles)
        QVERIFY2(QFileInfo::exists(outside.filePath(name)), qPrintable(name));
}

// Reads the properties from the meta-object, so a renamed, reordered, added or removed one is
// noticed without any caller being compiled against it.
void TestDslrSettings::propertiesInDeclaredOrder()
{
    // The settings view and the drivers bind by these names.
    const QMetaObject& mo = DslrSettings::staticMetaObject;
    QStringList names;
    // propertyOffset() skips the inherited properties, such as objectName of QObject.
    for (int i = mo.propertyOffset(); i < mo.propertyCount(); ++i) {
        const QMetaProperty p = mo.property(i);
        QVERIFY2(p.hasNotifySignal() && p.isWritable(), p.name());
        // Fixes the naming rule for signals: savePath goes with savePathChanged.
        QCOMPARE(QString::fromLatin1(p.notifySignal().name()), QString::fromLatin1(p.name()) + "Changed");
        names << QString::fromLatin1(p.name());
    }
    QStringList expected;
    for (const StoredOption& o : kOptions)
        expected << QString::fromLatin1(o.property);
    // Declared last and not part of kOptions, because it has no key in the INI file.
    expected << QStringLiteral("brightness");
    QCOMPARE(names, expected);
}

void TestDslrSettings::settersWriteThroughAndSignalOnlyOnChange_data()
{
    QTest::addColumn<QString>("property");
    for (const StoredOption& o : kOptions)
        QTest::newRow(o.property) << QString::fromLatin1(o.property);
}

void TestDslrSettings::settersWriteThroughAndSignalOnlyOnChange()
{
    QFETCH(QString, property);
    const StoredOption* option = optionFor(property);
    QVERIFY(option);
    const QString otherFolder = m_scratch.filePath(QStringLiteral("setter-folder"));
    QDir().mkpath(otherFolder);

    QString fileValue;
    {
        auto store = startStore();
        const QMetaObject* mo = store->metaObject();
        const QMetaProperty meta = mo->property(mo->indexOfProperty(qPrintable(property)));
        // The signal is known only at run time, so the spy takes it by text. The leading "2" is
        // the mark that the SIGNAL() macro puts in front of a signature; without it QSignalSpy
        // rejects the name.
        QSignalSpy changed(store.get(), QByteArray("2") + meta.notifySignal().methodSignature());
        QVERIFY(changed.isValid());

        const QVariant current = meta.read(store.get());
        QVariant next;
        // The new value must differ from the current one and also be one the setter accepts
        // unaltered, as it is read back and compared. So the counter goes from 1 to 6, the factor
        // 2.0 lies within its limits, "Dslr" becomes "Dslr-x", and the save path gets a folder
        // that exists.
        switch (meta.userType()) {
        case QMetaType::Bool: next = !current.toBool(); break;
        case QMetaType::Int: next = current.toInt() + 5; break;
        case QMetaType::Float: next = 2.0f; break;
        default: next = property == QLatin1String("savePath") ? otherFolder : current.toString() + QStringLiteral("-x");
        }
        // Setting the current value is no change.
        QVERIFY(meta.write(store.get(), current));
        QCOMPARE(changed.count(), 0);

        QVERIFY(meta.write(store.get(), next));
        QVERIFY(meta.write(store.get(), next));
        // Two writes of the same new value give one signal; the second is no change.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(meta.read(store.get()), next);
        // Kept as text because the store, and with it the property, is gone by the time the file
        // is checked.
        fileValue = next.toString();
    }
    QCOMPARE(readRaw(QLatin1String(option->key)).toString(), fileValue);
}

// Covers two writes that must have no effect: any brightness, which stays at 7, and an empty
// address, which would leave nothing to connect to. Neither may send a signal.
void TestDslrSettings::fixedOptionsIgnoreWrites()
{
    auto store = startStore();
    QSignalSpy brightness(store.get(), &DslrSettings::brightnessChanged);
    QSignalSpy yun(store.get(), &DslrSettings::lastYunAddressChanged);
    store->setBrightness(3);
    QCOMPARE(store->brightness(), 7);
    const QString yunBefore = store->lastYunAddress();
    store->setLastYunAddress(QString());
    QCOMPARE(store->lastYunAddress(), yunBefore);
    QCOMPARE(brightness.count(), 0);
    QCOMPARE(yun.count(), 0);
    store.reset();
    std::unique_ptr<QSettings> ini(openIni());
    // Filters the full list of keys, so a brightness stored under whatever group would be found.
    QCOMPARE(ini->allKeys().filter(QStringLiteral("rightness"), Qt::CaseInsensitive), QStringList());
    QCOMPARE(ini->value(QStringLiteral("Connection/LastYunAddress")).toString(), yunBefore);
}

// The class with Q_OBJECT is defined in this source file rather than in a header, so the moc
// output has to be included here, after the class, for its meta-object code to be compiled.
LQ_TEST_MAIN_CORE(TestDslrSettings)
#include "tst_dslrsettings.moc"
