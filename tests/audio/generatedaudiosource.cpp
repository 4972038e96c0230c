/*
 * Queues a test's bytes in a pipe and signals the consumer, which then reads them back through the
 * device start() returned.
 */
#include "generatedaudiosource.h"

#include <algorithm>
#include <cstring>

void PcmPipe::push(const QByteArray& bytes)
{
    m_pending.append(bytes);
}

qint64 PcmPipe::readData(char* data, qint64 maxSize)
{
    // The hook runs before the size is taken, so bytes it pushes count in this read. With 10000
    // bytes pending and room for 8192, 8192 go out and 1808 stay.
    if (duringRead)
        duringRead();
    const qint64 n = std::min<qint64>(maxSize, m_pending.size());
    std::memcpy(data, m_pending.constData(), size_t(n));
    m_pending.remove(0, int(n));
    reads << n;
    return n;
}

GeneratedAudioSource::GeneratedAudioSource(QObject* parent)
    : AudioSource(parent)
    , m_pipe(new PcmPipe(this))
{
}

void GeneratedAudioSource::deliver(const QByteArray& bytes, bool notifyNow)
{
    m_pipe->push(bytes);
    if (notifyNow)
        emit notify();
}

QAudioFormat GeneratedAudioSource::chooseFormat(const QAudioFormat& wanted) const
{
    return m_hasOffer ? m_offered : wanted;
}

void GeneratedAudioSource::open(const QAudioFormat& format, int notifyIntervalMs)
{
    m_opened = format;
    m_notifyInterval = notifyIntervalMs;
}

QIODevice* GeneratedAudioSource::start()
{
    if (m_refuseStart)
        return nullptr;
    // Unbuffered, so `reads` holds the consumer's own request sizes, not QIODevice's read-ahead.
    if (!m_pipe->isOpen())
        m_pipe->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    emit stateChanged(QAudio::ActiveState);
    return m_pipe;
}

void GeneratedAudioSource::stop()
{
    emit stateChanged(QAudio::StoppedState);
}
