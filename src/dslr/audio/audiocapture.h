#pragma once

#include "frequencybins.h"
#include "blockanalyser.h"

#include <QAudio>
#include <QAudioFormat>
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QQmlListProperty>

#include <vector>

class AudioSource;
class QIODevice;
class SpectrumBar;

// The application's audio trigger: listens to the default audio input, cuts
// the sound into blocks, has each block analysed, folds the spectrum into
// bars over a frequency range and emits captureLimitReached() when a bar
// reaches the limit the user set on it. Everything runs on the GUI thread,
// inside the input's notifications.
class AudioCapture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isInitialized READ isInitialized WRITE setIsInitialized NOTIFY isInitializedChanged)
    Q_PROPERTY(bool isStarted READ isStarted NOTIFY isStartedChanged)
    Q_PROPERTY(QQmlListProperty<SpectrumBar> spectrumBars READ spectrumBars NOTIFY spectrumBarsChanged)
    Q_PROPERTY(int spectrumNumBands READ spectrumNumBands WRITE setSpectrumNumBands NOTIFY spectrumNumBandsChanged)
    Q_PROPERTY(double spectrumLowFreq READ spectrumLowFreq WRITE setSpectrumLowFreq NOTIFY spectrumLowFreqChanged)
    Q_PROPERTY(double spectrumHighFreq READ spectrumHighFreq WRITE setSpectrumHighFreq NOTIFY spectrumHighFreqChanged)
    Q_PROPERTY(int windowFunction READ windowFunction WRITE setWindowFunction NOTIFY windowFunctionChanged)

public:
    static constexpr int BlockFrames = 4096;
    static constexpr int RingBlocks = 10;
    static constexpr int NotifyIntervalMs = 100;
    static constexpr int MaxBands = 2048;

    explicit AudioCapture(QObject* parent);
    ~AudioCapture() override;

    // Opens the input: `source` when given (taken over), else the system's
    // default input. Makes the bars in any case. Returns whether an input in
    // a usable format was opened; without one, listening stays off.
    bool initialize(AudioSource* source = nullptr);

    bool isInitialized() const { return m_isInitialized; }
    bool isStarted() const { return m_isStarted; }
    QQmlListProperty<SpectrumBar> spectrumBars();
    const QList<SpectrumBar*>& barList() const { return m_bars; }
    int spectrumNumBands() const;
    double spectrumLowFreq() const;
    double spectrumHighFreq() const;
    int windowFunction() const { return m_windowFunction; }

    QAudioFormat format() const { return m_format; }
    qint64 blockLength() const { return m_blockLength; }
    qint64 writePosition() const { return m_writePos; }
    qint64 readPosition() const { return m_readPos; }
    qint64 unanalysedBytes() const { return m_unanalysed; }
    // Input bytes that came while the ring was full (the GUI thread stalled
    // for longer than the ring holds) and were dropped unanalysed.
    qint64 droppedBytes() const { return m_droppedBytes; }
    // The analyser whose spectra the trigger folds.
    SpectrumAnalyser* analyser() { return &m_analyser; }

    void setIsInitialized(bool value);
    void setSpectrumNumBands(int count);
    void setSpectrumLowFreq(double hz);
    void setSpectrumHighFreq(double hz);
    void setWindowFunction(int type);

    Q_INVOKABLE void startStopCapture();
    Q_INVOKABLE void stopCapture();
    Q_INVOKABLE void clearLimits();

public Q_SLOTS:
    void onAudioNotify();
    void onAudioStateChanged(QAudio::State state);
    void spectrumChanged(const FrequencySpectrum& spectrum);

Q_SIGNALS:
    void isInitializedChanged();
    void isStartedChanged(bool isStarted);
    void spectrumBarsChanged();
    void spectrumNumBandsChanged(int count);
    void spectrumLowFreqChanged();
    void spectrumHighFreqChanged();
    void windowFunctionChanged();
    void captureLimitReached();

private:
    void resizeBars(int count);
    qint64 readIntoRing(qint64 maxBytes);
    void analyseWholeBlocks();
    void setIsStarted(bool value);

    static int barCount(QQmlListProperty<SpectrumBar>* list);
    static SpectrumBar* barAt(QQmlListProperty<SpectrumBar>* list, int index);

    QAudioFormat m_format;
    AudioSource* m_source = nullptr;
    QPointer<QIODevice> m_readDevice;
    SpectrumAnalyser m_analyser;

    QByteArray m_ring;
    qint64 m_blockLength = 0;
    qint64 m_ringEnd = 0;
    qint64 m_writePos = 0;
    qint64 m_readPos = 0;
    qint64 m_unanalysed = 0;
    qint64 m_droppedBytes = 0;

    QList<SpectrumBar*> m_bars;
    // Per-bar level and clipping of the block being folded, sized for the
    // largest bar count so that folding allocates nothing.
    std::vector<double> m_foldValues;
    std::vector<signed char> m_foldClipped;

    mutable QMutex m_mutex;
    int m_numBands = 64;
    double m_lowFreq = 0.0;
    double m_highFreq = 10000.0;
    int m_windowFunction = 0;

    bool m_isStarted = false;
    bool m_isInitialized = false;
    bool m_inNotify = false;
};
