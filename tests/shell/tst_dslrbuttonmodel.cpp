#include "lqtest.h"

#include "ptp/ptpdevicebase.h"
#include "ptp/ptpproperty.h"
#include "shell/buttoncategory.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/dslrlistitem.h"

#include <QSignalSpy>
#include <climits>

namespace {

// A PTP camera that records the writes handed to its driver.
class RecordingDevice : public PtpDeviceBase
{
    Q_OBJECT
public:
    RecordingDevice()
        : PtpDeviceBase(nullptr)
    {
    }
    struct Write
    {
        quint16 code;
        QVariant value;
        quint16 subCode;
    };
    QList<Write> writes;
    using DslrDeviceBase::addDslrProperty;

protected:
    bool setDslrPropertyValueImpl(DslrPropertyBase* property, const QVariant& value, quint16 subCode) override
    {
        writes.append({property->propertyCode(), value, subCode});
        return true;
    }
};

// A property whose description the test sets directly.
class TestProperty : public PtpProperty
{
    Q_OBJECT
public:
    using PtpProperty::PtpProperty;

    void setRange(int minimum, int maximum, int step, int current)
    {
        QMutexLocker locker(&m_mutex);
        m_formFlag = FormRange;
        m_minValue = minimum;
        m_maxValue = maximum;
        m_stepValue = step;
        m_currentValue = current;
        m_writable = true;
    }
    void setEnumeration(const QVariantList& values, const QVariant& current)
    {
        {
            QMutexLocker locker(&m_mutex);
            m_formFlag = FormEnumeration;
            m_values = values;
            m_currentValue = current;
            m_writable = true;
        }
        notifyPropertyChanged();
    }
};

} // namespace

class TestDslrButtonModel : public QObject
{
    Q_OBJECT

private slots:
    void newButtonDefaults();
    void iconFactory_data();
    void iconFactory();
    void factoryWithTypeMinusOneIsSilent();
    void selectEntry_data();
    void selectEntry();
    void selectByValue();
    void copyListItemsNeedsParallelLists();
    void rangeListStaysBounded_data();
    void rangeListStaysBounded();
    void rangeValueWithoutList();
    void chooseEntryWritesThroughDevice();
    void followsPropertyChanges();
    void categoryAddsOnce();
};

void TestDslrButtonModel::newButtonDefaults()
{
    DslrButtonModel btn;
    QVERIFY(btn.isVisible() && btn.isEnabled() && btn.isTextual() && btn.showHover());
    QVERIFY(!btn.forceEnabled() && !btn.isChecked() && !btn.isHighlighted() && !btn.isPropertyButton());
    QCOMPARE(btn.itemIndex(), -1);
    QCOMPARE(btn.buttonType(), -1);
    QVERIFY(btn.propertyDisplayValues().isEmpty());
    QCOMPARE(btn.propertyValue(), QVariant(0));
    QVERIFY(btn.title().isEmpty() && btn.iconPath().isEmpty() && btn.dialogTitle().isEmpty());
}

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
    QCOMPARE(btn->parent(), &parent);
    QCOMPARE(btn->iconPath(), expected);
    QCOMPARE(btn->isTextual(), false);
    QCOMPARE(btn->buttonType(), 1);
}

void TestDslrButtonModel::factoryWithTypeMinusOneIsSilent()
{
    QObject parent;
    DslrButtonModel* text = DslrButtonModel::createTextButton(11, "MOCO", &parent);
    QCOMPARE(text->title(), QString("MOCO"));
    QVERIFY(text->isTextual());
    QCOMPARE(text->buttonType(), 11);

    DslrButtonModel* quiet = DslrButtonModel::createTextButton(-1, "x", &parent);
    QSignalSpy spy(quiet, &DslrButtonModel::buttonTypeChanged);
    quiet->setButtonType(-1);
    QCOMPARE(spy.count(), 0);
}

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
    btn.setIsTextual(textual);
    btn.addListItem("zero", 10, "i0");
    btn.addListItem("one", 11, "i1");
    btn.addListItem("two", 12, "i2");
    QSignalSpy changed(&btn, &DslrButtonModel::itemIndexChanged);

    btn.setItemIndex(index);
    QCOMPARE(btn.itemIndex(), expectedIndex);
    QCOMPARE(btn.title(), expectedTitle);
    QCOMPARE(btn.iconPath(), expectedIcon);
    QCOMPARE(changed.count(), expectedIndex >= 0 ? 1 : 0);
    if (expectedIndex >= 0) {
        QCOMPARE(changed.at(0).at(0).value<DslrButtonModel*>(), &btn);
        QCOMPARE(changed.at(0).at(1).toInt(), expectedIndex);
        btn.setItemIndex(expectedIndex);
        QCOMPARE(changed.count(), 1);
    }
}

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
    target.addListItem("old", 9);
    target.copyListItems(&source);
    QCOMPARE(target.valueList(), (QVariantList{1, 2}));
    QCOMPARE(target.propertyDisplayValues().size(), 2);
    auto* item = qobject_cast<DslrListItem*>(target.propertyDisplayValues().at(1));
    QVERIFY(item);
    QCOMPARE(item->title(), QString("b"));
    QCOMPARE(item->icon(), QString("ib"));
    QCOMPARE(item->parent(), &target);
    // Copies, not shared entries.
    QVERIFY(item != source.propertyDisplayValues().at(1));

    // More values than entries: the receiver ends empty.
    DslrButtonModel uneven;
    uneven.addListItem("x", 1);
    uneven.addListItem("y", 2);
    uneven.addListItem("z", 3);
    uneven.clearDisplayItems();
    uneven.addListItem("w", 4); // values 4, entries 1
    target.copyListItems(&uneven);
    QVERIFY(target.valueList().isEmpty());
    QVERIFY(target.propertyDisplayValues().isEmpty());
}

