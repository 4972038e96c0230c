// The plain containers of the key-frame module and the views' snapshot.

#include "lqtest.h"

#include "moco/keyframeaxis.h"
#include "moco/keyframemodel.h"
#include "moco/keyframevalues.h"
#include "moco/nmxkeyframemodel.h"

#include <QPointer>

#include <memory>

namespace {

// Three axes of 2, 0 and 5 key frames with distinct values.
std::unique_ptr<KeyFrameModel> makeModel()
{
    auto model = std::make_unique<KeyFrameModel>();
    model->setAxisCount(3);
    const int counts[3] = {2, 0, 5};
    for (int a = 0; a < 3; ++a) {
        model->axis(a)->setValue(-10 * a);
        for (int i = 0; i < counts[a]; ++i) {
            // Key frame i of axis a holds a + i * 0.5, -a - i and 1000 * a + i, so a mixed-up
            // axis, frame or value shows in a comparison: frame 4 of axis 2 has 4.0, -6 and 2004.
            // Axis 1 gets none, which covers the empty list.
            KeyFrameValues* k = model->axis(a)->addKeyFrame();
            k->setValue0(a + i * 0.5);
            k->setValue1(-a - i);
            k->setValue2(1000.0 * a + i);
        }
    }
    return model;
}

} // namespace

class TestKeyFrameModel : public QObject
{
    Q_OBJECT

private slots:
    void axisOutsideTheListIsNull_data();
    void axisOutsideTheListIsNull();
    void copyIsDeepAndOutlivesItsSource();
    void copyFromNullChangesNothing();
    void setAxisCountStartsAfresh();
    void snapshotOfNoModuleIsEmpty();
};

void TestKeyFrameModel::axisOutsideTheListIsNull_data()
{
    // The model has three axes, so 0 to 2 exist; the rows take both ends of that range and the
    // first index beyond each.
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("exists");
    QTest::newRow("-1") << -1 << false;
    QTest::newRow("0") << 0 << true;
    QTest::newRow("2") << 2 << true;
    QTest::newRow("3") << 3 << false;
}

void TestKeyFrameModel::axisOutsideTheListIsNull()
{
    QFETCH(int, index);
    QFETCH(bool, exists);
    auto model = makeModel();
    QCOMPARE(model->axis(index) != nullptr, exists);
}

void TestKeyFrameModel::copyIsDeepAndOutlivesItsSource()
{
    auto source = makeModel();
    KeyFrameModel copy;
    copy.copyFrom(source.get());
    QCOMPARE(copy.axisCount(), 3);
    for (int a = 0; a < 3; ++a) {
        KeyFrameAxis* from = source->axis(a);
        KeyFrameAxis* to = copy.axis(a);
        // The pointers must differ while the contents agree: a copy that shared axes or key frames
        // would pass the value checks and then dangle once the source is deleted.
        QVERIFY(from != to);
        QCOMPARE(to->keyFrameCount(), from->keyFrameCount());
        for (int i = 0; i < from->keyFrameCount(); ++i) {
            QVERIFY(to->keyFrames().at(i) != from->keyFrames().at(i));
            for (int v = 0; v < 3; ++v)
                QCOMPARE(to->keyFrames().at(i)->value(v), from->keyFrames().at(i)->value(v));
        }
    }
    // QPointer turns null when its object is deleted, so this shows that the source's key frames
    // really went before the copy is read again. The 2004 read below is 1000 * 2 + 4, and the 0.5
    // is 0 + 1 * 0.5.
    QPointer<KeyFrameValues> sourceValues = source->axis(2)->keyFrames().at(4);
    source.reset();
    QVERIFY(sourceValues.isNull());
    QCOMPARE(copy.axis(2)->keyFrameCount(), 5);
    QCOMPARE(copy.axis(2)->keyFrames().at(4)->value(2), 2004.0);
    QCOMPARE(copy.axis(0)->keyFrames().at(1)->value(0), 0.5);
}

void TestKeyFrameModel::copyFromNullChangesNothing()
{
    // Null is tried on the model, an axis and a key frame, since each has its own copyFrom.
    auto model = makeModel();
    model->copyFrom(nullptr);
    model->axis(0)->copyFrom(nullptr);
    model->axis(0)->keyFrames().at(0)->copyFrom(nullptr);
    QCOMPARE(model->axisCount(), 3);
    QCOMPARE(model->axis(0)->keyFrameCount(), 2);
    // A copy onto itself keeps what it has.
    model->copyFrom(model.get());
    QCOMPARE(model->axis(2)->keyFrameCount(), 5);
}

void TestKeyFrameModel::setAxisCountStartsAfresh()
{
    auto model = makeModel();
    // Even an axis that fits the new count is replaced: going from 3 to 2 deletes the old axis 0,
    // so axis pointers taken before setAxisCount must not be used after it.
    QPointer<KeyFrameAxis> old = model->axis(0);
    model->setAxisCount(2);
    QVERIFY(old.isNull());
    QCOMPARE(model->axisCount(), 2);
    QCOMPARE(model->axis(0)->keyFrameCount(), 0);
    QCOMPARE(model->axis(0)->value(), 0);
    model->clear();
    QCOMPARE(model->axisCount(), 0);
}

void TestKeyFrameModel::snapshotOfNoModuleIsEmpty()
{
    NmxKeyFrameModel snapshot(nullptr);
    QCOMPARE(snapshot.source(), nullptr);
    QVERIFY(snapshot.keyFrames());
    QCOMPARE(snapshot.keyFrames()->axisCount(), 0);
}

LQ_TEST_MAIN_CORE(TestKeyFrameModel)
#include "tst_keyframemodel.moc"
