/*
 * Checks how a DslrPropertyBase stores a description, turns it into a value index and announces
 * it. Small subclasses stand in for real properties: one writes the protected fields under the
 * mutex and then emits propertyChanged, another keeps the base's own index. A stub device answers
 * the question whether a value is skipped. The index rules run from a table, first through the
 * static function and then through a described property. The remaining tests cover notification
 * and threads: repeated descriptions, a listener reading inside the signal, reads racing with
 * updates, and delivery to another thread.
 */
#include "lqtest.h"

#include "device/dslrdevicebase.h"
#include "device/dslrpropertybase.h"

#include <QThread>

#include <atomic>
#include <limits>

namespace {

// A property that takes descriptions the way the vendor properties do:
// under the mutex, previous value from the old current value, allowed values
// replaced, then one propertyChanged after unlocking.
class FakeProperty : public DslrPropertyBase
{
public:
    using DslrPropertyBase::DslrPropertyBase;

    quint8 propertyKind() const override { return PROPERTY_PTP; }
    int currentValueIndex() const override { return formValueIndex(); }

    // Omitted arguments become invalid QVariants, so a list description carries no range and a
    // range description carries an empty list.
    void describe(quint8 form, const QVariant& current, const QVariant& min = {},
                  const QVariant& max = {}, const QVariant& step = {},
                  const QVariantList& values = {})
    {
        {
            // The inner block exists for this locker: its closing brace releases the mutex before
            // the signal goes out.
            QMutexLocker locker(&m_mutex);
            // Must come before the new value is stored, or the previous value would equal the
            // current one. On the first description it copies an invalid QVariant.
            m_previousValue = m_currentValue;
            m_currentValue = current;
            m_formFlag = form;
            m_minValue = min;
            m_maxValue = max;
            m_stepValue = step;
            m_values.clear();
            m_values = values;
            m_writable = true;
        }
        // Emits without comparing old and new, so an identical description is announced as well.
        notifyPropertyChanged();
    }
};

// Uses the base's own answer for the index.
class PlainProperty : public DslrPropertyBase
{
public:
    using DslrPropertyBase::DslrPropertyBase;
    quint8 propertyKind() const override { return PROPERTY_LUMIX; }
    // Stores a complete range apart from the maximum and emits nothing; the test reads the index
    // directly afterwards.
    void setRange(int cur, int min, int step)
    {
        QMutexLocker locker(&m_mutex);
        m_formFlag = FormRange;
        m_currentValue = cur;
        m_minValue = min;
        m_stepValue = step;
    }
};

// Skips exactly the value 5 and remembers which property asked, so a test can check both the
// answer and the pointer passed along.
class SkippingDevice : public DslrDeviceBase
{
public:
    SkippingDevice() : DslrDeviceBase(nullptr) {}
    bool isPropertyValueSkipped(DslrPropertyBase* property, const QVariant& value) const override
    {
        lastProperty = property;
        return value.toInt() == 5;
    }
    // Mutable because the const override writes it.
    mutable DslrPropertyBase* lastProperty = nullptr;
};

} // namespace

class TestDslrPropertyBase : public QObject
{
    Q_OBJECT
private slots:
    void neverDescribedPropertyIsEmpty();
    void baseIndexIsAlwaysMinusOne();
    // Qt Test runs this first, then calls indexForForm() once for each row.
    void indexForForm_data();
    void indexForForm();
    void repeatedDescriptionStillNotifies();
    void notifiesOutsideTheLock();
    void valueSkippingAsksTheDevice();
    void concurrentReadsDuringUpdates();
    void changeReachesAnotherThreadQueued();
};

void TestDslrPropertyBase::neverDescribedPropertyIsEmpty()
{
    FakeProperty p(nullptr, 0x5007);
    QCOMPARE(p.propertyCode(), quint16(0x5007));
    QCOMPARE(p.formFlag(), quint8(0));
    QVERIFY(p.values().isEmpty());
    QVERIFY(!p.currentValue().isValid());
    QVERIFY(!p.previousValue().isValid());
    QVERIFY(!p.minValue().isValid());
    QVERIFY(!p.maxValue().isValid());
    QVERIFY(!p.stepValue().isValid());
    QVERIFY(!p.isWritable());
    // Form 0 selects neither range nor list, so there is no index to give.
    QCOMPARE(p.currentValueIndex(), -1);
}

void TestDslrPropertyBase::baseIndexIsAlwaysMinusOne()
{
    // Sony and Lumix properties keep the base answer even with a range.
    PlainProperty p(nullptr, 1);
    p.setRange(6, 0, 2);
    // The range formula would give (6 - 0) / 2 = 3 here, so -1 shows that the base answer ignores
    // the stored range.
    QCOMPARE(p.currentValueIndex(), -1);
    QCOMPARE(p.propertyKind(), quint8(DslrPropertyBase::PROPERTY_LUMIX));
}

