#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>

#include <atomic>

class IntervalChannel;
class IntervalFrame;
class MocoDeviceNmx;

// The camera trigger of an NMX controller, its sub-address 4: focus,
// trigger (exposure) and delay times, interval, shot count, focus with
// shutter and mirror-up. Each change is one command followed by the query
// that reads it back. As an IC_NMX_CAMERA channel it sets the trigger time
// to each frame's value and fires at the frame's start, and can report the
// end of the exposure to the interval controller.
//
// Lives on the controller's "moco device" thread; the invokable methods
// re-post themselves there. The busy poll after a program exposure ends when
// the link refuses or after a bounded run of unusable replies.
class MocoNmxCamera : public QObject
{
    Q_OBJECT
public:
    enum Request : quint8 {
        CmdEnable = 2,
        CmdExposeNow = 3,
        CmdTriggerTime = 4,
        CmdFocusTime = 5,
        CmdMaxShoots = 6,
        CmdExposureDelay = 7,
        CmdFocusWShutter = 8,
        CmdMirrorUp = 9,
        CmdIntervalTime = 10,
        QueryEnabled = 100,
        QueryBusy = 101,
        QueryTriggerTime = 102,
        QueryFocusTime = 103,
        QueryMaxShoots = 104,
        QueryExposureDelay = 105,
        QueryFocusWShutter = 106,
        QueryMirrorUp = 107,
        QueryIntervalTime = 108,
        QueryCurrentShoots = 109,
    };
    static constexpr unsigned long kBusyPollMs = 20;

    MocoNmxCamera(MocoDeviceNmx* device, quint8 subAddress);
    ~MocoNmxCamera() override;

    quint8 subAddress() const { return m_subAddress; }
    IntervalChannel* channel() const;

    bool cameraEnabled() const { return m_cameraEnabled.load(); }
    bool focusWShutter() const { return m_focusWShutter.load(); }
    bool mirrorUp() const { return m_mirrorUp.load(); }
    bool cameraBusy() const { return m_cameraBusy.load(); }
    quint32 triggerTime() const { return m_triggerTime.load(); }
    quint32 maxShoots() const { return m_maxShoots.load(); }
    quint32 intervalTime() const { return m_intervalTime.load(); }
    quint16 focusTime() const { return m_focusTime.load(); }
    quint16 exposureDelay() const { return m_exposureDelay.load(); }
    quint16 currentShoots() const { return m_currentShoots.load(); }

    bool icNotifyCaptureComplete() const;
    // Any thread; local only, nothing is sent.
    void setIcNotifyCaptureComplete(bool notify);

    // Device thread: sends `query` and stores a usable reply; true then.
    bool updateCameraProperty(quint8 query, bool* sent = nullptr);

    Q_INVOKABLE void setCameraEnabled(bool enabled);
    Q_INVOKABLE void setIntervalTime(quint32 ms);
    Q_INVOKABLE void setTriggerTime(quint32 ms);
    Q_INVOKABLE void setFocusTime(quint16 ms);
    Q_INVOKABLE void setMaxShoots(quint32 shots);
    Q_INVOKABLE void setExposureDelay(quint16 ms);
    Q_INVOKABLE void setFocusWShutter(bool enabled);
    Q_INVOKABLE void setMirrorUp(bool enabled);
    Q_INVOKABLE void updateCurrentShoots();
    Q_INVOKABLE void exposeNow();

Q_SIGNALS:
    // Emitted first thing in the destructor, on the destroying thread, while
    // the whole object is still intact (QObject::destroyed comes only after
    // this class's part is gone). Models on other threads stop reading here.
    void aboutToBeDeleted();
    void cameraEnabledChanged();
    void triggerTimeChanged();
    void focusTimeChanged();
    void maxShootsChanged();
    void exposureDelayChanged();
    void focusWShutterChanged();
    void mirrorUpChanged();
    void intervalTimeChanged();
    void currentShootsChanged();
    void icNotifyCaptureCompleteChanged();

public Q_SLOTS:
    void onPerformCapture(IntervalFrame* frame, quint8 channel);
    void onPerformChannelReady(IntervalFrame* frame, quint8 channel);

private:
    bool onDeviceThread() const;
    // Sends a set command and, when sent, its query.
    void setAndQuery(quint8 command, quint32 value, int bytes, quint8 query);

    MocoDeviceNmx* const m_device;
    const quint8 m_subAddress;
    mutable QMutex m_notifyLock;
    std::atomic<bool> m_cameraEnabled{false};
    std::atomic<bool> m_focusWShutter{false};
    std::atomic<bool> m_mirrorUp{false};
    std::atomic<bool> m_cameraBusy{false};
    bool m_icNotifyCaptureComplete = false; // under m_notifyLock
    std::atomic<quint32> m_triggerTime{0};
    std::atomic<quint32> m_maxShoots{0};
    std::atomic<quint32> m_intervalTime{0};
    std::atomic<quint16> m_focusTime{0};
    std::atomic<quint16> m_exposureDelay{0};
    std::atomic<quint16> m_currentShoots{0};
    QPointer<IntervalChannel> m_channel;
};
