// The comment and wireless-flash dialog views in a shown window, over models
// the tests feed themselves (no camera on a bus): the comment fields stop at
// the length of the camera's make while the user types, and the flash view
// greys only the name of a group that is not in use and fires a flash shown
// greyed all the same. Pictures go to screenshots/dialogview-*.png.

#include "lqtest.h"

#include "../qml/qmlharness.h"
#include "camerafakes.h"
#include "shellwindow.h"

#include "camera/dslrdevicebuttons.h"
#include "camera/imagecommentdialog.h"
#include "core/dslrresourcemanager.h"
#include "shell/dslrbuttonmodel.h"

#include <QPointer>
#include <QQmlContext>

#include <memory>

using namespace camtest;

namespace {

// The wireless-flash dialog model as the view sees it: two groups (the
// second not in use) and two flashes (the second not testable), with a log
// of the test firings the view asks for.
const char* const kFlashModel = R"QML(
import QtQuick 2.4
QtObject {
    id: fake
    property var screenManager: null
    property bool allowClose: true
    property string dialogTitle: "Nikon flash settings"
    property string log: ""
    property var buttons: []
    property list<QtObject> flashGroups: [
        QtObject { property string groupName: "Master"; property bool isValid: true; property var groupButtons: fake.buttons },
        QtObject { property string groupName: "Group A"; property bool isValid: false; property var groupButtons: fake.buttons }
    ]
    property list<QtObject> flashes: [
        QtObject { property string flashName: "SB-5001 1"; property bool canTest: true; function testFlash() { fake.log += "1;" } },
        QtObject { property string flashName: "Flash 7"; property bool canTest: false; function testFlash() { fake.log += "7;" } }
    ]
    signal doCloseDialog()
    function uiLoaded() {}
    function dialogIsClosing() {}
    function onDialogDestroyed() {}
}
)QML";

} // namespace

