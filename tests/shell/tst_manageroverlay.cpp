#include "lqtest.h"

#include "shell/messagemodel.h"
#include "shell/screenmanager.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QtTest>

// Loading the window pulls in the platform's D-Bus plugin and the software GL
// driver, which keep a few allocations until exit; they are not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libQt5Widgets.so\nleak:libLLVM\nleak:libxcb-glx\n";
}

// The device-manager overlay inside the real shell.
class TestManagerOverlay : public QObject
{
    Q_OBJECT
private:
    QScopedPointer<QQmlApplicationEngine> m_engine;
    ScreenManager* m_window = nullptr;
    QQuickItem* m_overlay = nullptr;

    // Visual children: the loader's item is not a QObject child of the window.
    static QQuickItem* find(QQuickItem* root, const QString& name)
    {
        if (!root)
            return nullptr;
        if (root->objectName() == name)
            return root;
        for (QQuickItem* child : root->childItems())
            if (QQuickItem* found = find(child, name))
                return found;
        return nullptr;
    }
    QQuickItem* item(const char* name) const { return find(m_overlay, QString::fromLatin1(name)); }

    void release(int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QGuiApplication::sendEvent(m_window, &press);
        QKeyEvent rel(QEvent::KeyRelease, key, Qt::NoModifier);
        QGuiApplication::sendEvent(m_window, &rel);
    }

private Q_SLOTS:
    void init()
    {
        m_engine.reset(new QQmlApplicationEngine);
        m_engine->load(QUrl(QStringLiteral("qrc:/qml/qml/main.qml")));
        QVERIFY(!m_engine->rootObjects().isEmpty());
        m_window = qobject_cast<ScreenManager*>(m_engine->rootObjects().first());
        QVERIFY(m_window && QTest::qWaitForWindowExposed(m_window));
        m_overlay = find(m_window->contentItem(), QStringLiteral("screenManagerOverlay"));
        QVERIFY(m_overlay);
    }

    void cleanup()
    {
        m_engine.reset();
        m_window = nullptr;
        m_overlay = nullptr;
    }

    void showsTopBarAndVersionWithoutCamera()
    {
        QVERIFY(lqtest::waitFor([&] { return item("managerFlickable")->isVisible(); }, 3000, "top bar"));
        QVERIFY(lqtest::waitFor([&] { return item("versionLabel")->isVisible(); }, 3000, "version label"));
        QVERIFY(item("versionLabel")->property("text").toString().contains(QStringLiteral("qLumenquarters V")));
        QVERIFY(!item("devicesFlickable")->isVisible());
        QCOMPARE(item("managerRow")->childItems().size() - 1, 13); // the buttons and the repeater
        // Without an active camera Escape leaves the overlay up.
        release(Qt::Key_Escape);
        QVERIFY(m_window->managerVisible());
    }

    void clearEmptiesTheLog()
    {
        m_window->appendStatusMessage(QStringLiteral("camera found"));
        m_window->setStatusVisible(true);
        QVERIFY(lqtest::waitFor([&] { return item("statusRect")->isVisible(); }, 3000, "status panel"));
        QVERIFY(item("logText")->property("text").toString().contains(QStringLiteral("camera found")));
        QVERIFY(QMetaObject::invokeMethod(item("clearButton"), "clicked"));
        QCOMPARE(item("logText")->property("text").toString(), QString());
        QCOMPARE(item("statusBtn")->property("text").toString(), QStringLiteral("<\n<"));
        m_window->setStatusVisible(false);
        QCOMPARE(item("statusBtn")->property("text").toString(), QStringLiteral(">\n>"));
    }

    void keysWrapAndBackAsksExit()
    {
        QCOMPARE(m_overlay->property("focusedBtnIndex").toInt(), 0);
        release(Qt::Key_Left);
        QCOMPARE(m_overlay->property("focusedBtnIndex").toInt(), 12);
        release(Qt::Key_F4);
        QCOMPARE(m_overlay->property("focusedBtnIndex").toInt(), 0);
        release(Qt::Key_F3);
        QCOMPARE(m_overlay->property("focusedBtnIndex").toInt(), 12);
        release(Qt::Key_Right);
        QCOMPARE(m_overlay->property("focusedBtnIndex").toInt(), 0);

        release(Qt::Key_Back);
        auto* message = qobject_cast<MessageModel*>(m_window->property("displayedMessage").value<QObject*>());
        QVERIFY(message);
        QCOMPARE(message->message(), QStringLiteral("Exit qLumenquarters"));
        message->cancelMessage();
        QVERIFY(m_window->isVisible());
    }
};

LQ_TEST_MAIN(TestManagerOverlay)
#include "tst_manageroverlay.moc"
