/*
 * Connects a MocoBus to a simulated controller and brings both up and down for a test. start runs
 * the simulator, opens the bus and, unless told otherwise, waits for the device; the bus's signals
 * fill m_device and m_busEvents, which waitForDevice polls. Once there is a device, onDevice and
 * holdDevice queue work to its thread. The simulator's recorded requests come out of log as the
 * strings that entry builds, the same form startupLog uses for the expected start-up sequence.
 */
#include "nmxtestbus.h"

#include "logcounter.h"
#include "lqtest.h"
#include "nmxreplytime.h"

#include "moco/mocobus.h"
#include "moco/mococommunicatorbase.h"
#include "moco/mocodevicenmx.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <cstring>

NmxTestBus::NmxTestBus(quint8 address)
    : m_sim(std::make_unique<NmxSimulator>(address))
    , m_address(address)
    , m_linkTimeout(nmxtest::relaxedReplyTimeMs())
{
}

NmxTestBus::~NmxTestBus()
{
    // The bus goes first, so its link still has the simulator at the other end while it shuts
    // down.
    closeBus();
    m_sim->stop();
}

MocoDeviceNmx* NmxTestBus::nmx() const
{
    // Null when there is no device and also when the device is of another type.
    return qobject_cast<MocoDeviceNmx*>(m_device.data());
}

bool NmxTestBus::startSimulator(const std::function<void(NmxSimController&)>& setUp)
{
    // Runs before the simulator starts, so the controller is already set up when the first request
    // arrives.
    if (setUp)
        m_sim->withController(setUp);
    QString error;
    if (!m_sim->start(&error)) {
        QTest::qFail(qPrintable(QStringLiteral("simulator: ") + error), __FILE__, __LINE__);
        return false;
    }
    return true;
}

MocoBus* NmxTestBus::openBus()
{
    m_bus = new MocoBus;
    m_bus->setLinkTimeout(m_linkTimeout);
    // The handlers are connected before openBus is called, so a signal sent during opening is not
    // lost. With the bus as context they run in its thread and end with it.
    QObject::connect(m_bus.data(), &MocoBus::deviceAdded, m_bus.data(),
                     [this](MocoBus*, MocoDeviceBase* device) { m_device = device; });
    // What the bus said, for the message of a start that did not finish.
    m_busEvents.clear();
    QObject::connect(m_bus.data(), &MocoBus::busInitialized, m_bus.data(), [this](MocoBus*, bool up) {
        m_busEvents << QStringLiteral("initialized %1").arg(up);
    });
    QObject::connect(m_bus.data(), &MocoBus::busClosed, m_bus.data(),
                     [this](MocoBus*) { m_busEvents << QStringLiteral("closed"); });
    QObject::connect(m_bus.data(), &MocoBus::busError, m_bus.data(),
                     [this](MocoBus*) { m_busEvents << QStringLiteral("error"); });
    // The choice is made here, so useBle has to be called before the bus is opened.
    if (m_ble)
        m_bus->openBus(m_bleName, m_bleName, m_bleAddress, MOCO_BLE, m_address, QString());
    else
        m_bus->openBus(QStringLiteral("NMX test"), QStringLiteral("simulated controller"), m_sim->slavePath(),
                       MOCO_SERIAL, m_address, QString());
    return m_bus;
}

void NmxTestBus::useBle(const QString& name, const QString& address)
{
    m_ble = true;
    m_bleName = name;
    m_bleAddress = address;
}

bool NmxTestBus::start(const std::function<void(NmxSimController&)>& setUp, bool waitForDevice)
{
    if (!startSimulator(setUp))
        return false;
    openBus();
    if (!waitForDevice)
        return true;
    // The parameter hides the method of the same name, hence the explicit this.
    return this->waitForDevice();
}

