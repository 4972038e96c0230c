#pragma once

#include "frequencybins.h"

#include <QAudioFormat>
#include <QObject>

class SpectrumAnalyserThread;

// Turns blocks of SpectrumAnalyserThread::NumSamples PCM frames into
// spectra. It takes one block at a time: the computation runs on this
// object's thread inside analyseBlock(), so the analyser is idle again when
// the call returns.
class SpectrumAnalyser : public QObject
{
    Q_OBJECT

public:
    explicit SpectrumAnalyser(QObject* parent = nullptr);

    bool isIdle() const { return m_state == Idle; }
    int windowFunction() const;

    void setWindowFunction(int type);
    // Analyses one block in `format` and emits spectrumChanged() before it
    // returns. Returns false, emitting nothing, while busy, and for a format
    // whose samples are not signed 16-bit little-endian or a block shorter
    // than its frames.
    bool analyseBlock(const QByteArray& block, const QAudioFormat& format);

    // Whether blocks in this format can be analysed.
    static bool isSupportedFormat(const QAudioFormat& format);

public Q_SLOTS:
    void calculationComplete(const FrequencySpectrum& spectrum);

Q_SIGNALS:
    void spectrumChanged(const FrequencySpectrum& spectrum);

private:
    enum State { Idle, Busy };

    SpectrumAnalyserThread* m_thread = nullptr;
    State m_state = Idle;
};
