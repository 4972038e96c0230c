/*
 * Exercises DslrButtonModel, the button behind a camera setting, without a camera attached. A test
 * gives a FakeCamera one or more FakeProperty objects, describes their values and binds a button;
 * the button then builds its title, icon, entry list and selection from the property. Control runs
 * in a loop: choosing an entry hands a write to the camera, and the selection moves when the
 * property reports its new value. Describe a property before binding it if the first picture
 * matters, and create signal spies after binding so that the first refresh is not counted. The
 * expected texts come from the resource vocabulary loaded once at the start.
 */
#include "lqtest.h"

#include "device/dslrbuffer.h"
#include "device/dslrcommunicatorbase.h"
#include "ptp/ptpcanoncustomfunc.h"
#include "ptp/ptpcanoncustomfunction.h"
#include "ptp/ptpcanonflashinfo.h"
#include "ptp/ptpdevicebase.h"
#include "ptp/ptpproperty.h"
#include "shell/buttoncategory.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/dslrlistitem.h"
#include "core/dslrpropertyresource.h"
#include "core/dslrresourcemanager.h"
#include "core/threadworker.h"

#include <QElapsedTimer>
#include <QtEndian>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <climits>

namespace {

// USB vendor ids, handed to the fake transport. The button picks its vocabulary and text rules by
// vendor, so the same property code can give different texts under two of them.
constexpr quint16 Canon = 0x04A9;
constexpr quint16 Nikon = 0x04B0;
constexpr quint16 Panasonic = 0x04DA;
constexpr quint16 Sony = 0x054C;
// Transport types as communicatorType() returns them. The type matters as well as the vendor:
// Panasonic aperture 0x5007 has texts over Usb but shows nothing over Lumix.
constexpr int Usb = 3;
constexpr int SonyApi = 4;
constexpr int Lumix = 5;

// Suffix for times given in seconds, a space and a double quote. Fractions such as 1/250 go
// without it.
const QString kSeconds = QStringLiteral(" \"");

// The camera reports one custom function (in group 1, one value) as its block.
PtpCanonCustomFunction* reportFunction(PtpCanonCustomFunc* functions, quint32 id, quint32 value)
{
    // The block is eight 32-bit words, 32 bytes in all, and its first word repeats that size. The
    // id lands at byte 20 and the value at byte 28.
    QByteArray bytes(32, '\0');
    uchar* b = reinterpret_cast<uchar*>(bytes.data());
    const quint32 fields[] = {32, 1, 1, 20, 1, id, 1, value};
    // Written as little-endian whatever the host's byte order, so the block reads the same on each
    // machine.
    for (int i = 0; i < 8; ++i)
        qToLittleEndian<quint32>(fields[i], b + 4 * i);
    DslrBuffer block(bytes);
    functions->readBlock(block, block.size());
    // Looks the function up again after parsing instead of building it here, so a block that was
    // not understood shows up in the callers' QVERIFY.
    return functions->customFunction(id);
}

// A transport that only carries the camera's identity: the button reads the
// vendor, product and transport type from it and never sends anything.
class FakeTransport : public DslrCommunicatorBase
{
    Q_OBJECT
public:
    // The ids are set during construction, so the identity is complete before the camera's base
    // class receives the transport.
    FakeTransport(quint8 type, quint16 vendorId, quint16 productId)
        : m_type(type)
    {
        setUsbIds(vendorId, productId);
    }
    quint8 communicatorType() const override { return m_type; }

protected:
    // The three hooks do nothing, so connecting or sending has no effect; writes are observed one
    // level higher, in FakeCamera::setDslrPropertyValueImpl().
    void startConnection() override {}
    void stopConnection() override {}
    void sendCommand(DslrCommandBase*) override {}

private:
    const quint8 m_type;
};

// FakeCamera names this type before it is defined. The two FakeCamera methods that create or cast
// a FakeProperty therefore have their bodies further down, after the class.
class FakeProperty;

// A PTP camera without a wire: records the writes handed to its driver (and
// the thread they ran on), hides chosen values, and can play the camera that
// accepts a write and reports the new value back.
class FakeCamera : public PtpDeviceBase
{
    Q_OBJECT
public:
    // Takes the transport as int so that test tables can pass their int columns directly. The
    // product defaults to 0 for tests whose texts do not depend on the model.
    FakeCamera(int transport, quint16 vendorId, quint16 productId = 0)
        : PtpDeviceBase(new FakeTransport(quint8(transport), vendorId, productId))
    {
    }
    // One write as the driver saw it. The thread pointer is kept only to be compared with the
    // camera's thread.
    struct Write
    {
        quint16 code;
        QVariant value;
        quint16 subCode;
        QThread* thread;
    };
    FakeProperty* addProperty(quint16 code);

    // Returns a copy taken under the lock, so a test can inspect the writes on its own thread
    // while the camera's thread may still append to the list.
    QList<Write> writes() const
    {
        QMutexLocker locker(&m_lock);
        return m_writes;
    }
    // Skip every value (true) or none.
    bool skipAll = false;
    // Apply each write to the property and report it, as a camera would.
    bool acceptWrites = false;

    // Gives the same answer for each property and value. With skipAll set, a button must end with
    // an empty list, which is how the range test hides billions of values.
    bool isPropertyValueSkipped(DslrPropertyBase*, const QVariant&) const override { return skipAll; }

protected:
    bool setDslrPropertyValueImpl(DslrPropertyBase* property, const QVariant& value, quint16 subCode) override;

private:
    // Guards m_writes, which the camera's thread fills and the test thread reads; mutable so that
    // the const writes() can lock it.
    mutable QMutex m_lock;
    QList<Write> m_writes;
};

// A property whose description the test writes directly, as the driver would
// on the camera's thread.
class FakeProperty : public PtpProperty
{
    Q_OBJECT
public:
    using PtpProperty::PtpProperty;

    // Replaces form, values, current value and writability as one step under the property's mutex,
    // then reports a single change. A reader that takes the same mutex sees either the old
    // description or the new one, not a mix.
    void describe(quint8 form, const QVariantList& values, const QVariant& current, bool writable = true)
    {
        {
            // The inner block ends the lock before the notification. Listeners connected directly
            // run inside notifyPropertyChanged(), and they would otherwise run with the mutex
            // held.
            QMutexLocker locker(&m_mutex);
            m_formFlag = form;
            m_values = values;
            m_currentValue = current;
            m_writable = writable;
        }
        notifyPropertyChanged();
    }
    // Describes a range by its limits and step and makes the property writable. The enumeration
    // list is left as it was; the form flag tells which of the two descriptions counts.
    void describeRange(int minimum, int maximum, int step, const QVariant& current)
    {
        {
            QMutexLocker locker(&m_mutex);
            m_formFlag = FormRange;
            m_minValue = minimum;
            m_maxValue = maximum;
            m_stepValue = step;
            m_currentValue = current;
            m_writable = true;
        }
        notifyPropertyChanged();
    }
    // Changes the current value alone and keeps form, list and writability, as when a camera
    // reports a new setting. The value need not be in the list; followsPropertyChanges relies on
    // that.
    void setCurrent(const QVariant& current)
    {
        {
            QMutexLocker locker(&m_mutex);
            m_currentValue = current;
        }
        notifyPropertyChanged();
    }
    // Reports a change without changing anything (a camera event).
    void touch() { notifyPropertyChanged(); }
};

FakeProperty* FakeCamera::addProperty(quint16 code)
{
    // The camera is passed both as the device and as the owner, so the property moves to another
    // thread with the camera and is destroyed with it. The tests that close the camera depend on
    // this.
    auto* property = new FakeProperty(this, code, this);
    addDslrProperty(property);
    return property;
}

// Stands in for the driver's write. It records the request with the thread it ran on and, when
// acceptWrites is set, answers at once with the new value; otherwise the property keeps its old
// value until the test calls setCurrent().
bool FakeCamera::setDslrPropertyValueImpl(DslrPropertyBase* property, const QVariant& value, quint16 subCode)
{
    {
        // The lock covers only the record. It is released before setCurrent(), whose notification
        // may run listeners that ask for writes().
        QMutexLocker locker(&m_lock);
        m_writes.append({property->propertyCode(), value, subCode, QThread::currentThread()});
    }
    // The cast relies on each property of a FakeCamera having been made by addProperty(), which
    // creates FakeProperty objects only.
    if (acceptWrites)
        static_cast<FakeProperty*>(property)->setCurrent(value);
    // Reports success even if the value was not applied: an accepted write and a changed value are
    // two separate events for the button.
    return true;
}

// Flash settings whose listeners the test can count.
class CountedFlashInfo : public PtpCanonFlashInfo
{
    Q_OBJECT
public:
    // QObject::receivers() is protected, so counting needs a subclass. It counts connections, so a
    // button that connected twice would count as two. The signature inside SIGNAL() must match the
    // declared signal.
    int listeners() const { return receivers(SIGNAL(flashPropertiesChanged(PtpCanonFlashInfo*))); }
};

// Collects the titles in list order, so one comparison checks both the texts and their order. The
// entries are expected to be DslrListItem objects.
QStringList entryTitles(const DslrButtonModel& button)
{
    QStringList titles;
    for (QObject* object : button.propertyDisplayValues())
        titles << qobject_cast<DslrListItem*>(object)->title();
    return titles;
}

// Same walk for the icons. An entry without an icon contributes an empty string, which keeps the
// positions in step with entryTitles().
QStringList entryIcons(const DslrButtonModel& button)
{
    QStringList icons;
    for (QObject* object : button.propertyDisplayValues())
        icons << qobject_cast<DslrListItem*>(object)->icon();
    return icons;
}

// Builds the expected pictogram address: vendor and property code as four hex digits each, the
// value as eight, in lower case. For Nikon, 0x5005 and value 4 it gives
// qrc:/images/images/0x04b05005/0x00000004.png.
QString icon(quint16 vendor, quint16 code, quint32 value)
{
    return QStringLiteral("qrc:/images/images/0x%1%2/0x%3.png")
        .arg(vendor, 4, 16, QLatin1Char('0'))
        .arg(code, 4, 16, QLatin1Char('0'))
        .arg(value, 8, 16, QLatin1Char('0'));
}

} // namespace

