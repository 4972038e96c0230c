#pragma once

#include <QObject>

class DslrDeviceBase;

// The focus-stacking engine of one camera. Its sequence is not built yet: it
// never becomes enabled and takes no frame. The frame settings keep their
// starting values (direction 1, five frames, step 1).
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

Q_SIGNALS:
    void continueCapture();
    void isEnabledChanged(bool value);

private:
    DslrDeviceBase* const m_device;
    bool m_isEnabled = false;
    bool m_isStarted = false;
    int m_focusDirection = 1;
    int m_frameCount = 5;
    int m_focusStep = 1;
};
