#pragma once

#include <QMutex>
#include <QObject>

#include <atomic>

class DslrDeviceBase;
class DslrFocusPoint;
class QTimer;

// The focus-stacking engine of one camera: a run of frames between which the
// camera drives its lens by a fixed step in one direction, with an optional
// pause between frames. The step and direction are either set by hand or
// worked out from the camera's two remembered lens positions (the step for
// Nikon, the frame count for Canon). The engine takes no picture and drives
// no lens itself: the camera's capture path asks it what comes next.
//
// The panel's setters run on the GUI thread and the capture path on the
// camera's: every value is read and written under one lock, and signals go
// out after it is released. A stop is posted to the engine's thread, where
// the pause's timer lives.
class DslrFocusStacking : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)

public:
    explicit DslrFocusStacking(DslrDeviceBase* device);
    ~DslrFocusStacking() override;

    DslrDeviceBase* device() const { return m_device; }

    bool isEnabled() const;
    bool isStarted() const;
    bool isDelayed() const;
    // False whatever is asked without a camera.
    void setEnabled(bool enabled);

    // The capture path's steps, on the camera's thread.
    void startFocusStacking();
    // True: the camera waits for continueCapture() before the next frame.
    bool startDelay();
    // True: another frame is wanted (after the lens drive).
    bool onCaptureFinished();
    // The stack ends after the frame under way, or at once during a pause.
    Q_INVOKABLE void stopFocusStacking();
    // The camera went: the stack ends where it is, on the camera's thread,
    // with no further drive or frame.
    void endWithCamera();
    // What is left of the running pause, ms; 0 once it is over.
    Q_INVOKABLE qulonglong delayRemainTime() const;

    int focusDirection() const;
    int focusStep() const;
    int frameCount() const;
    int currentFrame() const;
    // 0: the lens's current position (start) or none (end); 1 or 2: the
    // camera's remembered focus point of that number.
    uint focusPointStart() const;
    uint focusPointEnd() const;
    qint64 delay() const;

    // 1 closest, 2 infinity; other values are clamped into that range.
    void setFocusDirection(int direction);
    // A remembered point is taken only when the camera has it set and it is
    // not the other end's point; 0 is always taken. The resulting value is
    // announced either way.
    void setFocusPointStart(uint point);
    void setFocusPointEnd(uint point);
    // At least 1; at most 3 (a size class) on a camera without a free step,
    // else at most 32767.
    void setFocusStep(int step);
    void setDelay(qint64 ms);
    // At least one frame stays; the step or count is then worked out again.
    void incDecFrameCount(int amount);
    void incDecFocusStep(int amount);

public Q_SLOTS:
    void onFocusPointCheckedChanged(DslrFocusPoint* point, bool checked);
    void onFocusPointValueChanged(DslrFocusPoint* point, int position);
    void onDeviceFocusAmountChanged();
    void onDelayTimeout();

Q_SIGNALS:
    void isEnabledChanged(bool value);
    void isStartedChanged(bool value);
    void focusDirectionChanged(int direction);
    void frameCountChanged(int count);
    void focusStepChanged(int step);
    void currentFrameChanged(int frame);
    void focusPointStartChanged(uint point);
    void focusPointEndChanged(uint point);
    void delayChanged();
    void isDelayedChanged();
    void startDelayTimer(int ms);
    void stopDelayTimer();
    void continueCapture();

private:
    bool isPointUsable(uint point, uint otherEnd) const;
    // The lens position of a point number: 0 the current one, else the
    // remembered one (0 when the camera has no such point).
    int positionOf(uint point) const;
    void recalculate();
    void setStarted(bool started);
    void setDirectionValue(int direction);
    void setFrameCountValue(int count);
    void setDelayed(bool delayed);
    // Ends the running pause once: the timer, a stop or both.
    void endDelay();

    DslrDeviceBase* const m_device;
    QTimer* m_delayTimer = nullptr;
    mutable QMutex m_mutex;
    bool m_isEnabled = false;
    bool m_isStarted = false;
    bool m_isDelayed = false;
    bool m_delayPending = false;
    bool m_stopRequested = false;
    int m_focusDirection = 1;
    int m_frameCount = 5;
    int m_focusStep = 1;
    int m_currentFrame = 0;
    uint m_focusPointStart = 0;
    uint m_focusPointEnd = 0;
    qint64 m_delay = 0;
    qint64 m_delayDeadline = 0;
};
