#pragma once
// The options that belong to one connected camera while it stays connected:
// where images go, autofocus before capture, the sound trigger, delays, the
// last bulb time and the live-view display modes. Nothing here is stored; a
// camera that connects again starts from the defaults.
//
// The live-view display modes (and showLvOsd) are read by every frame job on
// the live-view thread, so they sit behind the object's mutex and the frame
// job takes them all at once through fillLvData. The other values are single
// fields written on the GUI thread and read on the camera's thread; they are
// atomics so that such a read is never a data race.

#include <QMutex>
#include <QObject>

#include <atomic>

class LvData;

class DslrDeviceSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool captureToSdram READ captureToSdram WRITE setCaptureToSdram NOTIFY captureToSdramChanged)
    Q_PROPERTY(bool afBeforeCapture READ afBeforeCapture WRITE setAfBeforeCapture NOTIFY afBeforeCaptureChanged)
    Q_PROPERTY(bool audioCaptureEnabled READ audioCaptureEnabled WRITE setAudioCaptureEnabled NOTIFY audioCaptureEnabledChanged)
    Q_PROPERTY(double lvArDisplayValue READ lvArDisplayValue WRITE setLvArDisplayValue NOTIFY lvArDisplayValueChanged)
    Q_PROPERTY(int lvHistogramMode READ lvHistogramMode WRITE setLvHistogramMode NOTIFY lvHistogramModeChanged)
    Q_PROPERTY(int lvGridDisplayMode READ lvGridDisplayMode WRITE setLvGridDisplayMode NOTIFY lvGridDisplayModeChanged)
    Q_PROPERTY(int lvCropingMode READ lvCropingMode WRITE setLvCropingMode NOTIFY lvCropingModeChanged)
    Q_PROPERTY(int lvFilterMode READ lvFilterMode WRITE setLvFilterMode NOTIFY lvFilterModeChanged)
    Q_PROPERTY(int lvColorFilterMode READ lvColorFilterMode WRITE setLvColorFilterMode NOTIFY lvColorFilterModeChanged)
    Q_PROPERTY(int lvFlipMode READ lvFlipMode WRITE setLvFlipMode NOTIFY lvFlipModeChanged)
    Q_PROPERTY(int lvCenterZoomMode READ lvCenterZoomMode WRITE setLvCenterZoomMode NOTIFY lvCenterZoomModeChanged)
    Q_PROPERTY(bool isLvQuickZoomEnabled READ isLvQuickZoomEnabled WRITE setIsLvQuickZoomEnabled NOTIFY isLvQuickZoomEnabledChanged)
    Q_PROPERTY(int lvCrossMode READ lvCrossMode WRITE setLvCrossMode NOTIFY lvCrossModeChanged)
    Q_PROPERTY(int lvQuickZoomValue READ lvQuickZoomValue WRITE setLvQuickZoomValue NOTIFY lvQuickZoomValueChanged)
    Q_PROPERTY(qint64 lastBulbTime READ lastBulbTime WRITE setLastBulbTime NOTIFY lastBulbTimeChanged)
    Q_PROPERTY(qint64 captureDelayTime READ captureDelayTime WRITE setCaptureDelayTime NOTIFY captureDelayTimeChanged)
    Q_PROPERTY(int mirrorUpDelay READ mirrorUpDelay WRITE setMirrorUpDelay NOTIFY mirrorUpDelayChanged)
    Q_PROPERTY(bool restartMovieRecording READ restartMovieRecording WRITE setRestartMovieRecording NOTIFY restartMovieRecordingChanged)
    Q_PROPERTY(bool showLvOsd READ showLvOsd WRITE setShowLvOsd NOTIFY showLvOsdChanged)

