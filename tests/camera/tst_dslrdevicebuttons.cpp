// The camera button model built over cameras the test makes itself: which
// buttons each kind of camera gets in each category and in which order, the
// states the buttons start in, the camera screen's five lists over the
// model, and letting go of a camera that closes or is removed.

#include "lqtest.h"

#include <QDataStream>

#include "camerafakes.h"

#include "camera/devicescreen.h"
#include "camera/dslrdevicebuttons.h"
#include "core/dslrresourcemanager.h"
#include "device/dslrbuffer.h"
#include "device/dslrdevicesettings.h"
#include "image/dslrimageprogress.h"
#include "ptp/ptpcanoncustomfunc.h"
#include "shell/buttoncategory.h"
#include "shell/dslrbuttonmodel.h"

#include <QPointer>
#include <QSignalSpy>

using namespace camtest;

using TypesByCategory = QMap<int, QList<int>>;
// The alias is needed as well as the declaration: the macro would take the comma in QMap<int,
// QList<int>> for an argument separator. Declared this way, the map can travel through a QTest
// column, which keeps its values as QVariant.
Q_DECLARE_METATYPE(TypesByCategory)

namespace {

// Vendor numbers given to the fake cameras. The model has no vendor set for kPanasonic, so rows
// with it show the common and capability-driven buttons alone.
constexpr quint16 kCanon = 0x04A9;
constexpr quint16 kNikon = 0x04B0;
constexpr quint16 kPanasonic = 0x04DA;
constexpr quint16 kSony = 0x054C;

// Both ends belong to the result: range(10000, 10010) gives eleven types. A last below first gives
// an empty list.
QList<int> range(int first, int last)
{
    QList<int> types;
    for (int t = first; t <= last; ++t)
        types << t;
    return types;
}

// The order is kept, so comparing two results checks the order of the buttons and not just the
// set. The pointers are followed without a test, so the list must hold no null entry.
QList<int> typesOf(const QList<DslrButtonModel*>& buttons)
{
    QList<int> types;
    for (DslrButtonModel* btn : buttons)
        types << btn->buttonType();
    return types;
}

// A category the model lacks gives {-1}, which no real button list equals. A row that expects {}
// therefore demands a category that exists and is empty, not one that is missing.
QList<int> categoryTypes(DslrDeviceButtons& model, int id)
{
    ButtonCategory* category = model.getCategory(id);
    return category ? typesOf(category->buttonList()) : QList<int>{-1};
}

// The common buttons every camera has in the general category (no audio
// input on this machine, so no audio trigger).
const QList<int> kGeneral = {0, 11, 22, 13, 17, 14, 15, 19, 18};
// This is the order inside the live-view display category. The camera screen shows the same nine
// buttons among others and in a different order, see lv in screenListsFollowModel_data().
const QList<int> kLvDisplay = {30, 33, 49, 34, 38, 29, 39, 40, 41};

// A Canon custom-function block as the driver makes it from the camera's
// 0xD1A0 record: one group holding the listed functions, one value each.
PtpProperty* addCanonCustomFunctions(FakeCamera& camera, const QList<quint32>& ids)
{
    auto* property = new PtpProperty(&camera, 0xD1A0, &camera);
    QByteArray record;
    QDataStream out(&record, QIODevice::WriteOnly);
    // QDataStream writes big endian unless told otherwise, so the order is set before the first
    // value goes out.
    out.setByteOrder(QDataStream::LittleEndian);
    // Three 4-byte header fields, then three more per function. Two functions give a group of 12 +
    // 24 = 36 bytes and a block of 8 + 36 = 44, which is what the lines below write: 2 + 3 + 2 * 3
    // = 11 values of 4 bytes. A new field has to be counted here too.
    const quint32 groupBytes = 12 + 12 * quint32(ids.size());
    out << quint32(8 + groupBytes) << quint32(1); // block size, group count
    out << quint32(1) << groupBytes << quint32(ids.size()); // group number, size, function count
    for (quint32 id : ids)
        out << id << quint32(1) << quint32(1); // function id, value count, value
    // The record is complete by now, as both the buffer and the size passed to the parser come
    // from its final length. The property is filled first and handed to the camera afterwards.
    DslrBuffer buffer(record);
    property->readCanonValue(buffer, record.size(), true);
    camera.addDslrProperty(property);
    return property;
}

} // namespace

