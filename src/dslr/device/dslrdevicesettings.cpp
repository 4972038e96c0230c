/*
 * Keeps one camera's options and announces their changes by signal. A setter stores its value
 * through storeLocked (mutex-guarded fields) or storeAtomic (atomics), or does its own locked
 * compare where the value may be adjusted, and emits only when the store reports a change. The
 * mutex is always released before the signal goes out, because a directly connected slot may call
 * a getter here that takes the same non-recursive mutex. fillLvData hands the guarded group to a
 * frame job in one step.
 */
#include "device/dslrdevicesettings.h"

#include "device/lvdata.h"

#include <QMutexLocker>

DslrDeviceSettings::DslrDeviceSettings(QObject* parent)
    : QObject(parent)
{
}

DslrDeviceSettings::~DslrDeviceSettings() = default;

// Compares and stores under one lock, so no other setter can slip in between the test and the
// write. The locker ends with this function, which is what lets the caller emit with the mutex
// free. The comparison is exact, also for the double field.
template <typename T>
bool DslrDeviceSettings::storeLocked(T& field, const T& value)
{
    QMutexLocker locker(&m_mutex);
    if (field == value)
        return false;
    field = value;
    return true;
}

namespace {

// Stores into an unlocked (atomic) field; true when the value changed.
template <typename T>
bool storeAtomic(std::atomic<T>& field, T value)
{
    // exchange stores and returns the old value in one atomic step: with 0 stored, setting 5 gives
    // true and setting 5 again gives false. If two threads set the same new value at once, only
    // one of them sees a change and emits.
    return field.exchange(value) != value;
}

} // namespace

double DslrDeviceSettings::lvArDisplayValue() const
{
    // The return value is copied before the locker is destroyed, so the read happens wholly under
    // the lock. The getters below work the same way.
    QMutexLocker locker(&m_mutex);
    return m_lvArDisplayValue;
}

int DslrDeviceSettings::lvHistogramMode() const
{
    QMutexLocker locker(&m_mutex);
    return m_lvHistogramMode;
}

int DslrDeviceSettings::lvGridDisplayMode() const
{
    QMutexLocker locker(&m_mutex);
    return m_lvGridDisplayMode;
}

int DslrDeviceSettings::lvCropingMode() const
{
    QMutexLocker locker(&m_mutex);
    return m_lvCropingMode;
}

int DslrDeviceSettings::lvFilterMode() const
{
    QMutexLocker locker(&m_mutex);
    return m_lvFilterMode;
}

int DslrDeviceSettings::lvColorFilterMode() const
{
    QMutexLocker locker(&m_mutex);
    return m_lvColorFilterMode;
}

int DslrDeviceSettings::lvFlipMode() const
{
    QMutexLocker locker(&m_mutex);
    return m_lvFlipMode;
}

int DslrDeviceSettings::lvCenterZoomMode() const
{
    QMutexLocker locker(&m_mutex);
    return m_lvCenterZoomMode;
}

int DslrDeviceSettings::lvCrossMode() const
{
    QMutexLocker locker(&m_mutex);
    return m_lvCrossMode;
}

bool DslrDeviceSettings::showLvOsd() const
{
    QMutexLocker locker(&m_mutex);
    return m_showLvOsd;
}

void DslrDeviceSettings::setCaptureToSdram(bool value)
{
    // The signal carries the value this call stored, not a fresh read that another thread might
    // have changed since.
    if (storeAtomic(m_captureToSdram, value))
        emit captureToSdramChanged(value);
}

void DslrDeviceSettings::setAfBeforeCapture(bool value)
{
    if (storeAtomic(m_afBeforeCapture, value))
        emit afBeforeCaptureChanged(value);
}

void DslrDeviceSettings::setAudioCaptureEnabled(bool value)
{
    if (storeAtomic(m_audioCaptureEnabled, value))
        emit audioCaptureEnabledChanged(value);
}

void DslrDeviceSettings::setLvArDisplayValue(double value)
{
    if (storeLocked(m_lvArDisplayValue, value))
        emit lvArDisplayValueChanged();
}

void DslrDeviceSettings::setLvHistogramMode(int value)
{
    bool changed = false;
    {
        QMutexLocker locker(&m_mutex);
        // The comparison is with the value asked for, so asking for an
        // out-of-range mode while off still reports a change.
        if (value != m_lvHistogramMode) {
            // With mode 2 stored, asking for 3 stores 0.
            m_lvHistogramMode = value > LvHistogramCombined ? LvHistogramOff : value;
            changed = true;
        }
    }
    if (changed)
        emit lvHistogramModeChanged();
}

