/*
 * Registers itself as a user of the camera's frame fetch while live view is on and withdraws when
 * it goes off. The camera's signals drive both this and the kept status lines; with the camera on
 * another thread they arrive only while the event loop turns, which the waits here see to. The
 * camera is held through a QPointer, and each wait checks it anew.
 */
#include "lvwatcher.h"

#include "lqtest.h"

#include "device/dslrdevicebase.h"

#include <QDateTime>

#include <opencv2/core.hpp>

namespace lqtest {

namespace {
// Long enough for a camera still in live view to show a frame, or to refuse
// one and have live view ended.
constexpr int kSettleMs = 5000;
}

LvWatcher::LvWatcher(DslrDeviceBase* device)
    : m_device(device)
{
    connect(device, &DslrDeviceBase::isLiveviewStartedChanged, this, &LvWatcher::follow);
    connect(device, &DslrDeviceBase::statusMessage, this, [this](const QString& line) {
        if (line.startsWith(QLatin1String("Live view of ")))
            m_endedLines << line;
    });
    // A start from before the connection above sends no signal here, so it is followed by hand.
    if (device->isLiveviewStarted())
        follow(true);
}

LvWatcher::~LvWatcher()
{
    // The watcher's address is its key as a fetch user, so the key is given up before the address
    // can pass to another object.
    if (m_device)
        m_device->setLiveviewFetchUser(quintptr(this), false);
}

void LvWatcher::follow(bool started)
{
    if (m_device)
        m_device->setLiveviewFetchUser(quintptr(this), started);
}

void LvWatcher::press()
{
    if (!m_device)
        return;
    ++m_presses;
    m_device->changeLiveviewMode(!m_device->isLiveviewStarted());
}

bool LvWatcher::frameWithin(int timeoutMs) const
{
    const QPointer<DslrDeviceBase> device = m_device;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    return QTest::qWaitFor([device, now] { return device && device->lvFrameTime() > now && !device->lvFrame().empty(); },
                           timeoutMs);
}

bool LvWatcher::framesAfterAtMostOnePress(const QString& what)
{
    // Up to 5000 ms, or 10000 with CI set; running out here is no failure, it only leads to the
    // press.
    if (frameWithin(scaled(kSettleMs)))
        return true;
    press();
    const QPointer<DslrDeviceBase> device = m_device;
    // Taken after the press, so an older frame cannot pass for its result.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    return waitFor([device, now] { return device && device->lvFrameTime() > now && !device->lvFrame().empty(); },
                   scaled(15000), QStringLiteral("frames from %1 after one press").arg(what));
}

bool LvWatcher::endedAndTold()
{
    const QPointer<DslrDeviceBase> device = m_device;
    // Lines are kept from the watcher's making on, so one that came before this call counts.
    return waitFor([this, device] { return device && !device->isLiveviewStarted() && !m_endedLines.isEmpty(); },
                   scaled(10000), QStringLiteral("live view ended and told"));
}

QString LvWatcher::notInLiveViewLine(const QString& productName)
{
    return QStringLiteral("Live view of %1 ended: the camera is not in live view. Press the live-view button to "
                          "start it again.")
        .arg(productName);
}

} // namespace lqtest
