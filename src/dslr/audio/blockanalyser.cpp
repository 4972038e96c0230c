/*
 * Checks a PCM block, passes it to a SpectrumAnalyserThread by a direct call and relays the
 * spectrum through spectrumChanged(). The Busy state spans that call: the result slot clears it,
 * which is also how analyseBlock() learns whether a result came.
 */
#include "blockanalyser.h"

#include "analysisthread.h"

SpectrumAnalyser::SpectrumAnalyser(QObject* parent)
    : QObject(parent)
    , m_thread(new SpectrumAnalyserThread(this))
{
    qRegisterMetaType<FrequencySpectrum>("FrequencySpectrum");
    const bool connected = connect(m_thread, &SpectrumAnalyserThread::calculationComplete, this,
                                   &SpectrumAnalyser::calculationComplete);
    Q_ASSERT_X(connected, "SpectrumAnalyser", "CHECKED_CONNECT failed");
    Q_UNUSED(connected)
}

int SpectrumAnalyser::windowFunction() const
{
    return m_thread->windowFunction();
}

void SpectrumAnalyser::setWindowFunction(int type)
{
    m_thread->setWindowFunction(type);
}

bool SpectrumAnalyser::isSupportedFormat(const QAudioFormat& format)
{
    return format.sampleSize() == 16 && format.sampleType() == QAudioFormat::SignedInt
        && format.byteOrder() == QAudioFormat::LittleEndian && format.channelCount() >= 1
        && format.sampleRate() > 0;
}

bool SpectrumAnalyser::analyseBlock(const QByteArray& block, const QAudioFormat& format)
{
    if (m_state == Busy)
        return false;
    if (!isSupportedFormat(format))
        return false;
    // Bytes of one frame over all channels: 16-bit stereo gives 2 * 16 / 8 = 4, so a block needs
    // at least 4 * NumSamples bytes.
    const int bytesPerSample = format.channelCount() * format.sampleSize() / 8;
    if (block.size() / bytesPerSample < SpectrumAnalyserThread::NumSamples)
        return false;

    m_state = Busy;
    // The computing object lives on this thread: a direct call.
    m_thread->calculateSpectrum(block, format.sampleRate(), bytesPerSample);
    // Idle here means that calculationComplete() ran during the call. Without a result the state
    // is reset by hand, or later blocks would be refused for good.
    const bool done = m_state == Idle;
    m_state = Idle;
    return done;
}

void SpectrumAnalyser::calculationComplete(const FrequencySpectrum& spectrum)
{
    // Still busy while the result is handled: a block offered from a
    // receiver is refused rather than analysed inside the analysis.
    if (m_state == Busy)
        emit spectrumChanged(spectrum);
    m_state = Idle;
}
