// The panel models of the capture sequences over real engines that live on
// the camera's own thread, as in the application: the EV-step lists a
// camera's step gives, engine changes that come back as selections, choices
// that reach the engine, the bracketing texts before a series, and the focus
// panel in both step modes with its end points refused until the camera has
// remembered them.

#include "camerafakes.h"
#include "camerarun.h"
#include "lqtest.h"

#include "automation/dslrcustombracketing.h"
#include "automation/dslrcustombracketingvalue.h"
#include "automation/dslrfocusstacking.h"
#include "camera/custbracketingmodel.h"
#include "camera/dslrdevicebuttons.h"
#include "camera/focusstackingosdmodel.h"
#include "camera/skystackingmodel.h"
#include "camera/skystackitemmodel.h"
#include "automation/dslrskystacking.h"
#include "automation/skystackeritem.h"
#include "device/dslrfocuspoint.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/dslrlistitem.h"

#include <QSignalSpy>

namespace {

// A camera on its own worker thread whose EV step and lens stepping the
// test chooses.
class StepCamera : public camtest::FakeCamera
{
    Q_OBJECT
public:
    // The shutter code decides which property plays the shutter role. Its value and the EV step
    // are stored before the properties are added and never change afterwards.
    StepCamera(double evStep, bool focusStep, quint16 shutterCode)
        : camtest::FakeCamera(0x04B0, camtest::CapLiveview)
        , m_evStep(evStep)
        , m_shutterCode(shutterCode)
    {
        addRoleProperties();
        // The tests that keep the default 0x500D find that property without this call, so only
        // another code such as 0xD102 is added here, for shutterSpeedProperty() to look up.
        if (shutterCode != 0x500D)
            addProperty(shutterCode, 7u);
        setHasFocusStep(focusStep);
    }
    double evStepValue() const override { return m_evStep; }
    DslrPropertyBase* shutterSpeedProperty() const override { return dslrProperty(m_shutterCode); }
    // The text is the raw value behind an "s", so a list entry shown in a test can be traced
    // straight back to its value: 0 gives "s0", 7 gives "s7". The property is ignored, which means
    // that every property is formatted alike.
    void formatPropertyValue(DslrPropertyBase*, const QVariant& value, double& number, QString& text) const override
    {
        number = value.toDouble();
        text = QStringLiteral("s%1").arg(value.toUInt());
    }

private:
    // Both fields are const because the camera lives on its worker thread while the test reads it
    // from its own: nothing can write them after construction, so no lock is needed.
    const double m_evStep;
    const quint16 m_shutterCode;
};

// Reads the entries in the order the button shows them, which lets a test compare order and
// wording in one go. Each entry has to be a DslrListItem, as the cast is used without a check.
QStringList titles(DslrButtonModel* btn)
{
    QStringList out;
    for (QObject* item : btn->propertyDisplayValues())
        out << qobject_cast<DslrListItem*>(item)->title();
    return out;
}

} // namespace

// Each test opens its own camera with openCamera(), and cleanup() takes it down again after each
// data row, so no engine state passes from one row to the next. Calls into the models run on the
// test's thread while the camera sits on a worker. That is why many checks wait for a report
// instead of comparing at once.
class TestPanelModels : public QObject
{
    Q_OBJECT

private:
    // The camera is deleted on its own thread: the guard says when, without
    // a cast of an object that is half destroyed.
    StepCamera* m_camera = nullptr;
    QPointer<QObject> m_cameraGuard;
    // Clears itself when a test deletes the buttons on its own, so the delete in cleanup() then
    // meets null and does nothing.
    QPointer<DslrDeviceButtons> m_buttons;

    // Has to succeed before sky(), bracketing() or focus() is called, since they go through
    // m_buttons. On a timeout it returns false with no buttons made, but the guard is already set,
    // so cleanup() still deletes the camera.
    bool openCamera(double evStep = 1.0 / 3.0, bool focusStep = false, quint16 shutterCode = 0x500D)
    {
        m_camera = new StepCamera(evStep, focusStep, shutterCode);
        m_cameraGuard = m_camera;
        // The move to the worker comes before initialize(), so that what the initialisation
        // creates belongs to the camera's thread.
        lqtest::placeOnWorker(m_camera);
        // The engines come with the initialisation, on the camera's thread.
        m_camera->initialize();
        if (!lqtest::waitFor([this] { return m_camera->isInitialized(); }, lqtest::scaled(10000),
                             "the camera initialised"))
            return false;
        // Made only now, because the models need the engines that the initialisation brings. There
        // is no parent, so the test owns the buttons and cleanup() has to delete them.
        m_buttons = new DslrDeviceButtons(nullptr, m_camera);
        return true;
    }
    // This accessor and the two below give null when the buttons hold no model of that type;
    // modelsComeWithTheButtons() checks that they do.
    SkyStackingModel* sky() const { return qobject_cast<SkyStackingModel*>(m_buttons->skyStackingModel()); }

