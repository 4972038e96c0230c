/*
 * Puts a Qt property layer between a timer dialog and one camera's interval timer. The movie
 * figures and the frame-rate index are stored in the object itself, while the interval, frame and
 * ramp values have no member here. During a run a worker loop publishes the current interval,
 * frame number and elapsed times to the timer. Values shown by the dialog can therefore change
 * without a call to its setters, which is why even the read-only properties carry a notify signal.
 */
#pragma once

#include "shell/uidialogbase.h"

#include <QPointer>
#include <QStringList>

class CameraDialogLink;
class DslrButtonModel;
class DslrDeviceBase;
class DslrIntervalTimer;
class ScreenManager;

// The interval-timer dialog's model: the intervalometer of the camera that
// was active when it opened, its values as notifying properties and its
// commands, the easing curve of the interval ramp and the movie calculator
// (how many frames a movie of a given length needs at a frame rate, and how
// long shooting them takes at the current interval). Closing the dialog
// leaves a run going. The timer is held through a guard, and the dialog
// closes when its camera goes; without a camera it shows fixed defaults.
class IntervalTimerDialog : public UiDialogBase
{
    Q_OBJECT
    Q_PROPERTY(bool isStarted READ isStarted NOTIFY isStartedChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
    Q_PROPERTY(bool isBulbMode READ isBulbMode NOTIFY isBulbModeChanged)
    Q_PROPERTY(bool isIntervalRampingEnabled READ isIntervalRampingEnabled NOTIFY isIntervalRampingEnabledChanged)
    Q_PROPERTY(bool isValid READ isValid NOTIFY isValidChanged)
    Q_PROPERTY(bool isShutterIntervalEnabled READ isShutterIntervalEnabled WRITE setIsShutterIntervalEnabled NOTIFY
                   isShutterIntervalEnabledChanged)
    Q_PROPERTY(qulonglong interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(qulonglong bulbTime READ bulbTime WRITE setBulbTime NOTIFY bulbTimeChanged)
    Q_PROPERTY(qulonglong currentInterval READ currentInterval NOTIFY currentIntervalChanged)
    Q_PROPERTY(qulonglong lastInterval READ lastInterval NOTIFY lastIntervalChanged)
    Q_PROPERTY(qulonglong totalElapsed READ totalElapsed NOTIFY totalElapsedChanged)
    Q_PROPERTY(qulonglong intervalRampingDuration READ intervalRampingDuration WRITE setIntervalRampingDuration
                   NOTIFY intervalRampingDurationChanged)
    Q_PROPERTY(qulonglong intervalRampingInterval READ intervalRampingInterval WRITE setIntervalRampingInterval
                   NOTIFY intervalRampingIntervalChanged)
    Q_PROPERTY(qulonglong intervalRampingElapsed READ intervalRampingElapsed NOTIFY intervalRampingElapsedChanged)
    Q_PROPERTY(uint frameCount READ frameCount WRITE setFrameCount NOTIFY frameCountChanged)
    Q_PROPERTY(uint currentFrame READ currentFrame NOTIFY currentFrameChanged)
    Q_PROPERTY(qulonglong movieTime READ movieTime WRITE setMovieTime NOTIFY movieTimeChanged)
    Q_PROPERTY(int movieRequiredFrames READ movieRequiredFrames WRITE setMovieRequiredFrames NOTIFY
                   movieRequiredFramesChanged)
    Q_PROPERTY(qulonglong movieCaptureTime READ movieCaptureTime WRITE setMovieCaptureTime NOTIFY
                   movieCaptureTimeChanged)

public:
    // Numbering starts at 1, so an id left at zero matches neither button.
    enum ButtonType { EasingButton = 1, MovieFpsButton = 2 };

    // The device manager's active camera's timer.
    explicit IntervalTimerDialog(ScreenManager* screenManager);
    // This camera's timer (none for null).
    IntervalTimerDialog(QObject* parent, DslrDeviceBase* device);
    ~IntervalTimerDialog() override;

    static QStringList easingNames();

    // Null when no timer was bound, and again once the bound one is destroyed, because the
    // QPointer clears itself. Test the result on each use instead of keeping the raw pointer.
    DslrIntervalTimer* timer() const { return m_timer.data(); }

    bool isStarted() const;
    bool isPaused() const;
    bool isBulbMode() const;
    // Turns false without user action: when a ramp reaches its end, the run stores the target as
    // the new interval and switches ramping off.
    bool isIntervalRampingEnabled() const;
    bool isValid() const;
    // When on, the run adds the shutter time to each interval: 5000 ms with a 2 s shutter makes
    // 7000 ms. A time that is zero or not finite, as with bulb, adds nothing.
    bool isShutterIntervalEnabled() const;
    qulonglong interval() const;
    qulonglong bulbTime() const;
    // The interval in force, in milliseconds, which leaves interval() behind during a ramp. Going
    // from 5000 to 2000 at eased progress 0.5 gives 5000 - 3000 * 0.5 = 3500.
    qulonglong currentInterval() const;
    // Measured between two capture requests, not planned. A frame is due when less than 10 ms
    // remain, so an interval of 5000 may read 4991 here.
    qulonglong lastInterval() const;
    // Sums the planned intervals, without added shutter time. It is 0 at the first frame and 15000
    // at the fourth with a steady 5000 ms.
    qulonglong totalElapsed() const;
    qulonglong intervalRampingDuration() const;
    qulonglong intervalRampingInterval() const;
    // Grows per capture by the interval just finished, not continuously; the first capture of a
    // ramp counts as 0.
    qulonglong intervalRampingElapsed() const;
    // Zero means no limit: the run then goes on until it is stopped.
    uint frameCount() const;
    // Counts from 1, since the first frame is requested before the loop begins. A frame held back
    // and taken later keeps its number.
    uint currentFrame() const;
    qulonglong movieTime() const { return m_movieTime; }
    int movieRequiredFrames() const { return m_movieRequiredFrames; }
    qulonglong movieCaptureTime() const { return m_movieCaptureTime; }

    void setIsShutterIntervalEnabled(bool value);
    // The worker loop reads the interval once at its start, so a loop already going keeps its own
    // base value.
    void setInterval(qulonglong value);
    void setBulbTime(qulonglong value);
    // Read when a ramp begins, not during it. Zero makes the interval jump to the target at the
    // first capture of the ramp.
    void setIntervalRampingDuration(qulonglong value);
    // The run raises a target below 1000 ms to 1000, the shortest interval easing can produce;
    // otherwise the ramp could never meet it.
    void setIntervalRampingInterval(qulonglong value);
    void setFrameCount(uint value);
    void setMovieTime(qulonglong value);
    void setMovieRequiredFrames(int value);
    void setMovieCaptureTime(qulonglong value);

    Q_INVOKABLE DslrButtonModel* easingBtn() const;
    Q_INVOKABLE DslrButtonModel* movieFpsBtn() const;
    Q_INVOKABLE void clearFrames();
    Q_INVOKABLE void setRequiredMovieFrames();
    Q_INVOKABLE void startTimer();
    Q_INVOKABLE void stopTimer();
    // Toggles: the argument is not looked at.
    Q_INVOKABLE void pauseTimer(bool paused = false);
    Q_INVOKABLE void startIntervalRamping();
    Q_INVOKABLE void stopIntervalRamping();

    void onButtonPressed(DslrButtonModel* btn) override;
    void onButtonItemIndexChanged(DslrButtonModel* btn, int index) override;

public Q_SLOTS:
    void onStartedChanged();
    void onPausedChanged();
    void onBulbModeChanged();
    void onIsValidChanged();
    void onBulbTImeChanged();
    void onIntervalRampingEnabledChanged();
    void onFrameCountChanged();
    void onCurrentFrameChanged();
    void onIntervalChanged();
    void onCurrentIntervalChanged();
    void onLastIntervalChanged();
    void onTotalElapsedChanged();
    void onIntervalRampingDurationChanged();
    void onIntervalRampingIntervalChanged();
    void onintervalRampingElapsedChanged();
    void onIsShutterIntervalEnabled();

Q_SIGNALS:
    void isStartedChanged();
    void isPausedChanged();
    void isBulbModeChanged();
    void isIntervalRampingEnabledChanged();
    void isValidChanged();
    void isShutterIntervalEnabledChanged();
    void intervalChanged();
    void bulbTimeChanged();
    void currentIntervalChanged();
    void lastIntervalChanged();
    void totalElapsedChanged();
    void intervalRampingDurationChanged();
    void intervalRampingIntervalChanged();
    void intervalRampingElapsedChanged();
    void frameCountChanged();
    void currentFrameChanged();
    void movieTimeChanged();
    void movieRequiredFramesChanged();
    void movieCaptureTimeChanged();

private:
    void bindCamera(DslrDeviceBase* device);
    void updateMovieValues(int fpsIndex);

    CameraDialogLink* m_link = nullptr;
    QPointer<DslrIntervalTimer> m_timer;
    DslrButtonModel* m_easingBtn = nullptr;
    DslrButtonModel* m_movieFpsBtn = nullptr;
    // The inline getters return these movie members directly, so a write needs the matching
    // changed signal for bound views to refresh.
    qulonglong m_movieTime = 0;
    qulonglong m_movieCaptureTime = 0;
    int m_fpsIndex = 1;
    int m_movieRequiredFrames = 0;
};