void DslrDeviceSettings::setLvGridDisplayMode(int value)
{
    // An out-of-range value leaves the current grid in place and emits nothing; 5, for example,
    // does not turn the grid off.
    if (value < LvGridOff || value > LvGridGoldenSection)
        return;
    if (storeLocked(m_lvGridDisplayMode, value))
        emit lvGridDisplayModeChanged();
}

void DslrDeviceSettings::setLvCropingMode(int value)
{
    bool changed = false;
    {
        QMutexLocker locker(&m_mutex);
        // The stored mode stays within 0..2, so an out-of-range request always differs from it and
        // is then wrapped. From 2, a step of +1 asks for 3 and stores 0; from 0, a step of -1
        // stores 2. It is no modulo: 7 also becomes 0.
        if (value != m_lvCropingMode) {
            if (value > LvCrop12And15)
                value = LvCropOff;
            else if (value < LvCropOff)
                value = LvCrop12And15;
            m_lvCropingMode = value;
            changed = true;
        }
    }
    if (changed)
        emit lvCropingModeChanged();
}

void DslrDeviceSettings::setLvFilterMode(int value)
{
    // Stored without a range check, so frame jobs receive the number exactly as it was given.
    if (storeLocked(m_lvFilterMode, value))
        emit lvFilterModeChanged();
}

void DslrDeviceSettings::setLvColorFilterMode(int value)
{
    if (storeLocked(m_lvColorFilterMode, value))
        emit lvColorFilterModeChanged();
}

void DslrDeviceSettings::setLvFlipMode(int value)
{
    if (storeLocked(m_lvFlipMode, value))
        emit lvFlipModeChanged();
}

void DslrDeviceSettings::setLvCenterZoomMode(int value)
{
    if (storeLocked(m_lvCenterZoomMode, value))
        emit lvCenterZoomModeChanged();
}

void DslrDeviceSettings::setIsLvQuickZoomEnabled(bool value)
{
    if (storeAtomic(m_isLvQuickZoomEnabled, value))
        emit isLvQuickZoomEnabledChanged(value);
}

void DslrDeviceSettings::setLvCrossMode(int value)
{
    if (storeLocked(m_lvCrossMode, value))
        emit lvCrossModeChanged();
}

void DslrDeviceSettings::setLvQuickZoomValue(int value)
{
    if (storeAtomic(m_lvQuickZoomValue, value))
        emit lvQuickZoomValueChanged();
}

void DslrDeviceSettings::setLastBulbTime(qint64 ms)
{
    if (storeAtomic(m_lastBulbTime, ms))
        emit lastBulbTimeChanged();
}

void DslrDeviceSettings::setCaptureDelayTime(qint64 ms)
{
    if (storeAtomic(m_captureDelayTime, ms))
        emit captureDelayTimeChanged();
}

void DslrDeviceSettings::setMirrorUpDelay(int seconds)
{
    if (storeAtomic(m_mirrorUpDelay, seconds))
        emit mirrorUpDelayChanged(seconds);
}

void DslrDeviceSettings::setRestartMovieRecording(bool value)
{
    if (storeAtomic(m_restartMovieRecording, value))
        emit restartMovieRecordingChanged();
}

void DslrDeviceSettings::setShowLvOsd(bool value)
{
    if (storeLocked(m_showLvOsd, value))
        emit showLvOsdChanged();
}

void DslrDeviceSettings::fillLvData(LvData* job) const
{
    if (!job)
        return;
    // One lock spans all the copies. Calling the getters here instead would deadlock, as each
    // takes this mutex again.
    QMutexLocker locker(&m_mutex);
    job->lvHistogramMode = m_lvHistogramMode;
    job->lvArDisplayValue = m_lvArDisplayValue;
    job->lvGridDisplayMode = m_lvGridDisplayMode;
    job->lvCropingMode = m_lvCropingMode;
    job->lvFilterMode = m_lvFilterMode;
    job->lvColorFilterMode = m_lvColorFilterMode;
    job->lvFlipMode = m_lvFlipMode;
    job->lvCenterZoomMode = m_lvCenterZoomMode;
    job->lvCrossMode = m_lvCrossMode;
    job->showLvOsd = m_showLvOsd;
}
