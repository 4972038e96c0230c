#include "simserverthread.h"

#include <QObject>
#include <QThread>

namespace lqsim {

SimServerThread::SimServerThread(const QString& name)
    : m_name(name)
{
}

SimServerThread::~SimServerThread()
{
    // The owner finishes the thread first; one left running is ended here
    // rather than destroyed while it runs.
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
    }
}

bool SimServerThread::launch(QObject* server)
{
    if (m_thread)
        return false;
    m_thread = new QThread;
    m_thread->setObjectName(m_name);
    server->moveToThread(m_thread);
    m_thread->start();
    return true;
}

void SimServerThread::finish(QObject* server, QThread* home)
{
    if (!m_thread)
        return;
    QMetaObject::invokeMethod(server, "stop", Qt::BlockingQueuedConnection);
    // The server comes back to the owner's thread so that it can be deleted
    // there.
    QMetaObject::invokeMethod(
        server, [server, home] { server->moveToThread(home); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

} // namespace lqsim