// Each test function builds its own cameras and models, so the functions can run alone or in any
// order. The pattern is the same throughout: fill the fake camera, initialize it, then construct
// the model over it and look at the result.
class TestDslrDeviceButtons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void buttonsPerCategory_data();
    void buttonsPerCategory();
    void categoriesInDisplayOrder_data();
    void categoriesInDisplayOrder();
    void optionsSelectAtConstruction_data();
    void optionsSelectAtConstruction();
    void nikonDependentStates_data();
    void nikonDependentStates();
    void sonyZoomReadout();
    void missingRolePropertyLeavesEmptySlot();
    void screenListsFollowModel_data();
    void screenListsFollowModel();
    void screenListsFollowSwitch();
    void closedCameraIsLetGo();
    void progressOutlivesModelDuringDownload();
    void progressOfALetGoCamera_data();
    void progressOfALetGoCamera();
    void destroyedModelUnlinksProgress();
};

// QtTest runs this before the test functions and skips them all if it fails, so a missing property
// table shows up once here and not as many odd failures later.
void TestDslrDeviceButtons::initTestCase()
{
    QVERIFY(DslrResourceManager::instance()->loadProperties());
}

// Only the categories named in "expected" are compared, in content and order, so a row can stay
// short. "absent" lists types that must not exist anywhere in the model.
void TestDslrDeviceButtons::buttonsPerCategory_data()
{
    QTest::addColumn<quint16>("vendor");
    QTest::addColumn<int>("capabilities");
    QTest::addColumn<QList<int>>("properties");
    QTest::addColumn<QList<int>>("operations");
    QTest::addColumn<QList<int>>("customFunctions");
    QTest::addColumn<TypesByCategory>("expected");
    QTest::addColumn<QList<int>>("absent");

    // These types come with CapFocusMovement: the rows without that capability list them as
    // absent, and the row that has it finds 16 in the live-view category.
    const QList<int> noFocus = {16, 43, 44, 45, 46, 47, 48, 60, 61};
    const QList<int> liveviewOnly = {30, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42};

    // The row names twelve categories, most of them with an empty list, because a camera with few
    // abilities still gets the categories themselves.
    QTest::newRow("camera without vendor set, no live view")
        << kPanasonic << 0 << QList<int>{} << QList<int>{} << QList<int>{}
        << TypesByCategory{{0, kGeneral}, {1, {5, 115}}, {2, {100, 101, 102, 103}}, {3, {}}, {4, {}},
                           {5, {}}, {10, {}}, {11, {}}, {12, {}}, {6, {}}, {7, {}}, {9, {}}}
        << liveviewOnly + noFocus + QList<int>{6, 7, 8, 20, 24, 31, 50, 106, 116, 200, 208, 323, 10000, 10020};
    // The int() around the capability makes the value match its column, since QTest insists on the
    // exact column type. Eleven filters (10000 to 10010) and twelve colour maps (10020 to 10031)
    // appear with live view alone.
    QTest::newRow("live view without focus movement")
        << kPanasonic << int(CapLiveview) << QList<int>{} << QList<int>{} << QList<int>{}
        << TypesByCategory{{5, {}}, {10, kLvDisplay}, {11, range(10000, 10010)}, {12, range(10020, 10031)}}
        << noFocus + QList<int>{24};
    QTest::newRow("live view with focus movement, movie, host mode, angle")
        << kPanasonic << int(CapLiveview | CapFocusMovement | CapMovie | CapHostMode | CapAngleLevel)
        << QList<int>{} << QList<int>{} << QList<int>{}
        << TypesByCategory{{1, {5, 7, 115}}, {5, {16}}, {10, kLvDisplay}}
        << QList<int>{6, 24, 31};
    // Function 0x101 brings button 200 and 0x811 brings 207; the types between and around them
    // must stay away. Type 208 is absent because the camera lacks CapMirrorUp, and the flash
    // category is there but empty.
    QTest::newRow("Canon with two custom functions, no flash settings, no mirror-up")
        << kCanon << int(CapLiveview) << QList<int>{0xD105, 0xD120, 0xD110} << QList<int>{} << QList<int>{0x101, 0x811}
        << TypesByCategory{{1, {5, 115, 116}}, {4, {133, 104, 142, 21}}, {5, {106}}, {8, {200, 207}}, {9, {}}}
        << range(201, 206) + range(400, 417) + QList<int>{208};
    // Without the image-format and picture-style properties the white
    // balance, the comment and the custom functions are still shown.
    QTest::newRow("Canon without the buttons before the follow-up steps")
        << kCanon << 0 << QList<int>{0xD1CB} << QList<int>{} << QList<int>{0x203}
        << TypesByCategory{{4, {104, 21}}, {8, {202}},
                           {9, {400, 402, 401, 403, 404, 406, 407, 408, 405, 414, 410, 409, 413, 411, 412, 415, 416, 417}}}
        << QList<int>{133, 142, 172, 173, 200};
    // Compared with the Canon row that has neither CapMovie nor 0xD1BA and shows just 106 under
    // live view, 6 and 149 now come before it. Category 8 exists although the camera has no custom
    // functions.
    QTest::newRow("Canon with mirror-up and movie")
        << kCanon << int(CapLiveview | CapMovie | CapMirrorUp) << QList<int>{0xD1BA} << QList<int>{} << QList<int>{}
        << TypesByCategory{{5, {6, 149, 106}}, {8, {}}}
        << QList<int>{};
    // The flash properties are present here but the operations list is empty, so 323 must not
    // appear. The next Nikon row adds operation 0x9414 and expects 323 between 302 and 318.
    QTest::newRow("Nikon without the wireless-flash operation")
        << kNikon << int(CapLiveview | CapMovie)
        << QList<int>{0xD1A8, 0xD1A9, 0xD1AA, 0xD1AB, 0xD23A, 0xD06A, 0xD0C0, 0xD130, 0x500C, 0xD126, 0xD1E2, 0x5003, 0xD161}
        << QList<int>{} << QList<int>{}
        << TypesByCategory{{1, {5, 115, 129}}, {3, {130}}, {4, {133, 21, 104, 50}}, {5, {6}}, {6, {31, 110, 111, 112, 113, 114}},
                           {7, {159, 169}}, {9, {300, 302, 318}}}
        << QList<int>{323, 200, 208};
    QTest::newRow("Nikon with the wireless-flash operation")
        << kNikon << 0 << QList<int>{0x500C, 0xD126, 0xD1E2} << QList<int>{0x9414} << QList<int>{}
        << TypesByCategory{{9, {300, 302, 323, 318}}, {6, {}}}
        << QList<int>{6, 31};
    // Sony gets 7 and 6 although the row sets neither CapHostMode nor CapMovie, so these two come
    // from the vendor set here and not from the capabilities.
    QTest::newRow("Sony")
        << kSony << int(CapLiveview) << QList<int>{0x5013, 0x500A, 0x5003} << QList<int>{} << QList<int>{}
        << TypesByCategory{{1, {5, 115, 7, 118}}, {3, {130}}, {4, {133}}, {5, {36, 6}}}
        << QList<int>{8, 200, 323};
}

