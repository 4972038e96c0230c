// The properties panel in the application's real window over the simulated
// Nikon on the USB testbed: key sequences as a table, each from a freshly
// opened panel, read back as the category and the button that hold the
// keyboard focus (Down and Up wrap and pass over hidden and empty
// categories, Left and Right wrap and pass over hidden and disabled buttons,
// a disabled remembered button hands the focus on, and with a remembered
// button that no longer exists every search ends within the list); F3
// moves the focus and writes nothing to the camera, which the operation log
// shows beside the same key on the bare screen; Escape closes the panel; Return on a property button opens
// its value dialog; an unplugged camera takes the panel with it. Two
// categories of the test's own come last: "Spare" with four buttons, and an
// empty one. Runs under umockdev-wrapper.

#include "lqtest.h"
#include "windowcamera.h"

#include "camera/dslrdevicebuttons.h"
#include "shell/buttoncategory.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/screenmanager.h"

#include <QQuickItem>

using namespace lqsim;

namespace {

constexpr int kSpareCategory = 40;
constexpr int kEmptyCategory = 41;
constexpr int kFirstSpareType = 9001;
constexpr int kSpareCount = 4;
// A key in a row's sequence that stands for the row's change of the model,
// made at that point of the sequence.
constexpr int kChange = 0;

enum class Change {
    None,
    HideCamera,           // the "Camera" category hidden
    HideAndDisable,       // Spare's second button hidden, its third disabled
    DisableAllButFirst,   // Spare's buttons after the first disabled
    DisableSecond,        // Spare's second button disabled
    DisableAll,           // every Spare button disabled
    DropAllButFirst,      // Spare keeps only its first button, disabled
};

} // namespace

Q_DECLARE_METATYPE(Change)

class TestPropertiesOsdUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::WindowCamera m_cam;
    QPointer<ButtonCategory> m_spare;
    QList<QPointer<DslrButtonModel>> m_spareButtons;

    // "<category title>#<index of the focused button in its list>"; when
    // the block itself holds the focus (its remembered button is disabled,
    // and so cannot hold it, or gone) "#none/<the block's remembered index>";
    // "" outside the panel.
    QString focusState() const
    {
        QQuickItem* focused = m_cam.window()->activeFocusItem();
        DslrButtonModel* btn = nullptr;
        for (QQuickItem* it = focused; it; it = it->parentItem()) {
            if (!btn)
                btn = qobject_cast<DslrButtonModel*>(qvariant_cast<QObject*>(it->property("btnModel")));
            if (it->property("categoryIndex").isValid()) {
                auto* category = qobject_cast<ButtonCategory*>(qvariant_cast<QObject*>(it->property("categoryItem")));
                if (!category)
                    return QStringLiteral("?");
                const int index = btn ? category->buttonList().indexOf(btn) : -1;
                return category->title() + QLatin1Char('#')
                       + (index >= 0 ? QString::number(index)
                                     : QStringLiteral("none/") + it->property("focusedItem").toString());
            }
        }
        return QString();
    }

    void keys(const QList<int>& sequence, Change change)
    {
        for (int key : sequence) {
            if (key == kChange)
                apply(change);
            else
                m_cam.tap(key);
        }
    }

    void apply(Change change)
    {
        DslrDeviceButtons* model = m_cam.buttons();
        switch (change) {
        case Change::None:
            break;
        case Change::HideCamera:
            model->getCategory(1)->setIsVisible(false);
            break;
        case Change::HideAndDisable:
            m_spareButtons.at(1)->setIsVisible(false);
            m_spareButtons.at(2)->setIsEnabled(false);
            break;
        case Change::DisableAllButFirst:
            for (int i = 1; i < kSpareCount; ++i)
                m_spareButtons.at(i)->setIsEnabled(false);
            break;
        case Change::DisableSecond:
            m_spareButtons.at(1)->setIsEnabled(false);
            break;
        case Change::DisableAll:
            for (const auto& btn : m_spareButtons)
                btn->setIsEnabled(false);
            break;
        case Change::DropAllButFirst:
            for (int i = 1; i < kSpareCount; ++i)
                m_spare->removeButton(m_spareButtons.at(i));
            m_spareButtons.at(0)->setIsEnabled(false);
            break;
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_cam.load());
        QVERIFY(m_cam.plug(SimPersonality::nikon(0x0430)));
        DslrDeviceButtons* model = m_cam.buttons();
        m_spare = model->addCategory(kSpareCategory, QStringLiteral("Spare"));
        QVERIFY(m_spare);
        for (int i = 0; i < kSpareCount; ++i)
            m_spareButtons << model->addTextButton(kFirstSpareType + i, QStringLiteral("Spare %1").arg(i + 1),
                                                   kSpareCategory);
        QVERIFY(model->addCategory(kEmptyCategory, QStringLiteral("Empty")));
        QStringList layout;
        for (ButtonCategory* category : model->categoryList())
            layout << QStringLiteral("%1%2(%3)").arg(category->title(), category->isVisible() ? "" : " hidden")
                          .arg(category->buttonList().size());
        qInfo().noquote() << "categories:" << layout.join(QStringLiteral(", "));
    }

    void cleanup()
    {
        // Every change a row made is undone, the buttons in their order.
        if (DslrDeviceButtons* model = m_cam.buttons()) {
            QVERIFY(m_cam.showPanel(0));
            model->getCategory(1)->setIsVisible(true);
            for (const auto& btn : m_spareButtons)
                m_spare->removeButton(btn);
            for (const auto& btn : m_spareButtons) {
                m_spare->addButton(btn);
                btn->setIsVisible(true);
                btn->setIsEnabled(true);
            }
        }
        if (m_cam.window())
            m_cam.window()->setManagerVisible(false);
        QVERIFY(m_cam.noWarnings());
    }

    void cleanupTestCase()
    {
        QVERIFY(m_cam.unload());
    }

    void keySequences_data()
    {
        QTest::addColumn<QList<int>>("sequence");
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("focus");
        const int down = Qt::Key_Down, up = Qt::Key_Up, left = Qt::Key_Left, right = Qt::Key_Right;

        QTest::newRow("opened: General's first button") << QList<int>{} << Change::None << "General#0";
        QTest::newRow("Down") << QList<int>{down} << Change::None << "Camera#0";
        // Live view is off: its four categories and "Movie" are hidden.
        QTest::newRow("Down passes over the hidden live-view and movie categories")
            << QList<int>{down, down, down, down, down} << Change::None << "Bracketing & HDR#0";
        QTest::newRow("Up on the first wraps to the last with buttons, not the empty one")
            << QList<int>{up} << Change::None << "Spare#0";
        QTest::newRow("Down on the last wraps over the empty one to the first")
            << QList<int>{up, down} << Change::None << "General#0";
        QTest::newRow("F3 steps down, F4 up") << QList<int>{Qt::Key_F3, Qt::Key_F3, Qt::Key_F4} << Change::None
                                              << "Camera#0";
        QTest::newRow("a hidden category is passed over") << QList<int>{kChange, down} << Change::HideCamera
                                                          << "Exposure#0";
        QTest::newRow("Right wraps") << QList<int>{up, right, right, right, right} << Change::None << "Spare#0";
        QTest::newRow("F5 and F6 step like Right and Left")
            << QList<int>{up, Qt::Key_F5, Qt::Key_F5, Qt::Key_F6} << Change::None << "Spare#1";
        QTest::newRow("Left wraps") << QList<int>{up, left} << Change::None << "Spare#3";
        QTest::newRow("Right passes over a hidden and a disabled button")
            << QList<int>{up, kChange, right} << Change::HideAndDisable << "Spare#3";
        QTest::newRow("Left passes over them too") << QList<int>{up, kChange, left, left} << Change::HideAndDisable
                                                   << "Spare#0";
        QTest::newRow("a single usable button keeps the focus")
            << QList<int>{up, kChange, right, left, right} << Change::DisableAllButFirst << "Spare#0";
        QTest::newRow("the button last focused in a category comes back")
            << QList<int>{up, right, right, down, up} << Change::None << "Spare#2";
        QTest::newRow("a remembered button since disabled hands on to the next enabled one")
            << QList<int>{up, right, down, kChange, up} << Change::DisableSecond << "Spare#2";
        QTest::newRow("with nothing enabled the focus stays on the remembered button")
            << QList<int>{up, right, down, kChange, up, right, left} << Change::DisableAll << "Spare#none/1";
        // The block remembers the fourth button, which is gone: the block
        // itself keeps the focus and the keys move nothing.
        QTest::newRow("a remembered button that no longer exists leaves the focus on its block")
            << QList<int>{up, left, down, kChange, up, right, left} << Change::DropAllButFirst << "Spare#none/3";
    }

    void keySequences()
    {
        QFETCH(QList<int>, sequence);
        QFETCH(Change, change);
        QFETCH(QString, focus);
        QVERIFY(m_cam.showPanel(6));
        QTRY_COMPARE_WITH_TIMEOUT(focusState(), QStringLiteral("General#0"), lqtest::scaled(5000));
        keys(sequence, change);
        QVERIFY(lqtest::waitForLayout(m_cam.window()));
        QCOMPARE(focusState(), focus);
        // The panel never lets the keys go to the screen.
        QVERIFY(!m_cam.window()->managerVisible());
    }

    // The searches of a block are bounded by its list: with its remembered
    // button gone and nothing usable left, each ends where it started.
    void searchesEndWithinTheList()
    {
        QVERIFY(m_cam.showPanel(6));
        for (int key : {Qt::Key_Up, Qt::Key_Left, Qt::Key_Down})
            m_cam.tap(key);
        apply(Change::DropAllButFirst);
        m_cam.tap(Qt::Key_Up);
        QCOMPARE(focusState(), QStringLiteral("Spare#none/3"));
        QQuickItem* block = m_cam.window()->activeFocusItem();
        QVERIFY(block && block->property("categoryIndex").isValid());
        for (int step : {1, -1})
            QVERIFY(QMetaObject::invokeMethod(block, "focusItem", Q_ARG(QVariant, step)));
        QVERIFY(QMetaObject::invokeMethod(block, "checkIsFocusable"));
        QCOMPARE(block->property("focusedItem").toInt(), 3);
        QCOMPARE(focusState(), QStringLiteral("Spare#none/3"));
    }

    void functionKeysWriteNothing()
    {
        QVERIFY(m_cam.showPanel(6));
        const int from = m_cam.logSize();
        for (int key : {Qt::Key_F3, Qt::Key_F4, Qt::Key_F5, Qt::Key_F6})
            m_cam.tap(key);
        QCOMPARE(focusState(), QStringLiteral("General#0"));

        // The same key on the bare screen steps the shutter speed: its write
        // coming shows that the panel's keys would have come before it.
        QVERIFY(m_cam.showPanel(0));
        m_cam.tap(Qt::Key_F3);
        QVERIFY(lqtest::waitFor([&] { return m_cam.writesSince(from).contains(0xD100); }, lqtest::scaled(10000),
                                "the shutter-speed step of the screen"));
        QCOMPARE(m_cam.writesSince(from), QList<quint32>{0xD100});
    }

    void escapeClosesThePanel()
    {
        QVERIFY(m_cam.showPanel(6));
        m_cam.tap(Qt::Key_Down);
        QCOMPARE(focusState(), QStringLiteral("Camera#0"));
        QVERIFY(!m_cam.window()->managerVisible());
        m_cam.tap(Qt::Key_Escape);
        QVERIFY(lqtest::waitFor([&] { return m_cam.panel() == nullptr; }, lqtest::scaled(5000), "the panel to close"));
        QCOMPARE(m_cam.buttons()->osdMode(), 0);
        QVERIFY(!m_cam.window()->managerVisible());
    }

    void returnOpensTheValueDialog()
    {
        QVERIFY(m_cam.showPanel(6));
        m_cam.tap(Qt::Key_Down);
        m_cam.tap(Qt::Key_Down);
        QCOMPARE(focusState(), QStringLiteral("Exposure#0"));
        DslrButtonModel* shutter = m_cam.buttons()->getCategory(2)->buttonList().first();
        QCOMPARE(shutter, m_cam.buttons()->shutterBtn());
        QVERIFY(m_cam.grab(QStringLiteral("panel-properties.png")));
        m_cam.tap(Qt::Key_Return);
        QVERIFY(lqtest::waitFor([&] { return m_cam.item(QStringLiteral("propertyDialogContent")) != nullptr; },
                                lqtest::scaled(5000), "the shutter speed's value dialog"));
        QVERIFY(lqtest::waitForLayout(m_cam.window()));
        m_cam.tap(Qt::Key_Escape);
        QVERIFY(lqtest::waitFor([&] { return m_cam.item(QStringLiteral("propertyDialogContent")) == nullptr; },
                                lqtest::scaled(5000), "the value dialog to close"));
        QVERIFY(m_cam.panel());
    }

    // Last: the camera goes while the panel is shown.
    void unpluggedCameraTakesThePanel()
    {
        QVERIFY(m_cam.showPanel(6));
        m_cam.tap(Qt::Key_Up);
        QCOMPARE(focusState(), QStringLiteral("Spare#0"));
        QVERIFY(m_cam.unplug());
        QVERIFY(lqtest::waitFor([&] { return m_cam.panel() == nullptr; }, lqtest::scaled(5000), "the panel to go"));
        QVERIFY(m_cam.noWarnings());
    }
};

LQ_TEST_MAIN(TestPropertiesOsdUsb)
#include "tst_propertiesosdusb.moc"
