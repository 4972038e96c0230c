// The spectrum analyser on generated blocks: strengths on the logarithmic
// scale and their clipping flags, the transform against OpenCV's DFT of the
// same samples, the window in use, the first channel of wider frames, the
// busy state and the blocks it refuses.

#include "lqtest.h"
#include "pcm.h"

#include "audio/frequencybins.h"
#include "audio/blockanalyser.h"
#include "audio/analysisthread.h"
#include "audio/audiofft.h"

#include <QSignalSpy>

#include <opencv2/core.hpp>

#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace {

QAudioFormat format(int channels = 1, int sampleSize = 16, QAudioFormat::SampleType type = QAudioFormat::SignedInt)
{
    QAudioFormat f;
    f.setCodec(QStringLiteral("audio/pcm"));
    f.setByteOrder(QAudioFormat::LittleEndian);
    f.setSampleRate(pcm::Rate);
    f.setChannelCount(channels);
    f.setSampleSize(sampleSize);
    f.setSampleType(type);
    return f;
}

// The spectrum of one block, analysed with `window`.
FrequencySpectrum analyse(const QByteArray& block, int window = NoWindow, int channels = 1)
{
    SpectrumAnalyser analyser;
    analyser.setWindowFunction(window);
    QSignalSpy spy(&analyser, &SpectrumAnalyser::spectrumChanged);
    if (!analyser.analyseBlock(block, format(channels)) || spy.count() != 1)
        return FrequencySpectrum();
    return spy.at(0).at(0).value<FrequencySpectrum>();
}

// Entries other than `except` that are clipped.
QList<int> clippedEntries(const FrequencySpectrum& s, int except = -1)
{
    QList<int> entries;
    for (int k = 0; k < s.count(); ++k) {
        if (s.at(k).isClipped && k != except)
            entries << k;
    }
    return entries;
}

// The samples of a mono block as the analyser sees them (before its window).
std::vector<float> samplesOf(const QByteArray& block)
{
    std::vector<float> x(pcm::BlockFrames);
    const auto* data = reinterpret_cast<const uchar*>(block.constData());
    for (int i = 0; i < pcm::BlockFrames; ++i)
        x[size_t(i)] = float(qFromLittleEndian<qint16>(data + i * 2) / 32768.0);
    return x;
}

} // namespace