void TestDslrDeviceButtons::buttonsPerCategory()
{
    QFETCH(quint16, vendor);
    QFETCH(int, capabilities);
    QFETCH(QList<int>, properties);
    QFETCH(QList<int>, operations);
    QFETCH(QList<int>, customFunctions);
    QFETCH(TypesByCategory, expected);
    QFETCH(QList<int>, absent);

    FakeCamera camera(vendor, capabilities);
    // The role properties, the row's codes, its operations and the custom functions all go in
    // before initialize() and before the model is built, so the model sees the finished camera
    // from its first moment.
    camera.addRoleProperties();
    for (int code : properties)
        camera.addProperty(quint16(code));
    for (int op : operations)
        camera.operations.insert(quint16(op));
    // With no ids the property 0xD1A0 is left out altogether, which differs from a record with an
    // empty group: the rows that expect an empty category 8 rely on that.
    if (!customFunctions.isEmpty()) {
        QList<quint32> ids;
        for (int id : customFunctions)
            ids << quint32(id);
        addCanonCustomFunctions(camera, ids);
    }
    camera.initialize();
    QVERIFY(camera.isInitialized());

    DslrDeviceButtons model(nullptr, &camera);
    // Lists are compared whole, so a wrong order fails like a missing button. The message prints
    // the types that were really found, with -1 for a category that does not exist.
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        QVERIFY2(categoryTypes(model, it.key()) == it.value(),
                 qPrintable(QStringLiteral("category %1: %2").arg(it.key()).arg(
                     [&] { QStringList s; for (int t : categoryTypes(model, it.key())) s << QString::number(t); return s.join(','); }())));
    // The question goes to the whole model, so a forbidden button is found even if it sits in a
    // category the row does not name.
    for (int type : absent)
        QVERIFY2(!model.hasButton(type), qPrintable(QStringLiteral("button %1 exists").arg(type)));
    // Every camera has the common buttons that no capability decides.
    for (int type : {3, 4, 9, 5, 0, 11, 22, 12, 13, 17, 14, 15, 19, 18, 21, 23, 100, 101, 102, 103, 104, 107, 108, 109, 115, 26, 28})
        QVERIFY2(model.hasButton(type), qPrintable(QStringLiteral("button %1 missing").arg(type)));
}

