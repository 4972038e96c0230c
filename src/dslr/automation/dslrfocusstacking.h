#pragma once

#include <QObject>

#include <atomic>

class DslrDeviceBase;

// The focus-stacking engine of one camera. Its sequence is not built yet: it
// never becomes enabled and takes no frame. The frame settings start at
// direction 1, five frames, step 1, and the panel edits them: plain values
// set from the GUI thread and read from any thread, each change signalled.
class DslrFocusStacking : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)

public:
    explicit DslrFocusStacking(DslrDeviceBase* device);
    ~DslrFocusStacking() override;

    DslrDeviceBase* device() const { return m_device; }

    bool isEnabled() const { return m_isEnabled; }
    bool isStarted() const { return m_isStarted; }
    void setEnabled(bool enabled);

    void startFocusStacking();
    // False: no further frame.
    bool onCaptureFinished();
    // False: no delay was started.
    bool startDelay();
    void stopFocusStacking();

    int focusDirection() const { return m_focusDirection; }
    int focusStep() const { return m_focusStep; }
    int frameCount() const { return m_frameCount; }
    // 0: the lens's current position (start) or none (end); 1 or 2: the
    // camera's remembered focus point of that number.
    uint focusPointStart() const { return m_focusPointStart; }
    uint focusPointEnd() const { return m_focusPointEnd; }
    qint64 delay() const { return m_delay; }

    // 1 closest, 2 infinity; other values are clamped into that range.
    void setFocusDirection(int direction);
    // A remembered point is taken only when the camera has it set and it is
    // not the other end's point; 0 is always taken.
    void setFocusPointStart(uint point);
    void setFocusPointEnd(uint point);
    // Steps below 1 become 1.
    void setFocusStep(int step);
    void setDelay(qint64 ms);
    // At least one frame stays.
    void incDecFrameCount(int amount);
    void incDecFocusStep(int amount);

Q_SIGNALS:
    void continueCapture();
    void isEnabledChanged(bool value);
    void focusDirectionChanged(int direction);
    void focusPointStartChanged(uint point);
    void focusPointEndChanged(uint point);
    void focusStepChanged(int step);
    void frameCountChanged(int count);
    void delayChanged();

private:
    DslrDeviceBase* const m_device;
    bool m_isEnabled = false;
    bool m_isStarted = false;
    std::atomic<int> m_focusDirection{1};
    std::atomic<int> m_frameCount{5};
    std::atomic<int> m_focusStep{1};
    std::atomic<uint> m_focusPointStart{0};
    std::atomic<uint> m_focusPointEnd{0};
    std::atomic<qint64> m_delay{0};

    bool isPointUsable(uint point, uint otherEnd) const;
};