// Qt Test runs the private slots in the order declared, after initTestCase(). A slot ending in
// _data fills the table for the slot of the same name, which then runs once per row. The tests
// build their own cameras and buttons and share only the loaded vocabulary.
class TestDslrButtonModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void newButtonDefaults();
    void iconFactory_data();
    void iconFactory();
    void textFactory();
    void bindingNothingOnlyClearsTheBinding();
    void selectEntry_data();
    void selectEntry();
    void selectByValue();
    void copyListItemsNeedsParallelLists();
    void categoryAddsOnce();

    void valueTexts_data();
    void valueTexts();
    void moreValuesThanVocabulary();
    void checkedPreview_data();
    void checkedPreview();
    void writableFollowsProperty();

    void rangeListStaysBounded_data();
    void rangeListStaysBounded();
    void rangeValueWithoutList();

    void chooseEntryWritesThroughDevice();
    void chooseEntryWithoutDevice();
    void followsPropertyChanges();
    void bindingTwiceRefreshesOnce();
    void workerThreadProperty();

    void movieSizeFollowsQualityAndVideoMode();

    void canonFlashSetting();
    void canonFlashConnectsOnce();
    void canonFlashRewrittenOnCameraThread();
    void canonChangeQueuedPastCameraClose();
    void canonCustomFunction();
    void canonPackedWithoutObject();
};

// Loads the vocabulary that gives values their titles and icons. If it fails, Qt Test skips the
// other slots, which is better than dozens of failed text comparisons.
void TestDslrButtonModel::initTestCase()
{
    QVERIFY(DslrResourceManager::instance()->loadProperties());
}

// ---------------------------------------------------------------------------
// Plain buttons

void TestDslrButtonModel::newButtonDefaults()
{
    DslrButtonModel btn;
    QVERIFY(btn.isVisible() && btn.isEnabled() && btn.isTextual() && btn.showHover());
    QVERIFY(!btn.forceEnabled() && !btn.isChecked() && !btn.isHighlighted() && !btn.isPropertyButton());
    // Index -1 stands for no selection. The tests below expect it again for empty lists and for a
    // current value that is not in a fresh list.
    QCOMPARE(btn.itemIndex(), -1);
    QCOMPARE(btn.buttonType(), -1);
    QVERIFY(btn.propertyDisplayValues().isEmpty());
    QVERIFY(btn.valueList().isEmpty());
    // Without a property the value is the number 0, not an invalid QVariant. The same answer is
    // expected after unbinding and after the camera has gone.
    QCOMPARE(btn.propertyValue(), QVariant(0));
    QVERIFY(btn.title().isEmpty() && btn.iconPath().isEmpty() && btn.dialogTitle().isEmpty());
}

// The image folder is put in front unless the name starts with qrc: in upper or lower case. The
// last row has qrc in the middle of the name and must still get the folder.
void TestDslrButtonModel::iconFactory_data()
{
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain name") << "usb.png" << "qrc:/images/images/usb.png";
    QTest::newRow("full url") << "qrc:/images/images/close.png" << "qrc:/images/images/close.png";
    QTest::newRow("capital scheme") << "QRC:/x.png" << "QRC:/x.png";
    QTest::newRow("qrc inside name") << "myqrc.png" << "qrc:/images/images/myqrc.png";
}

void TestDslrButtonModel::iconFactory()
{
    QFETCH(QString, icon);
    QFETCH(QString, expected);
    QObject parent;
    DslrButtonModel* btn = DslrButtonModel::createIconButton(1, icon, &parent);
    // The parent passed to the factory owns the button, so no test deletes a button made this way
    // by hand unless it wants it gone early.
    QCOMPARE(btn->parent(), &parent);
    QCOMPARE(btn->iconPath(), expected);
    QCOMPARE(btn->isTextual(), false);
    QCOMPARE(btn->buttonType(), 1);
}

// The counterpart for text: the caption becomes the title and the button stays textual. A type
// number alone does not make it a property button; only a bound property does.
void TestDslrButtonModel::textFactory()
{
    QObject parent;
    DslrButtonModel* text = DslrButtonModel::createTextButton(11, "MOCO", &parent);
    QCOMPARE(text->title(), QString("MOCO"));
    QVERIFY(text->isTextual());
    QCOMPARE(text->buttonType(), 11);
    QVERIFY(!text->isPropertyButton());
}

void TestDslrButtonModel::bindingNothingOnlyClearsTheBinding()
{
    FakeCamera camera(Usb, Nikon);
    FakeProperty* aperture = camera.addProperty(0x5007);
    aperture->describe(DslrPropertyBase::FormEnumeration, {560, 800}, 560);
    DslrButtonModel btn;
    btn.bindDslrProperty(aperture, 0);
    QVERIFY(btn.isPropertyButton());

    // Both spies start after the first binding, so they count only what unbinding emits.
    QSignalSpy changed(&btn, &DslrButtonModel::propertyChanged);
    QSignalSpy lists(&btn, &DslrButtonModel::propertyDisplayValuesChanged);
    btn.bindDslrProperty(nullptr, 0);
    QVERIFY(!btn.isPropertyButton());
    QCOMPARE(btn.dslrProperty(), static_cast<DslrPropertyBase*>(nullptr));
    QCOMPARE(btn.propertyValue(), QVariant(0));
    // Unbinding is silent: neither the value signal nor the list signal is expected, so code that
    // must react to it cannot wait for these two.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(lists.count(), 0);
}

// Three entries are added, so index 3 is the first one past the end. A rejected index must leave
// the button as new: index -1, no title, no icon. The icon is expected only on the button that is
// not textual, while the title is set on both.
void TestDslrButtonModel::selectEntry_data()
{
    QTest::addColumn<bool>("textual");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("expectedIndex");
    QTest::addColumn<QString>("expectedTitle");
    QTest::addColumn<QString>("expectedIcon");

    QTest::newRow("textual entry 1") << true << 1 << 1 << "one" << "";
    QTest::newRow("icon entry 1") << false << 1 << 1 << "one" << "i1";
    QTest::newRow("past the end") << true << 3 << -1 << "" << "";
    QTest::newRow("negative") << true << -1 << -1 << "" << "";
}

