// The sky-stacking panel in a shown window over the camera's own sky-stacking
// engine: Add makes a frame row with its controls, the frame count typed,
// emptied and stepped (never below 1), a pause row showing only its pause
// time, the bulb setting on a row's shutter button showing the bulb time of a
// new row, the times chosen in the time buttons reaching the engine's row,
// the remove button taking the row out of the engine and the list, and a
// camera that goes while the panel is shown leaving it empty without a QML
// error. Pictures go to screenshots/panel-sky-*.png.

#include "panelviewfixture.h"

#include "automation/dslrskystacking.h"
#include "automation/skystackeritem.h"
#include "camera/skystackingmodel.h"
#include "camera/skystackitemmodel.h"
#include "shell/dslrbuttonmodel.h"

namespace {

// The controls of a row, in line order, and the ones each kind of row shows.
const QStringList kRowControls = {"itemPauseChk", "frameCountLabel", "countDownBtn", "frameCountInput", "countUpBtn",
                                  "shutterBtn", "bulbTimeLabel", "bulbTimeSelector", "isoBtn", "delayTimeSelector",
                                  "removeBtn"};
// The order follows kRowControls, because shownControls() walks that list and the tests compare
// whole lists. A control moved here but not there fails the comparison even when the right ones
// show.
const QStringList kFrameRow = {"itemPauseChk", "frameCountLabel", "countDownBtn", "frameCountInput", "countUpBtn",
                               "shutterBtn", "isoBtn", "delayTimeSelector", "removeBtn"};
const QStringList kBulbFrameRow = {"itemPauseChk", "frameCountLabel", "countDownBtn", "frameCountInput",
                                   "countUpBtn", "shutterBtn", "bulbTimeLabel", "bulbTimeSelector", "isoBtn",
                                   "delayTimeSelector", "removeBtn"};
// A pause row reuses the bulb time label and selector for its pause time, which is why the bulb
// names stand here.
const QStringList kPauseRow = {"itemPauseChk", "bulbTimeLabel", "bulbTimeSelector", "removeBtn"};

} // namespace

// The window is made once in initTestCase(), while every test opens the camera for itself, through
// openWithRow() or, in addMakesFrameRow(), step by step. Tests change the engine's items or click
// the panel, then check that the other side followed.
class TestSkyStackingPanelView : public QObject
{
    Q_OBJECT

private:
    panelview::PanelFixture m_fx;

    DslrSkyStacking* engine() const { return m_fx.camera()->skyStacking(); }
    SkyStackingModel* model() const { return qobject_cast<SkyStackingModel*>(m_fx.buttons()->skyStackingModel()); }
    QQuickItem* row(int index) const { return m_fx.named(QStringLiteral("skyRow%1").arg(index)); }
    // Every row has controls of the same names, so the search starts at the row's own item and not
    // at the window. Null when the row or the control is missing.
    QQuickItem* inRow(int index, const QString& name) const
    {
        QQuickItem* line = row(index);
        return line ? lqtest::findNamed(line, name) : nullptr;
    }
    // Counts the names skyRow0, skyRow1 and so on up to the first one missing, so the rows must be
    // numbered without gaps. A row counts when it exists, visible or not.
    int rowsShown() const
    {
        int count = 0;
        while (row(count))
            ++count;
        return count;
    }
    // isVisible() also takes the parents into account, so a control in a hidden container is left
    // out, just like one that does not exist. The result keeps the order of kRowControls.
    QStringList shownControls(int index) const
    {
        QStringList shown;
        for (const QString& name : kRowControls) {
            QQuickItem* control = inRow(index, name);
            if (control && control->isVisible())
                shown << name;
        }
        return shown;
    }
    SkyStackItemModel* rowModel(int index) const { return model()->itemList().value(index); }

