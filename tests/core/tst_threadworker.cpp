#include "lqtest.h"

#include "core/threadworker.h"

#include <QFileInfo>
#include <QPointer>

#include <sys/syscall.h>
#include <unistd.h>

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
        auto* worker = qobject_cast<ThreadWorker*>(QThread::currentThread());
        threadName = worker ? worker->name() : QString();
        onOwnThread = (thread() == QThread::currentThread());
    }
    void finish() { deleteLater(); }
};

// The kernel's id of the thread that runs `object`, asked on that thread.
qint64 osThreadOf(QObject* object)
{
    qint64 id = 0;
    QMetaObject::invokeMethod(object, [&id] { id = qint64(::syscall(SYS_gettid)); }, Qt::BlockingQueuedConnection);
    return id;
}

// Whether that OS thread still runs in this process. Counting all threads
// instead would also see the ones the sanitizers or Qt start and end on
// their own, which may never let the count come back to what it was.
bool osThreadRuns(qint64 id)
{
    return QFileInfo::exists(QStringLiteral("/proc/self/task/%1").arg(id));
}

// A thread's end on a machine busy with other work: the scheduler may leave
// it waiting for seconds, so the bound is generous; a thread that never ends
// still fails.
int threadEndTimeoutMs()
{
    return lqtest::scaled(30000);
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

        QMetaObject::invokeMethod(recorder, "record", Qt::BlockingQueuedConnection);
        QCOMPARE(recorder->threadName, QStringLiteral("dslr device worker"));
        QVERIFY(recorder->onOwnThread);

        QMetaObject::invokeMethod(recorder, "finish", Qt::QueuedConnection);
        QVERIFY(lqtest::waitFor([&] { return thread.isNull(); }, threadEndTimeoutMs(),
                                QStringLiteral("the thread to delete itself")));
    }

    void threadEndsWhenWorkerIsDeletedFromAnotherThread()
    {
        auto* recorder = new Recorder;
        QPointer<ThreadWorker> thread = new ThreadWorker(QStringLiteral("thumb loader"), recorder);
        const qint64 os = osThreadOf(recorder);
        QVERIFY(os > 0);
        QVERIFY(osThreadRuns(os));
        // The owner deletes the worker the usual way: deleteLater, which runs
        // on the worker's own thread.
        recorder->deleteLater();
        QVERIFY(lqtest::waitFor([&] { return thread.isNull(); }, threadEndTimeoutMs(),
                                QStringLiteral("the thread object to go")));
        QVERIFY(lqtest::waitFor([&] { return !osThreadRuns(os); }, threadEndTimeoutMs(),
                                QStringLiteral("the OS thread to end")));
    }

    void manyWorkersLeaveNothingRunning()
    {
        QList<QPointer<ThreadWorker>> threads;
        QList<qint64> osThreads;
        for (int i = 0; i < 20; ++i) {
            auto* recorder = new Recorder;
            threads << new ThreadWorker(QStringLiteral("worker %1").arg(i), recorder);
            osThreads << osThreadOf(recorder);
            QMetaObject::invokeMethod(recorder, "finish", Qt::QueuedConnection);
        }
        QVERIFY(!osThreads.contains(0));
        QVERIFY(lqtest::waitFor([&] {
            for (const auto& t : threads)
                if (t)
                    return false;
            return true;
        }, threadEndTimeoutMs(), QStringLiteral("all 20 threads to delete themselves")));
        QVERIFY(lqtest::waitFor([&] {
            for (qint64 os : qAsConst(osThreads))
                if (osThreadRuns(os))
                    return false;
            return true;
        }, threadEndTimeoutMs(), QStringLiteral("all OS threads to end")));
    }
};

LQ_TEST_MAIN_CORE(TestThreadWorker)
#include "tst_threadworker.moc"