void TestDslrButtonModel::selectEntry()
{
    QFETCH(bool, textual);
    QFETCH(int, index);
    QFETCH(int, expectedIndex);
    QFETCH(QString, expectedTitle);
    QFETCH(QString, expectedIcon);

    DslrButtonModel btn;
    // Set before the selection, since the icon that setItemIndex() shows depends on this flag.
    btn.setIsTextual(textual);
    btn.addListItem("zero", 10, "i0");
    btn.addListItem("one", 11, "i1");
    btn.addListItem("two", 12, "i2");
    QSignalSpy changed(&btn, &DslrButtonModel::itemIndexChanged);

    btn.setItemIndex(index);
    QCOMPARE(btn.itemIndex(), expectedIndex);
    QCOMPARE(btn.title(), expectedTitle);
    QCOMPARE(btn.iconPath(), expectedIcon);
    // An accepted index emits once and a rejected one not at all.
    QCOMPARE(changed.count(), expectedIndex >= 0 ? 1 : 0);
    if (expectedIndex >= 0) {
        QCOMPARE(changed.at(0).at(0).value<DslrButtonModel*>(), &btn);
        QCOMPARE(changed.at(0).at(1).toInt(), expectedIndex);
        // Selecting the entry that is already selected must not emit again; otherwise two objects
        // that follow each other's index could keep signalling.
        btn.setItemIndex(expectedIndex);
        QCOMPARE(changed.count(), 1);
    }
}

// Finds the entry by its value, so 300 gives index 2. An unknown value such as 999 falls back to
// the first entry rather than to -1. A bound button differs: there a value outside the list keeps
// the previous selection.
void TestDslrButtonModel::selectByValue()
{
    DslrButtonModel btn;
    btn.addListItem("a", 100);
    btn.addListItem("b", 200);
    btn.addListItem("c", 300);
    btn.setItemIndexByValue(300);
    QCOMPARE(btn.itemIndex(), 2);
    btn.setItemIndexByValue(999);
    QCOMPARE(btn.itemIndex(), 0);
}

void TestDslrButtonModel::copyListItemsNeedsParallelLists()
{
    DslrButtonModel source;
    source.addListItem("a", 1, "ia");
    source.addListItem("b", 2, "ib");
    DslrButtonModel target;
    // An entry already in the target, to show that copying replaces the list instead of appending
    // to it.
    target.addListItem("old", 9);
    target.copyListItems(&source);
    QCOMPARE(target.valueList(), (QVariantList{1, 2}));
    QCOMPARE(entryTitles(target), (QStringList{"a", "b"}));
    QCOMPARE(entryIcons(target), (QStringList{"ia", "ib"}));
    // The copied entries belong to the target, so they outlive the source's own entries.
    QCOMPARE(target.propertyDisplayValues().at(1)->parent(), &target);
    // Copies, not shared entries.
    QVERIFY(target.propertyDisplayValues().at(1) != source.propertyDisplayValues().at(1));

    // Four values, three entries: the receiver ends empty.
    DslrButtonModel uneven;
    uneven.addListItem("x", 1);
    uneven.addListItem("y", 2);
    uneven.addListItem("z", 3);
    // clearDisplayItems() drops the entries but leaves the values, so the two lists drift apart:
    // three values and no entries here, six and none after the second call, nine and three at the
    // end.
    uneven.clearDisplayItems();
    uneven.addListItem("w", 4);
    uneven.addListItem("v", 5);
    uneven.addListItem("u", 6);
    uneven.clearDisplayItems();
    uneven.addListItem("t", 7);
    uneven.addListItem("s", 8);
    uneven.addListItem("r", 9);
    QCOMPARE(uneven.valueList().size(), 9);
    // The target still holds two entries from the first copy. With lists of different length it
    // must keep neither those nor a partial copy, because a value could no longer be matched to
    // its entry by index.
    target.copyListItems(&uneven);
    QVERIFY(target.valueList().isEmpty());
    QVERIFY(target.propertyDisplayValues().isEmpty());
}

// Adding a button a second time neither lists it again nor emits buttonsChanged.
void TestDslrButtonModel::categoryAddsOnce()
{
    ButtonCategory category;
    DslrButtonModel a, b, c;
    QSignalSpy spy(&category, &ButtonCategory::buttonsChanged);
    category.addButton(&a);
    category.addButton(&a);
    QCOMPARE(category.buttonList().size(), 1);
    QCOMPARE(spy.count(), 1);
    category.addButton(&b);
    category.addButton(&c);
    // Hidden after it was added, so visibleCount() has to follow the flag. Three buttons less the
    // hidden one leave 2.
    b.setIsVisible(false);
    QCOMPARE(category.visibleCount(), 2);
}

// ---------------------------------------------------------------------------
// Value texts and lists

