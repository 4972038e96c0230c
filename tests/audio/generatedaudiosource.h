#pragma once
// An audio source for tests: the PCM a test pushes, delivered when the test
// says a notification came, in a format the test chooses.

#include "audio/audiosource.h"

#include <QIODevice>

#include <functional>

// The read device: a sequential device over the bytes pushed so far.
class PcmPipe : public QIODevice
{
    Q_OBJECT
public:
    using QIODevice::QIODevice;
    void push(const QByteArray& bytes);
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_pending.size() + QIODevice::bytesAvailable(); }
    // Sizes of the reads the trigger made, in order.
    QList<qint64> reads;
    // Called at the start of every read, as a back end that announces data
    // from inside a read would.
    std::function<void()> duringRead;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_pending;
};

class GeneratedAudioSource : public AudioSource
{
    Q_OBJECT
public:
    explicit GeneratedAudioSource(QObject* parent = nullptr);

    // What the source offers instead of the requested format (none: the
    // requested one is taken).
    void offerFormat(const QAudioFormat& format)
    {
        m_offered = format;
        m_hasOffer = true;
    }
    void setHasDevice(bool hasDevice) { m_hasDevice = hasDevice; }
    // A refused start hands back no read device.
    void setRefuseStart(bool refuse) { m_refuseStart = refuse; }

    // Queues bytes and, when `notifyNow`, emits one notification.
    void deliver(const QByteArray& bytes, bool notifyNow = true);
    PcmPipe* pipe() const { return m_pipe; }
    QAudioFormat openedFormat() const { return m_opened; }
    int notifyInterval() const { return m_notifyInterval; }

    bool hasDevice() const override { return m_hasDevice; }
    QAudioFormat chooseFormat(const QAudioFormat& wanted) const override;
    void open(const QAudioFormat& format, int notifyIntervalMs) override;
    QIODevice* start() override;
    void stop() override;
    qint64 bytesReady() const override { return m_pipe->bytesAvailable(); }

private:
    PcmPipe* m_pipe;
    QAudioFormat m_offered;
    QAudioFormat m_opened;
    int m_notifyInterval = 0;
    bool m_hasOffer = false;
    bool m_hasDevice = true;
    bool m_refuseStart = false;
};
