/*
 * Feeds the audio trigger from a QAudioInput on the default input device. open() must come before
 * start(): until the input exists, start() returns null, stop() does nothing and bytesReady() is
 * 0.
 */
#include "systemaudiosource.h"

#include <QAudioInput>

SystemAudioSource::SystemAudioSource(QObject* parent)
    : AudioSource(parent)
    , m_device(QAudioDeviceInfo::defaultInputDevice())
{
}

bool SystemAudioSource::hasDevice() const
{
    return !m_device.isNull();
}

QAudioFormat SystemAudioSource::chooseFormat(const QAudioFormat& wanted) const
{
    if (m_device.isNull())
        return QAudioFormat();
    return m_device.isFormatSupported(wanted) ? wanted : m_device.nearestFormat(wanted);
}

void SystemAudioSource::open(const QAudioFormat& format, int notifyIntervalMs)
{
    // A second open() is ignored, so the first format and interval stay in force as long as that
    // input lives.
    if (m_input || m_device.isNull())
        return;
    m_input = new QAudioInput(m_device, format, this);
    m_input->setNotifyInterval(notifyIntervalMs);
    connect(m_input, &QAudioInput::notify, this, &AudioSource::notify);
    connect(m_input, &QAudioInput::stateChanged, this, &AudioSource::stateChanged);
}

QIODevice* SystemAudioSource::start()
{
    return m_input ? m_input->start() : nullptr;
}

void SystemAudioSource::stop()
{
    if (m_input)
        m_input->stop();
}

qint64 SystemAudioSource::bytesReady() const
{
    return m_input ? qint64(m_input->bytesReady()) : 0;
}
