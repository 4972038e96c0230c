#include "lqtest.h"

#include <QDir>

#include "core/singleton.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrdevicemanager.h"
#include "shell/qmlregistry.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace lqtest {

namespace {
// Removed (with everything the test left in it) when the process exits.
std::unique_ptr<QTemporaryDir> g_homeDir;
QTemporaryDir* g_home = nullptr;
std::string g_testName;
}

int scaled(int milliseconds)
{
    static const int factor = qEnvironmentVariableIsSet("CI") ? 2 : 1;
    return milliseconds * factor;
}

QString homePath()
{
    return g_home ? g_home->path() : QString();
}

QString sourcePath()
{
    return qEnvironmentVariable("LQ_SOURCE_DIR");
}

QString screenshotPath(const QString& fileName)
{
    const QString folder = sourcePath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    // A run on a denser display keeps its pictures beside the plain ones.
    const QByteArray dpi = qgetenv("QT_FONT_DPI");
    if (!dpi.isEmpty()) {
        const QFileInfo info(fileName);
        return folder + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("-%1dpi.").arg(QString::fromLatin1(dpi))
            + info.suffix();
    }
    return folder + QLatin1Char('/') + fileName;
}

namespace {
// A hung test says where it hangs: every thread's stack, the test's own
// thread first, written by the debugger (when the machine has one) attached
// to this very process. The debugger stops every thread here, this one
// included, so its time limit is kept by `timeout`.
void printAllStacks()
{
    static const char* const debugger = "/usr/bin/gdb";
    static const char* const limiter = "/usr/bin/timeout";
    if (::access(debugger, X_OK) != 0 || ::access(limiter, X_OK) != 0)
        return;
    char pid[32];
    std::snprintf(pid, sizeof pid, "%d", int(::getpid()));
    std::fprintf(stderr, "watchdog: the stacks of every thread follow\n");
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0)
        return;
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::dup2(2, 1);
        ::execl(limiter, "timeout", "-s", "KILL", "55", debugger, "-p", pid, "-batch", "-nx", "-ex", "thread 1",
                "-ex", "bt", "-ex", "info threads", "-ex", "thread apply all bt", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::waitpid(child, nullptr, 0);
}
} // namespace

void startWatchdog(int seconds)
{
    // A busy machine stretches every wait of the test by the same factor, so
    // the limit over all of them stretches with them.
    const int limit = scaled(seconds * 1000) / 1000;
    std::thread([limit]() {
        std::this_thread::sleep_for(std::chrono::seconds(limit));
        std::fprintf(stderr, "watchdog: %s did not finish within %d s; aborting\n", g_testName.c_str(), limit);
        std::fflush(stderr);
        printAllStacks();
        std::abort();
    }).detach();
}

namespace {
// Variables that are set while other threads run are given a value here,
// before the first thread starts. Adding a variable makes glibc move the
// environment to a larger array and free the old one; a thread reading the
// environment at that moment (umockdev's preload does, for every file any
// thread opens) walks freed memory, which the sanitizer has already written
// its own bookkeeping into. A variable that exists is only replaced, in place.
void declareLaterVariables(const QByteArray& home)
{
    // QTest::qExec sets it once the application (and its threads) exist.
    qputenv("QT_QTESTLIB_RUNNING", "1");
    // The USB testbed sets UMOCKDEV_DIR on its own thread when it starts.
    // Until then the variable names a testbed marked as disabled, which the
    // preload passes by: every path is the real one, as with no variable.
    if (qEnvironmentVariable("LD_PRELOAD").contains(QLatin1String("umockdev-preload"))) {
        const QString idle = QString::fromLocal8Bit(home) + QStringLiteral("/umockdev-idle");
        QDir().mkpath(idle);
        QFile disabled(idle + QStringLiteral("/disabled"));
        disabled.open(QIODevice::WriteOnly);
        qputenv("UMOCKDEV_DIR", idle.toLocal8Bit());
    }
}
} // namespace