// Form 1 is a range, where the index is (current - minimum) / step rounded down; form 2 is a list,
// where it is the position of the current value. Whatever yields no usable index is expected as
// -1. There is no maximum column because indexForForm() takes none.
void TestDslrPropertyBase::indexForForm_data()
{
    QTest::addColumn<int>("form");
    QTest::addColumn<QVariant>("current");
    QTest::addColumn<QVariant>("minimum");
    QTest::addColumn<QVariant>("step");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<int>("expected");

    const QVariantList none;
    QTest::newRow("range 0,2,6") << 1 << QVariant(6) << QVariant(0) << QVariant(2) << none << 3;
    QTest::newRow("range rounds down") << 1 << QVariant(7) << QVariant(0) << QVariant(2) << none << 3;
    QTest::newRow("range at minimum") << 1 << QVariant(100) << QVariant(100) << QVariant(50) << none << 0;
    // A zero step has to be caught before the division.
    QTest::newRow("range step 0") << 1 << QVariant(6) << QVariant(0) << QVariant(0) << none << -1;
    QTest::newRow("range negative step") << 1 << QVariant(6) << QVariant(0) << QVariant(-2) << none << -1;
    QTest::newRow("range below minimum") << 1 << QVariant(-1) << QVariant(0) << QVariant(1) << none << -1;
    // Signed values must keep their sign: (0 - (-6)) / 2 = 3.
    QTest::newRow("range signed") << 1 << QVariant(qint16(0)) << QVariant(qint16(-6)) << QVariant(qint16(2)) << none << 3;
    QTest::newRow("range both negative") << 1 << QVariant(-2) << QVariant(-6) << QVariant(2) << none << 2;
    // The three operands may differ in type: (30 - 10) / 5 = 4.
    QTest::newRow("range mixed widths") << 1 << QVariant(quint16(30)) << QVariant(quint8(10)) << QVariant(qint64(5)) << none << 4;
    // The quotient is 2^40, which does not fit the int result.
    QTest::newRow("range u64 beyond int") << 1 << QVariant(quint64(1) << 40) << QVariant(quint64(0)) << QVariant(quint64(1)) << none << -1;
    // Both values lie above the qint64 maximum, yet their distance is only 10, and 10 / 5 = 2.
    QTest::newRow("range u64 top")
        << 1 << QVariant(std::numeric_limits<quint64>::max()) << QVariant(std::numeric_limits<quint64>::max() - 10)
        << QVariant(quint64(5)) << none << 2;
    // The distance is 2^64 - 1, too large for a qint64 subtraction as well as for an int index.
    QTest::newRow("range i64 extremes")
        << 1 << QVariant(std::numeric_limits<qint64>::max()) << QVariant(std::numeric_limits<qint64>::min())
        << QVariant(qint64(1)) << none << -1;
    // QVariant could convert this text to 6, but text is not accepted as a range value.
    QTest::newRow("range text values") << 1 << QVariant("6") << QVariant(0) << QVariant(2) << none << -1;
    QTest::newRow("range empty step") << 1 << QVariant(6) << QVariant(0) << QVariant() << none << -1;

    // 20 appears at positions 1 and 3, so the rows can tell the first match from a later one.
    const QVariantList list = {QVariant(quint16(10)), QVariant(quint16(20)), QVariant(quint16(30)), QVariant(quint16(20))};
    QTest::newRow("enum found") << 2 << QVariant(quint16(30)) << QVariant() << QVariant() << list << 2;
    QTest::newRow("enum first of equal") << 2 << QVariant(quint16(20)) << QVariant() << QVariant() << list << 1;
    QTest::newRow("enum absent") << 2 << QVariant(quint16(40)) << QVariant() << QVariant() << list << -1;
    QTest::newRow("enum empty") << 2 << QVariant(quint16(10)) << QVariant() << QVariant() << none << -1;
    QTest::newRow("form none with list") << 0 << QVariant(quint16(10)) << QVariant() << QVariant() << list << -1;
    // Range and list are both filled in, and the range alone would give 3; an unknown form must
    // use neither.
    QTest::newRow("unknown form") << 3 << QVariant(6) << QVariant(0) << QVariant(2) << list << -1;
}

void TestDslrPropertyBase::indexForForm()
{
    QFETCH(int, form);
    QFETCH(QVariant, current);
    QFETCH(QVariant, minimum);
    QFETCH(QVariant, step);
    QFETCH(QVariantList, values);
    QFETCH(int, expected);

    QCOMPARE(DslrPropertyBase::indexForForm(quint8(form), current, minimum, step, values), expected);

    // The same through a property's own description.
    FakeProperty p(nullptr, 0x500E);
    // The maximum is left invalid, which must not change the index.
    p.describe(quint8(form), current, minimum, QVariant(), step, values);
    QCOMPARE(p.currentValueIndex(), expected);
}

