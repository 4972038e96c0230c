#include "core/threadworker.h"

ThreadWorker::ThreadWorker(const QString& name, QObject* worker, QObject* parent)
    : QThread(parent)
    , m_name(name)
{
    // The name is applied to the OS thread as well: it shows in debuggers and
    // in `ps -L`, which is where one looks for a thread that did not end.
    setObjectName(name);
    worker->moveToThread(this);
    connect(worker, SIGNAL(destroyed(QObject*)), this, SLOT(quit()));
    connect(this, SIGNAL(finished()), this, SLOT(deleteLater()));
    start(QThread::InheritPriority);
}

ThreadWorker::~ThreadWorker()
{
    // finished() triggers our deletion, so the thread has normally ended here;
    // wait anyway so a destructor never meets a running thread.
    quit();
    wait();
}
