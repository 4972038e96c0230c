/*
 * Declares the audio source that reads the system's default input through a QAudioInput made in
 * open().
 */
#pragma once

#include "audiosource.h"

#include <QAudioDeviceInfo>
#include <QPointer>

class QAudioInput;

// The system's default audio input, taken once at construction.
class SystemAudioSource : public AudioSource
{
    Q_OBJECT

public:
    explicit SystemAudioSource(QObject* parent = nullptr);

    bool hasDevice() const override;
    QAudioFormat chooseFormat(const QAudioFormat& wanted) const override;
    void open(const QAudioFormat& format, int notifyIntervalMs) override;
    QIODevice* start() override;
    void stop() override;
    qint64 bytesReady() const override;

private:
    QAudioDeviceInfo m_device;
    // Null until open(); the input is also a child of this object, which deletes it.
    QPointer<QAudioInput> m_input;
};
