#pragma once

#include <QJsonObject>
#include <QObject>

class DslrCustomBracketingValue;
class DslrDeviceBase;

// The custom-bracketing engine of one camera. Its step list and sequence are
// not built yet: it never becomes enabled, runs no sequence and reads and
// writes no settings, and every operation that would have to succeed says so
// by its result instead of pretending.
class DslrCustomBracketing : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)

public:
    // The device is also the parent; the engine lives on the device thread.
    explicit DslrCustomBracketing(DslrDeviceBase* device);
    ~DslrCustomBracketing() override;

    DslrDeviceBase* device() const { return m_device; }

    // Plain one-byte flags: read from any thread without a lock.
    bool isEnabled() const { return m_isEnabled; }
    bool isStarted() const { return m_isStarted; }
    // Refused while nothing can build the step values.
    void setEnabled(bool enabled);
    bool focusFirstImage() const { return false; }

    void startBracketing();
    void restartBracketing();
    void applyCurrentValue();
    // Null: no sequence runs.
    DslrCustomBracketingValue* currentValue() const;
    int currentBracketingIndex() const { return 0; }
    void onCaptureFinished();
    void stopBracketing();

    // The "bktSettings" section; false: nothing was read or written.
    bool readSettings(const QJsonObject& settings);
    bool writeSettings(QJsonObject& settings) const;

Q_SIGNALS:
    void continueCapture();
    void isEnabledChanged();

private:
    DslrDeviceBase* const m_device;
    bool m_isEnabled = false;
    bool m_isStarted = false;
};
