/*
 * Prints lines for the parent process and points HOME at a temporary folder, which the order of
 * PeerApp's base classes puts in place before QCoreApplication is constructed.
 */
#include "peerapp.h"

#include <QStandardPaths>

#include <cstdio>

namespace lqtest {

void say(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    // Standard output to a pipe is block-buffered, so an unflushed line could sit here until exit.
    std::fflush(stdout);
}

detail::PeerHome::PeerHome()
{
    qputenv("HOME", home.path().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
}

PeerApp::PeerApp(int& argc, char** argv, const QString& name)
    : QCoreApplication(argc, argv)
{
    setOrganizationName(QStringLiteral("Lumenquarters"));
    setApplicationName(name);
}

} // namespace lqtest