void prepareEnvironment(const char* testName)
{
    g_testName = testName;
    // A private HOME: the settings file, the pictures folder and the
    // application data of the test never touch the user's own.
    g_homeDir.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/lqtest-XXXXXX")));
    g_home = g_homeDir.get();
    const QByteArray home = g_home->path().toLocal8Bit();
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qputenv("XDG_CACHE_HOME", home + "/.cache");
    QDir(g_home->path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(g_home->path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", home + "/runtime");
    // No test talks to a session bus. Without an address, libdbus launches
    // one on the X display for Qt's accessibility check at the first window,
    // and every window test of the run then shares that bus and waits on its
    // handshake: one test once hung there for good. An address with nothing
    // behind it fails at once, and the window goes on without accessibility.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/runtime/no-session-bus");
    declareLaterVariables(home);
    QStandardPaths::setTestModeEnabled(true);
    const int watchdogSeconds = qEnvironmentVariableIntValue("LQ_TEST_WATCHDOG") > 0
                                    ? qEnvironmentVariableIntValue("LQ_TEST_WATCHDOG") : 290;
    // Qt Test ends a test function after five minutes of its own: a table
    // whose rows each wait out a bound of the program passes that on a busy
    // machine while the test as a whole is well within its limit, and the
    // function is cut off with no word of where it was. The watchdog below is
    // the one limit a test has (it says where a hang is); Qt Test's gives
    // way to it. Set here, before any thread reads the environment.
    if (qEnvironmentVariableIntValue("QTEST_FUNCTION_TIMEOUT") <= 0)
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(qint64(scaled(watchdogSeconds * 1000)) + 30000));
    startWatchdog(watchdogSeconds);
}

void prepareApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Lumenquarters"));
    QCoreApplication::setApplicationName(QStringLiteral("qLumenquarters"));
    registerMetaTypes();
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        registerQmlTypes();
}

void settleBeforeExit()
{
    // The device manager's discovery thread opens Qt's network session
    // manager as it starts, which connects to the system bus through Qt's
    // D-Bus thread. A test that ends within that second left the thread
    // half-way while exit() destroyed Qt's D-Bus globals under it: a crash
    // after every row had passed. Whatever was asked of the thread is
    // finished first; it then idles like any other.
    DslrDeviceManager* manager = SingletonHolder<DslrDeviceManager>::peek();
    DslrDeviceDiscovery* discovery = manager ? manager->discovery() : nullptr;
    if (!discovery || !discovery->thread() || !discovery->thread()->isRunning())
        return;
    auto reached = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(discovery, [reached] { reached->store(true); }, Qt::QueuedConnection);
    QElapsedTimer timer;
    timer.start();
    while (!reached->load() && timer.elapsed() < scaled(30000)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(1);
    }
    if (!reached->load())
        std::fprintf(stderr, "lqtest: the discovery thread was still busy when the test ended\n");
}

bool waitFor(const std::function<bool()>& done, int timeoutMs, const QString& what)
{
    QElapsedTimer timer;
    timer.start();
    const int limit = scaled(timeoutMs);
    while (!done()) {
        if (timer.elapsed() > limit) {
            QTest::qFail(qPrintable(QStringLiteral("timed out after %1 ms waiting for %2").arg(limit).arg(what)),
                         __FILE__, __LINE__);
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents leaves deleteLater() for the loop level that posted
        // it; a test waiting for an object to go needs them run too.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qSleep(1);
    }
    return true;
}

bool waitForThreadOf(QObject* object, int timeoutMs)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(object, [done] { *done = true; }, Qt::QueuedConnection);
    return waitFor([done] { return done->load(); }, timeoutMs,
                   QStringLiteral("the thread of %1 to work through its queue").arg(object->metaObject()->className()));
}

bool waitForLayout(QQuickWindow* window)
{
    if (!window) {
        QTest::qFail("no window to lay out", __FILE__, __LINE__);
        return false;
    }
    // The window cannot run a frame while this thread is in the test, so any
    // frame synchronized after the request below was polished after every
    // change made so far. The signal may come from the render thread.
    std::atomic<int> synced { 0 };
    const QMetaObject::Connection c = QObject::connect(window, &QQuickWindow::afterSynchronizing, window,
                                                       [&synced] { ++synced; }, Qt::DirectConnection);
    window->update();
    const bool drawn = waitFor([&synced] { return synced.load() > 0; }, scaled(3000),
                               QStringLiteral("a frame with the current layout"));
    QObject::disconnect(c);
    return drawn;
}

QmlWarnings::QmlWarnings(QQmlEngine* engine)
    : QObject(engine)
{
    connect(engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError>& errors) {
        for (const QQmlError& e : errors)
            m_messages << e.toString();
    });
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace lqtest
