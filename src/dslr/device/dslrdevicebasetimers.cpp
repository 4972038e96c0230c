// DslrDeviceBase: what runs by the clock on the device thread (the 25 ms
// event poll, the capture-delay timer, the bulb timer) and the bounded wait of
// a caller on another thread that needs the device thread's answer.

#include "device/dslrdevicebase.h"

#include "core/blockingcall.h"
#include "device/dslrdevicesettings.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include <limits>

Q_DECLARE_LOGGING_CATEGORY(lcDeviceBase)

namespace {

constexpr int kEventPollMs = 25;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// ---------------------------------------------------------------------------
// The event poll

void DslrDeviceBase::startEventPoll()
{
    m_eventTimer = new QTimer(this);
    connect(m_eventTimer, &QTimer::timeout, this, &DslrDeviceBase::onEventTimeout);
    m_eventTimer->start(kEventPollMs);
}

void DslrDeviceBase::stopEventPoll()
{
    if (m_eventTimer)
        m_eventTimer->stop();
}

void DslrDeviceBase::onEventTimeout()
{
    // While a relay client drives this camera, its events are the client's.
    if (isProxyDevice())
        return;
    pollEvents();
}

// ---------------------------------------------------------------------------
// The capture delay

void DslrDeviceBase::deleteCaptureDelayTimer()
{
    if (!m_captureDelayTimer)
        return;
    m_captureDelayTimer->stop();
    delete m_captureDelayTimer;
    m_captureDelayTimer = nullptr;
}

void DslrDeviceBase::startCaptureDelay(bool on)
{
    deleteCaptureDelayTimer();
    if (on) {
        assignBusyStatus(BUSY_CAPTURE_DELAY);
        m_captureDelayTimer = new QTimer(this);
        m_captureDelayTimer->setSingleShot(true);
        connect(m_captureDelayTimer, &QTimer::timeout, this, &DslrDeviceBase::onCaptureDelayTimeout);
        m_captureDelayTimer->start(int(qBound<qint64>(0, m_deviceSettings ? m_deviceSettings->captureDelayTime() : 0,
                                                      std::numeric_limits<int>::max())));
        setInCaptureDelay(true);
    } else {
        clearBusyStatusBits(BUSY_CAPTURE_DELAY);
        setInCaptureDelay(false);
    }
}

void DslrDeviceBase::cancelCaptureDelay()
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "cancelCaptureDelay", Qt::QueuedConnection);
        return;
    }
    startCaptureDelay(false);
}

qint64 DslrDeviceBase::captureDelayRemainTime() const
{
    // Nothing remains of a delay that is not running or has just ended.
    if (!m_inCaptureDelay)
        return 0;
    return qMax<qint64>(0, m_captureDelayEnd - nowMs());
}

void DslrDeviceBase::onCaptureDelayTimeout()
{
    deleteCaptureDelayTimer();
    clearBusyStatusBits(BUSY_CAPTURE_DELAY);
    setInCaptureDelay(false);
    performCaptureNow(m_delayedBulbTime, false);
}

// ---------------------------------------------------------------------------
// The bulb window

void DslrDeviceBase::deleteBulbTimer()
{
    if (!m_bulbTimer)
        return;
    m_bulbTimer->stop();
    delete m_bulbTimer;
    m_bulbTimer = nullptr;
}

void DslrDeviceBase::startBulbTimer(int ms)
{
    m_bulbStartTime = nowMs();
    deleteBulbTimer();
    if (ms <= 0)
        return;
    m_bulbTimer = new QTimer(this);
    m_bulbTimer->setSingleShot(true);
    m_bulbTimer->setTimerType(Qt::PreciseTimer);
    connect(m_bulbTimer, &QTimer::timeout, this, &DslrDeviceBase::onBulbTimeout);
    m_bulbTimer->start(ms);
}

void DslrDeviceBase::onBulbTimeout()
{
    deleteBulbTimer();
    stopBulbCaptureImpl();
}

qint64 DslrDeviceBase::bulbElapsedTime() const
{
    return nowMs() - m_bulbStartTime;
}

// ---------------------------------------------------------------------------
// Blocking calls

bool DslrDeviceBase::runBlocking(const std::function<void()>& call)
{
    if (isOnDeviceThread()) {
        call();
        return true;
    }
    // Past the limit a call that has not started is dropped; one that is
    // running only waits on the transport, whose waits end.
    const BlockingCall::Result result = BlockingCall::run(this, call, BlockingCallWaitMs, [] { return true; });
    if (result == BlockingCall::Abandoned)
        qCWarning(lcDeviceBase) << "device thread did not take a blocking call within" << BlockingCallWaitMs << "ms";
    return result == BlockingCall::Ran;
}