bool NmxTestBus::waitForDevice()
{
    // The link gives a reply its time (longer than in the field, unless a
    // test asked for that); on a machine starved enough to miss that for
    // the probe's one request the bus closes itself. Missed during
    // the device's start-up, a value is not read, and the reply, when it
    // comes, may be taken for the answer to a later request (the protocol
    // pairs them by order alone), the test's own among them. Neither says
    // anything about what a test checks, so the bus is opened again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Made anew in each round, so a reply missed at an earlier start does not count against
        // this one.
        lqtest::LogCounter missed(QStringLiteral("no reply to command"));
        // A closed bus ends the wait at once instead of using up the 20 seconds. openBus clears
        // the events, so a close from an earlier round is not seen here.
        if (!lqtest::waitFor([this] { return !m_device.isNull() || m_busEvents.contains(QStringLiteral("closed")); },
                             20000, "the bus to announce its device or close"))
            break;
        // An announced device is not enough: a reply missed on the way may still be pending and
        // upset the pairing.
        if (!m_device.isNull() && missed.count() == 0)
            break;
        // The third start is accepted as it is, so the bus is reopened at most twice.
        if (attempt == 2) {
            qWarning("a reply came too late at every start; going on with the last");
            break;
        }
        qWarning(m_device.isNull() ? "the probe got no reply in time; the bus is opened again"
                                   : "a start-up reply came too late; the bus is opened again");
        closeBus();
        // The late reply goes out before the next link opens, or that link
        // would read it.
        if (!lqtest::waitFor([this] { return !m_sim->repliesPending(); }, 5000, "the late reply to go out"))
            break;
        // Without this the next round could take the old device for the new one, and log() would
        // mix the requests of two starts.
        m_device.clear();
        m_sim->clearRequests();
        openBus();
    }
    // Without a device, whether after a timeout or a third close, this allows another 20 seconds
    // before giving up.
    const bool announced = !m_device.isNull() || lqtest::waitFor([this] { return !m_device.isNull(); }, 20000,
                                                                  "the bus to announce its device");
    if (!announced) {
        const QStringList requests = log();
        // Shows up to five requests: of 12 it skips 7, and of 3 it shows all, since the start
        // index is held at 0.
        qWarning("bus said: %s; %d requests, the last: %s", qPrintable(m_busEvents.join(QLatin1String(", "))),
                 int(requests.size()), qPrintable(requests.mid(qMax(0, requests.size() - 5)).join(QLatin1String(" | "))));
    }
    return announced;
}

bool NmxTestBus::onDevice(const std::function<void()>& f, int timeoutMs)
{
    MocoDeviceBase* device = m_device.data();
    if (!device)
        return false;
    // Queued, and waited for with the event loop running: a device thread
    // may need this thread meanwhile (a channel's registration).
    auto done = std::make_shared<QSemaphore>();
    // The lambda owns a copy of f and a share of the semaphore, so it can still run after the wait
    // below has timed out. Anything f captures by reference has to live that long too.
    QMetaObject::invokeMethod(device, [f, done] {
        f();
        done->release();
    }, Qt::QueuedConnection);
    return lqtest::waitFor([done] { return done->tryAcquire(); }, timeoutMs, "an operation on the device thread");
}

NmxTestBus::DeviceHold NmxTestBus::holdDevice(int timeoutMs)
{
    MocoDeviceBase* device = m_device.data();
    if (!device) {
        QTest::qFail("no device to hold", __FILE__, __LINE__);
        return DeviceHold();
    }
    auto held = std::make_shared<QSemaphore>();
    DeviceHold hold;
    hold.m_release = std::make_shared<QSemaphore>();
    // Two semaphores do the handshake: the first tells the test that the device thread has
    // arrived, the second keeps that thread blocked until the hold is released. Events queued to
    // the device meanwhile wait behind this one.
    QMetaObject::invokeMethod(device, [held, release = hold.m_release] {
        held->release();
        release->acquire();
    }, Qt::QueuedConnection);
    if (!lqtest::waitFor([held] { return held->tryAcquire(); }, timeoutMs, "the device thread to be held"))
        return DeviceHold(); // `hold` goes here and lets the thread on
    return hold;
}

