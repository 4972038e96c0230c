// The audio trigger's work per block: the spectrum of 4096 frames (window,
// transform, strengths) and its folding into 64 or 256 bars, timed against
// the 92.88 ms of sound the block holds ("real time" is the share of that
// time the work takes) and beside the bare library transform of the same
// block.

#include "audio/audiocapture.h"
#include "audio/audiosource.h"
#include "audio/frequencybins.h"
#include "audio/blockanalyser.h"
#include "audio/audiobar.h"
#include "lqbenchratio.h"

#include <kiss_fftr.h>

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QtEndian>

#include <cmath>
#include <vector>

namespace {

constexpr int Frames = 4096;
constexpr double BlockSeconds = Frames / 44100.0;

// No device: the trigger only makes its bars; the benchmark hands it the
// spectra itself.
class NoInput : public AudioSource
{
public:
    bool hasDevice() const override { return false; }
    QAudioFormat chooseFormat(const QAudioFormat& wanted) const override { return wanted; }
    void open(const QAudioFormat&, int) override {}
    QIODevice* start() override { return nullptr; }
    void stop() override {}
    qint64 bytesReady() const override { return 0; }
};

QAudioFormat monoFormat()
{
    QAudioFormat f;
    f.setCodec(QStringLiteral("audio/pcm"));
    f.setByteOrder(QAudioFormat::LittleEndian);
    f.setSampleRate(44100);
    f.setChannelCount(1);
    f.setSampleSize(16);
    f.setSampleType(QAudioFormat::SignedInt);
    return f;
}

// Noise with a tone in it: every strength and every bar has work to do.
QByteArray soundBlock()
{
    QRandomGenerator random(42);
    QByteArray block(Frames * 2, '\0');
    for (int i = 0; i < Frames; ++i) {
        const double x = 0.3 * std::sin(2.0 * M_PI * 2000.0 * i / 44100.0) + 0.2 * (random.generateDouble() - 0.5);
        qToLittleEndian<qint16>(qint16(x * 32767.0), reinterpret_cast<uchar*>(block.data()) + i * 2);
    }
    return block;
}

void BM_AnalyseAndFold(benchmark::State& state)
{
    AudioCapture capture(nullptr);
    capture.initialize(new NoInput);
    capture.setSpectrumNumBands(int(state.range(0)));
    SpectrumAnalyser analyser;
    analyser.setWindowFunction(1);
    QObject::connect(&analyser, &SpectrumAnalyser::spectrumChanged, &capture, &AudioCapture::spectrumChanged);
    const QByteArray block = soundBlock();
    const QAudioFormat format = monoFormat();
    for (auto _ : state) {
        if (!analyser.analyseBlock(block, format)) {
            state.SkipWithError("block refused");
            break;
        }
    }
    benchmark::DoNotOptimize(capture.barList().first()->value());
}

void BM_BareTransform(benchmark::State& state)
{
    kiss_fftr_cfg config = kiss_fftr_alloc(Frames, 0, nullptr, nullptr);
    std::vector<float> input(Frames);
    std::vector<kiss_fft_cpx> output(Frames / 2 + 1);
    const QByteArray block = soundBlock();
    for (int i = 0; i < Frames; ++i)
        input[size_t(i)] = qFromLittleEndian<qint16>(reinterpret_cast<const uchar*>(block.constData()) + i * 2) / 32768.0f;
    for (auto _ : state) {
        kiss_fftr(config, input.data(), output.data());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    kiss_fftr_free(config);
}

} // namespace

BENCHMARK(BM_AnalyseAndFold)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareTransform)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    LqRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* bars : {"64", "256"}) {
        const std::string name = std::string("BM_AnalyseAndFold/") + bars;
        const double us = reporter.time(name);
        if (us > 0)
            std::printf("%s bars: real time: %.5f (%.1f us per block of %.2f ms)\n", bars, us * 1e-6 / BlockSeconds,
                        us, BlockSeconds * 1e3);
        reporter.printRatio((std::string(bars) + " bars against the bare transform").c_str(), name,
                            "BM_BareTransform");
    }
    benchmark::Shutdown();
    return 0;
}
