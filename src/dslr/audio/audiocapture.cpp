#include "audiocapture.h"

#include "audiosource.h"
#include "audiobar.h"
#include "systemaudiosource.h"

#include <QIODevice>
#include <QLoggingCategory>
#include <QScopeGuard>

#include <algorithm>

Q_LOGGING_CATEGORY(lcAudio, "lq.audio")

AudioCapture::AudioCapture(QObject* parent)
    : QObject(parent)
    , m_foldValues(MaxBands, 0.0)
    , m_foldClipped(MaxBands, 0)
{
}

AudioCapture::~AudioCapture()
{
    if (m_source)
        m_source->stop();
    while (!m_bars.isEmpty())
        delete m_bars.takeLast();
}

bool AudioCapture::initialize(AudioSource* source)
{
    if (m_source)
        return m_isInitialized;
    m_source = source ? source : new SystemAudioSource(this);
    m_source->setParent(this);

    resizeBars(spectrumNumBands());

    if (!m_source->hasDevice()) {
        qCDebug(lcAudio) << "no audio input device: the audio trigger stays off";
        return false;
    }

    QAudioFormat wanted;
    wanted.setByteOrder(QAudioFormat::LittleEndian);
    wanted.setCodec(QStringLiteral("audio/pcm"));
    wanted.setSampleSize(16);
    wanted.setSampleType(QAudioFormat::SignedInt);
    wanted.setChannelCount(1);
    wanted.setSampleRate(44100);
    m_format = m_source->chooseFormat(wanted);

    // The analysis reads a signed 16-bit little-endian sample at the start of
    // every frame; in any other format it would read noise or past the block.
    if (!SpectrumAnalyser::isSupportedFormat(m_format)) {
        qCInfo(lcAudio) << "the audio input offers no 16-bit signed format (" << m_format.sampleSize() << "bits,"
                        << m_format.sampleType() << "): the audio trigger stays off";
        m_blockLength = 0;
        return false;
    }

    m_blockLength = qint64(m_format.sampleSize() / 8) * m_format.channelCount() * BlockFrames;
    m_ringEnd = RingBlocks * m_blockLength;
    m_ring.fill('\0', int(m_ringEnd + 2));
    m_writePos = 0;
    m_readPos = 0;
    m_unanalysed = 0;

    m_source->open(m_format, NotifyIntervalMs);
    connect(m_source, &AudioSource::notify, this, &AudioCapture::onAudioNotify);
    connect(m_source, &AudioSource::stateChanged, this, &AudioCapture::onAudioStateChanged);
    connect(&m_analyser, &SpectrumAnalyser::spectrumChanged, this, &AudioCapture::spectrumChanged);
    m_analyser.setWindowFunction(m_windowFunction);

    setIsInitialized(true);
    return true;
}

QQmlListProperty<SpectrumBar> AudioCapture::spectrumBars()
{
    return QQmlListProperty<SpectrumBar>(this, nullptr, &AudioCapture::barCount, &AudioCapture::barAt);
}

int AudioCapture::barCount(QQmlListProperty<SpectrumBar>* list)
{
    return static_cast<AudioCapture*>(list->object)->m_bars.size();
}

SpectrumBar* AudioCapture::barAt(QQmlListProperty<SpectrumBar>* list, int index)
{
    const QList<SpectrumBar*>& bars = static_cast<AudioCapture*>(list->object)->m_bars;
    return index >= 0 && index < bars.size() ? bars.at(index) : nullptr;
}

int AudioCapture::spectrumNumBands() const
{
    QMutexLocker locker(&m_mutex);
    return m_numBands;
}

double AudioCapture::spectrumLowFreq() const
{
    QMutexLocker locker(&m_mutex);
    return m_lowFreq;
}

double AudioCapture::spectrumHighFreq() const
{
    QMutexLocker locker(&m_mutex);
    return m_highFreq;
}

void AudioCapture::setIsInitialized(bool value)
{
    if (m_isInitialized == value)
        return;
    m_isInitialized = value;
    emit isInitializedChanged();
}

void AudioCapture::setIsStarted(bool value)
{
    if (m_isStarted == value)
        return;
    m_isStarted = value;
    emit isStartedChanged(value);
}

void AudioCapture::setSpectrumNumBands(int count)
{
    // Folding needs at least one bar; more bars than spectrum entries would
    // leave most of them empty.
    if (count < 1 || count > MaxBands) {
        qCInfo(lcAudio) << "spectrum bar count" << count << "refused";
        return;
    }
    bool changed = false;
    {
        QMutexLocker locker(&m_mutex);
        if (count != m_numBands) {
            m_numBands = count;
            resizeBars(count);
            changed = true;
        }
    }
    if (changed)
        emit spectrumNumBandsChanged(count);
}

void AudioCapture::setSpectrumLowFreq(double hz)
{
    bool changed = false;
    {
        QMutexLocker locker(&m_mutex);
        if (hz != m_lowFreq && hz < m_highFreq) {
            m_lowFreq = hz;
            changed = true;
        }
    }
    if (changed)
        emit spectrumLowFreqChanged();
}

void AudioCapture::setSpectrumHighFreq(double hz)
{
    bool changed = false;
    {
        QMutexLocker locker(&m_mutex);
        if (hz != m_highFreq && hz > m_lowFreq) {
            m_highFreq = hz;
            changed = true;
        }
    }
    if (changed)
        emit spectrumHighFreqChanged();
}

void AudioCapture::setWindowFunction(int type)
{
    if (type == m_windowFunction || type < 0 || type > 2)
        return;
    m_windowFunction = type;
    emit windowFunctionChanged();
    m_analyser.setWindowFunction(type);
}