void TestDslrButtonModel::valueTexts_data()
{
    // One row is a camera, a property and the whole picture the button must show for it. An index
    // of -1 means that the list is empty or the current value is not in it.
    QTest::addColumn<int>("transport");
    QTest::addColumn<int>("vendor");
    QTest::addColumn<int>("product");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("form");
    QTest::addColumn<QVariantList>("values"); // enumeration, or {min, max, step}
    QTest::addColumn<QVariant>("current");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("textual");
    QTest::addColumn<QString>("iconPath");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("entryIcons");
    QTest::addColumn<int>("index");

    // Qt Test wants the streamed data to have exactly the column's type. The form constants are
    // therefore stored as int here, and the quint16 vendor ids are wrapped in int() in the rows.
    const int En = DslrPropertyBase::FormEnumeration;
    const int Rg = DslrPropertyBase::FormRange;
    const QStringList none;

    // The value counts ten-thousandths of a second: 40 is 10000 / 40 = 250, so 1/250, and 25000 is
    // 2.5 seconds.
    QTest::newRow("nikon exposure time")
        << Usb << int(Nikon) << 0x0410 << 0x500D << En << QVariantList{40, 80, 25000} << QVariant(40)
        << "1/250" << true << "" << QStringList{"1/250", "1/125", "2.5" + kSeconds} << QStringList{"", "", ""} << 0;
    // Thousandths of a stop, rounded to one decimal: -667 becomes -0.7.
    QTest::newRow("nikon exposure compensation")
        << Usb << int(Nikon) << 0x0410 << 0x5010 << En << QVariantList{-667, 0, 667} << QVariant(-667)
        << "-0.7" << true << "" << QStringList{"-0.7", "0.0", "0.7"} << QStringList{"", "", ""} << 0;
    // The f-number times 100: 560 becomes 5.6.
    QTest::newRow("nikon aperture")
        << Usb << int(Nikon) << 0x0410 << 0x5007 << En << QVariantList{400, 560, 800} << QVariant(560)
        << "5.6" << true << "" << QStringList{"4.0", "5.6", "8.0"} << QStringList{"", "", ""} << 1;
    // A fraction in one number, numerator in the high 16 bits and denominator in the low 16. 10
    // over 25 is shown as 1/2.5, and 30 over 1 as whole seconds.
    QTest::newRow("nikon shutter speed rational")
        << Usb << int(Nikon) << 0x0410 << 0xD100 << En
        << QVariantList{(1u << 16) | 250u, (10u << 16) | 25u, (30u << 16) | 1u} << QVariant((10u << 16) | 25u)
        << "1/2.5" << true << "" << QStringList{"1/250", "1/2.5", "30.0" + kSeconds} << QStringList{"", "", ""} << 1;
    // Steps of one sixth: 3 is 0.5. The range from -6 to 6 by 3 gives -6, -3, 0, 3 and 6, so the
    // current value 3 sits at index 3.
    QTest::newRow("nikon flash compensation")
        << Usb << int(Nikon) << 0x0410 << 0xD126 << Rg << QVariantList{-6, 6, 3} << QVariant(3)
        << "0.5" << true << "" << QStringList{"-1.0", "-0.5", "0.0", "0.5", "1.0"} << QStringList{"", "", "", "", ""} << 3;
    QTest::newRow("nikon iso")
        << Usb << int(Nikon) << 0x0410 << 0x500F << En << QVariantList{100, 200} << QVariant(200)
        << "200" << true << "" << QStringList{"100", "200"} << QStringList{"", ""} << 1;
    QTest::newRow("nikon auto iso correction")
        << Usb << int(Nikon) << 0x0410 << 0xD1F4 << Rg << QVariantList{0, 2, 1} << QVariant(2)
        << "2 EV" << true << "" << QStringList{"0 EV", "1 EV", "2 EV"} << QStringList{"", "", ""} << 2;
    // On products 0x0435 and 0x0440 the value of 0xD01E is the temperature itself. On 0x0410 the
    // same code carries an index, where 20 stands for 5000K. The three rows keep the product check
    // in place.
    QTest::newRow("nikon kelvin on 0x0435")
        << Usb << int(Nikon) << 0x0435 << 0xD01E << En << QVariantList{2500, 5000} << QVariant(5000)
        << "5000K" << true << "" << QStringList{"2500K", "5000K"} << QStringList{"", ""} << 1;
    QTest::newRow("nikon kelvin on 0x0440")
        << Usb << int(Nikon) << 0x0440 << 0xD01E << En << QVariantList{4800, 5000} << QVariant(4800)
        << "4800K" << true << "" << QStringList{"4800K", "5000K"} << QStringList{"", ""} << 0;
    QTest::newRow("nikon colour temperature index on 0x0410")
        << Usb << int(Nikon) << 0x0410 << 0xD01E << En << QVariantList{19, 20} << QVariant(20)
        << "5000K" << true << "" << QStringList{"4800K", "5000K"} << QStringList{"", ""} << 1;
    // A value with a pictogram turns the button into an icon button with an empty title, while its
    // entries keep both text and icon.
    QTest::newRow("nikon white balance pictogram")
        << Usb << int(Nikon) << 0x0410 << 0x5005 << En << QVariantList{2, 4} << QVariant(4)
        << "" << false << icon(Nikon, 0x5005, 4) << QStringList{"Auto", "Direct sunlight"}
        << QStringList{icon(Nikon, 0x5005, 2), icon(Nikon, 0x5005, 4)} << 1;
    // The values are strings, so they cannot number a pictogram. Their position in the camera's
    // list does it instead: 4496x3000 is second and takes the icon of value 1.
    QTest::newRow("nikon image size by position")
        << Usb << int(Nikon) << 0x0410 << 0x5003 << En << QVariantList{"6000x4000", "4496x3000", "2992x2000"}
        << QVariant("4496x3000") << "" << false << icon(Nikon, 0x5003, 1)
        << QStringList{"6000x4000", "4496x3000", "2992x2000"}
        << QStringList{icon(Nikon, 0x5003, 0), icon(Nikon, 0x5003, 1), icon(Nikon, 0x5003, 2)} << 1;
    QTest::newRow("nikon ev step titled")
        << Usb << int(Nikon) << 0x0410 << 0xD055 << En << QVariantList{0, 1, 2} << QVariant(1)
        << "1/2 EV" << true << "" << QStringList{"1/3 EV", "1/2 EV", "1 EV"} << QStringList{"", "", ""} << 1;
    // Transport type 2 must give the same texts as Usb for this vendor.
    QTest::newRow("nikon over ptp/ip")
        << 2 << int(Nikon) << 0x0410 << 0x5007 << En << QVariantList{560} << QVariant(560)
        << "5.6" << true << "" << QStringList{"5.6"} << QStringList{""} << 0;
    // With no vocabulary for the code, the button is left as an icon button without icon, title or
    // entries, even though the camera did list values.
    QTest::newRow("nikon code without vocabulary")
        << Usb << int(Nikon) << 0x0410 << 0xD0FF << En << QVariantList{1, 2} << QVariant(1)
        << "" << false << "" << none << none << -1;

    // Canon sends codes rather than scaled numbers, so the texts come from a table: 0x10 is 1.4.
    QTest::newRow("canon aperture")
        << Usb << int(Canon) << 0x3218 << 0xD101 << En << QVariantList{0x0D, 0x10, 0x13} << QVariant(0x10)
        << "1.4" << true << "" << QStringList{"1.2", "1.4", "1.6"} << QStringList{"", "", ""} << 1;
    QTest::newRow("canon white balance pictogram")
        << Usb << int(Canon) << 0x3218 << 0xD109 << En << QVariantList{0, 1} << QVariant(1)
        << "" << false << icon(Canon, 0xD109, 1) << QStringList{"Auto", "Daylight"}
        << QStringList{icon(Canon, 0xD109, 0), icon(Canon, 0xD109, 1)} << 1;
    QTest::newRow("canon code without vocabulary")
        << Usb << int(Canon) << 0x3218 << 0xD1FE << En << QVariantList{1, 2} << QVariant(2)
        << "" << false << "" << none << none << -1;

    // 0xFFFF is shown as Auto; the other values are the plain ISO number.
    QTest::newRow("panasonic iso auto")
        << Usb << int(Panasonic) << 0x2382 << 0x500F << En << QVariantList{0xFFFF, 100, 200} << QVariant(0xFFFF)
        << "Auto" << true << "" << QStringList{"Auto", "100", "200"} << QStringList{"", "", ""} << 0;
    // The top bit chooses the unit. Without it the number is the denominator times 1000, so 250000
    // is 1/250; with it the rest is thousandths of a second, so 30000 is 30 seconds.
    QTest::newRow("panasonic shutter seconds")
        << Usb << int(Panasonic) << 0x2382 << 0xD001 << En << QVariantList{250000u, 0x80000000u | 30000u}
        << QVariant(0x80000000u | 30000u) << "30" + kSeconds << true << ""
        << QStringList{"1/250", "30" + kSeconds} << QStringList{"", ""} << 1;
    QTest::newRow("panasonic aperture")
        << Usb << int(Panasonic) << 0x2382 << 0x5007 << En << QVariantList{350, 560} << QVariant(350)
        << "3.5" << true << "" << QStringList{"3.5", "5.6"} << QStringList{"", ""} << 0;
    // Hundredths again: 2400 is shown as 24.0.
    QTest::newRow("panasonic focal length")
        << Usb << int(Panasonic) << 0x2382 << 0x5008 << En << QVariantList{2400} << QVariant(2400)
        << "24.0" << true << "" << QStringList{"24.0"} << QStringList{""} << 0;
    QTest::newRow("panasonic exposure time")
        << Usb << int(Panasonic) << 0x2382 << 0x500D << En << QVariantList{40} << QVariant(40)
        << "1/250" << true << "" << QStringList{"1/250"} << QStringList{""} << 0;
    // Unlike a Nikon or Canon code without vocabulary, this one leaves the button textual, just
    // empty.
    QTest::newRow("panasonic other code untouched")
        << Usb << int(Panasonic) << 0x2382 << 0x5005 << En << QVariantList{2, 4} << QVariant(2)
        << "" << true << "" << none << none << -1;
    // An unknown vendor still gets the common number format for the title, 1000 thousandths as
    // 1.0, but no entry list and so no selection.
    QTest::newRow("other vendor: nikon text, plain entries")
        << Usb << 0x1234 << 0x0001 << 0x5010 << En << QVariantList{0, 1000} << QVariant(1000)
        << "1.0" << true << "" << none << none << -1;

    // The range step decides the unit. Step 1 means thirds of a stop, so 3 is 1.0 and 2 is 0.7.
    QTest::newRow("sony compensation step 1")
        << SonyApi << int(Sony) << 0 << 0x5010 << Rg << QVariantList{-3, 3, 1} << QVariant(3)
        << "1.0" << true << "" << QStringList{"-1.0", "-0.7", "-0.3", "0.0", "0.3", "0.7", "1.0"}
        << QStringList{"", "", "", "", "", "", ""} << 6;
    // Step 2 means halves: 3 is 1.5. The walk visits -4, -2, 0, 2 and 4, so the current 3 has a
    // title but no entry, hence index -1.
    QTest::newRow("sony compensation step 2")
        << SonyApi << int(Sony) << 0 << 0x5010 << Rg << QVariantList{-4, 4, 2} << QVariant(3)
        << "1.5" << true << "" << QStringList{"-2.0", "-1.0", "0.0", "1.0", "2.0"}
        << QStringList{"", "", "", "", ""} << -1;
    // A step other than 1 or 2 gives no unit in this row: the title is 0.0 for the value 3 and no
    // list is built.
    QTest::newRow("sony compensation step 3")
        << SonyApi << int(Sony) << 0 << 0x5010 << Rg << QVariantList{-3, 3, 3} << QVariant(3)
        << "0.0" << true << "" << none << none << -1;
    // Over this transport the values are already text and are shown unchanged.
    QTest::newRow("sony shutter as text")
        << SonyApi << int(Sony) << 0 << 0x500D << En << QVariantList{"1/250", "1/125"} << QVariant("1/125")
        << "1/125" << true << "" << QStringList{"1/250", "1/125"} << QStringList{"", ""} << 1;
    QTest::newRow("lumix shows nothing")
        << Lumix << int(Panasonic) << 0 << 0x5007 << En << QVariantList{350, 560} << QVariant(350)
        << "" << true << "" << none << none << -1;
}

