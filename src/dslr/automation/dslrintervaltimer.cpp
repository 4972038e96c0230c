#include "automation/dslrintervaltimer.h"

#include "device/dslrdevicebase.h"

DslrIntervalTimer::DslrIntervalTimer(DslrDeviceBase* device)
    : QObject(device)
    , m_device(device)
{
}

DslrIntervalTimer::~DslrIntervalTimer() = default;

bool DslrIntervalTimer::isStarted() const
{
    QMutexLocker locker(&m_mutex);
    return m_isStarted;
}
