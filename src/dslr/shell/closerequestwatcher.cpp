#include "closerequestwatcher.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWindow>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_pipe[2] = { -1, -1 };

void onUnixSignal(int)
{
    const char c = 1;
    // Only async-signal-safe work here: wake the event loop.
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &c, 1);
}
} // namespace

CloseRequestWatcher::CloseRequestWatcher(QObject* parent)
    : QObject(parent)
{
    // Close-on-exec: a child the program starts (a picture reader, a
    // helper) must not hold the end that asks the program to close.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CloseRequestWatcher::onSignalled);

    struct sigaction action = {};
    action.sa_handler = onUnixSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

CloseRequestWatcher::~CloseRequestWatcher()
{
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    if (g_pipe[0] >= 0) {
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
    }
}

void CloseRequestWatcher::onSignalled()
{
    char c;
    [[maybe_unused]] ssize_t n = ::read(g_pipe[0], &c, 1);
    // A second request while the first shutdown is still waiting for a camera
    // means the user insists: leave at once.
    if (++m_requests > 1) {
        QCoreApplication::exit(1);
        return;
    }
    const QWindowList windows = QGuiApplication::topLevelWindows();
    if (windows.isEmpty()) {
        QCoreApplication::quit();
        return;
    }
    for (QWindow* window : windows) {
        QCloseEvent event;
        QCoreApplication::sendEvent(window, &event);
    }
}