void TestDslrButtonModel::valueTexts()
{
    QFETCH(int, transport);
    QFETCH(int, vendor);
    QFETCH(int, product);
    QFETCH(int, code);
    QFETCH(int, form);
    QFETCH(QVariantList, values);
    QFETCH(QVariant, current);
    QFETCH(QString, title);
    QFETCH(bool, textual);
    QFETCH(QString, iconPath);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, entryIcons);
    QFETCH(int, index);

    FakeCamera camera(transport, quint16(vendor), quint16(product));
    FakeProperty* property = camera.addProperty(quint16(code));
    // For a range, the values column holds minimum, maximum and step in that order. Either way the
    // property is fully described before the button is created, so the checks see the result of
    // the first refresh.
    if (form == DslrPropertyBase::FormRange)
        property->describeRange(values.at(0).toInt(), values.at(1).toInt(), values.at(2).toInt(), current);
    else
        property->describe(quint8(form), values, current);

    QObject parent;
    DslrButtonModel* btn = DslrButtonModel::createPropertyButton(7, property, &parent, 0);
    QCOMPARE(btn->title(), title);
    QCOMPARE(btn->isTextual(), textual);
    QCOMPARE(btn->iconPath(), iconPath);
    QCOMPARE(entryTitles(*btn), entries);
    // The leading :: is needed because the fetched column of the same name hides the helper
    // function in this scope.
    QCOMPARE(::entryIcons(*btn), entryIcons);
    QCOMPARE(btn->itemIndex(), index);
    // Entries built from a property have no QObject parent, unlike the ones copyListItems() makes.
    for (QObject* entry : btn->propertyDisplayValues())
        QCOMPARE(entry->parent(), static_cast<QObject*>(nullptr));

    // A second refresh with nothing changed rebuilds the same picture.
    QSignalSpy titleSpy(btn, &DslrButtonModel::titleChanged);
    // Forces a refresh without any change. Titles and index must come out the same, and
    // titleChanged must stay silent, since views redraw on it.
    property->touch();
    QCOMPARE(entryTitles(*btn), entries);
    QCOMPARE(btn->itemIndex(), index);
    QCOMPARE(titleSpy.count(), 0);
}

void TestDslrButtonModel::moreValuesThanVocabulary()
{
    // The vocabulary names three EV steps; a camera offering five gets the
    // three the vocabulary knows, in ascending order.
    FakeCamera camera(Usb, Nikon, 0x0410);
    FakeProperty* property = camera.addProperty(0xD055);
    // The camera lists the values out of order. The current value 2 is second in that list but
    // third in the button's rebuilt one, so the expected index is 2: indexes refer to the button's
    // list, not to the camera's.
    property->describe(DslrPropertyBase::FormEnumeration, {4, 2, 3, 0, 1}, 2);
    QObject parent;
    DslrButtonModel* btn = DslrButtonModel::createPropertyButton(7, property, &parent, 0);
    QCOMPARE(btn->valueList(), (QVariantList{0u, 1u, 2u}));
    QCOMPARE(entryTitles(*btn), (QStringList{"1/3 EV", "1/2 EV", "1 EV"}));
    QCOMPARE(btn->itemIndex(), 2);
    QCOMPARE(btn->dialogTitle(), QString("ISO EV Step"));
}

// Two vendors with different codes for a preview switch; both must act as a check button.
void TestDslrButtonModel::checkedPreview_data()
{
    QTest::addColumn<int>("vendor");
    QTest::addColumn<int>("code");
    QTest::newRow("canon depth of field preview") << int(Canon) << 0xD1B2;
    QTest::newRow("nikon exposure preview") << int(Nikon) << 0xD1A5;
}

void TestDslrButtonModel::checkedPreview()
{
    QFETCH(int, vendor);
    QFETCH(int, code);
    FakeCamera camera(Usb, quint16(vendor));
    FakeProperty* property = camera.addProperty(quint16(code));
    property->describe(DslrPropertyBase::FormEnumeration, {0, 1}, 1);
    QObject parent;
    DslrButtonModel* btn = DslrButtonModel::createPropertyButton(7, property, &parent, 0);
    // The caption is fixed text, so the state shows only in isChecked(): 1 is checked and 0 is
    // not. The index still follows the value.
    QCOMPARE(btn->title(), QString("DOF"));
    QVERIFY(btn->isTextual());
    QVERIFY(btn->isChecked());
    property->setCurrent(0);
    QVERIFY(!btn->isChecked());
    QCOMPARE(btn->itemIndex(), 0);
}

void TestDslrButtonModel::writableFollowsProperty()
{
    FakeCamera camera(Usb, Nikon);
    FakeProperty* property = camera.addProperty(0x5007);
    // Read-only at first: the button is disabled though it has a valid value and entry.
    property->describe(DslrPropertyBase::FormEnumeration, {560}, 560, false);
    QObject parent;
    DslrButtonModel* btn = DslrButtonModel::createPropertyButton(7, property, &parent, 0);
    QVERIFY(!btn->isEnabled());
    QSignalSpy enabled(btn, &DslrButtonModel::isEnabledChanged);
    // Only writability differs from the first description, so the single signal comes from that
    // alone.
    property->describe(DslrPropertyBase::FormEnumeration, {560}, 560, true);
    QVERIFY(btn->isEnabled());
    QCOMPARE(enabled.count(), 1);
}

// ---------------------------------------------------------------------------
// Range walks over values that come from the camera

void TestDslrButtonModel::rangeListStaysBounded_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("skipAll");
    QTest::addColumn<int>("expectedCount");
    QTest::addColumn<int>("expectedFirst");
    QTest::addColumn<int>("expectedLast");

    // The upper limit on how many values one range may put in the list. Taken from the class, so
    // the row follows if the limit changes.
    const int cap = DslrButtonModel::MaxRangeValues;
    QTest::newRow("ordinary") << 100 << 500 << 100 << false << 5 << 100 << 500;
    // With a step of zero a walk would stay on the minimum for good, so the list must be empty.
    // The two rows after it cover the other ranges that have nothing to walk.
    QTest::newRow("step zero") << 0 << 10 << 0 << false << 0 << 0 << 0;
    QTest::newRow("negative step") << 0 << 10 << -1 << false << 0 << 0 << 0;
    QTest::newRow("maximum below minimum") << 10 << 0 << 1 << false << 0 << 0 << 0;
    // Walking up to INT_MAX in int arithmetic wraps round and never ends.
    QTest::newRow("ends at INT_MAX") << INT_MAX - 2 << INT_MAX << 1 << false << 3 << INT_MAX - 2 << INT_MAX;
    // The step is 1073741824. The walk yields 0 and 1073741824; the next value, 2147483648, is one
    // more than an int can hold and must end it, leaving two entries.
    QTest::newRow("big step past INT_MAX") << 0 << INT_MAX << (INT_MAX / 2 + 1) << false << 2 << 0 << (INT_MAX / 2 + 1);
    // The full int range has over four billion values. Only the first ones up to the limit are
    // kept, so the last is minimum plus limit minus one.
    QTest::newRow("billions of values") << INT_MIN << INT_MAX << 1 << false << cap << INT_MIN << INT_MIN + cap - 1;
    // A driver that hides every value must not make the walk visit them all.
    QTest::newRow("billions, all hidden") << INT_MIN << INT_MAX << 1 << true << 0 << 0 << 0;
}

void TestDslrButtonModel::rangeListStaysBounded()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, step);
    QFETCH(bool, skipAll);
    QFETCH(int, expectedCount);
    QFETCH(int, expectedFirst);
    QFETCH(int, expectedLast);

    FakeCamera camera(Usb, Nikon);
    // Set before the button exists, because binding performs the walk.
    camera.skipAll = skipAll;
    FakeProperty* property = camera.addProperty(0x500F);
    // The minimum is also the current value, so a list with entries must select index 0.
    property->describeRange(minimum, maximum, step, minimum);
    QObject parent;
    QElapsedTimer clock;
    // Times only the creation of the button, which is where the list is built.
    clock.start();
    DslrButtonModel* btn = DslrButtonModel::createPropertyButton(4, property, &parent, 0);
    // Generous: an unbounded walk takes minutes, the bounded one milliseconds.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(btn->valueList().size(), expectedCount);
    // Values and entries must have the same length, also when the limit cuts the walk short; an
    // index chosen in the view is used to look up the value.
    QCOMPARE(btn->propertyDisplayValues().size(), expectedCount);
    if (expectedCount > 0) {
        QCOMPARE(btn->valueList().first().toInt(), expectedFirst);
        QCOMPARE(btn->valueList().last().toInt(), expectedLast);
        QCOMPARE(btn->itemIndex(), 0);
    } else {
        QCOMPARE(btn->itemIndex(), -1);
    }
}

