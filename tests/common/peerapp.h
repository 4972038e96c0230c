#pragma once
// The application as a child process of a test (a second instance, a
// discovery in a network namespace): a HOME of its own, removed when the
// process ends, and Qt's test-mode paths, so that it never reads or writes
// the user's settings, under the project's organisation name. It reports to
// the test that started it with say().

#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>

namespace lqtest {

// One line on standard output, flushed at once: the parent reads it while
// this process runs.
void say(const QString& line);

namespace detail {
// Made before the application object: the private HOME is in place by then.
struct PeerHome
{
    PeerHome();
    QTemporaryDir home;
};
} // namespace detail

class PeerApp : private detail::PeerHome, public QCoreApplication
{
public:
    // `name` is the application name its settings go under.
    PeerApp(int& argc, char** argv, const QString& name);
};

} // namespace lqtest