void TestDslrButtonModel::rangeListStaysBounded_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("expectedCount");
    QTest::addColumn<int>("expectedLast");

    QTest::newRow("ordinary") << 100 << 500 << 100 << 5 << 500;
    QTest::newRow("step zero") << 0 << 10 << 0 << 0 << 0;
    QTest::newRow("negative step") << 0 << 10 << -1 << 0 << 0;
    QTest::newRow("maximum below minimum") << 10 << 0 << 1 << 0 << 0;
    // Walking up to INT_MAX in int arithmetic would wrap and never end.
    QTest::newRow("ends at INT_MAX") << INT_MAX - 2 << INT_MAX << 1 << 3 << INT_MAX;
    // A camera reporting a huge range must not flood the GUI thread.
    QTest::newRow("huge range") << 0 << INT_MAX << 1 << DslrButtonModel::MaxRangeValues
                                << DslrButtonModel::MaxRangeValues - 1;
}

void TestDslrButtonModel::rangeListStaysBounded()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, step);
    QFETCH(int, expectedCount);
    QFETCH(int, expectedLast);

    RecordingDevice device;
    TestProperty property(&device, 0x5005);
    property.setRange(minimum, maximum, step, minimum);
    QObject parent;
    DslrButtonModel* btn = DslrButtonModel::createPropertyButton(4, &property, &parent, 0);
    QCOMPARE(btn->valueList().size(), expectedCount);
    QCOMPARE(btn->propertyDisplayValues().size(), expectedCount);
    if (expectedCount > 0) {
        QCOMPARE(btn->valueList().last().toInt(), expectedLast);
        QCOMPARE(btn->itemIndex(), 0);
    } else {
        QCOMPARE(btn->itemIndex(), -1);
    }
}

void TestDslrButtonModel::rangeValueWithoutList()
{
    RecordingDevice device;
    TestProperty property(&device, 0x5005);
    property.setRange(100, 50, 100, 100); // maximum below minimum: empty list
    QObject parent;
    DslrButtonModel* btn = DslrButtonModel::createPropertyButton(4, &property, &parent, 0);
    QVERIFY(btn->valueList().isEmpty());
    QCOMPARE(btn->propertyValueAt(3), QVariant(400));
}

void TestDslrButtonModel::chooseEntryWritesThroughDevice()
{
    RecordingDevice device;
    TestProperty property(&device, 0x5007);
    property.setEnumeration({280, 400, 560}, 400);
    QObject parent;
    DslrButtonModel* btn = DslrButtonModel::createPropertyButton(2, &property, &parent, 0);
    QVERIFY(btn->isPropertyButton());
    QCOMPARE(btn->itemIndex(), 1);

    btn->setDslrPropertyValue(1); // already selected: nothing sent
    QVERIFY(device.writes.isEmpty());

    btn->setDslrPropertyValue(2);
    QCOMPARE(device.writes.size(), 1);
    QCOMPARE(device.writes.at(0).code, quint16(0x5007));
    QCOMPARE(device.writes.at(0).value, QVariant(560));
    // The selection waits for the camera's report.
    QCOMPARE(btn->itemIndex(), 1);

    btn->setDslrPropertyValue(7); // no value behind the index: nothing sent
    QCOMPARE(device.writes.size(), 1);
}

void TestDslrButtonModel::followsPropertyChanges()
{
    RecordingDevice device;
    TestProperty property(&device, 0x5007);
    property.setEnumeration({1, 2, 3}, 1);
    QObject parent;
    DslrButtonModel* btn = DslrButtonModel::createPropertyButton(2, &property, &parent, 0);
    QSignalSpy changed(btn, &DslrButtonModel::propertyChanged);
    QSignalSpy index(btn, &DslrButtonModel::itemIndexChanged);

    property.setEnumeration({1, 2, 3}, 3);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(btn->itemIndex(), 2);
    QCOMPARE(index.count(), 1);

    // A value outside the list keeps the previous selection.
    property.setEnumeration({1, 2, 3}, 9);
    QCOMPARE(btn->itemIndex(), 2);
    QCOMPARE(changed.count(), 2);
}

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
    b.setIsVisible(false);
    QCOMPARE(category.visibleCount(), 2);
}

LQ_TEST_MAIN_CORE(TestDslrButtonModel)
#include "tst_dslrbuttonmodel.moc"