// When no list was built, an index is turned into a value by minimum plus index times step.
void TestDslrButtonModel::rangeValueWithoutList()
{
    FakeCamera camera(Usb, Nikon);
    FakeProperty* property = camera.addProperty(0x500F);
    property->describeRange(100, 50, 100, 100); // maximum below minimum: empty list
    QObject parent;
    DslrButtonModel* btn = DslrButtonModel::createPropertyButton(4, property, &parent, 0);
    QVERIFY(btn->valueList().isEmpty());
    // 100 + 3 * 100 = 400. The maximum of 50 plays no part in this sum.
    QCOMPARE(btn->propertyValueAt(3), QVariant(400));
    QVERIFY(!btn->propertyValueAt(-1).isValid());
    // 100 + INT_MAX * 100 does not fit an int, so the answer must be an invalid value instead of a
    // wrapped number. A negative index is refused in the same way.
    QVERIFY(!btn->propertyValueAt(INT_MAX).isValid());
    // Indexes that give no valid value must not reach the camera.
    btn->setDslrPropertyValue(-1);
    btn->setDslrPropertyValue(INT_MAX);
    QVERIFY(camera.writes().isEmpty());
    // A usable index sends the computed value itself, not the index.
    btn->setDslrPropertyValue(3);
    QCOMPARE(camera.writes().size(), 1);
    QCOMPARE(camera.writes().at(0).value, QVariant(400));
}

// ---------------------------------------------------------------------------
// Writes and the camera's report

void TestDslrButtonModel::chooseEntryWritesThroughDevice()
{
    // acceptWrites stays off, so the camera takes the write and says nothing. This separates
    // sending a choice from seeing it confirmed.
    FakeCamera camera(Usb, Nikon);
    FakeProperty* property = camera.addProperty(0x5007);
    property->describe(DslrPropertyBase::FormEnumeration, {280, 400, 560}, 400);
    QObject parent;
    DslrButtonModel* btn = DslrButtonModel::createPropertyButton(2, property, &parent, 0);
    QCOMPARE(btn->itemIndex(), 1);
    QSignalSpy index(btn, &DslrButtonModel::itemIndexChanged);

    btn->setDslrPropertyValue(1); // already selected: nothing sent
    QVERIFY(camera.writes().isEmpty());

    btn->setDslrPropertyValue(2);
    QCOMPARE(camera.writes().size(), 1);
    QCOMPARE(camera.writes().at(0).code, quint16(0x5007));
    QCOMPARE(camera.writes().at(0).value, QVariant(560));
    QCOMPARE(camera.writes().at(0).subCode, quint16(0));
    // The selection waits for the camera's report.
    QCOMPARE(btn->itemIndex(), 1);
    // No signal yet either: a view must not show a setting that the camera could still refuse.
    QCOMPARE(index.count(), 0);

    btn->setDslrPropertyValue(7); // no value behind the index: nothing sent
    btn->setDslrPropertyValue(-1);
    QCOMPARE(camera.writes().size(), 1);

    // Plays the camera's report, which is what finally moves the selection, with exactly one
    // signal.
    property->setCurrent(560);
    QCOMPARE(btn->itemIndex(), 2);
    QCOMPARE(index.count(), 1);
}

void TestDslrButtonModel::chooseEntryWithoutDevice()
{
    // A property of no camera: nothing to send to.
    FakeProperty orphan(nullptr, 0x5007);
    // This property has no device behind it, yet it can be described and bound, and the button
    // builds a list from it as usual.
    orphan.describe(DslrPropertyBase::FormEnumeration, {280, 400}, 280);
    DslrButtonModel btn;
    btn.bindDslrProperty(&orphan, 0);
    QSignalSpy index(&btn, &DslrButtonModel::itemIndexChanged);
    // Index 1 is a valid entry, so the choice gets as far as looking for a device. With none there
    // the selection must stay where it is.
    btn.setDslrPropertyValue(1);
    QCOMPARE(index.count(), 0);
}

void TestDslrButtonModel::followsPropertyChanges()
{
    FakeCamera camera(Usb, Nikon);
    FakeProperty* property = camera.addProperty(0x500F);
    property->describe(DslrPropertyBase::FormEnumeration, {100, 200, 400}, 100);
    QObject parent;
    DslrButtonModel* btn = DslrButtonModel::createPropertyButton(2, property, &parent, 0);
    QSignalSpy changed(btn, &DslrButtonModel::propertyChanged);
    QSignalSpy index(btn, &DslrButtonModel::itemIndexChanged);
    QSignalSpy lists(btn, &DslrButtonModel::propertyDisplayValuesChanged);

    // One report must lead to one refresh: a single value signal and a single list signal, however
    // many fields of the button change.
    property->setCurrent(400);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(lists.count(), 1);
    QCOMPARE(btn->title(), QString("400"));
    QCOMPARE(btn->itemIndex(), 2);
    QCOMPARE(index.count(), 1);

    // A value outside the list keeps the previous selection.
    property->setCurrent(800);
    // The title shows the real value even without an entry for it, while the index stays on 400.
    // Code that needs the current value must therefore not derive it from the index.
    QCOMPARE(btn->title(), QString("800"));
    QCOMPARE(btn->itemIndex(), 2);
    QCOMPARE(index.count(), 1);
    QCOMPARE(changed.count(), 2);
}

void TestDslrButtonModel::bindingTwiceRefreshesOnce()
{
    FakeCamera camera(Usb, Nikon);
    FakeProperty* property = camera.addProperty(0x500F);
    property->describe(DslrPropertyBase::FormEnumeration, {100, 200}, 100);
    QObject parent;
    DslrButtonModel* btn = DslrButtonModel::createPropertyButton(2, property, &parent, 0);
    // The factory has already bound the property, so these are the second and third bindings. If
    // each left its own connection, the change below would be counted three times.
    btn->bindDslrProperty(property, 0);
    btn->bindDslrProperty(property, 0);
    QSignalSpy changed(btn, &DslrButtonModel::propertyChanged);
    property->setCurrent(200);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(btn->itemIndex(), 1);
}

void TestDslrButtonModel::workerThreadProperty()
{
    // The camera and its property live on their own thread, as a real camera
    // does; the button lives here.
    auto* camera = new FakeCamera(Usb, Nikon, 0x0410);
    // Set while the camera still belongs to this thread; the flag has no lock, so it must not be
    // changed later.
    camera->acceptWrites = true;
    FakeProperty* property = camera->addProperty(0x500D);
    property->describe(DslrPropertyBase::FormEnumeration, {40, 80, 160}, 40);
    // Moves the camera and its children to their own thread. The QPointer turns null when the
    // worker is destroyed, which the end of the test waits for.
    QPointer<ThreadWorker> worker = new ThreadWorker(QStringLiteral("dslr device worker"), camera);
    QThread* cameraThread = worker.data();

    QObject parent;
    DslrButtonModel* btn = DslrButtonModel::createPropertyButton(2, property, &parent, 0);
    QCOMPARE(btn->title(), QString("1/250"));
    QCOMPARE(btn->itemIndex(), 0);

    // The direct connection makes the lambda run on whichever thread emits. Any other type would
    // bring the call over to this thread and hide a refresh that ran on the camera's.
    QSet<QThread*> refreshThreads;
    connect(btn, &DslrButtonModel::propertyChanged, this,
            [&refreshThreads]() { refreshThreads.insert(QThread::currentThread()); }, Qt::DirectConnection);

    // The driver updates the property on the camera's thread.
    QMetaObject::invokeMethod(property, [property]() { property->setCurrent(80); }, Qt::QueuedConnection);
    QVERIFY(lqtest::waitFor([btn]() { return btn->itemIndex() == 1; }, lqtest::scaled(5000),
                            "button follows the camera-thread change"));
    QCOMPARE(btn->title(), QString("1/125"));

    // A chosen entry is written on the camera's thread; the selection moves
    // when the camera reports the new value.
    btn->setDslrPropertyValue(2);
    // Checked before the event loop runs again, so even a fast camera cannot have its report
    // handled yet.
    QCOMPARE(btn->itemIndex(), 1);
    QVERIFY(lqtest::waitFor([btn]() { return btn->itemIndex() == 2; }, lqtest::scaled(5000),
                            "selection follows the camera's report"));
    // 10000 / 160 is 62.5, rounded to 63.
    QCOMPARE(btn->title(), QString("1/63"));
    const QList<FakeCamera::Write> writes = camera->writes();
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes.at(0).value, QVariant(160));
    // The button was used on this thread, but the driver must be called on the camera's thread,
    // which owns the property.
    QCOMPARE(writes.at(0).thread, cameraThread);
    // The refreshes must all have run on the thread of the button, since views read it there.
    QCOMPARE(refreshThreads, (QSet<QThread*>{QThread::currentThread()}));

    // Queued so that the camera is destroyed on its own thread. The worker is expected to end and
    // disappear after it.
    QMetaObject::invokeMethod(camera, "deleteLater", Qt::QueuedConnection);
    QVERIFY(lqtest::waitFor([&worker]() { return worker.isNull(); }, lqtest::scaled(5000),
                            "camera thread ends"));
    // The property went with its camera; the button no longer reads it.
    QCOMPARE(btn->dslrProperty(), static_cast<DslrPropertyBase*>(nullptr));
    // Reading the button after the camera is gone falls back to the unbound value instead of
    // touching the destroyed property.
    QCOMPARE(btn->propertyValue(), QVariant(0));
}