// TypesByCategory is a QMap and sorts its keys, so buttonsPerCategory() can't notice categories in
// the wrong order. That is checked here: 10, 11 and 12 come before 6, and Canon's 8 comes after 9.
void TestDslrDeviceButtons::categoriesInDisplayOrder_data()
{
    QTest::addColumn<quint16>("vendor");
    QTest::addColumn<QList<int>>("ids");
    const QList<int> common = {0, 1, 2, 3, 4, 5, 10, 11, 12, 6, 7, 9};
    QTest::newRow("Canon: custom functions last") << kCanon << common + QList<int>{8};
    QTest::newRow("Nikon") << kNikon << common;
    QTest::newRow("Sony") << kSony << common;
    QTest::newRow("no vendor set") << kPanasonic << common;
}

void TestDslrDeviceButtons::categoriesInDisplayOrder()
{
    QFETCH(quint16, vendor);
    QFETCH(QList<int>, ids);
    FakeCamera camera(vendor, CapLiveview);
    camera.initialize();
    DslrDeviceButtons model(nullptr, &camera);
    QList<int> shown;
    QStringList titles;
    for (ButtonCategory* category : model.categoryList()) {
        shown << category->id();
        titles << category->title();
    }
    QCOMPARE(shown, ids);
    // Canon has a thirteenth category, so the first twelve titles are compared for all vendors and
    // the last one apart. The extra parentheses keep the commas of the list from splitting the
    // macro's arguments.
    QCOMPARE(titles.mid(0, 12), (QStringList{"General", "Camera", "Exposure", "Focus & Metering", "Image", "Liveview",
                                              "Liveview display", "Liveview filter", "Liveview color filter", "Movie",
                                              "Bracketing & HDR", "Flash"}));
    if (vendor == kCanon)
        QCOMPARE(titles.last(), QStringLiteral("Canon custom functions"));
}

// An index of -1 or an empty title means that the row does not check that part. The checked state
// is compared in each row.
void TestDslrDeviceButtons::optionsSelectAtConstruction_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("checked");

    // Entry index and option value are different things: grid value 1 sits at index 2, while value
    // 4 happens to sit at index 4. The model has to search the entries by value.
    QTest::newRow("grid 1 is the third entry") << "lvGridDisplayMode" << QVariant(1) << 39 << 2 << "Grid\n3:3" << true;
    QTest::newRow("grid 4") << "lvGridDisplayMode" << QVariant(4) << 39 << 4 << "Phi\nGrid" << true;
    QTest::newRow("grid off") << "lvGridDisplayMode" << QVariant(0) << 39 << 0 << "Grid\nOFF" << false;
    QTest::newRow("aspect 1.5") << "lvArDisplayValue" << QVariant(1.5) << 38 << 2 << "AR\n3:2" << true;
    QTest::newRow("aspect 16:9") << "lvArDisplayValue" << QVariant(16.0 / 9.0) << 38 << 6 << "AR\n16:9" << true;
    QTest::newRow("flip both") << "lvFlipMode" << QVariant(3) << 40 << 3 << "Flip\nBoth" << true;
    QTest::newRow("centre zoom 2/3") << "lvCenterZoomMode" << QVariant(4) << 49 << 4 << "cZoom\n2/3x" << true;
    QTest::newRow("histogram combined") << "lvHistogramMode" << QVariant(2) << 41 << 2 << "Hist\nComb." << true;
    // A filter's button type is 10000 plus its number, so filter 10 is button 10010 and 10004
    // belongs to filter 4. Colour maps count from 10020, which makes map 11 button 10031.
    QTest::newRow("filter 10 checks its entry") << "lvFilterMode" << QVariant(10) << 10010 << -1 << "Color" << true;
    QTest::newRow("filter 10 checks the picker button") << "lvFilterMode" << QVariant(10) << 42 << -1 << "LV\nFilter" << true;
    QTest::newRow("filter 10 leaves the others") << "lvFilterMode" << QVariant(10) << 10004 << -1 << "Laplacian" << false;
    QTest::newRow("filter 0") << "lvFilterMode" << QVariant(0) << 42 << -1 << "LV\nFilter" << false;
    QTest::newRow("colour map 11") << "lvColorFilterMode" << QVariant(11) << 10031 << -1 << "Hot" << true;
    QTest::newRow("capture delay") << "captureDelayTime" << QVariant(qint64(2000)) << 9 << -1 << "" << true;
    QTest::newRow("capture to SDRAM") << "captureToSdram" << QVariant(true) << 3 << -1 << "" << true;
}