void AudioCapture::resizeBars(int count)
{
    if (m_bars.size() == count)
        return;
    while (m_bars.size() < count)
        m_bars.append(new SpectrumBar());
    while (m_bars.size() > count)
        delete m_bars.takeLast();
    emit spectrumBarsChanged();
}

void AudioCapture::startStopCapture()
{
    if (m_isStarted) {
        stopCapture();
        return;
    }
    if (!m_isInitialized) {
        qCInfo(lcAudio) << "no usable audio input: listening stays off";
        return;
    }
    m_readDevice = m_source->start();
    if (!m_readDevice) {
        qCInfo(lcAudio) << "the audio input did not start";
        return;
    }
    // Some back ends (PulseAudio's) notify only once something has read
    // from the input: the bytes that arrive are read as they come too.
    connect(m_readDevice, &QIODevice::readyRead, this, &AudioCapture::onAudioNotify, Qt::UniqueConnection);
}

void AudioCapture::stopCapture()
{
    if (!m_isStarted)
        return;
    m_source->stop();
    m_readDevice = nullptr;
    for (SpectrumBar* bar : qAsConst(m_bars))
        bar->setValue(0.0);
}

void AudioCapture::clearLimits()
{
    for (SpectrumBar* bar : qAsConst(m_bars))
        bar->setLimit(0.0);
}

void AudioCapture::onAudioStateChanged(QAudio::State state)
{
    setIsStarted(state == QAudio::ActiveState || state == QAudio::IdleState);
}

qint64 AudioCapture::readIntoRing(qint64 maxBytes)
{
    // A read stops at the ring's end and never overwrites bytes that still
    // wait for their analysis.
    const qint64 room = std::min(m_ringEnd - m_writePos, m_ringEnd - m_unanalysed);
    const qint64 wanted = std::min(maxBytes, room);
    if (wanted <= 0)
        return 0;
    const qint64 got = m_readDevice->read(m_ring.data() + m_writePos, wanted);
    if (got <= 0)
        return 0;
    m_writePos += got;
    m_unanalysed += got;
    return got;
}

void AudioCapture::onAudioNotify()
{
    // Without a whole block nothing could ever be analysed, and without the
    // device the input handed back there is nothing to read.
    if (m_blockLength <= 0 || !m_readDevice)
        return;
    // A read may report the input's new state, and some back ends announce
    // more data from inside it; a nested call would move the write position
    // under the read in progress. The bytes it came for are read next time.
    if (m_inNotify)
        return;
    m_inNotify = true;
    const auto leave = qScopeGuard([this] { m_inNotify = false; });

    qint64 ready = std::max<qint64>(0, m_source->bytesReady());
    ready -= readIntoRing(ready);
    // Every whole block is analysed now, in order.
    analyseWholeBlocks();

    // The rest goes in after the wrap; blocks it completes are analysed at
    // the next notification.
    while (m_writePos == m_ringEnd) {
        m_writePos = 0;
        if (ready <= 0)
            break;
        const qint64 got = readIntoRing(ready);
        if (got <= 0)
            break;
        ready -= got;
    }

    // What still waits has no room left: the GUI thread stalled for longer
    // than the ring holds. It is dropped, and counted, rather than written
    // over sound that is not analysed yet.
    if (ready > 0 && m_readDevice) {
        const qint64 dropped = m_readDevice->skip(ready);
        if (dropped > 0) {
            m_droppedBytes += dropped;
            qCWarning(lcAudio) << "audio input backlog beyond the ring:" << dropped << "bytes dropped";
        }
    }
}

void AudioCapture::analyseWholeBlocks()
{
    while (m_unanalysed >= m_blockLength && m_analyser.isIdle()) {
        const QByteArray block = QByteArray::fromRawData(m_ring.constData() + m_readPos, int(m_blockLength));
        m_analyser.analyseBlock(block, m_format);
        m_readPos += m_blockLength;
        if (m_readPos >= m_ringEnd)
            m_readPos = 0;
        m_unanalysed -= m_blockLength;
    }
}

void AudioCapture::spectrumChanged(const FrequencySpectrum& spectrum)
{
    double low;
    double high;
    {
        QMutexLocker locker(&m_mutex);
        low = m_lowFreq;
        high = m_highFreq;
    }
    const int bars = std::min(m_bars.size(), MaxBands);
    if (bars < 1 || !(high > low))
        return;
    std::fill(m_foldValues.begin(), m_foldValues.begin() + bars, 0.0);
    std::fill(m_foldClipped.begin(), m_foldClipped.begin() + bars, 0);

    const double width = (high - low) / bars;
    for (const FrequencySpectrum::Bin& bin : spectrum) {
        if (!(bin.frequencyHz >= low && bin.frequencyHz < high))
            continue;
        const double position = (bin.frequencyHz - low) / width;
        // Rounding can carry an entry just under the high end up to the bar
        // count; it belongs to no bar then.
        if (!(position < bars))
            continue;
        const int index = int(position);
        m_foldValues[size_t(index)] = std::max(m_foldValues[size_t(index)], bin.strength);
        // A bar is clipped when any of its entries is: its level is the
        // largest of them, so a clipped entry is what it shows.
        if (bin.isClipped)
            m_foldClipped[size_t(index)] = 1;
    }

    bool limitReached = false;
    for (int i = 0; i < bars; ++i) {
        SpectrumBar* bar = m_bars.at(i);
        bar->setValue(m_foldValues[size_t(i)]);
        bar->setCliped(m_foldClipped[size_t(i)] != 0);
        if (bar->limit() > 0.0 && bar->value() >= bar->limit())
            limitReached = true;
    }
    if (limitReached)
        emit captureLimitReached();
}
