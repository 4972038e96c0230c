#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>

class DslrDeviceBase;

// The sky-stacking engine of one camera. Its rows and sequence are not built
// yet: it never becomes enabled, holds no rows, takes no exposure and reads
// and writes no settings.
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

    // The rows in order (none yet).
    QList<QObject*> items() const { return {}; }
    // No row can be made yet: null.
    Q_INVOKABLE QObject* addItem();

    // The "skyStackingSettings" section; false: nothing was read or written.
    bool readSettings(const QJsonObject& settings);
    bool writeSettings(QJsonObject& settings) const;

Q_SIGNALS:
    void continueCapture();
    void isEnabledChanged();
    void isStartedChanged();
    void itemsChanged();

private:
    DslrDeviceBase* const m_device;
    bool m_isEnabled = false;
    bool m_isStarted = false;
};
