#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>

// The exposure-ramping engine of one camera. Ramping and the sample analysis
// are not built yet: the camera is in ramping mode only when its screen (or a
// test) switches it on, no frame is asked for, and no settings are read or
// written.
class DslrLrTimelapse : public QObject
{
    Q_OBJECT

public:
    explicit DslrLrTimelapse(QObject* parent = nullptr);
    ~DslrLrTimelapse() override;

    // Read under the engine's mutex from any thread.
    bool isLrtMode() const;
    bool isLrtAutoEnabled() const;
    // Stores a different value under the mutex, then signals it. While the
    // mode is on the camera skips its capture delay and its driver hands new
    // JPEG objects to this engine instead of its normal path.
    void setIsLrtMode(bool value);

    // True when this frame's JPEG must be downloaded for analysis.
    bool onImageCaptured();
    void processSampleImage(const QString& path);

    // The "lrtSettings" section; false: nothing was read or written.
    bool readSettings(const QJsonObject& settings, bool isLast);
    bool writeSettings(QJsonObject& settings, bool isLast) const;

signals:
    void isLrtModeChanged(bool value);

private:
    mutable QMutex m_mutex;
    bool m_isLrtMode = false;
    bool m_isLrtAutoEnabled = false;
};