class TestCameraDialogViews : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<qmlharness::Window> m_window;
    std::unique_ptr<lqtest::QmlWarnings> m_warnings;
    QPointer<QQuickItem> m_view;

    // The dialog's view on the window, with `model` as its dialogModel.
    bool showDialog(const QString& file, QObject* model)
    {
        QQmlComponent component(&m_window->engine(), QUrl(QStringLiteral("qrc:/qml/qml/dialog/") + file));
        if (!component.isReady()) {
            qWarning() << component.errors();
            return false;
        }
        QObject* object = component.beginCreate(qmlContext(m_window->root()));
        m_view = qobject_cast<QQuickItem*>(object);
        if (!m_view) {
            delete object;
            return false;
        }
        m_view->setProperty("dialogModel", QVariant::fromValue<QObject*>(model));
        m_view->setParentItem(m_window->root());
        // Owned by the script side, as the window's dialogs are: closing
        // destroys it.
        QQmlEngine::setObjectOwnership(m_view, QQmlEngine::JavaScriptOwnership);
        component.completeCreate();
        return lqtest::waitForLayout(&m_window->window());
    }
    QQuickItem* named(const QString& name) const { return lqtest::findNamed(m_view, name); }
    void click(QQuickItem* item)
    {
        QTest::mouseClick(&m_window->window(), Qt::LeftButton, Qt::NoModifier, qmlharness::Window::centre(item));
    }
    void saveShot(const QString& name)
    {
        QVERIFY(m_window->window().grabWindow().save(
            lqtest::screenshotPath(QStringLiteral("dialogview-%1.png").arg(name))));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(DslrResourceManager::instance()->loadProperties());
        m_window.reset(new qmlharness::Window);
        QVERIFY(m_window->ready());
        m_warnings.reset(new lqtest::QmlWarnings(&m_window->engine()));
    }

    void cleanupTestCase()
    {
        m_warnings.reset();
        m_window.reset();
    }

    void cleanup()
    {
        delete m_view.data();
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        QVERIFY2(m_warnings->isEmpty(), qPrintable(m_warnings->messages().join('\n')));
    }

    // Typing past the make's length adds nothing; what was typed up to it
    // is what "Save" writes.
    void commentFieldsStopAtTheMakesLength_data()
    {
        QTest::addColumn<int>("vendor");
        QTest::addColumn<quint16>("code");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("length");
        QTest::newRow("Canon comment: 64") << 0x04A9 << quint16(0xD115) << "commentEdit" << 64;
        QTest::newRow("Canon artist: 64") << 0x04A9 << quint16(0xD1D0) << "artistEdit" << 64;
        QTest::newRow("Nikon copyright: 36") << 0x04B0 << quint16(0xD073) << "copyrightEdit" << 36;
    }

    void commentFieldsStopAtTheMakesLength()
    {
        QFETCH(int, vendor);
        QFETCH(quint16, code);
        QFETCH(QString, field);
        QFETCH(int, length);
        RecordingCamera camera(quint16(vendor), 0);
        camera.communicator()->setUsbIds(quint16(vendor), 0x0001);
        const QVariant padded(QStringLiteral(" Night sky "));
        camera.addDslrProperty(new FakeProperty(&camera, code, {padded}, padded));
        QPointer<ImageCommentDialog> dialog(new ImageCommentDialog(nullptr, &camera));
        QVERIFY(showDialog(QStringLiteral("ImageCommentDialog.qml"), dialog));

        QQuickItem* edit = named(field);
        QVERIFY(edit && edit->isVisible());
        QCOMPARE(edit->property("maxLength").toInt(), length);
        QCOMPARE(edit->property("text").toString(), QStringLiteral("Night sky"));
        // Emptied through the model: the field follows it.
        if (field == QLatin1String("commentEdit"))
            dialog->setComment(QString());
        else if (field == QLatin1String("artistEdit"))
            dialog->setArtist(QString());
        else
            dialog->setCopyright(QString());
        QCOMPARE(edit->property("text").toString(), QString());

        click(edit);
        QVERIFY(lqtest::waitFor([&] { return edit->hasActiveFocus(); }, lqtest::scaled(5000), "the field's focus"));
        for (int i = 0; i < length + 8; ++i)
            QTest::keyClick(&m_window->window(), i < length ? 'x' : 'y');
        const QString typed(length, QLatin1Char('x'));
        QCOMPARE(edit->property("text").toString(), typed);
        const QString inModel = field == QLatin1String("commentEdit") ? dialog->comment()
                                : field == QLatin1String("artistEdit") ? dialog->artist()
                                                                        : dialog->copyright();
        QCOMPARE(inModel, typed);
        saveShot(QStringLiteral("comment-%1").arg(length));

        QVERIFY(camera.calls.isEmpty());
        click(named(QStringLiteral("btnSave")));
        QVERIFY(lqtest::waitFor([&] { return !m_view; }, lqtest::scaled(5000), "the dialog to close"));
        QVERIFY(lqtest::waitFor([&] { return !camera.calls.isEmpty(); }, lqtest::scaled(5000), "the write"));
        QCOMPARE(camera.calls.first(),
                 QStringLiteral("write 0x%1 %2 0").arg(code, 4, 16, QLatin1Char('0')).arg(typed));
        delete dialog.data();
    }

    // A group not in use keeps its row and buttons, only its name greys; a
    // click on either flash fires it, greyed or not.
    void flashViewGreysNamesOnlyAndFiresEveryFlash()
    {
        RecordingCamera camera(0x04B0, 0);
        camera.addRoleProperties();
        camera.initialize();
        DslrDeviceButtons buttons(nullptr, &camera);
        QVariantList groupButtons;
        for (DslrButtonModel* button : {buttons.getDslrButton(100), buttons.getDslrButton(101)}) {
            QVERIFY(button);
            groupButtons << QVariant::fromValue<QObject*>(button);
        }

        QQmlComponent component(&m_window->engine());
        component.setData(kFlashModel, QUrl(QStringLiteral("qrc:/test/FlashModel.qml")));
        std::unique_ptr<QObject> model(component.create());
        QVERIFY2(model, qPrintable(component.errorString()));
        model->setProperty("buttons", groupButtons);
        QVERIFY(showDialog(QStringLiteral("NikonFlashDialog.qml"), model.get()));

        const QColor accent = m_window->root()->property("colorAccent").value<QColor>();
        const QColor disabled = m_window->root()->property("colorDisabled").value<QColor>();
        QVERIFY(accent != disabled);
        for (int row = 0; row < 2; ++row) {
            QQuickItem* group = named(QStringLiteral("flashGroup%1").arg(row));
            QVERIFY(group && group->isVisible());
            QQuickItem* name = named(QStringLiteral("groupName%1").arg(row));
            QCOMPARE(name->property("color").value<QColor>(), row == 0 ? accent : disabled);
            // Every button of the row is there, shown and usable.
            int shownButtons = 0;
            for (QQuickItem* child : group->childItems()) {
                if (child != name && child->isVisible() && child->width() > 0) {
                    QVERIFY(child->isEnabled());
                    ++shownButtons;
                }
            }
            QCOMPARE(shownButtons, 2);
        }
        QCOMPARE(named(QStringLiteral("groupName1"))->property("text").toString(), QStringLiteral("Group A"));

        QQuickItem* testable = named(QStringLiteral("flashName0"));
        QQuickItem* greyed = named(QStringLiteral("flashName1"));
        QVERIFY(testable && greyed);
        QCOMPARE(testable->property("color").value<QColor>(), accent);
        QCOMPARE(greyed->property("color").value<QColor>(), disabled);
        saveShot(QStringLiteral("flash-greyed"));
        click(greyed);
        click(greyed);
        click(testable);
        QCOMPARE(model->property("log").toString(), QStringLiteral("7;7;1;"));
        delete m_view.data();
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
    }
};

LQ_TEST_MAIN(TestCameraDialogViews)
#include "tst_cameradialogviews.moc"
