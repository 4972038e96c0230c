#pragma once

#include "frequencybins.h"
#include "audiofft.h"

#include <QByteArray>
#include <QObject>

#include <vector>

// The window applied to a block before its transform; the values are those
// the audio-capture dialog lists.
enum SpectrumWindowFunction {
    NoWindow = 0,
    HannWindow = 1,
    CosineWindow = 2,
};

// The computing side of the spectrum analyser: windows a block, transforms it
// and turns the magnitudes into strengths. It stays on its analyser's thread,
// so a block is computed inside the call that hands it over. Every buffer is
// allocated once, at construction.
class SpectrumAnalyserThread : public QObject
{
    Q_OBJECT

public:
    static constexpr int NumSamples = SpectrumFft::Points;

    explicit SpectrumAnalyserThread(QObject* parent);

    int windowFunction() const { return m_windowFunction; }

public Q_SLOTS:
    // Any value outside SpectrumWindowFunction gives a window of zeros.
    void setWindowFunction(int type);
    // `buffer` holds NumSamples frames of `bytesPerSample` bytes, each
    // starting with a signed 16-bit little-endian sample (the first channel).
    // A buffer too short for that, or frames too small to hold a sample, is
    // refused: nothing is computed and calculationComplete is not emitted.
    void calculateSpectrum(const QByteArray& buffer, int inputFrequency, int bytesPerSample);

Q_SIGNALS:
    void calculationComplete(const FrequencySpectrum& spectrum);

private:
    void fillWindowTable();

    SpectrumFft m_fft;
    int m_windowFunction = NoWindow;
    std::vector<float> m_window;
    std::vector<float> m_input;
    std::vector<float> m_output;
    FrequencySpectrum m_spectrum;
};
