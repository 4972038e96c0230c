#pragma once

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>

class DslrDeviceBase;
class SkyStackerItem;

// The sky-stacking engine of one camera. Its sequence is not built yet: it
// never becomes enabled, takes no exposure and reads and writes no settings.
// The panel edits its rows: they are made and removed on the engine's (the
// camera's) thread, and the list is read from any thread as a copy.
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
    bool isPaused() const { return false; }
    void setEnabled(bool enabled);

    void startSkyStacking();
    // The bulb time of the next exposure in ms; 0 without a sequence.
    qint64 prepareNextCapture();
    void onCaptureFinished();
    void stopSkyStacking();

    // The rows in order (a copy taken under the list's lock).
    QList<SkyStackerItem*> items() const;
    // A new last row with the camera's current shutter and ISO values; on the
    // engine's thread (other threads queue the call and get null).
    Q_INVOKABLE SkyStackerItem* addItem();
    // Removes and deletes the row on the engine's thread (other threads queue
    // the call); refused while a sequence runs, which shoots the rows.
    void removeItem(SkyStackerItem* item);

    // The running sequence, as the panel shows it.
    bool isPauseTimerStarted() const { return false; }
    int currentItem() const { return 0; }
    int currentCount() const { return 0; }
    int currentItemCount() const { return 0; }
    // Pause deadline minus now, ms (negative: none, or past).
    qint64 pauseRemainTime() const { return -1; }
    void pauseResume();

    // The "skyStackingSettings" section; false: nothing was read or written.
    bool readSettings(const QJsonObject& settings);
    bool writeSettings(QJsonObject& settings) const;

Q_SIGNALS:
    void continueCapture();
    void isEnabledChanged();
    void isStartedChanged();
    void itemsChanged();
    void isPauseTimerStartedChanged();
    void currentItemChanged();
    void currentCountChanged();
    void currentItemCountChanged();

private:
    DslrDeviceBase* const m_device;
    bool m_isEnabled = false;
    bool m_isStarted = false;
    mutable QMutex m_itemsMutex;
    QList<SkyStackerItem*> m_items; // children of the engine
};