    CustBracketingModel* bracketing() const { return qobject_cast<CustBracketingModel*>(m_buttons->custBracketingModel()); }
    FocusStackingOsdModel* focus() const { return qobject_cast<FocusStackingOsdModel*>(m_buttons->focusStackingModel()); }

private Q_SLOTS:
    // Qt Test runs this after each test function and data row, failed ones included. The buttons
    // go first, so that the models have let go of the engines before the camera that holds them is
    // deleted.
    void cleanup()
    {
        delete m_buttons.data();
        if (m_cameraGuard) {
            // Called through the meta-object, deleteLater runs in the camera's own thread and the
            // deletion happens in that thread's event loop. The wait below keeps the next test
            // from starting beside a camera that is still being torn down.
            QMetaObject::invokeMethod(m_cameraGuard.data(), "deleteLater");
            QVERIFY(lqtest::waitFor([this] { return !m_cameraGuard; }, lqtest::scaled(10000), "the camera deleted"));
        }
        m_camera = nullptr;
    }

    void modelsComeWithTheButtons()
    {
        QVERIFY(openCamera());
        QVERIFY(bracketing());
        QVERIFY(focus());
        QVERIFY(sky());
        // Guarded pointers, because the end of the test asks whether the models died with the
        // buttons, which a raw pointer could not tell.
        QPointer<CustBracketingModel> bkt = bracketing();
        QPointer<SkyStackingModel> stacking = sky();
        QPointer<FocusStackingOsdModel> fs = focus();
        QCOMPARE(bkt->custBktBtn()->title(), QStringLiteral("Cust\nBKT"));
        QVERIFY(bkt->custBktBtn()->isChecked());
        QCOMPARE(bkt->evStepBtn()->dialogTitle(), QStringLiteral("Bracketing exposuse step"));
        QCOMPARE(bkt->overEvStepBtn()->dialogTitle(), QStringLiteral("Over exposuse EV step"));
        QCOMPARE(titles(bkt->orderBtn()), (QStringList{"- 0 +", "+ 0 -", "0 - +"}));
        QCOMPARE(titles(fs->focusStartBtn()), (QStringList{"Current", "FP 1", "FP 2"}));
        QCOMPARE(titles(fs->focusEndBtn()), (QStringList{"None", "FP 1", "FP 2"}));
        QCOMPARE(stacking->skyStackBtn()->title(), QStringLiteral("Sky\nStack"));
        QCOMPARE(stacking->addBtn()->title(), QStringLiteral("Add"));
        // Compares pointers: the panel must hand out the very button the camera screen uses, not a
        // second one with the same content.
        QCOMPARE(stacking->rule600Btn(), m_buttons->getDslrButton(19));
        // No pause runs: nothing is left of one (not a wrapped negative).
        QCOMPARE(stacking->pauseRemain(), qulonglong(0));
        // The models must be gone as soon as this returns, with no event loop turn in between.
        delete m_buttons.data();
        QVERIFY(!bkt);
        QVERIFY(!fs);
        QVERIFY(!stacking);
    }

    void evStepLists_data()
    {
        QTest::addColumn<double>("evStep");
        QTest::addColumn<QStringList>("entries");
        // The lists run from one step up to 3 EV in multiples of the step, rounded to two
        // decimals. A step of 1/3 gives nine entries, the second being 2/3, shown as 0.67; a step
        // of 1/2 gives six.
        QTest::newRow("1 EV") << 1.0 << QStringList{"1.00\nEV", "2.00\nEV", "3.00\nEV"};
        QTest::newRow("1/2 EV") << 0.5
                                << QStringList{"0.50\nEV", "1.00\nEV", "1.50\nEV", "2.00\nEV", "2.50\nEV", "3.00\nEV"};
        QTest::newRow("1/3 EV") << 1.0 / 3.0
                                << QStringList{"0.33\nEV", "0.67\nEV", "1.00\nEV", "1.33\nEV", "1.67\nEV",
                                               "2.00\nEV", "2.33\nEV", "2.67\nEV", "3.00\nEV"};
    }
    void evStepLists()
    {
        QFETCH(double, evStep);
        QFETCH(QStringList, entries);
        QVERIFY(openCamera(evStep));
        CustBracketingModel* model = bracketing();
        QCOMPARE(titles(model->evStepBtn()), entries);
        QCOMPARE(titles(model->overEvStepBtn()), entries);
        DslrCustomBracketing* engine = m_camera->customBracketing();
        // The engine counts EV steps from 1 and the list from 0, so engine step 1 is entry 0. The
        // title check uses value(), which gives an empty string for an index out of range, so a
        // bad step fails the comparison instead of stopping the program.
        QCOMPARE(model->evStepBtn()->itemIndex(), engine->bracketingEvStep() - 1);
        QCOMPARE(model->evStepBtn()->title(), entries.value(engine->bracketingEvStep() - 1));
    }