void TestDslrDeviceButtons::optionsSelectAtConstruction()
{
    QFETCH(QString, option);
    QFETCH(QVariant, value);
    QFETCH(int, type);
    QFETCH(int, index);
    QFETCH(QString, title);
    QFETCH(bool, checked);

    FakeCamera camera(kPanasonic, CapLiveview);
    camera.initialize();
    // The option is set before the model exists, so this tests what the constructor reads and not
    // a reaction to a change. setProperty() returns false for a name the settings class doesn't
    // declare, which catches a misspelt row.
    QVERIFY(camera.deviceSettings()->setProperty(qPrintable(option), value));
    DslrDeviceButtons model(nullptr, &camera);
    DslrButtonModel* btn = model.getDslrButton(type);
    QVERIFY(btn);
    if (index >= 0)
        QCOMPARE(btn->itemIndex(), index);
    if (!title.isEmpty())
        QCOMPARE(btn->title(), title);
    QCOMPARE(btn->isChecked(), checked);
    if (option == QLatin1String("lvFilterMode")) {
        QCOMPARE(model.lvFilter(), value.toInt());
        // The colour maps show only with the "Color" filter.
        QCOMPARE(model.getCategory(DslrDeviceButtons::CAT_LV_COLOR_FILTER)->isVisible(), value.toInt() == 10);
    }
}

// Two values decide the states: the program (0x500E) and auto ISO (0xD054). Scene program 0x8018
// hides 124 even with auto ISO on. In manual, auto ISO on shows 125 to 127. Button 128 is expected
// to be checked even in rows where it is hidden, so the two states are independent.
void TestDslrDeviceButtons::nikonDependentStates_data()
{
    QTest::addColumn<uint>("program");
    QTest::addColumn<uint>("autoIso");
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<QList<int>>("hidden");
    QTest::addColumn<QList<int>>("checked");

    QTest::newRow("scene mode at connection") << 0x8018u << 1u << QList<int>{116, 128} << QList<int>{124, 125, 126, 127, 117, 121}
                                              << QList<int>{128};
    QTest::newRow("manual with auto ISO on") << 1u << 1u << QList<int>{124, 125, 126, 127} << QList<int>{116, 128, 117, 121}
                                             << QList<int>{124, 128};
    QTest::newRow("program, auto ISO off") << 2u << 0u << QList<int>{124, 121} << QList<int>{116, 125, 126, 127, 128, 117}
                                           << QList<int>{128};
    QTest::newRow("effects mode") << 0x8019u << 0u << QList<int>{117, 124} << QList<int>{116, 121, 125} << QList<int>{128};
}

void TestDslrDeviceButtons::nikonDependentStates()
{
    QFETCH(uint, program);
    QFETCH(uint, autoIso);
    QFETCH(QList<int>, shown);
    QFETCH(QList<int>, hidden);
    QFETCH(QList<int>, checked);

    FakeCamera camera(kNikon, 0);
    camera.addDslrProperty(new FakeProperty(&camera, 0x500E, {1u, 2u, 0x8018u, 0x8019u}, program));
    // These codes give the model the dependent buttons. The loops below use getDslrButton()
    // without a null test, so a type named in a row must have its property here.
    for (quint16 code : {0xD0F9, 0xD037, 0xD109, 0xD183, 0xD164, 0xD1F4, 0xD0C0, 0xD130})
        camera.addProperty(code);
    camera.addDslrProperty(new FakeProperty(&camera, 0xD054, {0u, 1u}, autoIso));
    camera.addDslrProperty(new FakeProperty(&camera, 0xD16A, {0u, 1u}, 0u));
    camera.initialize();

    DslrDeviceButtons model(nullptr, &camera);
    QVERIFY(model.hasButton(115));
    for (int type : shown)
        QVERIFY2(model.getDslrButton(type)->isVisible(), qPrintable(QStringLiteral("%1 hidden").arg(type)));
    for (int type : hidden)
        QVERIFY2(!model.getDslrButton(type)->isVisible(), qPrintable(QStringLiteral("%1 shown").arg(type)));
    for (int type : checked)
        QVERIFY2(model.getDslrButton(type)->isChecked(), qPrintable(QStringLiteral("%1 not checked").arg(type)));
}