// ---------------------------------------------------------------------------
// Nikon movie recording size

void TestDslrButtonModel::movieSizeFollowsQualityAndVideoMode()
{
    // The size titles depend on the product too, so the same id goes to the camera and to the
    // lookups below.
    const quint16 product = 0x042A;
    FakeCamera camera(Usb, Nikon, product);
    FakeProperty* size = camera.addProperty(0xD0A0);
    FakeProperty* quality = camera.addProperty(0xD0A7);
    FakeProperty* videoMode = camera.addProperty(0xD036);
    // The two other properties are described before the button is made, because their values add
    // up to the offset: quality 1 adds 0x80 and video mode 1 adds 0x100.
    quality->describe(DslrPropertyBase::FormEnumeration, {0, 1}, 0);
    videoMode->describe(DslrPropertyBase::FormEnumeration, {0, 1}, 0);
    size->describe(DslrPropertyBase::FormEnumeration, {0, 1}, 0);

    QObject parent;
    DslrButtonModel* btn = DslrButtonModel::createPropertyButton(7, size, &parent, 0);
    DslrPropertyResource* record = DslrResourceManager::instance()->propertyResource(Nikon, 0xD0A0);
    QVERIFY(record);
    QCOMPARE(btn->valueOffset(), 0u);
    // Most expectations come from the vocabulary with the matching offset; one literal title
    // further down pins the actual text. value(0) yields an empty string for an empty list, so a
    // lost list fails here rather than crashing.
    QCOMPARE(entryTitles(*btn).value(0), record->itemTitle(0, product, 0));

    QSignalSpy changed(btn, &DslrButtonModel::propertyChanged);
    // Several refreshes of the size itself must not multiply the links to
    // the other two properties.
    size->touch();
    size->touch();
    QCOMPARE(changed.count(), 2);

    // The size property itself does not change here. The button refreshes because it also listens
    // to quality, and exactly once, which shows that the earlier refreshes added no further links.
    quality->setCurrent(1);
    QCOMPARE(changed.count(), 3);
    QCOMPARE(btn->valueOffset(), 0x80u);
    QCOMPARE(entryTitles(*btn).value(0), QString("1920x1080 30 HQ"));
    QCOMPARE(btn->iconPath(), record->iconPath(0, product, 0x80));

    videoMode->setCurrent(1);
    QCOMPARE(changed.count(), 4);
    // Both contributions together: 0x80 + 0x100 = 0x180.
    QCOMPARE(btn->valueOffset(), 0x180u);
    QCOMPARE(entryTitles(*btn).value(0), record->itemTitle(0, product, 0x180));

    quality->setCurrent(0);
    QCOMPARE(changed.count(), 5);
    // Dropping quality back to 0 leaves only the video mode's 0x100, so the offset is worked out
    // afresh and not accumulated.
    QCOMPARE(btn->valueOffset(), 0x100u);
}

// ---------------------------------------------------------------------------
// Canon packed properties

void TestDslrButtonModel::canonFlashSetting()
{
    // Setting codes inside the one packed flash property. The factory's last argument picks which
    // setting a button shows, so several buttons can share the property.
    const quint16 abRatio = 0x000D;
    const quint16 group = 0x000B;
    FakeCamera camera(Usb, Canon, 0x3218);
    FakeProperty* flashProperty = camera.addProperty(0xD1CB);
    auto* flash = new PtpCanonFlashInfo(flashProperty, flashProperty);
    flash->setSettingByte(group, 1);
    flash->setSettingByte(abRatio, 4);
    // The property carries a pointer to the flash object. Later changes to its bytes are visible
    // through the same pointer without describing the property again.
    flashProperty->describe(DslrPropertyBase::FormNone, {}, QVariant::fromValue(flash));

    QObject parent;
    DslrButtonModel* btn = DslrButtonModel::createPropertyButton(7, flashProperty, &parent, abRatio);
    QCOMPARE(btn->dialogTitle(), QString("A:B ratio"));
    QVERIFY(btn->isTextual());
    QVERIFY(btn->isVisible());
    QCOMPARE(btn->title(), QString("2:1"));
    QCOMPARE(entryTitles(*btn).size(), 13);
    QCOMPARE(entryTitles(*btn).first(), QString("8:1"));
    // Here the setting byte is also the position in the list: 0 is 8:1, 4 is 2:1 and 6 is 1:1.
    QCOMPARE(btn->itemIndex(), 4);

    // The flash leaves group mode on the camera: the ratio no longer applies
    // and its button disappears as soon as the flash object reports it.
    flash->setSettingByte(group, 0);
    // Only the flash object reports the change, not the property, so the button must listen to
    // both.
    emit flash->flashPropertiesChanged(flash);
    QVERIFY(!btn->isVisible());
    // Groups 1 and 2 both show the ratio; 0 hides it. The button must come back with the new
    // ratio, not the one it had when it was hidden.
    flash->setSettingByte(group, 2);
    flash->setSettingByte(abRatio, 6);
    emit flash->flashPropertiesChanged(flash);
    QVERIFY(btn->isVisible());
    QCOMPARE(btn->title(), QString("1:1"));

    // A choice is written with the setting's code.
    btn->setDslrPropertyValue(0);
    QCOMPARE(camera.writes().size(), 1);
    // The property code alone would not say which packed setting is meant, so the write has to
    // carry the setting's code as well.
    QCOMPARE(camera.writes().at(0).subCode, abRatio);
    QCOMPARE(camera.writes().at(0).value, QVariant(0));
}

void TestDslrButtonModel::canonFlashConnectsOnce()
{
    FakeCamera camera(Usb, Canon, 0x3218);
    FakeProperty* flashProperty = camera.addProperty(0xD1CB);
    auto* flash = new CountedFlashInfo;
    // Parented to the property like the other flash objects, so it goes away with the camera.
    flash->setParent(flashProperty);
    flash->setSettingByte(0x0003, 1);
    // The type is spelled out so that the variant holds the base pointer, as in the other flash
    // tests, and not a pointer to the counting subclass.
    flashProperty->describe(DslrPropertyBase::FormNone, {}, QVariant::fromValue<PtpCanonFlashInfo*>(flash));

    QObject parent;
    DslrButtonModel* btn = DslrButtonModel::createPropertyButton(7, flashProperty, &parent, 0x0003);
    QCOMPARE(btn->title(), QString("Manual"));
    for (int i = 0; i < 20; ++i)
        flashProperty->touch();
    // Each refresh meets the same flash object again. It must find the existing connection, or the
    // count would grow with the 20 reports.
    QCOMPARE(flash->listeners(), 1);

    // A second button on another setting is a listener of its own.
    DslrButtonModel* other = DslrButtonModel::createPropertyButton(8, flashProperty, &parent, 0x0005);
    flashProperty->touch();
    QCOMPARE(flash->listeners(), 2);
    // Deleting one button must remove its own connection and leave that of the first in place.
    delete other;
    QCOMPARE(flash->listeners(), 1);
}

