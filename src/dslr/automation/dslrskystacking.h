#pragma once

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QVariant>

#include <atomic>

class DslrDeviceBase;
class QTimer;
class SkyStackerItem;

// The sky-stacking engine of one camera: rows of frames, each with its own
// shutter and ISO values (bulb rows with their own exposure time) and a wait
// between two of its frames, or timed pauses, shot one after another when
// the camera captures while the engine is switched on; at the end the
// shutter and ISO values of the start are put back.
//
// The engine lives on the camera's thread, where the capture path drives it.
// The panel edits it from the GUI thread: commands that change the run (stop,
// pause, rows added or removed) are posted to the engine's thread, so the
// counters and flags are only ever changed there; what the panel reads is
// atomic, and the row list is read as a copy under its lock.
class DslrSkyStacking : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool isStarted READ isStarted NOTIFY isStartedChanged)

public:
    explicit DslrSkyStacking(DslrDeviceBase* device);
    ~DslrSkyStacking() override;

    DslrDeviceBase* device() const { return m_device; }

    bool isEnabled() const { return m_isEnabled; }
    bool isStarted() const { return m_isStarted; }
    bool isPaused() const;
    void setEnabled(bool enabled);

    // The capture path's steps, on the engine's thread: the start of a
    // series, the bulb time of the next frame in ms (0 for a timed frame and
    // when the series ends), and the end of each exposure.
    void startSkyStacking();
    qint64 prepareNextCapture();
    void onCaptureFinished();
    // The series ends before its next frame (at once when it waits).
    Q_INVOKABLE void stopSkyStacking();
    // Halts the series before its next frame, or ends the wait it is in.
    Q_INVOKABLE void pauseResume();
    // The camera went: the series ends where it is, on the engine's thread,
    // with no further frame and nothing written back.
    void endWithCamera();

    // The rows in order (a copy taken under the list's lock).
    QList<SkyStackerItem*> items() const;
    // A new last row with the camera's current shutter and ISO values; on the
    // engine's thread (other threads queue the call and get null).
    Q_INVOKABLE SkyStackerItem* addItem();
    // Removes and deletes the row on the engine's thread (other threads queue
    // the call); refused while a series runs, which shoots the rows.
    void removeItem(SkyStackerItem* item);

    // The running series, as the panel shows it.
    bool isPauseTimerStarted() const { return m_isPauseTimerStarted; }
    int currentItem() const { return m_currentItem; }
    int currentCount() const { return m_currentCount; }
    // Frames of the current row; 0 past the end and for a pause row.
    int currentItemCount() const;
    // The running timed wait's deadline minus now, ms: negative once it has
    // passed.
    qint64 pauseRemainTime() const;

    // The "skyStackingSettings" section; false: nothing was read or written.
    // Reading replaces the rows (on the engine's thread; from another thread
    // it is queued) and is refused while a series runs.
    bool readSettings(const QJsonObject& settings);
    bool writeSettings(QJsonObject& settings) const;

public Q_SLOTS:
    void onPauseTimeout();

Q_SIGNALS:
    void isEnabledChanged();
    void isStartedChanged();
    void itemsChanged();
    void isPausedChanged();
    void continueCapture();
    void startPauseTimer(int ms);
    void stopPauseTimer();
    void isPauseTimerStartedChanged();
    void currentItemChanged();
    void currentCountChanged();
    void currentItemCountChanged();

private:
    bool onEngineThread() const;
    bool setPaused(bool paused);
    void setStarted(bool started);
    void setPauseTimerStarted(bool started);
    void setCurrentItem(int item);
    void setCurrentCount(int count);
    void startPause(qint64 ms);
    void writeToCamera(bool shutter, const QVariant& value);
    void restoreCamera();
    void applySettings(const QJsonArray& rows);
    void clearItems();

    DslrDeviceBase* const m_device;
    std::atomic<bool> m_isEnabled{false};
    std::atomic<bool> m_isStarted{false};
    mutable QMutex m_pauseMutex;
    bool m_isPaused = false;
    bool m_stopRequested = false;
    std::atomic<bool> m_isPauseTimerStarted{false};
    bool m_frameDelayStarted = false;
    mutable QMutex m_itemsMutex;
    QList<SkyStackerItem*> m_items; // children of the engine
    std::atomic<int> m_currentItem{0};
    std::atomic<int> m_currentCount{0};
    QVariant m_savedShutter;
    QVariant m_savedIso;
    QTimer* m_pauseTimer = nullptr;
    std::atomic<qint64> m_pauseDeadline{0};
};