// On Sony, 36 is a disabled readout of the zoom value and not a button to press. The count makes
// sure that the common live-view set did not add a second 36 beside it.
void TestDslrDeviceButtons::sonyZoomReadout()
{
    FakeCamera camera(kSony, CapLiveview);
    camera.initialize();
    DslrDeviceButtons model(nullptr, &camera);
    DslrButtonModel* zoom = model.getDslrButton(36);
    QVERIFY(zoom);
    QCOMPARE(zoom->title(), QStringLiteral("0 %"));
    QVERIFY(!zoom->isEnabled());
    // The live-view set made no quick-zoom button of its own.
    int count = 0;
    for (DslrButtonModel* btn : model.buttonList())
        count += btn->buttonType() == 36;
    QCOMPARE(count, 1);
    camera.setLvZoomValue(150);
    QTRY_COMPARE_WITH_TIMEOUT(zoom->title(), QStringLiteral("150 %"), lqtest::scaled(5000));
}

// The camera gets just 0x500D and 0x500F and no other role property. The getters of the missing
// roles answer null, and the exposure category closes up to {100, 102} without a gap.
void TestDslrDeviceButtons::missingRolePropertyLeavesEmptySlot()
{
    FakeCamera camera(kPanasonic, 0);
    camera.addProperty(0x500D);
    camera.addProperty(0x500F);
    camera.initialize();
    DslrDeviceButtons model(nullptr, &camera);
    QVERIFY(model.shutterBtn());
    QCOMPARE(model.shutterBtn(), model.getDslrButton(100));
    QCOMPARE(model.isoBtn(), model.getDslrButton(102));
    QVERIFY(!model.apertureBtn());
    QVERIFY(!model.expCompBtn());
    QVERIFY(!model.wbBtn());
    QVERIFY(!model.batteryBtn());
    QVERIFY(!model.focalLengthBtn());
    QVERIFY(!model.hasButton(101));
    QCOMPARE(categoryTypes(model, DslrDeviceButtons::CAT_EXPOSURE), (QList<int>{100, 102}));
}

void TestDslrDeviceButtons::screenListsFollowModel_data()
{
    QTest::addColumn<quint16>("vendor");
    QTest::addColumn<int>("capabilities");
    QTest::addColumn<QList<int>>("left");
    QTest::addColumn<QList<int>>("right");
    QTest::addColumn<QList<int>>("liveview");
    QTest::addColumn<QList<int>>("focus");
    QTest::addColumn<QList<int>>("points");

    const QList<int> right = {0, 23, 22, 11, 12, 13, 17, 14, 15, 18, 19};
    const QList<int> lv = {37, 36, 35, 30, 41, 42, 34, 33, 32, 29, 39, 38, 40, 49};
    // CapMirrorUp is set here too, yet 208 is not expected: on Nikon the place between 4 and 9
    // belongs to 129. The Canon row shows 208 in the same place.
    QTest::newRow("Nikon: exposure delay between AF and capture delay")
        << kNikon << int(CapLiveview | CapMovie | CapMirrorUp) << QList<int>{5, 3, 4, 129, 9, 6, 8} << right << lv
        << QList<int>{} << QList<int>{};
    QTest::newRow("Canon-like: mirror-up delay and host mode")
        << kCanon << int(CapLiveview | CapMovie | CapMirrorUp | CapHostMode | CapFocusMovement | CapAngleLevel)
        << QList<int>{5, 3, 4, 208, 9, 7, 6, 8} << QList<int>{0, 23, 22, 11, 12, 13, 17, 14, 15, 20, 18, 19}
        << QList<int>{16} + lv << QList<int>{43, 44, 45, 46, 47, 48} << QList<int>{60, 61};
    QTest::newRow("no live view") << kPanasonic << 0 << QList<int>{5, 3, 4, 9} << right << QList<int>{} << QList<int>{}
                                  << QList<int>{};
}

