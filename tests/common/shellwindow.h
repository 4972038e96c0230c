#pragma once
// The application's real window for tests that drive it: main.qml from the
// resources, loaded by an engine that knows the types the process registered
// at start (see LQ_TEST_MAIN), and searches through the window's items.

#include <QString>

#include <functional>
#include <memory>

class QQmlApplicationEngine;
class QQuickItem;
class ScreenManager;

namespace lqtest {

class QmlWarnings;

class ShellWindow
{
public:
    ShellWindow();
    ~ShellWindow();
    ShellWindow(const ShellWindow&) = delete;
    ShellWindow& operator=(const ShellWindow&) = delete;

    // Loads the window (unloading any earlier one) and waits, bounded, until
    // it is exposed and has drawn a frame with its first layout: until then
    // its rows report the places of no layout at all. Records a failure that
    // names the step that did not happen and returns false. With `before`,
    // that is called first, as soon as the engine has made the window and
    // before any event has been served: the shell as its first frame shows it.
    bool load(const std::function<void(ScreenManager*)>& before = {});
    // Deletes the engine, and with it the window and everything it made.
    void unload();
    // Loads the window only when none is loaded: rows that leave the window
    // as they found it (or put it back) share one, and a row that spoiled it
    // unloads it so that the next row gets a fresh one.
    bool ensureLoaded();
    // Waits, bounded, until the message box has slid into its place, where
    // a person sees it and clicks around it. Records a failure and returns
    // false when it does not come to rest.
    bool waitForMessageBox() const;

    ScreenManager* window() const { return m_window; }
    // The device-manager overlay ("screenManagerOverlay"), with its top bar;
    // null without a window.
    QQuickItem* overlay() const;
    // Clicks the middle of `target` where the window's layout puts it now,
    // not where the last frame had it. Records a failure and returns false
    // without a target, a window or a layout.
    bool clickCentre(QQuickItem* target) const;
    QQmlApplicationEngine* engine() const { return m_engine.get(); }
    // What the engine reported since the load.
    QmlWarnings* warnings() const { return m_warnings; }

private:
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QmlWarnings* m_warnings = nullptr;
    ScreenManager* m_window = nullptr;
};

// The first item at or below `root`, depth first, that `match` accepts. Views
// loaded by a Loader are visual children only, so the visual tree is searched,
// not the QObject one.
QQuickItem* findItem(QQuickItem* root, const std::function<bool(QQuickItem*)>& match);
QQuickItem* findNamed(QQuickItem* root, const QString& objectName);

} // namespace lqtest