public:
    enum LvHistogramMode { LvHistogramOff = 0, LvHistogramSeparate = 1, LvHistogramCombined = 2 };
    Q_ENUM(LvHistogramMode)
    enum LvGridMode { LvGridOff = 0, LvGrid3x3 = 1, LvGrid2x2 = 2, LvGrid4x4 = 3, LvGridGoldenSection = 4 };
    Q_ENUM(LvGridMode)
    enum LvCropMode { LvCropOff = 0, LvCrop12 = 1, LvCrop12And15 = 2 };
    Q_ENUM(LvCropMode)

    explicit DslrDeviceSettings(QObject* parent = nullptr);
    ~DslrDeviceSettings() override;

    bool captureToSdram() const { return m_captureToSdram; }
    bool afBeforeCapture() const { return m_afBeforeCapture; }
    bool audioCaptureEnabled() const { return m_audioCaptureEnabled; }
    double lvArDisplayValue() const;
    int lvHistogramMode() const;
    int lvGridDisplayMode() const;
    int lvCropingMode() const;
    int lvFilterMode() const;
    int lvColorFilterMode() const;
    int lvFlipMode() const;
    int lvCenterZoomMode() const;
    bool isLvQuickZoomEnabled() const { return m_isLvQuickZoomEnabled; }
    int lvCrossMode() const;
    int lvQuickZoomValue() const { return m_lvQuickZoomValue; }
    qint64 lastBulbTime() const { return m_lastBulbTime; }
    qint64 captureDelayTime() const { return m_captureDelayTime; }
    int mirrorUpDelay() const { return m_mirrorUpDelay; }
    bool restartMovieRecording() const { return m_restartMovieRecording; }
    bool showLvOsd() const;

    void setCaptureToSdram(bool value);
    void setAfBeforeCapture(bool value);
    void setAudioCaptureEnabled(bool value);
    void setLvArDisplayValue(double value);
    // A value above 2 means "off" (0).
    void setLvHistogramMode(int value);
    // Only 0..4 are grids; anything else is ignored.
    void setLvGridDisplayMode(int value);
    // Cycles: above 2 wraps to 0, below 0 wraps to 2, so the screen can step
    // the crop frames with +1 / -1.
    void setLvCropingMode(int value);
    void setLvFilterMode(int value);
    void setLvColorFilterMode(int value);
    void setLvFlipMode(int value);
    void setLvCenterZoomMode(int value);
    void setIsLvQuickZoomEnabled(bool value);
    void setLvCrossMode(int value);
    void setLvQuickZoomValue(int value);
    void setLastBulbTime(qint64 ms);
    void setCaptureDelayTime(qint64 ms);
    void setMirrorUpDelay(int seconds);
    void setRestartMovieRecording(bool value);
    void setShowLvOsd(bool value);

    // Copies the display modes into one live-view frame job, all under the
    // mutex so a job never sees half of a change. A null job does nothing.
    void fillLvData(LvData* job) const;

signals:
    void dslrDeviceChanged();
    void captureToSdramChanged(bool value);
    void afBeforeCaptureChanged(bool value);
    void audioCaptureEnabledChanged(bool value);
    void lvArDisplayValueChanged();
    void lvHistogramModeChanged();
    void lvGridDisplayModeChanged();
    void lvCropingModeChanged();
    void lvFilterModeChanged();
    void lvColorFilterModeChanged();
    void lvFlipModeChanged();
    void lvCenterZoomModeChanged();
    void isLvQuickZoomEnabledChanged(bool value);
    void lvCrossModeChanged();
    void lvQuickZoomValueChanged();
    void lastBulbTimeChanged();
    void captureDelayTimeChanged();
    void mirrorUpDelayChanged(int seconds);
    void restartMovieRecordingChanged();
    void showLvOsdChanged();
    void isLvGhostEnabledChanged();

private:
    // Stores `value` into `field` under the mutex when it differs; true when
    // it did, so the caller emits after the lock is gone.
    template <typename T>
    bool storeLocked(T& field, const T& value);

    mutable QMutex m_mutex;

    std::atomic<bool> m_captureToSdram{false};
    std::atomic<bool> m_afBeforeCapture{false};
    std::atomic<bool> m_audioCaptureEnabled{false};
    double m_lvArDisplayValue = 0.0;       // under m_mutex
    int m_lvHistogramMode = 0;             // under m_mutex
    int m_lvGridDisplayMode = 1;           // under m_mutex
    int m_lvCropingMode = 0;               // under m_mutex
    int m_lvFilterMode = 0;                // under m_mutex
    int m_lvColorFilterMode = 2;           // under m_mutex
    int m_lvFlipMode = 0;                  // under m_mutex
    int m_lvCenterZoomMode = 0;            // under m_mutex
    std::atomic<bool> m_isLvQuickZoomEnabled{false};
    // Also copied into every frame job, so it lives with the other display
    // modes behind the mutex.
    int m_lvCrossMode = 0;                 // under m_mutex
    std::atomic<int> m_lvQuickZoomValue{0};
    std::atomic<qint64> m_lastBulbTime{0};
    std::atomic<qint64> m_captureDelayTime{0};
    std::atomic<int> m_mirrorUpDelay{0};
    std::atomic<bool> m_restartMovieRecording{false};
    bool m_showLvOsd = true;               // under m_mutex
};
