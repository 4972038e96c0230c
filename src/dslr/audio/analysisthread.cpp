/*
 * Turns one block of 16-bit sound into strengths from 0 to 1 per frequency. Choosing a window
 * function refills a table of weights, and the samples of each later block are multiplied by it
 * before the transform. The magnitudes go on a logarithmic scale into one spectrum, reused from
 * block to block and handed out by signal.
 */
#include "analysisthread.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

SpectrumAnalyserThread::SpectrumAnalyserThread(QObject* parent)
    : QObject(parent)
    , m_window(NumSamples, 0.0f)
    , m_input(NumSamples, 0.0f)
    , m_output(NumSamples, 0.0f)
    , m_spectrum(NumSamples)
{
    fillWindowTable();
}

void SpectrumAnalyserThread::setWindowFunction(int type)
{
    m_windowFunction = type;
    fillWindowTable();
}

void SpectrumAnalyserThread::fillWindowTable()
{
    const double last = NumSamples - 1;
    for (int i = 0; i < NumSamples; ++i) {
        double x = 0.0;
        switch (m_windowFunction) {
        case NoWindow:
            x = 1.0;
            break;
        case HannWindow:
            x = 0.5 * (1.0 - std::cos(2.0 * M_PI * i / last));
            break;
        case CosineWindow:
            x = std::sin(M_PI * i / last);
            break;
        default:
            break;
        }
        m_window[size_t(i)] = float(x);
    }
}

void SpectrumAnalyserThread::calculateSpectrum(const QByteArray& buffer, int inputFrequency, int bytesPerSample)
{
    // Reading a sample needs two bytes in every frame and every frame inside
    // the buffer; anything else would read past the block.
    if (bytesPerSample < 2 || buffer.size() / bytesPerSample < NumSamples)
        return;

    const auto* data = reinterpret_cast<const uchar*>(buffer.constData());
    for (int i = 0; i < NumSamples; ++i) {
        const qint16 sample = qFromLittleEndian<qint16>(data + size_t(i) * size_t(bytesPerSample));
        m_input[size_t(i)] = float(sample / 32768.0) * m_window[size_t(i)];
    }

    m_fft.transform(m_output.data(), m_input.data());

    constexpr int half = NumSamples / 2;
    for (int k = 2; k <= half; ++k) {
        const double re = m_output[size_t(k)];
        // Imaginary parts start at half + 1. At k = half the index would be NumSamples, one past
        // the end, and that entry has no imaginary part.
        const double im = k < half ? m_output[size_t(half + k)] : 0.0;
        const double magnitude = std::sqrt(re * re + im * im);
        // A magnitude of 100 gives about 0.69 and one above roughly 786 counts as clipped; silence
        // gives minus infinity, which the clamp below turns into 0.
        const double raw = 0.15 * std::log(magnitude);
        FrequencySpectrum::Bin& bin = m_spectrum[k];
        bin.frequencyHz = double(qint64(k) * inputFrequency) / NumSamples;
        bin.isClipped = raw > 1.0;
        bin.strength = std::isnan(raw) ? 0.0 : std::clamp(raw, 0.0, 1.0);
    }
    emit calculationComplete(m_spectrum);
}