void TestDslrButtonModel::canonFlashRewrittenOnCameraThread()
{
    // The driver rewrites the flash object on the camera's thread while the
    // button reads it here; the button must end on the camera's last state.
    const quint16 abRatio = 0x000D;
    const quint16 group = 0x000B;
    auto* camera = new FakeCamera(Usb, Canon, 0x3218);
    FakeProperty* flashProperty = camera->addProperty(0xD1CB);
    auto* flash = new PtpCanonFlashInfo(flashProperty, flashProperty);
    flash->setSettingByte(group, 1);
    flash->setSettingByte(abRatio, 0);
    flashProperty->describe(DslrPropertyBase::FormNone, {}, QVariant::fromValue(flash));
    QObject parent;
    DslrButtonModel* btn = DslrButtonModel::createPropertyButton(7, flashProperty, &parent, abRatio);
    QCOMPARE(btn->title(), QString("8:1"));

    // The button was bound while the camera still lived here, so links made on one thread now have
    // to work across two.
    QPointer<ThreadWorker> worker = new ThreadWorker(QStringLiteral("dslr device worker"), camera);
    // Atomic because the camera's thread sets it while this thread polls it.
    std::atomic<bool> done{false};
    QMetaObject::invokeMethod(
        flash,
        [flash, flashProperty, &done]() {
            for (int i = 0; i < 2000; ++i) {
                // The loop writes ratios 0 to 5 only, so the title 1:1 can come from nothing but
                // the final state. Group runs through 0, 1 and 2, which hides and shows the button
                // over and over.
                flash->setSettingByte(abRatio, quint8(i % 6));
                flash->setSettingByte(group, quint8(i % 3));
                // New settings appear while the button reads the table.
                flash->setSettingByte(quint16(0x100 + i), quint8(i));
                emit flash->flashPropertiesChanged(flash);
                // Mixes in a full refresh every 50 rounds, 40 in the loop, so rebuilding the list
                // overlaps with the lighter flash signal.
                if (i % 50 == 0)
                    flashProperty->touch();
            }
            // The last state: a group that shows the ratio, then the ratio 1:1. The signals follow
            // both writes, so the last report finds them complete.
            flash->setSettingByte(group, 2);
            flash->setSettingByte(abRatio, 6);
            emit flash->flashPropertiesChanged(flash);
            flashProperty->touch();
            done = true;
        },
        Qt::QueuedConnection);
    QVERIFY(lqtest::waitFor(
        [btn, &done]() { return done && btn->title() == QLatin1String("1:1") && btn->itemIndex() == 6; },
        lqtest::scaled(10000), "button shows the flash's last state"));
    QVERIFY(btn->isVisible());
    // Deliver what is still queued before the camera goes (the case of
    // changes still queued when the camera closes has its own test).
    QCoreApplication::sendPostedEvents(btn);
    // Checked again after the queue is empty: an older change delivered late must not undo the
    // final state.
    QVERIFY(btn->isVisible());
    QCOMPARE(btn->title(), QString("1:1"));

    QMetaObject::invokeMethod(camera, "deleteLater", Qt::QueuedConnection);
    QVERIFY(lqtest::waitFor([&worker]() { return worker.isNull(); }, lqtest::scaled(5000), "camera thread ends"));
}

void TestDslrButtonModel::canonChangeQueuedPastCameraClose()
{
    // The camera reports a flash and a custom-function change and closes
    // before the GUI thread gets to them: the queued changes carry pointers
    // to objects that no longer exist and must be ignored.
    auto* camera = new FakeCamera(Usb, Canon, 0x3218);
    FakeProperty* flashProperty = camera->addProperty(0xD1CB);
    auto* flash = new PtpCanonFlashInfo(flashProperty, flashProperty);
    flash->setSettingByte(0x0003, 1);
    flashProperty->describe(DslrPropertyBase::FormNone, {}, QVariant::fromValue(flash));
    FakeProperty* functionProperty = camera->addProperty(0xD1A0);
    auto* functions = new PtpCanonCustomFunc(functionProperty, functionProperty);
    // Value 0 is shown as 1/3. The camera later changes it to 1, which would read 1/2, so a stale
    // update would be visible.
    PtpCanonCustomFunction* function = reportFunction(functions, 0x0101, 0);
    QVERIFY(function);
    functionProperty->describe(DslrPropertyBase::FormNone, {}, QVariant::fromValue(functions));

    QObject parent;
    DslrButtonModel* flashButton = DslrButtonModel::createPropertyButton(7, flashProperty, &parent, 0x0003);
    DslrButtonModel* functionButton = DslrButtonModel::createPropertyButton(8, functionProperty, &parent, 0x0101);
    QCOMPARE(flashButton->title(), QString("Manual"));
    QCOMPARE(functionButton->title(), QString("1/3"));

    // A plain thread instead of a ThreadWorker, because the test must know exactly when it has
    // ended without running events here.
    QThread cameraThread;
    // Hosts the lambda on the camera's thread. It is separate from the camera because the lambda
    // deletes the camera.
    QObject* driver = new QObject;
    camera->moveToThread(&cameraThread);
    driver->moveToThread(&cameraThread);
    cameraThread.start();
    QMetaObject::invokeMethod(
        driver,
        [=]() {
            // Both changes are made while the objects are alive, and the camera is deleted right
            // after. What the two buttons were sent stays in this thread's queue with pointers to
            // destroyed objects.
            flash->setSettingByte(0x0003, 2);
            emit flash->flashPropertiesChanged(flash);
            function->setValue(0, 1);
            delete camera;
            delete driver;
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    // wait() blocks without handling events, so none of the queued changes can be delivered before
    // the camera is gone. waitFor() would not give that order.
    QVERIFY(cameraThread.wait(lqtest::scaled(5000)));

    // Now the queued changes arrive.
    QCoreApplication::sendPostedEvents(flashButton);
    QCoreApplication::sendPostedEvents(functionButton);
    // The old texts stay: the flash value 2 and the function value 1 are lost with the camera,
    // which is right for a button whose property no longer exists.
    QCOMPARE(flashButton->title(), QString("Manual"));
    QCOMPARE(functionButton->title(), QString("1/3"));
    QCOMPARE(flashButton->dslrProperty(), static_cast<DslrPropertyBase*>(nullptr));
}

void TestDslrButtonModel::canonCustomFunction()
{
    const quint16 increments = 0x0101;
    FakeCamera camera(Usb, Canon, 0x3218);
    FakeProperty* property = camera.addProperty(0xD1A0);
    auto* functions = new PtpCanonCustomFunc(property, property);
    // Value 1 is the second of the two entries, shown as 1/2.
    PtpCanonCustomFunction* function = reportFunction(functions, increments, 1);
    QVERIFY(function);
    property->describe(DslrPropertyBase::FormNone, {}, QVariant::fromValue(functions));

    QObject parent;
    DslrButtonModel* btn = DslrButtonModel::createPropertyButton(7, property, &parent, increments);
    QCOMPARE(btn->dialogTitle(), QString("Exposure level increments"));
    QCOMPARE(btn->title(), QString("1/2"));
    QCOMPARE(entryTitles(*btn), (QStringList{"1/3", "1/2"}));
    QCOMPARE(btn->itemIndex(), 1);

    // The function's own signal updates the text without a refresh of the
    // packed property; the selection follows the next refresh.
    QSignalSpy refreshed(btn, &DslrButtonModel::propertyChanged);
    // The first argument is the position in the function's values, of which it has just one; the
    // second is the new value.
    function->setValue(0, 0);
    QCOMPARE(btn->title(), QString("1/3"));
    QCOMPARE(refreshed.count(), 0);
    // The first of these refreshes moves the selection to 0. The repeats meet the same function
    // object again, and the next change must still give a single titleChanged.
    for (int i = 0; i < 5; ++i)
        property->touch();
    QCOMPARE(btn->itemIndex(), 0);
    QSignalSpy titles(btn, &DslrButtonModel::titleChanged);
    function->setValue(0, 1);
    QCOMPARE(btn->title(), QString("1/2"));
    QCOMPARE(titles.count(), 1);
}

void TestDslrButtonModel::canonPackedWithoutObject()
{
    FakeCamera camera(Usb, Canon, 0x3218);
    FakeProperty* property = camera.addProperty(0xD1A0);
    // A number where the packed object is expected. The button must treat it as having nothing to
    // show, so title, values and entries stay empty and the index is -1.
    property->describe(DslrPropertyBase::FormNone, {}, QVariant(7));
    QObject parent;
    DslrButtonModel* btn = DslrButtonModel::createPropertyButton(7, property, &parent, 0x0101);
    QVERIFY(btn->title().isEmpty());
    QVERIFY(btn->valueList().isEmpty());
    QVERIFY(btn->propertyDisplayValues().isEmpty());
    QCOMPARE(btn->itemIndex(), -1);
}

// The .moc include that follows is needed because classes with Q_OBJECT are defined in a .cpp;
// without it their signals and slots would have no generated code to link against.
LQ_TEST_MAIN_CORE(TestDslrButtonModel)
#include "tst_dslrbuttonmodel.moc"