void NmxTestBus::DeviceHold::release()
{
    // A second call finds the pointer empty and does nothing. The semaphore keeps its permit, so a
    // release that comes before the device thread reaches acquire is not lost.
    if (m_release)
        m_release->release();
    m_release.reset();
}

bool NmxTestBus::closeBus()
{
    if (!m_bus)
        return true;
    // Taken before the delete, since the bus cannot be asked for them afterwards. Each pointer
    // turns null when its object is destroyed, which is how the wait below sees that the threads
    // are gone as well.
    QPointer<MocoDeviceBase> device = m_device;
    QPointer<QThread> deviceThread = device ? device->thread() : nullptr;
    QPointer<QObject> link = m_bus->communicator();
    QPointer<QThread> linkThread = link ? link->thread() : nullptr;
    delete m_bus.data();
    return lqtest::waitFor([&] { return device.isNull() && deviceThread.isNull() && link.isNull()
                                        && linkThread.isNull(); },
                           20000, "the device, the link and their threads to end");
}

QStringList NmxTestBus::log() const
{
    QStringList out;
    const QList<NmxSimulator::Request> requests = m_sim->requests();
    for (const NmxSimulator::Request& r : requests)
        out.append(entry(r.subAddress, r.command, r.payload));
    return out;
}

QString NmxTestBus::entry(quint8 subAddress, quint8 command, const QByteArray& payload)
{
    // For example, entry(4, 100) gives "4/100" and entry(0, 1, u8(2)) gives "0/1 02".
    QString s = QStringLiteral("%1/%2").arg(subAddress).arg(command);
    if (!payload.isEmpty())
        s += QLatin1Char(' ') + QString::fromLatin1(payload.toHex());
    return s;
}

QByteArray NmxTestBus::u8(quint8 v)
{
    return QByteArray(1, char(v));
}

QByteArray NmxTestBus::u16(quint16 v)
{
    // High byte first, so 258 becomes 01 02; u32 keeps the same order.
    return QByteArray().append(char(v >> 8)).append(char(v & 0xFF));
}

QByteArray NmxTestBus::u32(quint32 v)
{
    return QByteArray().append(char(v >> 24)).append(char((v >> 16) & 0xFF)).append(char((v >> 8) & 0xFF))
        .append(char(v & 0xFF));
}

QByteArray NmxTestBus::f32(float v)
{
    quint32 bits = 0;
    // Copies the bit pattern rather than converting the value: 25000.0f becomes 46 c3 50 00.
    std::memcpy(&bits, &v, sizeof(bits));
    return u32(bits);
}

// The order is part of the expectation, as the result is a plain list. keyFrameCounts must point
// to three values, one per axis. Without key frames the list has 83 entries, and each key frame
// adds three.
QStringList NmxTestBus::startupLog(const int keyFrameCounts[3])
{
    QStringList out;
    out << entry(0, 1, u8(2)) << entry(0, 1, u8(3));
    for (int q : {101, 118, 120, 121, 124, 125, 140})
        out << entry(0, quint8(q));
    for (quint8 sub = 1; sub <= 3; ++sub) {
        out << entry(sub, 3, u8(1)) << entry(sub, 100) << entry(sub, 14, f32(25000.0f));
        for (int q : {100, 117, 101, 102, 103, 106, 111, 112, 110, 113, 114, 119, 115, 116})
            out << entry(sub, quint8(q));
    }
    for (int q : {100, 102, 103, 104, 105, 106, 107, 108, 109})
        out << entry(4, quint8(q));
    for (int q : {107, 120, 121, 122, 123})
        out << entry(5, quint8(q));
    for (quint16 axis = 0; axis < 3; ++axis) {
        out << entry(5, 10, u16(axis)) << entry(5, 101) << entry(5, 100);
        // With a count of 2, commands 130, 131 and 132 appear first with payload 0000, then with
        // 0001.
        for (int i = 0; i < keyFrameCounts[axis]; ++i) {
            for (int q : {130, 131, 132})
                out << entry(5, quint8(q), u16(quint16(i)));
        }
    }
    return out;
}

MocoBus* NmxTestBus::bus() const
{
    return m_bus.data();
}