    // The engine changes on its thread; its reports select the entries.
    void engineChangesSelect()
    {
        QVERIFY(openCamera());
        CustBracketingModel* model = bracketing();
        DslrCustomBracketing* engine = m_camera->customBracketing();
        engine->setUnderExposureCount(5);
        engine->setBracketingOrder(2);
        engine->setBracketingEvStep(1);
        // Here index and count are the same number, as the list starts with 0; the order is also
        // used as the index directly. Only the EV step is shifted by one, so step 1 is awaited as
        // index 0.
        QVERIFY(lqtest::waitFor([&] { return model->underCountBtn()->itemIndex() == 5; }, lqtest::scaled(5000),
                                "under count 5 selected"));
        QVERIFY(lqtest::waitFor([&] { return model->orderBtn()->itemIndex() == 2; }, lqtest::scaled(5000),
                                "order 2 selected"));
        QVERIFY(lqtest::waitFor([&] { return model->evStepBtn()->itemIndex() == 0; }, lqtest::scaled(5000),
                                "EV step 1 selected"));
        QCOMPARE(model->underCountBtn()->title(), QStringLiteral("5"));
        QCOMPARE(model->orderBtn()->title(), QStringLiteral("0 - +"));
        // The series has one frame more than the under and over frames together: 5 under and 3
        // over would make 9.
        QCOMPARE(model->count(), 5 + engine->overExposureCount() + 1);
    }

    // A choice on a button reaches the engine on its thread.
    void choicesReachEngine()
    {
        QVERIFY(openCamera());
        CustBracketingModel* model = bracketing();
        DslrCustomBracketing* engine = m_camera->customBracketing();
        // Index 7 is the count 7, but index 4 of the step list is engine step 5, the entry 1.67 EV
        // at the default third of a stop.
        model->overCountBtn()->setItemIndex(7);
        model->overEvStepBtn()->setItemIndex(4);
        QVERIFY(lqtest::waitFor([&] { return engine->overExposureCount() == 7; }, lqtest::scaled(5000),
                                "over count 7 in the engine"));
        QVERIFY(lqtest::waitFor([&] { return engine->bracketingOverEvStep() == 5; }, lqtest::scaled(5000),
                                "over EV step 5 in the engine"));
        // The spy is connected before the change, since the report may arrive at any time after
        // the setter is called.
        QSignalSpy delay(model, &CustBracketingModel::bracketingDelayChanged);
        model->setBracketingDelay(1500);
        QVERIFY(lqtest::waitFor([&] { return delay.count() == 1; }, lqtest::scaled(5000), "the delay reported"));
        QCOMPARE(model->bracketingDelay(), qint64(1500));
    }

    // No series runs: no step to name.
    void textsBeforeSeries()
    {
        QVERIFY(openCamera());
        CustBracketingModel* model = bracketing();
        QCOMPARE(model->currentValue(), QStringLiteral("-"));
        QCOMPARE(model->currentOrderValue(), QStringLiteral("-"));
        // The copies of the engine's series arrive from its thread.
        QVERIFY(lqtest::waitFor([&] { return model->values().size() == m_camera->customBracketing()->series().size(); },
                                lqtest::scaled(5000), "the series copied"));
        // The copies must live on the model's thread: the window can then read them without
        // touching objects that the engine's thread may be changing.
        for (QObject* copy : model->values())
            QCOMPARE(copy->thread(), model->thread());
    }

