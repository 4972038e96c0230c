/*
 * Checks the life of a ThreadWorker: it runs as soon as it is constructed, takes the given worker
 * object onto itself, and deletes itself once that worker is destroyed. The tests therefore never
 * delete a thread; they watch it through a QPointer and end it by deleting its Recorder. Each
 * Recorder is made without a parent, because a QObject with a parent cannot change threads.
 */
#include "lqtest.h"

#include "shell/threadworker.h"

#include <QDir>
#include <QPointer>

namespace {

class Recorder : public QObject
{
    Q_OBJECT
public:
    QString threadName;
    bool onOwnThread = false;
public Q_SLOTS:
    void record()
    {
        // On any thread that is not a ThreadWorker the cast gives null and the name stays empty,
        // so a call on the wrong thread fails the name check.
        auto* worker = qobject_cast<ThreadWorker*>(QThread::currentThread());
        threadName = worker ? worker->name() : QString();
        onOwnThread = (thread() == QThread::currentThread());
    }
    void finish() { deleteLater(); }
};

int threadCount()
{
    // Linux lists one directory here for each thread of the process, including those Qt knows
    // nothing about.
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

} // namespace

class TestThreadWorker : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void queuedSlotsRunOnTheNamedThread()
    {
        auto* recorder = new Recorder;
        QPointer<ThreadWorker> thread = new ThreadWorker(QStringLiteral("dslr device worker"), recorder);
        QVERIFY(thread->isRunning());
        QCOMPARE(recorder->thread(), thread.data());

        // The blocking call returns only after record() has run, so its plain fields can be read
        // here without a lock. It would deadlock if the recorder still lived on the calling
        // thread.
        QMetaObject::invokeMethod(recorder, "record", Qt::BlockingQueuedConnection);
        QCOMPARE(recorder->threadName, QStringLiteral("dslr device worker"));
        QVERIFY(recorder->onOwnThread);

        QMetaObject::invokeMethod(recorder, "finish", Qt::QueuedConnection);
        QVERIFY(lqtest::waitFor([&] { return thread.isNull(); }, 5000, QStringLiteral("the thread to delete itself")));
    }

    void threadEndsWhenWorkerIsDeletedFromAnotherThread()
    {
        const int before = threadCount();
        auto* recorder = new Recorder;
        QPointer<ThreadWorker> thread = new ThreadWorker(QStringLiteral("thumb loader"), recorder);
        QTRY_VERIFY(threadCount() > before);
        // The owner deletes the worker the usual way: deleteLater, which runs
        // on the worker's own thread.
        recorder->deleteLater();
        QVERIFY(lqtest::waitFor([&] { return thread.isNull(); }, 5000, QStringLiteral("the thread object to go")));
        QVERIFY(lqtest::waitFor([&] { return threadCount() == before; }, 5000, QStringLiteral("the OS thread to end")));
    }

    void manyWorkersLeaveNothingRunning()
    {
        const int before = threadCount();
        QList<QPointer<ThreadWorker>> threads;
        for (int i = 0; i < 20; ++i) {
            auto* recorder = new Recorder;
            threads << new ThreadWorker(QStringLiteral("worker %1").arg(i), recorder);
            QMetaObject::invokeMethod(recorder, "finish", Qt::QueuedConnection);
        }
        QVERIFY(lqtest::waitFor([&] {
            for (const auto& t : threads)
                if (t)
                    return false;
            return true;
        }, 10000, QStringLiteral("all 20 threads to delete themselves")));
        // A null QPointer proves only that the QThread object is gone; the count shows that the
        // system's threads have ended too.
        QVERIFY(lqtest::waitFor([&] { return threadCount() == before; }, 5000, QStringLiteral("all OS threads to end")));
    }
};

LQ_TEST_MAIN_CORE(TestThreadWorker)
#include "tst_threadworker.moc"
