#pragma once

#include <QMutex>
#include <QObject>

class DslrDeviceBase;

// The interval timer of one camera. Its sequence is not built yet: it never
// starts.
class DslrIntervalTimer : public QObject
{
    Q_OBJECT

public:
    explicit DslrIntervalTimer(DslrDeviceBase* device);
    ~DslrIntervalTimer() override;

    DslrDeviceBase* device() const { return m_device; }
    // Read under the timer's mutex from any thread.
    bool isStarted() const;

private:
    DslrDeviceBase* const m_device;
    mutable QMutex m_mutex;
    bool m_isStarted = false;
};
