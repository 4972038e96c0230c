#pragma once

#include <QAudio>
#include <QAudioFormat>
#include <QObject>

class QIODevice;

// Where the audio trigger's PCM comes from: the system's default input in
// the program (SystemAudioSource), generated sound in tests. The trigger
// opens it once, starts and stops it, and reads what it has at every
// notify().
class AudioSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // False when there is no input device at all.
    virtual bool hasDevice() const = 0;
    // The format the device will deliver when asked for `wanted`: `wanted`
    // itself when it is supported, else the device's nearest one.
    virtual QAudioFormat chooseFormat(const QAudioFormat& wanted) const = 0;
    // Prepares the input in `format`, notifying every `notifyIntervalMs`.
    virtual void open(const QAudioFormat& format, int notifyIntervalMs) = 0;
    // Starts the input; the returned device delivers its bytes (null when
    // the input refused to start).
    virtual QIODevice* start() = 0;
    virtual void stop() = 0;
    // Bytes the started input has ready to read.
    virtual qint64 bytesReady() const = 0;

Q_SIGNALS:
    void notify();
    void stateChanged(QAudio::State state);
};
