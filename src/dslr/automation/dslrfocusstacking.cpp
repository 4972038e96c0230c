#include "automation/dslrfocusstacking.h"

#include "device/dslrdevicebase.h"
#include "device/dslrfocuspoint.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFocusStacking, "lq.automation.focusstacking")

DslrFocusStacking::DslrFocusStacking(DslrDeviceBase* device)
    : QObject(device)
    , m_device(device)
{
}

DslrFocusStacking::~DslrFocusStacking() = default;

void DslrFocusStacking::setEnabled(bool enabled)
{
    if (enabled)
        qCWarning(lcFocusStacking) << "focus stacking is not available on this build";
}

void DslrFocusStacking::startFocusStacking()
{
    qCDebug(lcFocusStacking) << "no focus-stacking sequence can start";
}

bool DslrFocusStacking::onCaptureFinished()
{
    return false;
}

bool DslrFocusStacking::startDelay()
{
    return false;
}

void DslrFocusStacking::stopFocusStacking() {}

void DslrFocusStacking::setFocusDirection(int direction)
{
    direction = qBound(1, direction, 2);
    if (m_focusDirection.exchange(direction) != direction)
        emit focusDirectionChanged(direction);
}

bool DslrFocusStacking::isPointUsable(uint point, uint otherEnd) const
{
    if (point == 0)
        return true;
    if (point > 2 || point == otherEnd)
        return false;
    DslrFocusPoint* remembered = m_device ? m_device->focusPoint(int(point) - 1) : nullptr;
    return remembered && remembered->isSet();
}

void DslrFocusStacking::setFocusPointStart(uint point)
{
    if (point == m_focusPointStart || !isPointUsable(point, m_focusPointEnd))
        return;
    m_focusPointStart = point;
    emit focusPointStartChanged(point);
}

void DslrFocusStacking::setFocusPointEnd(uint point)
{
    if (point == m_focusPointEnd || !isPointUsable(point, m_focusPointStart))
        return;
    m_focusPointEnd = point;
    emit focusPointEndChanged(point);
}

void DslrFocusStacking::setFocusStep(int step)
{
    step = qMax(1, step);
    if (m_focusStep.exchange(step) != step)
        emit focusStepChanged(step);
}

void DslrFocusStacking::setDelay(qint64 ms)
{
    if (m_delay.exchange(ms) != ms)
        emit delayChanged();
}

void DslrFocusStacking::incDecFrameCount(int amount)
{
    const int count = qMax(1, m_frameCount + amount);
    if (m_frameCount.exchange(count) != count)
        emit frameCountChanged(count);
}

void DslrFocusStacking::incDecFocusStep(int amount)
{
    setFocusStep(m_focusStep + amount);
}