    void focusStepModes_data()
    {
        QTest::addColumn<bool>("hasFocusStep");
        QTest::newRow("three step sizes") << false;
        QTest::newRow("numeric lens steps") << true;
    }
    void focusStepModes()
    {
        QFETCH(bool, hasFocusStep);
        QVERIFY(openCamera(1.0 / 3.0, hasFocusStep));
        FocusStackingOsdModel* model = focus();
        QCOMPARE(model->hasFocusStep(), hasFocusStep);
        DslrFocusStacking* engine = m_camera->focusStacking();
        QSignalSpy stepText(model, &FocusStackingOsdModel::focusStepChanged);
        engine->setFocusStep(3);
        // Compared without a wait: the engine's step and the model's text have to be up to date
        // when setFocusStep() returns.
        QCOMPARE(model->focusStep(), QStringLiteral("3"));
        if (hasFocusStep) {
            QCOMPARE(stepText.count(), 1);
            // The three sizes are not this camera's: that button stays unchosen.
            QCOMPARE(model->focusStepBtn()->itemIndex(), -1);
            // 3 - 5 would be -2; the step stops at its lower limit of 1.
            model->incDecFocusStep(-5);
            QCOMPARE(model->focusStep(), QStringLiteral("1"));
        } else {
            // With three sizes the choice shows on the button, so no text change is announced,
            // although focusStep() still reads "3". Engine steps count from 1: step 3 is entry 2,
            // "Large", and choosing entry 1 sets step 2.
            QCOMPARE(stepText.count(), 0);
            QCOMPARE(model->focusStepBtn()->itemIndex(), 2);
            QCOMPARE(model->focusStepBtn()->title(), QStringLiteral("Large"));
            model->focusStepBtn()->setItemIndex(1);
            QCOMPARE(engine->focusStep(), 2);
        }
        // Directions count from 1 as well: entry 0 is direction 1, and direction 2 selects the
        // second entry, "Infinity".
        model->focusDirectionBtn()->setItemIndex(0);
        QCOMPARE(engine->focusDirection(), 1);
        engine->setFocusDirection(2);
        QCOMPARE(model->focusDirectionBtn()->title(), QStringLiteral("Infinity"));
        // The frame count must not fall below one frame, however large the step down.
        model->incDecFrameCount(-10);
        QCOMPARE(model->frameCount(), QStringLiteral("1"));
        model->setFocusDelay(2500);
        QCOMPARE(model->focusDelay(), qint64(2500));
    }

    // An end point the camera has not remembered, or the other end's point,
    // is refused and the button shows what the engine holds.
    void refusedFocusPoint()
    {
        QVERIFY(openCamera());
        FocusStackingOsdModel* model = focus();
        DslrFocusStacking* engine = m_camera->focusStacking();
        // Entry 1 is "FP 1". The engine's 0 means no stored point, which the start button shows as
        // "Current" and the end button as "None", so a refusal has to bring the button back to
        // entry 0.
        model->focusStartBtn()->setItemIndex(1);
        QCOMPARE(engine->focusPointStart(), 0u);
        QCOMPARE(model->focusStartBtn()->itemIndex(), 0);
        QCOMPARE(model->focusStartBtn()->title(), QStringLiteral("Current"));

        // focusPoint() counts from 0, so this is the point that the buttons call "FP 1" and the
        // engine holds as 1. Once it has a position, the choice refused above is taken.
        m_camera->focusPoint(0)->setFocusPoint(120);
        model->focusStartBtn()->setItemIndex(1);
        QCOMPARE(engine->focusPointStart(), 1u);
        QCOMPARE(model->focusStartBtn()->title(), QStringLiteral("FP 1"));

        model->focusEndBtn()->setItemIndex(1); // the start's point
        QCOMPARE(engine->focusPointEnd(), 0u);
        QCOMPARE(model->focusEndBtn()->itemIndex(), 0);
        // "FP 2" would be focusPoint(1), which was never given a position. It is free at the other
        // end, so only the missing position can be the reason for this refusal.
        model->focusEndBtn()->setItemIndex(2); // not remembered
        QCOMPARE(engine->focusPointEnd(), 0u);
        QCOMPARE(model->focusEndBtn()->title(), QStringLiteral("None"));
    }

