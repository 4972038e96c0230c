#pragma once
// Shared test support: every test executable starts through LQ_TEST_MAIN,
// which gives it a private HOME, Qt's test-mode standard paths, the QML type
// registrations of the application, and a watchdog that ends a hung test with
// a message instead of letting it block the suite.
//
// QML warnings fail the test through CTest (see tests/CMakeLists.txt); a test
// that expects one declares it with QTest::ignoreMessage.

#include <QtTest/QtTest>
#include <functional>

class QQmlEngine;
class QQuickWindow;

namespace lqtest {

enum class AppKind { Core, Gui };

// Prepares the process before the application object exists.
void prepareEnvironment(const char* testName);
// Called once the application object exists.
void prepareApplication();
// Called when the rows have run, before the application object goes: lets
// the program's background threads finish what they were asked (bounded).
void settleBeforeExit();
// Arms the watchdog: after `seconds` (scaled on CI) the process aborts with a message.
void startWatchdog(int seconds);

// Time-outs scaled for slow or loaded machines (doubled when CI is set).
int scaled(int milliseconds);

// Spins the event loop until `done` returns true or the time runs out.
// On time-out it records a failure that names `what` and returns false.
bool waitFor(const std::function<bool()>& done, int timeoutMs, const QString& what);

// Waits until the thread `object` lives on has worked through everything
// queued to it before the call: a timer's slot already running there has
// returned, and the next one sees what was set before. In place of a sleep
// that hopes for the same. Records a failure and returns false on time-out.
bool waitForThreadOf(QObject* object, int timeoutMs = 5000);

// Rows, columns and layouts place their children when the window polishes,
// just before it draws the next frame; until then an item reports where the
// old layout put it, and a click there lands on some other control or none.
// Asks the window for a frame and waits (bounded) until one has been
// synchronized, so every change made before the call has been laid out.
// Records a failure and returns false when no frame comes.
bool waitForLayout(QQuickWindow* window);

// Collects the warnings a QML engine reports, for tests that want to look at them.
class QmlWarnings : public QObject
{
    Q_OBJECT
public:
    explicit QmlWarnings(QQmlEngine* engine);
    QStringList messages() const { return m_messages; }
    bool isEmpty() const { return m_messages.isEmpty(); }
private:
    QStringList m_messages;
};

// The temporary folder that serves as HOME for this test process.
QString homePath();
// The source tree, for tests that read fixtures or start programs from it.
QString sourcePath();
// Where a test keeps a picture for a person to look at: `fileName` in the
// source tree's screenshots/ folder, made when missing (git ignores it).
QString screenshotPath(const QString& fileName);
// What a file holds; empty when it cannot be read.
QByteArray fileBytes(const QString& path);

} // namespace lqtest

#define LQ_TEST_MAIN_IMPL(TestObject, AppClass)                              \
    int main(int argc, char** argv)                                          \
    {                                                                        \
        lqtest::prepareEnvironment(#TestObject);                             \
        AppClass app(argc, argv);                                            \
        lqtest::prepareApplication();                                        \
        TestObject tc;                                                       \
        const int result = QTest::qExec(&tc, argc, argv);                    \
        lqtest::settleBeforeExit();                                          \
        return result;                                                       \
    }

// Tests that load QML or draw need the GUI application object (run under Xvfb).
#define LQ_TEST_MAIN(TestObject) LQ_TEST_MAIN_IMPL(TestObject, QGuiApplication)
#define LQ_TEST_MAIN_CORE(TestObject) LQ_TEST_MAIN_IMPL(TestObject, QCoreApplication)
