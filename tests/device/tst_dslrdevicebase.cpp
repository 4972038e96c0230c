/*
 * Exercises how DslrDeviceBase hands property writes to its driver and what the bare base class
 * answers. A recorder subclass stores each write with the thread it arrived on, and the test
 * fixture places it on a worker thread. Tests post writes from the test thread and then wait until
 * the recorder's list shows them, so the list is shared between both threads and guarded by a
 * mutex. A write expected to vanish is followed by one expected to arrive, because absence alone
 * would prove nothing.
 */
#include "lqtest.h"

#include "device/dslrdevicebase.h"
#include "ptp/ptpproperty.h"

#include <QMutex>
#include <QSemaphore>
#include <QThread>

namespace {

// Records the property writes its driver receives, and on which thread.
class WriteRecorder : public DslrDeviceBase
{
    Q_OBJECT
public:
    WriteRecorder()
        : DslrDeviceBase(nullptr)
    {
    }
    struct Write
    {
        quint16 code;
        QVariant value;
        quint16 subCode;
        QThread* thread;
    };
    QList<Write> writes() const
    {
        // Returns a copy under the lock, since the device thread may append while a test is
        // reading.
        QMutexLocker locker(&m_lock);
        return m_writes;
    }

protected:
    bool setDslrPropertyValueImpl(DslrPropertyBase* property, const QVariant& value, quint16 subCode) override
    {
        QMutexLocker locker(&m_lock);
        m_writes.append({property->propertyCode(), value, subCode, QThread::currentThread()});
        return true;
    }

private:
    mutable QMutex m_lock;
    QList<Write> m_writes;
};

} // namespace

class TestDslrDeviceBase : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each test function, so no recorded write carries
    // over from one test to the next.
    void init();
    void cleanup();
    void writeRunsOnDeviceThread();
    void writeOfDroppedPropertyIsSkipped();
    void writeOfForeignPropertyIsRefused();
    void baseDeviceSupportsNothing();

private:
    QThread* m_thread = nullptr;
    WriteRecorder* m_device = nullptr;
};

void TestDslrDeviceBase::init()
{
    m_thread = new QThread;
    m_thread->start();
    m_device = new WriteRecorder;
    // The move needs an object without a parent, and from here on calls queued to the device run
    // on m_thread.
    m_device->moveToThread(m_thread);
}

void TestDslrDeviceBase::cleanup()
{
    // The device is deleted on its own thread, and the blocking call returns only afterwards. The
    // thread's event loop must still be running, so this comes before quit().
    QMetaObject::invokeMethod(m_device, [d = m_device] { delete d; }, Qt::BlockingQueuedConnection);
    m_device = nullptr;
    m_thread->quit();
    // A QThread must have finished before it is deleted, hence the wait between quit() and delete.
    QVERIFY(m_thread->wait(lqtest::scaled(5000)));
    delete m_thread;
}

void TestDslrDeviceBase::writeRunsOnDeviceThread()
{
    // The property may live on the stack because the wait below ends only once the driver has
    // recorded the write.
    PtpProperty property(m_device, 0x5007);
    m_device->setDslrPropertyValue(&property, 560, 3);
    QVERIFY(lqtest::waitFor([&] { return m_device->writes().size() == 1; }, lqtest::scaled(5000), "write"));
    const auto write = m_device->writes().first();
    QCOMPARE(write.code, quint16(0x5007));
    QCOMPARE(write.value, QVariant(560));
    QCOMPARE(write.subCode, quint16(3));
    QCOMPARE(write.thread, m_thread);
}

void TestDslrDeviceBase::writeOfDroppedPropertyIsSkipped()
{
    // Hold the device thread so the write waits in its queue.
    QSemaphore entered, release;
    QMetaObject::invokeMethod(m_device, [&] { entered.release(); release.acquire(); }, Qt::QueuedConnection);
    // Returns once the device thread sits inside the lambda, blocked on `release`.
    QVERIFY(entered.tryAcquire(1, lqtest::scaled(5000)));

    auto* property = new PtpProperty(m_device, 0x5007);
    m_device->setDslrPropertyValue(property, 560, 0);
    delete property; // the driver dropped it before the write arrived
    release.release();

    // A later write proves the queue has been worked through.
    PtpProperty marker(m_device, 0x500D);
    m_device->setDslrPropertyValue(&marker, 1, 0);
    QVERIFY(lqtest::waitFor([&] { return !m_device->writes().isEmpty(); }, lqtest::scaled(5000), "marker"));
    QCOMPARE(m_device->writes().size(), 1);
    QCOMPARE(m_device->writes().first().code, quint16(0x500D));
}

void TestDslrDeviceBase::writeOfForeignPropertyIsRefused()
{
    WriteRecorder other;
    PtpProperty foreign(&other, 0x5007);
    PtpProperty own(m_device, 0x500D);
    // Neither the property of another device nor a null one may reach the driver. The valid write
    // goes last, so its arrival shows that the first two have already been dealt with.
    m_device->setDslrPropertyValue(&foreign, 1, 0);
    m_device->setDslrPropertyValue(nullptr, 1, 0);
    m_device->setDslrPropertyValue(&own, 2, 0);
    QVERIFY(lqtest::waitFor([&] { return !m_device->writes().isEmpty(); }, lqtest::scaled(5000), "own write"));
    QCOMPARE(m_device->writes().size(), 1);
    QCOMPARE(m_device->writes().first().code, quint16(0x500D));
}

void TestDslrDeviceBase::baseDeviceSupportsNothing()
{
    DslrDeviceBase device(nullptr);
    QCOMPARE(device.vendorName(), QString("Dslr"));
    QVERIFY(!device.deviceId().isNull());
    // The temporary is a second device, so this shows that ids differ between objects and not just
    // that one is set.
    QVERIFY(device.deviceId() != DslrDeviceBase(nullptr).deviceId());
    QVERIFY(!device.profileSettings(nullptr));
    QVERIFY(!device.loadProfileSettings(nullptr));
    PtpProperty property(&device, 0x5007);
    QVERIFY(!device.isPropertyValueSkipped(&property, 1));

    // The property table keeps the first property of a code.
    PtpProperty second(&device, 0x5007);
    device.addDslrProperty(&property);
    device.addDslrProperty(&second);
    QCOMPARE(device.dslrProperty(0x5007), &property);
    QVERIFY(!device.hasDslrProperty(0x500D));

    // Initialising a camera without a driver fails and says so.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("camera could not be initialised"));
    // The expected warning has to be registered before this call emits it; Qt Test also fails the
    // test if the message never comes.
    device.initialize();
    QVERIFY(!device.isInitialized());
}

// The moc include that follows is needed because the Q_OBJECT classes are defined in this source
// file and not in a header.
LQ_TEST_MAIN_CORE(TestDslrDeviceBase)
#include "tst_dslrdevicebase.moc"
