#include "simserverthread.h"

#include <QObject>
#include <QSemaphore>
#include <QThread>

namespace lqsim {

SimThreadHold::SimThreadHold()
    : m_release(std::make_shared<QSemaphore>())
    , m_held(std::make_shared<std::atomic<bool>>(false))
{
}

SimThreadHold::~SimThreadHold()
{
    release();
}

void SimThreadHold::hold(QObject* onThread, int maximumMs)
{
    if (!onThread)
        return;
    // Released holds leave nothing behind for the next one.
    m_release = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> release = m_release;
    std::shared_ptr<std::atomic<bool>> held = m_held;
    QMetaObject::invokeMethod(
        onThread,
        [release, held, maximumMs] {
            held->store(true);
            release->tryAcquire(1, maximumMs);
            held->store(false);
        },
        Qt::QueuedConnection);
}

void SimThreadHold::release()
{
    m_release->release();
}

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
    thaw();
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

void SimServerThread::freeze(QObject* server, int maximumMs)
{
    if (m_thread)
        m_hold.hold(server, maximumMs);
}

} // namespace lqsim