    // Rows are made on the camera's thread when Add is pressed, without the
    // window waiting; the panel rebuilds its rows from the engine's report.
    // Removing one goes the same way.
    void rowsAcrossThreads()
    {
        QVERIFY(openCamera());
        SkyStackingModel* model = sky();
        DslrSkyStacking* engine = m_camera->skyStacking();
        QCOMPARE(model->itemsCount(), 0);
        // Two presses without a wait between them: both requests must survive the trip to the
        // camera's thread and give a row each.
        model->addBtn()->performButtonPress();
        model->addBtn()->performButtonPress();
        QVERIFY(lqtest::waitFor([&] { return model->itemsCount() == 2; }, lqtest::scaled(5000), "two rows"));
        QCOMPARE(engine->items().size(), 2);
        // The row models belong to the panel, but the items behind them must live with the engine
        // that works through them.
        for (SkyStackItemModel* row : model->itemList())
            QCOMPARE(row->item()->thread(), engine->thread());
        // Each row starts with the camera's current values.
        SkyStackItemModel* first = model->itemList().first();
        QCOMPARE(first->shutterValue(), m_camera->shutterSpeedProperty()->currentValue());
        QCOMPARE(first->shutterBtn()->valueList(), m_camera->shutterSpeedProperty()->values());
        QCOMPARE(first->shutterBtn()->title(), QStringLiteral("s0"));
        QCOMPARE(first->isoBtn()->valueList(), m_buttons->getDslrButton(102)->valueList());

        // Fetched before the removal, while the row is still certain to exist. The guarded pointer
        // then shows when the item has been deleted on the other thread.
        QPointer<SkyStackerItem> removed = first->item();
        model->removeItem(first);
        // The row leaves the panel at once, before the engine has answered.
        QCOMPARE(model->itemsCount(), 1);
        QVERIFY(lqtest::waitFor([&] { return !removed && engine->items().size() == 1; }, lqtest::scaled(5000),
                                "the row removed on the camera's thread"));
        // The count was already 1 before the engine's report, so it proves little by itself; the
        // remaining row must also still have its item.
        QVERIFY(lqtest::waitFor([&] { return model->itemsCount() == 1 && model->itemList().first()->item(); },
                                lqtest::scaled(5000), "the rows rebuilt"));
    }

    // Counts the row does not take leave it as it was.
    void countTextAndSteps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::newRow("a number") << QStringLiteral("12") << 12;
        QTest::newRow("not a number") << QStringLiteral("abc") << 3;
        // 99999999999 is above 2147483647, the largest 32-bit int, and has to be refused rather
        // than cut down to some other number.
        QTest::newRow("beyond an int") << QStringLiteral("99999999999") << 3;
        QTest::newRow("zero") << QStringLiteral("0") << 3;
        QTest::newRow("negative") << QStringLiteral("-4") << 3;
    }
    void countTextAndSteps()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QVERIFY(openCamera());
        SkyStackingModel* model = sky();
        model->addBtn()->performButtonPress();
        QVERIFY(lqtest::waitFor([&] { return model->itemsCount() == 1; }, lqtest::scaled(5000), "a row"));
        SkyStackItemModel* row = model->itemList().first();
        // The steps bring the count to 1 and then to 3. Starting the text from 3 makes a refusal
        // visible: a row that fell back to 1 on bad text would fail the rows that expect 3.
        row->incDecCount(-1);
        QCOMPARE(row->countText(), QStringLiteral("1"));
        row->incDecCount(2);
        QCOMPARE(row->countText(), QStringLiteral("3"));
        row->setCountText(text);
        QCOMPARE(row->countText(), QString::number(count));
        // The shown text and the item's own count are checked separately, so that a refused text
        // cannot linger in one of them.
        QCOMPARE(row->item()->count(), count);
    }

    // The shutter property 0xD102 lists its values the other way round.
    void shutterListOrder_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("0x500D") << 0x500D << QStringList{"s0", "s1", "s2"};
        // Read backwards these are the values 7, 1, 2 of the property that StepCamera adds for
        // this code.
        QTest::newRow("0xD102 reversed") << 0xD102 << QStringList{"s2", "s1", "s7"};
    }
    void shutterListOrder()
    {
        QFETCH(int, code);
        QFETCH(QStringList, entries);
        QVERIFY(openCamera(1.0 / 3.0, false, quint16(code)));
        SkyStackingModel* model = sky();
        model->addBtn()->performButtonPress();
        QVERIFY(lqtest::waitFor([&] { return model->itemsCount() == 1; }, lqtest::scaled(5000), "a row"));
        SkyStackItemModel* row = model->itemList().first();
        QCOMPARE(titles(row->shutterBtn()), entries);
        // The row's value (the camera's current one) is the selected entry.
        QCOMPARE(row->shutterBtn()->valueList().value(row->shutterBtn()->itemIndex()), row->shutterValue());
        // Entry 1 is the middle of three and stands for the value 1 in both orders, so one
        // expectation serves both data rows.
        row->shutterBtn()->setItemIndex(1);
        QCOMPARE(row->item()->shutterValue(), QVariant(1u));
    }
};

// Both classes with Q_OBJECT are defined in this source file, so their moc output has to be
// included after them.
LQ_TEST_MAIN(TestPanelModels)
#include "tst_panelmodels.moc"