void TestDslrDeviceButtons::screenListsFollowModel()
{
    QFETCH(quint16, vendor);
    QFETCH(int, capabilities);
    QFETCH(QList<int>, left);
    QFETCH(QList<int>, right);
    QFETCH(QList<int>, liveview);
    QFETCH(QList<int>, focus);
    QFETCH(QList<int>, points);

    FakeCamera camera(vendor, capabilities);
    // Every row's camera gets 0xD06A, but only the Nikon row expects 129, so the code alone must
    // not bring the button on another maker's camera.
    camera.addProperty(0xD06A);
    camera.initialize();
    DslrDeviceButtons model(nullptr, &camera);

    DeviceScreen screen(nullptr);
    QCOMPARE(screen.leftButtonList().size(), 0);
    // The model is bound before the spy is made, so the count of 1 below belongs to
    // updateButtonLists() alone. The screen is declared after the model and is therefore destroyed
    // before it.
    screen.setDeviceButtons(&model);
    QSignalSpy leftChanged(&screen, &DeviceScreen::leftButtonsChanged);
    screen.updateButtonLists();
    QCOMPARE(leftChanged.count(), 1);
    QCOMPARE(typesOf(screen.leftButtonList()), left);
    QCOMPARE(typesOf(screen.rightButtonList()), right);
    QCOMPARE(typesOf(screen.lvButtonList()), liveview);
    QCOMPARE(typesOf(screen.lvFocusButtonList()), focus);
    QCOMPARE(typesOf(screen.lvFocusPointButtonList()), points);
    // The filter names are indexed by filter number, so entry 4 is the title of button 10004. They
    // are expected in the row without live view as well.
    QCOMPARE(screen.lvFilters().value(4), QStringLiteral("Laplacian"));
    QCOMPARE(screen.lvFilters().size(), 11);
    QCOMPARE(screen.lvColorFilters().size(), 12);
}

void TestDslrDeviceButtons::screenListsFollowSwitch()
{
    // Without a window: the model is unbound first, then the lists empty.
    FakeCamera camera(kNikon, CapLiveview);
    camera.initialize();
    DslrDeviceButtons model(nullptr, &camera);
    DeviceScreen screen(nullptr);
    screen.setDeviceButtons(&model);
    screen.updateButtonLists();
    QVERIFY(!screen.leftButtonList().isEmpty());
    QSignalSpy buttonsChanged(&screen, &UiBase::deviceButtonsChanged);
    QSignalSpy listChanged(&screen, &DeviceScreen::lvButtonsChanged);
    // The model is still alive here. The screen has to drop its pointer and empty the lists by
    // itself, with one signal for each.
    screen.onBeforeActiveDeviceChange();
    QCOMPARE(buttonsChanged.count(), 1);
    QVERIFY(!screen.deviceButtons());
    QVERIFY(screen.leftButtonList().isEmpty());
    QVERIFY(screen.lvButtonList().isEmpty());
    QCOMPARE(listChanged.count(), 1);

    // A model that goes while it is shown takes its buttons out of the lists.
    auto* other = new DslrDeviceButtons(nullptr, &camera);
    screen.setDeviceButtons(other);
    screen.updateButtonLists();
    QVERIFY(!screen.leftButtonList().isEmpty());
    // Binding the second model may have been signalled already, so the count starts again from
    // zero just before the deletion.
    buttonsChanged.clear();
    delete other;
    QVERIFY(!screen.deviceButtons());
    QCOMPARE(buttonsChanged.count(), 1);
    QVERIFY(screen.leftButtonList().isEmpty());
}

void TestDslrDeviceButtons::closedCameraIsLetGo()
{
    // The camera is on the heap so that it can be deleted while the model lives on, which the
    // getters at the end depend on.
    auto* camera = new FakeCamera(kNikon, CapLiveview | CapFocusMovement);
    camera->initialize();
    camera->deviceSettings()->setLvFilterMode(3);
    camera->deviceSettings()->setLastBulbTime(5000);
    DslrDeviceButtons model(nullptr, camera);
    QCOMPARE(model.lvFilter(), 3);
    QCOMPARE(model.lastBulbTime(), quint64(5000));
    QVERIFY(model.hasLvFocus());
    QCOMPARE(camera->imageProgress().data(), static_cast<DslrImageProgress*>(model.imgProgress()));

    QSignalSpy filterChanged(&model, &DslrDeviceButtons::lvFilterChanged);
    // The signal is sent by hand while the camera still exists, so the next lines can ask it
    // whether its progress link is gone. The filter falls from 3 back to 0, which must be
    // signalled once.
    emit camera->deviceClosed(camera);
    QVERIFY(!model.device());
    QVERIFY(!camera->imageProgress());
    QCOMPARE(filterChanged.count(), 1);
    delete camera;
    // Every getter answers its default; a late signal finds nothing.
    QCOMPARE(model.lvFilter(), 0);
    QCOMPARE(model.lastBulbTime(), quint64(0));
    QVERIFY(!model.hasLvFocus());
    QCOMPARE(model.angleLevel(), 0.0);
    // The progress object belongs to the model's side and stays available even without a camera.
    QVERIFY(model.imgProgress());
}