class TestSpectrumAnalyser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void silenceIsZero()
    {
        const FrequencySpectrum s = analyse(pcm::silence(pcm::BlockFrames), HannWindow);
        QCOMPARE(s.count(), 4096);
        for (int k = 0; k < s.count(); ++k) {
            QCOMPARE(s.at(k).strength, 0.0);
            QVERIFY(!s.at(k).isClipped);
        }
    }

    void entryFrequencies()
    {
        const FrequencySpectrum s = analyse(pcm::silence(pcm::BlockFrames));
        QCOMPARE(s.at(2).frequencyHz, 2.0 * 44100 / 4096);
        QVERIFY(std::abs(s.at(2).frequencyHz - 21.53) < 0.01);
        QCOMPARE(s.at(2048).frequencyHz, 22050.0);
        // Entries no calculation writes keep 0 Hz.
        for (int k : {0, 1, 2049, 3000, 4095})
            QCOMPARE(s.at(k).frequencyHz, 0.0);
    }

    // Full-scale sines: strength 1 and clipped at their entry, nowhere else.
    void fullScaleSineClipsItsEntryOnly_data()
    {
        QTest::addColumn<int>("window");
        QTest::addColumn<int>("bin");
        QTest::newRow("Off, entry 100") << int(NoWindow) << 100;
        QTest::newRow("Hann, entry 100") << int(HannWindow) << 100;
        QTest::newRow("Off, entry 929 (10 kHz)") << int(NoWindow) << 929;
        QTest::newRow("Hann, entry 1500") << int(HannWindow) << 1500;
        // Half the sample rate: the entry has a real part only.
        QTest::newRow("Off, entry 2048 (22050 Hz)") << int(NoWindow) << 2048;
    }

    void fullScaleSineClipsItsEntryOnly()
    {
        QFETCH(int, window);
        QFETCH(int, bin);
        QByteArray block;
        if (bin == 2048) {
            // sin() is zero at every sample there; the cosine alternates.
            block = QByteArray(pcm::BlockFrames * 2, '\0');
            for (int i = 0; i < pcm::BlockFrames; ++i)
                qToLittleEndian<qint16>(i % 2 ? -32767 : 32767, reinterpret_cast<uchar*>(block.data()) + i * 2);
        } else {
            block = pcm::binTone(bin, 1.0);
        }
        const FrequencySpectrum s = analyse(block, window);
        QCOMPARE(s.at(bin).strength, 1.0);
        QVERIFY(s.at(bin).isClipped);
        QCOMPARE(clippedEntries(s, bin), QList<int>());
    }

    // A sine of amplitude 0.1 on entry 300 under each window: magnitude
    // 204.8 times the window's mean, 0.15 ln of it.
    void windowShapesTheStrength_data()
    {
        QTest::addColumn<int>("window");
        QTest::addColumn<double>("strength");
        QTest::newRow("Off") << int(NoWindow) << 0.15 * std::log(204.8);
        QTest::newRow("Hann") << int(HannWindow) << 0.15 * std::log(102.4);
        QTest::newRow("Cosine") << int(CosineWindow) << 0.15 * std::log(204.8 * 2.0 / M_PI);
        QTest::newRow("unknown value 3: all zeros") << 3 << 0.0;
    }

    void windowShapesTheStrength()
    {
        QFETCH(int, window);
        QFETCH(double, strength);
        const FrequencySpectrum s = analyse(pcm::binTone(300, 0.1), window);
        QVERIFY2(std::abs(s.at(300).strength - strength) < 2e-3,
                 qPrintable(QStringLiteral("%1 against %2").arg(s.at(300).strength).arg(strength)));
        QVERIFY(!s.at(300).isClipped);
    }

    // The library's transform against OpenCV's DFT of the same noise, in
    // the layout the analyser reads, and the strengths derived from it.
    void noiseMatchesReferenceDft()
    {
        const QByteArray block = pcm::noise(0.8, pcm::BlockFrames, 1234);
        std::vector<float> x = samplesOf(block);

        SpectrumFft fft;
        std::vector<float> out(4096, 0.0f);
        fft.transform(out.data(), x.data());

        cv::Mat reference;
        cv::dft(cv::Mat(1, 4096, CV_32F, x.data()), reference, cv::DFT_COMPLEX_OUTPUT);
        const auto* ref = reference.ptr<cv::Vec2f>(0);
        double peak = 0.0;
        for (int k = 0; k <= 2048; ++k)
            peak = std::max(peak, double(std::hypot(ref[k][0], ref[k][1])));
        const double tolerance = peak * 1e-5 + 1e-3;
        for (int k = 0; k <= 2048; ++k) {
            QVERIFY2(std::abs(out[size_t(k)] - ref[k][0]) < tolerance, qPrintable(QStringLiteral("Re %1").arg(k)));
            if (k > 0 && k < 2048) {
                // Only magnitudes matter to the analyser; the sign may differ.
                QVERIFY2(std::abs(std::abs(out[size_t(2048 + k)]) - std::abs(ref[k][1])) < tolerance,
                         qPrintable(QStringLiteral("Im %1").arg(k)));
            }
        }

        const FrequencySpectrum s = analyse(block);
        for (int k = 2; k <= 2048; ++k) {
            const double im = k < 2048 ? ref[k][1] : 0.0;
            const double raw = 0.15 * std::log(std::hypot(double(ref[k][0]), im));
            QVERIFY2(std::abs(s.at(k).strength - std::clamp(raw, 0.0, 1.0)) < 1e-4,
                     qPrintable(QStringLiteral("entry %1: %2 against %3").arg(k).arg(s.at(k).strength).arg(raw)));
            QCOMPARE(s.at(k).isClipped, raw > 1.0);
        }
    }

    // 16-bit stereo: only the first sample of each frame is read.
    void widerFramesReadTheFirstChannel()
    {
        QByteArray left = pcm::binTone(100, 1.0, pcm::BlockFrames, 2, 0);
        const QByteArray right = pcm::binTone(300, 1.0, pcm::BlockFrames, 2, 1);
        for (int i = 0; i < left.size(); ++i)
            left[i] = char(left[i] | right[i]);
        const FrequencySpectrum s = analyse(left, NoWindow, 2);
        QCOMPARE(s.at(100).strength, 1.0);
        QVERIFY(s.at(300).strength < 0.1);
    }

    // A window change applies from the next block: the neighbour of a bin
    // sine is empty without a window and about half the peak with Hann.
    void windowChangeAffectsTheNextBlockOnly()
    {
        SpectrumAnalyser analyser;
        QSignalSpy spy(&analyser, &SpectrumAnalyser::spectrumChanged);
        const QByteArray block = pcm::binTone(200, 1.0);
        QVERIFY(analyser.analyseBlock(block, format()));
        analyser.setWindowFunction(HannWindow);
        QVERIFY(analyser.analyseBlock(block, format()));
        QCOMPARE(spy.count(), 2);
        const auto first = spy.at(0).at(0).value<FrequencySpectrum>();
        const auto second = spy.at(1).at(0).value<FrequencySpectrum>();
        QCOMPARE(first.at(201).strength, 0.0);
        QVERIFY(std::abs(second.at(201).strength - 0.15 * std::log(512.0)) < 2e-3);
    }

    // A block offered while one is in work is refused and reports nothing.
    void busyIgnoresABlock()
    {
        SpectrumAnalyser analyser;
        int results = 0;
        bool idleInside = true;
        bool secondAccepted = true;
        connect(&analyser, &SpectrumAnalyser::spectrumChanged, this, [&](const FrequencySpectrum&) {
            ++results;
            idleInside = analyser.isIdle();
            if (results == 1)
                secondAccepted = analyser.analyseBlock(pcm::binTone(50, 1.0), format());
        });
        QVERIFY(analyser.isIdle());
        QVERIFY(analyser.analyseBlock(pcm::binTone(100, 1.0), format()));
        QCOMPARE(results, 1);
        QVERIFY(!idleInside);
        QVERIFY(!secondAccepted);
        QVERIFY(analyser.isIdle());
    }

    // Blocks the analysis cannot read without reading past them, or in a
    // sample format it would misread, are refused and leave it idle.
    void refusedBlocks_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("sampleSize");
        QTest::addColumn<int>("sampleType");
        const int s16 = QAudioFormat::SignedInt;
        QTest::newRow("one byte short") << pcm::silence(pcm::BlockFrames).left(8191) << 1 << 16 << s16;
        QTest::newRow("empty") << QByteArray() << 1 << 16 << s16;
        QTest::newRow("stereo block of mono size") << pcm::silence(pcm::BlockFrames) << 2 << 16 << s16;
        QTest::newRow("8-bit unsigned") << pcm::silence(pcm::BlockFrames) << 1 << 8 << int(QAudioFormat::UnSignedInt);
        QTest::newRow("32-bit float") << pcm::silence(pcm::BlockFrames, 2) << 1 << 32 << int(QAudioFormat::Float);
        QTest::newRow("frame size 0") << pcm::silence(pcm::BlockFrames) << 0 << 16 << s16;
    }

    void refusedBlocks()
    {
        QFETCH(QByteArray, block);
        QFETCH(int, channels);
        QFETCH(int, sampleSize);
        QFETCH(int, sampleType);
        SpectrumAnalyser analyser;
        QSignalSpy spy(&analyser, &SpectrumAnalyser::spectrumChanged);
        QVERIFY(!analyser.analyseBlock(block, format(channels, sampleSize, QAudioFormat::SampleType(sampleType))));
        QCOMPARE(spy.count(), 0);
        QVERIFY(analyser.isIdle());
        // The computing object refuses a short buffer on its own too.
        SpectrumAnalyserThread thread(nullptr);
        QSignalSpy done(&thread, &SpectrumAnalyserThread::calculationComplete);
        thread.calculateSpectrum(block.left(100), pcm::Rate, 2);
        thread.calculateSpectrum(pcm::silence(pcm::BlockFrames), pcm::Rate, 1);
        QCOMPARE(done.count(), 0);
    }
};

LQ_TEST_MAIN_CORE(TestSpectrumAnalyser)
#include "tst_blockanalysis.moc"