    // The panel with one new row, added by its Add button.
    bool openWithRow()
    {
        if (!m_fx.openCamera())
            return false;
        m_fx.camera()->switchCustomMode(2);
        if (!m_fx.showPanel(QStringLiteral("SkyStackingOsdComponent")))
            return false;
        if (!m_fx.click(m_fx.named(QStringLiteral("skyStackAdddBtn"))))
            return false;
        // Both sides must have the row, since the tests go on to use the line on the panel and the
        // engine's item without waiting again. The layout is settled last, so that the first click
        // lands where the control really is.
        return lqtest::waitFor([this] { return rowsShown() == 1 && engine()->items().size() == 1; },
                               lqtest::scaled(5000), "the added row")
               && m_fx.layout();
    }
    // Types into the first row's count field; an empty string stands for emptying it. False only
    // when the field is not there, so the caller has to check the count itself.
    bool typeIntoCount(const QString& keys)
    {
        QQuickItem* input = inRow(0, QStringLiteral("frameCountInput"));
        if (!input)
            return false;
        // The field takes the focus with its whole text selected.
        input->forceActiveFocus();
        // One Delete removes the selected text. With keys given, the first replaces the selection
        // and the rest are appended: "42" typed over "3" gives 42, not 342.
        if (keys.isEmpty())
            QTest::keyClick(m_fx.quickWindow(), Qt::Key_Delete);
        for (const QChar key : keys)
            QTest::keyClick(m_fx.quickWindow(), key.toLatin1());
        return true;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fx.initWindow()); }
    void cleanupTestCase() { m_fx.closeWindow(); }
    void cleanup()
    {
        // Warnings collected during a test fail that same test here, even when all its own checks
        // passed.
        const QStringList warnings = m_fx.cleanup();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    void addMakesFrameRow()
    {
        QVERIFY(m_fx.openCamera());
        QVERIFY(m_fx.showPanel(QStringLiteral("SkyStackingOsdComponent")));
        QCOMPARE(m_fx.named(QStringLiteral("panelTitle"))->property("text").toString(), QStringLiteral("Sky stacking"));
        // No row may be there before Add is clicked, otherwise the two clicks below would not
        // account for the two rows.
        QCOMPARE(rowsShown(), 0);
        for (const char* name : {"skyStackEnabledBtn", "skyStackAdddBtn", "skyStackProfiledBtn"})
            QVERIFY2(m_fx.named(QLatin1String(name))->isVisible(), name);
        QVERIFY(m_fx.click(m_fx.named(QStringLiteral("skyStackAdddBtn"))));
        QVERIFY(m_fx.click(m_fx.named(QStringLiteral("skyStackAdddBtn"))));
        QVERIFY(lqtest::waitFor([this] { return rowsShown() == 2; }, lqtest::scaled(5000), "two rows"));
        QCOMPARE(engine()->items().size(), 2);
        QVERIFY(m_fx.layout());
        QCOMPARE(shownControls(0), kFrameRow);
        // Compared with the row model's text and not with a fixed number, so the test does not
        // depend on the count a new row starts with.
        QCOMPARE(inRow(0, QStringLiteral("frameCountInput"))->property("text").toString(), rowModel(0)->countText());
        // The rows lie one under the other.
        QVERIFY(row(1)->mapToScene(QPointF()).y() >= row(0)->mapToScene(QPointF()).y() + row(0)->height());
        QVERIFY(m_fx.saveShot(QStringLiteral("panel-sky.png")));
    }

    // Typed, emptied and stepped counts; the row refuses what is no count.
    void frameCount_data()
    {
        // Each case sets the count to start, does the action and expects count. An action is "type
        // " with the keys after it, "empty", or the sign of the button to click.
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("count");
        QTest::newRow("typed 5") << 3 << "type 5" << 5;
        QTest::newRow("typed 42") << 3 << "type 42" << 42;
        QTest::newRow("emptied: unchanged") << 3 << "empty" << 3;
        QTest::newRow("- at 1 stays 1") << 1 << "-" << 1;
        QTest::newRow("- at 3") << 3 << "-" << 2;
        QTest::newRow("+ at 1") << 1 << "+" << 2;
    }
    void frameCount()
    {
        QFETCH(int, start);
        QFETCH(QString, action);
        QFETCH(int, count);
        QVERIFY(openWithRow());
        SkyStackerItem* item = rowModel(0)->item();
        // Set on the engine's item, not through the panel; the field is read right after without a
        // wait, so it has to follow the item at once.
        item->setCount(start);
        QCOMPARE(inRow(0, QStringLiteral("frameCountInput"))->property("text").toString(), QString::number(start));
        // mid(5) drops the "type " prefix, so "type 42" sends the keys 4 and 2. No Return is
        // pressed and the focus stays in the field, so the count has to follow the keys as they
        // come.
        if (action.startsWith(QLatin1String("type ")))
            QVERIFY(typeIntoCount(action.mid(5)));
        else if (action == QLatin1String("empty"))
            QVERIFY(typeIntoCount(QString()));
        else
            QVERIFY(m_fx.click(inRow(0, action == QLatin1String("-") ? QStringLiteral("countDownBtn")
                                                                       : QStringLiteral("countUpBtn"))));
        // After emptying, the item and the model's text must both still say 3; what the blank
        // field itself shows is not checked.
        QCOMPARE(item->count(), count);
        QCOMPARE(rowModel(0)->countText(), QString::number(count));
    }

    void pauseRowShowsPauseTime()
    {
        QVERIFY(openWithRow());
        // Set while the row is still a frame row: the pause time is the item's bulb time, so the
        // 90000 ms must show up in the selector once the row is ticked as a pause.
        rowModel(0)->item()->setBulbTime(90000);
        QVERIFY(m_fx.click(inRow(0, QStringLiteral("itemPauseChk"))));
        QVERIFY(rowModel(0)->item()->isPauseItem());
        QVERIFY(m_fx.layout());
        QCOMPARE(shownControls(0), kPauseRow);
        QCOMPARE(inRow(0, QStringLiteral("bulbTimeLabel"))->property("text").toString(), QStringLiteral("Pause\ntime"));
        QCOMPARE(inRow(0, QStringLiteral("bulbTimeSelector"))->property("timeInMilis").toInt(), 90000);
        QVERIFY(m_fx.saveShot(QStringLiteral("panel-sky-pause.png")));

        // Unticked: a frame row again, without bulb time (1/60 s is no bulb).
        QVERIFY(m_fx.click(inRow(0, QStringLiteral("itemPauseChk"))));
        QVERIFY(!rowModel(0)->item()->isPauseItem());
        QVERIFY(m_fx.layout());
        QCOMPARE(shownControls(0), kFrameRow);
    }

    void bulbShutterShowsBulbTime()
    {
        QVERIFY(openWithRow());
        DslrButtonModel* shutter = rowModel(0)->shutterBtn();
        // The entry is looked up by its value because its place depends on the camera's list. A
        // list without it gives -1, which the check below stops before it is used as an index.
        const int bulbEntry = shutter->valueList().indexOf(QVariant(panelview::PanelCamera::Bulb));
        QVERIFY(bulbEntry >= 0);
        shutter->setItemIndex(bulbEntry);
        QVERIFY(rowModel(0)->isBulbCapture());
        QVERIFY(m_fx.layout());
        QCOMPARE(shownControls(0), kBulbFrameRow);
        QCOMPARE(inRow(0, QStringLiteral("bulbTimeLabel"))->property("text").toString(), QStringLiteral("Bulb\ntime"));
        QQuickItem* bulbTime = inRow(0, QStringLiteral("bulbTimeSelector"));
        // The test sets no bulb time, so this is the one a new row brings along: 30000 ms, which
        // the button writes as 0 minutes and 30 seconds.
        QCOMPARE(bulbTime->property("timeInMilis").toInt(), 30000);
        QCOMPARE(qvariant_cast<QObject*>(bulbTime->property("button"))->property("text").toString(),
                 QStringLiteral("0m : 30s. 0"));
        QVERIFY(m_fx.saveShot(QStringLiteral("panel-sky-bulb.png")));
    }

    // A time chosen in a time button's dialog reaches the engine's row.
    void chosenTimesReachRow_data()
    {
        // The pause flag decides which row the button is looked for in: bulbTimeSelector is hidden
        // on a plain frame row, so that case turns the row into a pause first.
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("pause");
        QTest::newRow("delay") << "delayTimeSelector" << false;
        QTest::newRow("pause time") << "bulbTimeSelector" << true;
    }
    void chosenTimesReachRow()
    {
        QFETCH(QString, button);
        QFETCH(bool, pause);
        QVERIFY(openWithRow());
        SkyStackerItem* item = rowModel(0)->item();
        item->setIsPauseItem(pause);
        QVERIFY(m_fx.layout());
        QQuickItem* timeButton = inRow(0, button);
        QVERIFY(timeButton && timeButton->isVisible());
        // Calls the button's handler by name, without opening the dialog. The argument type has to
        // match the handler's, or the call returns false and the check fails.
        QVERIFY(QMetaObject::invokeMethod(timeButton, "onDialogTimeSelected", Q_ARG(quint64, quint64(75500))));
        // 75500 ms is 1 minute 15.5 seconds; the half second shows that parts of a second are not
        // lost on the way. A pause row keeps its time in bulbTime(), a frame row its wait in
        // delay().
        QCOMPARE(pause ? item->bulbTime() : item->delay(), qint64(75500));
        QCOMPARE(timeButton->property("timeInMilis").toInt(), 75500);
    }

    void removeTakesRowOut()
    {
        QVERIFY(openWithRow());
        QVERIFY(m_fx.click(m_fx.named(QStringLiteral("skyStackAdddBtn"))));
        QVERIFY(lqtest::waitFor([this] { return rowsShown() == 2; }, lqtest::scaled(5000), "two rows"));
        QVERIFY(m_fx.layout());
        // The QPointer turns null when the item is deleted, so the test can tell a deleted item
        // from one merely taken off the list. A plain pointer would be left dangling.
        QPointer<SkyStackerItem> second = rowModel(1)->item();
        // Marks the first row, so that the checks at the end can tell that the second one was
        // removed and not this one.
        rowModel(0)->item()->setCount(7);
        QVERIFY(m_fx.click(inRow(1, QStringLiteral("removeBtn"))));
        // The line goes at once; the engine's row with it.
        QCOMPARE(model()->itemsCount(), 1);
        // The panel's line and the item's deletion may come later than the model's count, so they
        // are waited for.
        QVERIFY(lqtest::waitFor([&] { return rowsShown() == 1 && !second && engine()->items().size() == 1; },
                                lqtest::scaled(5000), "the row removed"));
        QCOMPARE(engine()->items().first()->count(), 7);
        QVERIFY(m_fx.layout());
        QCOMPARE(inRow(0, QStringLiteral("frameCountInput"))->property("text").toString(), QStringLiteral("7"));
    }

    void cameraGoneLeavesEmptyPanel()
    {
        QVERIFY(openWithRow());
        m_fx.unplug();
        QVERIFY(m_fx.layout());
        QCOMPARE(rowsShown(), 0);
        // The buttons must still exist, only hidden, since each is looked up and asked directly.
        // The title stays visible: the panel remains loaded and only its contents go.
        for (const char* name : {"skyStackEnabledBtn", "skyStackAdddBtn", "skyStackProfiledBtn", "skyStackRule600dBtn"})
            QVERIFY2(!m_fx.named(QLatin1String(name))->isVisible(), name);
        QVERIFY(m_fx.named(QStringLiteral("panelTitle"))->isVisible());
        QVERIFY(m_fx.saveShot(QStringLiteral("panel-sky-empty.png")));
    }
};

LQ_TEST_MAIN(TestSkyStackingPanelView)
#include "tst_skystackingpanelview.moc"
