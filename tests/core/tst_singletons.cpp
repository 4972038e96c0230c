/*
 * Checks that singletons are created once when many threads ask together, and that dropping one
 * destroys it so the next request builds another. race() releases a group of threads at once and
 * collects the distinct pointers they got; a set of size one means they shared an object. The
 * counting class covers the generic holder, and the two device managers are then checked through
 * their own static functions.
 */
#include "lqtest.h"

#include "device/dslrdevicemanager.h"
#include "device/dslrprofilemanager.h"
#include "core/singleton.h"

#include <QSemaphore>
#include <QSet>

#include <atomic>

namespace {

// Atomic because constructors could run on several threads at once if the holder failed.
std::atomic<int> g_constructed { 0 };

class Counted : public QObject
{
public:
    explicit Counted(QObject* parent)
        : QObject(parent)
    {
        // Widen the window in which a second creator could slip in.
        QThread::msleep(20);
        ++g_constructed;
    }
};

template <typename Get>
QSet<QObject*> race(int threads, Get get)
{
    // Starts empty, so the workers block in acquire() until release() lets them all go together.
    QSemaphore start;
    QMutex lock;
    QSet<QObject*> seen;
    QList<QThread*> workers;
    for (int i = 0; i < threads; ++i) {
        workers << QThread::create([&] {
            start.acquire();
            // Called before taking the lock; under it the calls would run one after another and
            // there would be no race.
            QObject* p = get();
            QMutexLocker l(&lock);
            seen.insert(p);
        });
        workers.last()->start();
    }
    start.release(threads);
    for (QThread* t : workers) {
        // The lambdas hold references to locals of this function, so it must not return before the
        // threads have ended.
        t->wait();
        delete t;
    }
    return seen;
}

} // namespace

class TestSingletons : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void racingThreadsGetOneObject()
    {
        // The calling thread is blocked in wait() during the race, so creation cannot depend on
        // its event loop running.
        const QSet<QObject*> seen = race(16, [] { return SingletonHolder<Counted>::instance(); });
        QCOMPARE(seen.size(), 1);
        QCOMPARE(g_constructed.load(), 1);
    }

    void dropGivesAFreshObject()
    {
        Counted* first = SingletonHolder<Counted>::instance();
        QPointer<QObject> watch(first);
        SingletonHolder<Counted>::drop();
        QVERIFY(watch.isNull());
        Counted* second = SingletonHolder<Counted>::instance();
        QVERIFY(second);
        // Holds whether or not the racing test ran before: the first object is number one either
        // way, and the one after drop() is number two.
        QCOMPARE(g_constructed.load(), 2);
        SingletonHolder<Counted>::drop();
    }

    void profileManagerLivesOnTheGuiThread()
    {
        // Worker threads ask first: the object must still end up on the GUI thread.
        const QSet<QObject*> seen = race(16, [] { return DslrProfileManager::instance(); });
        QCOMPARE(seen.size(), 1);
        QObject* manager = *seen.begin();
        QCOMPARE(manager, DslrProfileManager::instance());
        QCOMPARE(manager->thread(), QCoreApplication::instance()->thread());
    }

    void deviceManagerDropAndRecreate()
    {
        QPointer<DslrDeviceManager> first = DslrDeviceManager::instance();
        QVERIFY(first);
        DslrDeviceManager::dropInstance();
        // QPointer clears itself on destruction, so this shows the object was gone by the time
        // dropInstance() returned.
        QVERIFY(first.isNull());
        DslrDeviceManager* second = DslrDeviceManager::instance();
        QVERIFY(second);
        DslrDeviceManager::dropInstance();
    }
};

LQ_TEST_MAIN(TestSingletons)
#include "tst_singletons.moc"
