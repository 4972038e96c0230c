#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>

// The exposure-ramping engine of one camera. Ramping and the sample analysis
// are not built yet: the camera is never in ramping mode, no frame is asked
// for, and no settings are read or written.
class DslrLrTimelapse : public QObject
{
    Q_OBJECT

public:
    explicit DslrLrTimelapse(QObject* parent = nullptr);
    ~DslrLrTimelapse() override;

    // Read under the engine's mutex from any thread.
    bool isLrtMode() const;
    bool isLrtAutoEnabled() const;

    // True when this frame's JPEG must be downloaded for analysis.
    bool onImageCaptured();
    void processSampleImage(const QString& path);

    // The "lrtSettings" section; false: nothing was read or written.
    bool readSettings(const QJsonObject& settings, bool isLast);
    bool writeSettings(QJsonObject& settings, bool isLast) const;

private:
    mutable QMutex m_mutex;
    bool m_isLrtMode = false;
    bool m_isLrtAutoEnabled = false;
};
