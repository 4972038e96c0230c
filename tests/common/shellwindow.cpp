/*
 * Loads main.qml into a fresh engine, takes its root object as the window, and offers waits,
 * searches and clicks on it. m_engine owns what was loaded, while m_window and m_warnings are
 * plain pointers that are valid only as long as it lives. The steps that need a window check
 * m_window first, and failures are recorded through QTest::qFail as well as returned.
 */
#include "shellwindow.h"

#include "lqtest.h"

#include "shell/screenmanager.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>

namespace lqtest {

ShellWindow::ShellWindow() = default;

ShellWindow::~ShellWindow()
{
    unload();
}

bool ShellWindow::load(const std::function<void(ScreenManager*)>& before)
{
    unload();
    m_engine.reset(new QQmlApplicationEngine);
    // Created before load() so that it is already in place when main.qml is read.
    m_warnings = new QmlWarnings(m_engine.get());
    m_engine->load(QUrl(QStringLiteral("qrc:/qml/qml/main.qml")));
    if (m_engine->rootObjects().isEmpty()) {
        QTest::qFail("main.qml made no window", __FILE__, __LINE__);
        return false;
    }
    // A root of another type leaves m_window null, so ensureLoaded() will load again instead of
    // reusing this engine.
    m_window = qobject_cast<ScreenManager*>(m_engine->rootObjects().first());
    if (!m_window) {
        QTest::qFail("the root of main.qml is not the screen manager", __FILE__, __LINE__);
        return false;
    }
    if (before)
        before(m_window);
    if (!QTest::qWaitForWindowExposed(m_window, lqtest::scaled(5000))) {
        QTest::qFail("the window was never exposed", __FILE__, __LINE__);
        return false;
    }
    return waitForLayout(m_window);
}

void ShellWindow::unload()
{
    // Both pointers are cleared before the engine goes, as what they point at goes with it.
    m_window = nullptr;
    m_warnings = nullptr;
    m_engine.reset();
}

bool ShellWindow::ensureLoaded()
{
    return m_window ? waitForLayout(m_window) : load();
}

bool ShellWindow::waitForMessageBox() const
{
    QQuickItem* box = m_window ? findNamed(m_window->contentItem(), QStringLiteral("messageBox")) : nullptr;
    if (!box) {
        QTest::qFail("no message box", __FILE__, __LINE__);
        return false;
    }
    // The box reports its own arrival through the QML property inPlace; an item without that
    // property reads as false and runs into the timeout.
    return waitFor([box] { return box->property("inPlace").toBool(); }, scaled(3000),
                   QStringLiteral("the message box to come to rest"));
}

QQuickItem* ShellWindow::overlay() const
{
    return m_window ? findNamed(m_window->contentItem(), QStringLiteral("screenManagerOverlay")) : nullptr;
}

bool ShellWindow::clickCentre(QQuickItem* target) const
{
    if (!target || !m_window) {
        QTest::qFail("nothing to click", __FILE__, __LINE__);
        return false;
    }
    // The layout has to settle before the position is read. An untransformed 40 x 20 item at scene
    // position 100,50 is then clicked at 120,60.
    if (!waitForLayout(m_window))
        return false;
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return true;
}

QQuickItem* findItem(QQuickItem* root, const std::function<bool(QQuickItem*)>& match)
{
    if (!root)
        return nullptr;
    // The parent is tested before its children, so when both match, the outer item is returned. A
    // null root gives null, which ends the search without a special case in callers.
    if (match(root))
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, match))
            return found;
    }
    return nullptr;
}

QQuickItem* findNamed(QQuickItem* root, const QString& objectName)
{
    return findItem(root, [&objectName](QQuickItem* item) { return item->objectName() == objectName; });
}

} // namespace lqtest
