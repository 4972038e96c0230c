#pragma once

#include <QObject>

// The application's audio trigger: listens to the default audio input and
// emits captureLimitReached() when a spectrum bar reaches its limit.
//
// Listening is not built yet: initialize() opens nothing and reports failure,
// so the trigger stays uninitialised and never fires.
class AudioCapture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY isInitializedChanged)
    Q_PROPERTY(bool isStarted READ isStarted NOTIFY isStartedChanged)

public:
    explicit AudioCapture(QObject* parent);

    // Returns whether the audio input was opened.
    bool initialize();

    bool isInitialized() const { return m_isInitialized; }
    bool isStarted() const { return m_isStarted; }

Q_SIGNALS:
    void isInitializedChanged();
    void isStartedChanged(bool isStarted);
    void captureLimitReached();

private:
    bool m_isInitialized = false;
    bool m_isStarted = false;
};