void TestDslrDeviceButtons::progressOutlivesModelDuringDownload()
{
    FakeCamera camera(kPanasonic, 0);
    camera.initialize();
    auto* model = new DslrDeviceButtons(nullptr, &camera);
    QPointer<QObject> progress(model->imgProgress());
    camera.setBusyStatusBits(DslrDeviceBase::BUSY_DOWNLOAD);
    // A download took the object before the model went.
    QPointer<DslrImageProgress> held = camera.imageProgress();
    QVERIFY(held);
    delete model;
    QVERIFY(!camera.imageProgress());
    // This carries out any pending deleteLater(). Had the model merely scheduled the object's
    // deletion, it would be gone after this line and the check below would fail.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(progress, "the progress object went while a download used it");
    held->startProgress(QStringLiteral("DSC_0001.JPG"), 100);
    held->setProgressCurrent(50);
    // The end of the download releases the object. The wait allows for a deletion that goes
    // through the event loop.
    camera.clearBusyStatusBits(DslrDeviceBase::BUSY_DOWNLOAD);
    QTRY_VERIFY_WITH_TIMEOUT(!progress, lqtest::scaled(5000));
}

// The model lets go of a closed camera and never follows a pointer to it
// again (it is deleted on its own thread at any moment): whether a download
// still holds the progress object is settled when it lets go, and the object
// goes when that download ends, or when the camera is deleted, not before.
void TestDslrDeviceButtons::progressOfALetGoCamera_data()
{
    // "endedByDeletion" matters only in the rows with a download; without one the test returns
    // before it is read.
    QTest::addColumn<bool>("downloading");
    QTest::addColumn<bool>("endedByDeletion");
    QTest::newRow("no download: goes with the model") << false << false;
    QTest::newRow("download: goes when it ends") << true << false;
    QTest::newRow("download: goes when the camera is deleted") << true << true;
}

void TestDslrDeviceButtons::progressOfALetGoCamera()
{
    QFETCH(bool, downloading);
    QFETCH(bool, endedByDeletion);
    auto* camera = new FakeCamera(kPanasonic, 0);
    camera->initialize();
    auto* model = new DslrDeviceButtons(nullptr, camera);
    QPointer<QObject> progress(model->imgProgress());
    // The busy bit has to be set before deviceClosed, because the model decides at that moment
    // whether the object must wait for a download.
    if (downloading)
        camera->setBusyStatusBits(DslrDeviceBase::BUSY_DOWNLOAD);
    emit camera->deviceClosed(camera);
    QVERIFY(!model->device());
    QVERIFY(model->imgProgress());
    delete model;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!downloading) {
        QVERIFY(!progress);
        delete camera;
        return;
    }
    QVERIFY2(progress, "the progress object went while a download used it");
    // Deleting the camera with the busy bit still set must release the object just as clearing the
    // bit does. The camera is freed once on each path: here, in the early return or at the end.
    if (endedByDeletion)
        delete camera;
    else
        camera->clearBusyStatusBits(DslrDeviceBase::BUSY_DOWNLOAD);
    QTRY_VERIFY_WITH_TIMEOUT(!progress, lqtest::scaled(5000));
    if (!endedByDeletion)
        delete camera;
}

void TestDslrDeviceButtons::destroyedModelUnlinksProgress()
{
    FakeCamera camera(kPanasonic, 0);
    camera.initialize();
    auto* model = new DslrDeviceButtons(nullptr, &camera);
    QPointer<QObject> progress(model->imgProgress());
    QVERIFY(camera.imageProgress());
    delete model;
    QVERIFY(!camera.imageProgress());
    // No events are processed between the deletion of the model and this check, so the object has
    // to go at once and not through deleteLater().
    QVERIFY2(!progress, "no download held the object: it goes with the model");
}

LQ_TEST_MAIN(TestDslrDeviceButtons)
#include "tst_dslrdevicebuttons.moc"