void TestDslrPropertyBase::repeatedDescriptionStillNotifies()
{
    FakeProperty p(nullptr, 0x5005);
    QSignalSpy spy(&p, &DslrPropertyBase::propertyChanged);
    const QVariantList list = {1, 2, 4};
    p.describe(2, 4, {}, {}, {}, list);
    QCOMPARE(p.previousValue(), QVariant());
    p.describe(2, 4, {}, {}, {}, list);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).value<DslrPropertyBase*>(), static_cast<DslrPropertyBase*>(&p));
    // The second description moved the first one's 4 into the previous value, so both are now 4.
    QCOMPARE(p.previousValue(), p.currentValue());
    // The list is replaced, never appended to.
    QCOMPARE(p.values(), list);
}

void TestDslrPropertyBase::notifiesOutsideTheLock()
{
    // A listener connected directly reads the property from inside the
    // signal; emitting under the property mutex would deadlock here.
    FakeProperty p(nullptr, 0x5005);
    QVariant seen;
    // Starts at -2 because -1 is a real answer; a listener that never ran stays distinguishable.
    int seenIndex = -2;
    connect(&p, &DslrPropertyBase::propertyChanged, this, [&](DslrPropertyBase* prop) {
        seen = prop->currentValue();
        seenIndex = prop->currentValueIndex();
    }, Qt::DirectConnection);
    // The direct connection runs the lambda before describe() returns, so the results can be
    // checked at once: (8 - 0) / 2 = 4.
    p.describe(1, 8, 0, 10, 2);
    QCOMPARE(seen, QVariant(8));
    QCOMPARE(seenIndex, 4);
}

void TestDslrPropertyBase::valueSkippingAsksTheDevice()
{
    SkippingDevice device;
    FakeProperty p(&device, 0x5003);
    QCOMPARE(p.device(), static_cast<DslrDeviceBase*>(&device));
    QVERIFY(p.isValueSkipped(5));
    QVERIFY(!p.isValueSkipped(6));
    QCOMPARE(device.lastProperty, static_cast<DslrPropertyBase*>(&p));

    // Without a device there is nobody to ask, and even 5, which the stub skips, counts as not
    // skipped.
    FakeProperty orphan(nullptr, 0x5003);
    QVERIFY(!orphan.isValueSkipped(5));
}

void TestDslrPropertyBase::concurrentReadsDuringUpdates()
{
    // The camera thread rewrites the description while another thread reads
    // copies; every copy must be one whole description.
    FakeProperty p(nullptr, 0x500F);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    QThread* reader = QThread::create([&] {
        while (!stop.load()) {
            const QVariantList values = p.values();
            // Each list holds n copies of n, such as {3, 3, 3}, so a size differing from the first
            // element means two descriptions were mixed. Empty is allowed, since the reader may
            // run before the first description.
            if (!values.isEmpty() && values.size() != values.first().toInt())
                ++torn;
            (void)p.currentValue();
            (void)p.currentValueIndex();
        }
    });
    reader->start();
    for (int i = 0; i < 3000; ++i) {
        // Cycles through 1 to 7, so consecutive lists always differ in both length and content.
        const int n = 1 + i % 7;
        QVariantList list;
        for (int k = 0; k < n; ++k)
            list << n;
        p.describe(2, n, {}, {}, {}, list);
    }
    // Must precede the wait, because the reader loops until it sees this flag.
    stop = true;
    QVERIFY(reader->wait(lqtest::scaled(10000)));
    delete reader;
    QCOMPARE(torn.load(), 0);
}

void TestDslrPropertyBase::changeReachesAnotherThreadQueued()
{
    // Properties are described on the camera's thread; the buttons listen on
    // the GUI thread, so the signal must cross as a queued call with its
    // argument intact.
    FakeProperty p(nullptr, 0x5010);
    DslrPropertyBase* received = nullptr;
    QVariant valueSeen;
    QObject receiver;
    // The receiver object gives the connection a thread: it lives in the test's thread, so an
    // emission from the camera thread is queued there instead of running the lambda directly.
    connect(&p, &DslrPropertyBase::propertyChanged, &receiver, [&](DslrPropertyBase* prop) {
        received = prop;
        valueSeen = prop->currentValue();
    });
    QThread* camera = QThread::create([&] { p.describe(1, 300, -300, 300, 3); });
    camera->start();
    QVERIFY(camera->wait(lqtest::scaled(10000)));
    delete camera;
    // QThread::wait() blocks without handling events, so the queued call is still pending after it
    // and is delivered during this wait.
    QVERIFY(lqtest::waitFor([&] { return received != nullptr; }, lqtest::scaled(5000), "queued propertyChanged"));
    QCOMPARE(received, static_cast<DslrPropertyBase*>(&p));
    QCOMPARE(valueSeen, QVariant(300));
    // (300 - (-300)) / 3 = 200.
    QCOMPARE(p.currentValueIndex(), 200);
}

LQ_TEST_MAIN_CORE(TestDslrPropertyBase)
#include "tst_dslrpropertybase.moc"
