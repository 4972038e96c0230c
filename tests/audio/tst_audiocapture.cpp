// The audio trigger fed with generated PCM through its source interface:
// the ring (reads bounded by its end, the wrap, a stall longer than the ring
// holds), blocks analysed in order, folding into bars, limits and the one
// signal per block, the settings it refuses, and the inputs it will not use.

#include "generatedaudiosource.h"
#include "lqtest.h"
#include "pcm.h"

#include "audio/audiocapture.h"
#include "audio/frequencybins.h"
#include "audio/blockanalyser.h"
#include "audio/audiobar.h"

#include <QSignalSpy>

#include <memory>

namespace {

constexpr qint64 BlockBytes = pcm::BlockFrames * 2;
constexpr qint64 RingBytes = 10 * BlockBytes;

QAudioFormat format(int channels, int sampleSize, QAudioFormat::SampleType type,
                    QAudioFormat::Endian order = QAudioFormat::LittleEndian)
{
    QAudioFormat f;
    f.setCodec(QStringLiteral("audio/pcm"));
    f.setByteOrder(order);
    f.setSampleRate(pcm::Rate);
    f.setChannelCount(channels);
    f.setSampleSize(sampleSize);
    f.setSampleType(type);
    return f;
}

// The entry with the highest strength (the first of equals).
int peakEntry(const FrequencySpectrum& s)
{
    int best = 2;
    for (int k = 2; k <= 2048; ++k) {
        if (s.at(k).strength > s.at(best).strength)
            best = k;
    }
    return best;
}

// Stream block j carries a sine on entry 20 + 5j, so a spectrum tells which
// block it came from.
int blockBin(int j)
{
    return 20 + 5 * j;
}

QByteArray stream(int firstBlock, int blocks)
{
    QByteArray out;
    for (int j = firstBlock; j < firstBlock + blocks; ++j)
        out += pcm::binTone(blockBin(j), 0.5);
    return out;
}

// A spectrum with only the given entries written.
FrequencySpectrum spectrumWith(const QList<QPair<double, double>>& entries, bool clipped = false)
{
    FrequencySpectrum s(4096);
    int k = 2;
    for (const auto& e : entries) {
        s[k].frequencyHz = e.first;
        s[k].strength = e.second;
        s[k].isClipped = clipped;
        ++k;
    }
    return s;
}

struct Trigger
{
    std::unique_ptr<AudioCapture> capture = std::make_unique<AudioCapture>(nullptr);
    GeneratedAudioSource* source = new GeneratedAudioSource;
    std::unique_ptr<QSignalSpy> spectra;

    // Initialises with the generated source and, when asked, starts it.
    bool open(bool start = true)
    {
        const bool ok = capture->initialize(source);
        spectra = std::make_unique<QSignalSpy>(capture->analyser(), &SpectrumAnalyser::spectrumChanged);
        if (ok && start)
            capture->startStopCapture();
        return ok;
    }
    // The blocks analysed so far, by the stream index their tone names
    // (-1 for a spectrum that names none).
    QList<int> analysedBlocks() const
    {
        QList<int> blocks;
        for (const QList<QVariant>& args : *spectra) {
            const int bin = peakEntry(args.at(0).value<FrequencySpectrum>());
            blocks << ((bin - 20) % 5 == 0 ? (bin - 20) / 5 : -1);
        }
        return blocks;
    }
    QList<SpectrumBar*> bars() const { return capture->barList(); }
};

QList<int> range(int first, int count)
{
    QList<int> out;
    for (int i = 0; i < count; ++i)
        out << first + i;
    return out;
}

} // namespace

class TestAudioCapture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initialiseOpensTheRequestedFormat()
    {
        Trigger t;
        QSignalSpy initialised(t.capture.get(), &AudioCapture::isInitializedChanged);
        QVERIFY(t.open(false));
        QCOMPARE(initialised.count(), 1);
        QVERIFY(t.capture->isInitialized());
        QVERIFY(!t.capture->isStarted());
        const QAudioFormat f = t.source->openedFormat();
        QCOMPARE(f.sampleRate(), 44100);
        QCOMPARE(f.channelCount(), 1);
        QCOMPARE(f.sampleSize(), 16);
        QCOMPARE(f.sampleType(), QAudioFormat::SignedInt);
        QCOMPARE(f.byteOrder(), QAudioFormat::LittleEndian);
        QCOMPARE(f.codec(), QStringLiteral("audio/pcm"));
        QCOMPARE(t.source->notifyInterval(), 100);
        QCOMPARE(t.capture->blockLength(), BlockBytes);
        QCOMPARE(t.bars().size(), 64);
        for (SpectrumBar* bar : t.bars())
            QVERIFY(bar->value() == 0.0 && bar->limit() == 0.0 && !bar->cliped());
    }

    void listeningFollowsTheInputState()
    {
        Trigger t;
        QVERIFY(t.open(false));
        QSignalSpy started(t.capture.get(), &AudioCapture::isStartedChanged);
        t.capture->startStopCapture();
        QVERIFY(t.capture->isStarted());
        t.source->deliver(pcm::binTone(100, 1.0));
        QVERIFY(t.bars().at(6)->value() > 0.9);
        t.capture->startStopCapture();
        QVERIFY(!t.capture->isStarted());
        QCOMPARE(started.count(), 2);
        QCOMPARE(started.at(0).at(0).toBool(), true);
        QCOMPARE(started.at(1).at(0).toBool(), false);
        for (SpectrumBar* bar : t.bars())
            QCOMPARE(bar->value(), 0.0);
        // A stop while not listening changes nothing.
        t.bars().at(3)->setValue(0.25);
        t.capture->stopCapture();
        QCOMPARE(t.bars().at(3)->value(), 0.25);
        QCOMPARE(started.count(), 2);
    }

    // The data of one notification reach the ring's end: read up to it, the
    // rest into the start; the block the second read completes waits for
    // the next notification.
    void blocksAnalysedInOrderAcrossTheWrap()
    {
        Trigger t;
        QVERIFY(t.open());
        const QByteArray all = stream(0, 12);
        t.source->deliver(all.left(9 * BlockBytes + BlockBytes / 2));
        QCOMPARE(t.analysedBlocks(), range(0, 9));
        QCOMPARE(t.capture->writePosition(), 9 * BlockBytes + BlockBytes / 2);

        t.source->deliver(all.mid(9 * BlockBytes + BlockBytes / 2, BlockBytes * 3 / 2));
        QCOMPARE(t.analysedBlocks(), range(0, 10));
        QCOMPARE(t.source->pipe()->reads.mid(1), (QList<qint64>{BlockBytes / 2, BlockBytes}));
        QCOMPARE(t.capture->writePosition(), BlockBytes);
        QCOMPARE(t.capture->readPosition(), 0);
        QCOMPARE(t.capture->unanalysedBytes(), BlockBytes);

        t.source->deliver(all.mid(11 * BlockBytes));
        QCOMPARE(t.analysedBlocks(), range(0, 12));
        QCOMPARE(t.capture->droppedBytes(), 0);
    }

    // A GUI stall: more bytes wait than the ring holds. Every read stays
    // inside the ring, the blocks that fit are analysed in order, and the
    // rest is dropped and counted.
    void stallBeyondTheRing_data()
    {
        QTest::addColumn<qint64>("before");
        QTest::addColumn<qint64>("stall");
        QTest::addColumn<qint64>("dropped");
        // 1.5 s fits: the first read fills the ring and is analysed, the
        // rest goes into the emptied ring.
        QTest::newRow("1.5 s from the ring's start") << qint64(0) << qint64(66150 * 2) << qint64(0);
        // Half a block up to the end, then one ring; the rest is dropped.
        QTest::newRow("1.5 s with the ring nearly full")
            << 9 * BlockBytes + BlockBytes / 2 << qint64(66150 * 2) << qint64(132300 - 4096 - 81920);
        QTest::newRow("2.5 s from the ring's start") << qint64(0) << qint64(110250 * 2) << qint64(220500 - 2 * 81920);
        QTest::newRow("3 s, half a block written")
            << BlockBytes / 2 << qint64(132300 * 2) << qint64(264600 - (81920 - 4096) - 81920);
    }

    void stallBeyondTheRing()
    {
        QFETCH(qint64, before);
        QFETCH(qint64, stall);
        QFETCH(qint64, dropped);
        Trigger t;
        QVERIFY(t.open());
        const QByteArray all = stream(0, int((before + stall) / BlockBytes) + 1);
        if (before > 0)
            t.source->deliver(all.left(before));
        t.source->deliver(all.mid(before, stall));
        for (qint64 n : t.source->pipe()->reads)
            QVERIFY2(n <= RingBytes, qPrintable(QString::number(n)));
        QVERIFY(t.capture->writePosition() >= 0 && t.capture->writePosition() < RingBytes);
        QVERIFY(t.capture->unanalysedBytes() <= RingBytes);
        const qint64 ringed = before + stall - t.capture->droppedBytes();

        // The next notification analyses what the stall left in the ring.
        t.source->deliver(QByteArray());
        const QList<int> blocks = t.analysedBlocks();
        QCOMPARE(blocks, range(0, blocks.size()));
        QCOMPARE(blocks.size() * BlockBytes + t.capture->unanalysedBytes(), ringed);
        QVERIFY(t.capture->unanalysedBytes() < BlockBytes);
        QCOMPARE(t.capture->droppedBytes(), dropped);
        QCOMPARE(t.source->pipe()->bytesAvailable(), 0);
    }

    // A back end that announces data from inside a read: the nested call
    // reads nothing, and the ring stays in bounds and in order.
    void notificationInsideARead()
    {
        Trigger t;
        QVERIFY(t.open());
        t.source->pipe()->duringRead = [&] { emit t.source->notify(); };
        const QByteArray all = stream(0, 25);
        for (int i = 0; i < 25; i += 5)
            t.source->deliver(all.mid(i * BlockBytes, 5 * BlockBytes));
        t.source->pipe()->duringRead = nullptr;
        t.source->deliver(QByteArray());
        QVERIFY(t.capture->writePosition() >= 0 && t.capture->writePosition() < RingBytes);
        QCOMPARE(t.analysedBlocks(), range(0, 25));
        QCOMPARE(t.capture->droppedBytes(), 0);
    }

    // Where an entry lands: bar index from (f - low) / bar width, the low
    // edge in the first bar, the high edge in none.
    void foldingEdges_data()
    {
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<double>("frequency");
        QTest::addColumn<int>("bar");
        QTest::newRow("low edge: first bar") << 1000.0 << 2000.0 << 1000.0 << 0;
        QTest::newRow("below low: none") << 1000.0 << 2000.0 << 999.99 << -1;
        QTest::newRow("high edge: none") << 1000.0 << 2000.0 << 2000.0 << -1;
        QTest::newRow("just under high: last bar") << 1000.0 << 2000.0 << 1999.99 << 15;
        QTest::newRow("a bar's own low edge") << 1000.0 << 2000.0 << 1062.5 << 1;
        QTest::newRow("middle") << 0.0 << 10000.0 << 5000.0 << 8;
    }

    void foldingEdges()
    {
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(double, frequency);
        QFETCH(int, bar);
        Trigger t;
        t.open(false);
        t.capture->setSpectrumNumBands(16);
        t.capture->setSpectrumHighFreq(high);
        t.capture->setSpectrumLowFreq(low);
        t.capture->spectrumChanged(spectrumWith({{frequency, 0.75}}));
        for (int i = 0; i < 16; ++i)
            QCOMPARE(t.bars().at(i)->value(), i == bar ? 0.75 : 0.0);
    }

    // With the range starting at 0 Hz the entries no calculation writes
    // (0 Hz, strength 0, not clipped) fall into the first bar after the
    // written ones: its level and its flag are what the others make them.
    void unwrittenEntriesFallIntoTheFirstBar()
    {
        Trigger t;
        t.open(false);
        t.capture->spectrumChanged(spectrumWith({{21.5, 0.7}, {5000.0, 0.4}}, true));
        QCOMPARE(t.bars().at(0)->value(), 0.7);
        QVERIFY(t.bars().at(0)->cliped());
        QVERIFY(!t.bars().at(1)->cliped());
        QCOMPARE(t.bars().at(32)->value(), 0.4);
        QVERIFY(t.bars().at(32)->cliped());
        // The next block without clipping clears the flags.
        t.capture->spectrumChanged(spectrumWith({{21.5, 0.2}}));
        QCOMPARE(t.bars().at(0)->value(), 0.2);
        QVERIFY(!t.bars().at(0)->cliped());
        QVERIFY(!t.bars().at(32)->cliped());
        QCOMPARE(t.bars().at(32)->value(), 0.0);
    }

    // One signal per folded block when any bar with a limit reaches it.
    void limits_data()
    {
        QTest::addColumn<QList<double>>("limits");   // for bars 0, 1, 2
        QTest::addColumn<QList<double>>("levels");   // of bars 0, 1, 2
        QTest::addColumn<int>("expected");
        QTest::newRow("limit 0 never triggers") << QList<double>{0.0, 0.0, 0.0} << QList<double>{1.0, 1.0, 1.0} << 0;
        QTest::newRow("level equal to the limit") << QList<double>{0.5, 0.0, 0.0} << QList<double>{0.5, 0.0, 0.0} << 1;
        QTest::newRow("level under the limit") << QList<double>{0.5, 0.0, 0.0} << QList<double>{0.49, 0.9, 0.0} << 0;
        QTest::newRow("several bars, one signal") << QList<double>{0.2, 0.3, 0.4} << QList<double>{0.9, 0.9, 0.9} << 1;
        QTest::newRow("a limit above 1: unreachable") << QList<double>{1.2, 0.0, 0.0} << QList<double>{1.0, 0.0, 0.0} << 0;
        QTest::newRow("a limit below 0: never") << QList<double>{-0.3, 0.0, 0.0} << QList<double>{1.0, 0.0, 0.0} << 0;
    }

    void limits()
    {
        QFETCH(QList<double>, limits);
        QFETCH(QList<double>, levels);
        QFETCH(int, expected);
        Trigger t;
        t.open(false);
        QSignalSpy reached(t.capture.get(), &AudioCapture::captureLimitReached);
        for (int i = 0; i < 3; ++i)
            t.bars().at(i)->setLimit(limits.at(i));
        // Bars are 156.25 Hz wide: one entry in the middle of each.
        t.capture->spectrumChanged(spectrumWith({{78.0, levels.at(0)}, {234.0, levels.at(1)}, {390.0, levels.at(2)}}));
        QCOMPARE(reached.count(), expected);
        t.capture->clearLimits();
        t.capture->spectrumChanged(spectrumWith({{78.0, 1.0}}));
        QCOMPARE(reached.count(), expected);
    }

    // Generated sound through the source, 0 .. 10 kHz in 64 bars, a limit
    // of 0.5 on every bar.
    void tonesThroughTheSource_data()
    {
        QTest::addColumn<QByteArray>("sound");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("clippedBar");
        const int block = pcm::BlockFrames;
        QTest::newRow("2 kHz tone, three blocks") << pcm::tone(2000, 0.3, 3 * block) << 3 << -1;
        QTest::newRow("15 kHz tone: out of range") << pcm::tone(15000, 0.3, 3 * block) << 0 << -1;
        QTest::newRow("bursts") << pcm::tone(2000, 0.3, block) + pcm::silence(block) + pcm::tone(3000, 0.3, block)
                                       + pcm::silence(block)
                                << 2 << -1;
        QTest::newRow("silence") << pcm::silence(4 * block) << 0 << -1;
        QTest::newRow("full-scale tone: clipped") << pcm::binTone(400, 1.0) << 1 << int(pcm::binHz(400) / 156.25);
        QTest::newRow("quiet noise under the limits") << pcm::noise(0.05, 4 * block, 7) << 0 << -1;
    }

    void tonesThroughTheSource()
    {
        QFETCH(QByteArray, sound);
        QFETCH(int, expected);
        QFETCH(int, clippedBar);
        Trigger t;
        QVERIFY(t.open());
        for (SpectrumBar* bar : t.bars())
            bar->setLimit(0.5);
        QSignalSpy reached(t.capture.get(), &AudioCapture::captureLimitReached);
        // Each block in its own notification, as a 100 ms input would hand them.
        for (qint64 at = 0; at < sound.size(); at += BlockBytes)
            t.source->deliver(sound.mid(at, BlockBytes));
        QCOMPARE(reached.count(), expected);
        for (int i = 0; i < t.bars().size(); ++i)
            QCOMPARE(t.bars().at(i)->cliped(), i == clippedBar);
    }

    // 64 -> 16 -> 64: the first 16 limits stay, the new bars have none; the
    // list's signal comes before the count's; the same count emits nothing.
    void resizingKeepsLimits()
    {
        Trigger t;
        t.open(false);
        for (int i = 0; i < 64; ++i)
            t.bars().at(i)->setLimit((i + 1) / 100.0);
        QStringList order;
        connect(t.capture.get(), &AudioCapture::spectrumBarsChanged, this, [&] { order << "bars"; });
        connect(t.capture.get(), &AudioCapture::spectrumNumBandsChanged, this,
                [&](int count) { order << QStringLiteral("count %1").arg(count); });

        t.capture->setSpectrumNumBands(16);
        QCOMPARE(t.bars().size(), 16);
        for (int i = 0; i < 16; ++i)
            QCOMPARE(t.bars().at(i)->limit(), (i + 1) / 100.0);
        t.capture->setSpectrumNumBands(16);
        t.capture->setSpectrumNumBands(64);
        QCOMPARE(t.bars().size(), 64);
        for (int i = 0; i < 64; ++i)
            QCOMPARE(t.bars().at(i)->limit(), i < 16 ? (i + 1) / 100.0 : 0.0);
        QCOMPARE(order, (QStringList{"bars", "count 16", "bars", "count 64"}));
        QCOMPARE(t.capture->spectrumNumBands(), 64);
    }

    // Settings the trigger refuses leave the value and emit nothing.
    void refusedSettings_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<double>("value");
        QTest::newRow("low = high") << "low" << 10000.0;
        QTest::newRow("low > high") << "low" << 20000.0;
        QTest::newRow("high = low") << "high" << 1000.0;
        QTest::newRow("high < low") << "high" << 500.0;
        QTest::newRow("window 3") << "window" << 3.0;
        QTest::newRow("window -1") << "window" << -1.0;
        QTest::newRow("window unchanged") << "window" << 0.0;
        QTest::newRow("bars 0") << "bars" << 0.0;
        QTest::newRow("bars -1") << "bars" << -1.0;
        QTest::newRow("bars 2049") << "bars" << 2049.0;
        QTest::newRow("bars unchanged") << "bars" << 64.0;
    }

    void refusedSettings()
    {
        QFETCH(QString, setting);
        QFETCH(double, value);
        Trigger t;
        t.open(false);
        if (setting == QLatin1String("high"))
            t.capture->setSpectrumLowFreq(1000.0);
        QSignalSpy low(t.capture.get(), &AudioCapture::spectrumLowFreqChanged);
        QSignalSpy high(t.capture.get(), &AudioCapture::spectrumHighFreqChanged);
        QSignalSpy window(t.capture.get(), &AudioCapture::windowFunctionChanged);
        QSignalSpy bands(t.capture.get(), &AudioCapture::spectrumNumBandsChanged);
        QSignalSpy bars(t.capture.get(), &AudioCapture::spectrumBarsChanged);
        const double lowBefore = t.capture->spectrumLowFreq();
        if (setting == QLatin1String("low"))
            t.capture->setSpectrumLowFreq(value);
        else if (setting == QLatin1String("high"))
            t.capture->setSpectrumHighFreq(value);
        else if (setting == QLatin1String("window"))
            t.capture->setWindowFunction(int(value));
        else
            t.capture->setSpectrumNumBands(int(value));
        QCOMPARE(low.count() + high.count() + window.count() + bands.count() + bars.count(), 0);
        QCOMPARE(t.capture->spectrumLowFreq(), lowBefore);
        QCOMPARE(t.capture->spectrumHighFreq(), 10000.0);
        QCOMPARE(t.capture->windowFunction(), 0);
        QCOMPARE(t.capture->spectrumNumBands(), 64);
        QCOMPARE(t.bars().size(), 64);
    }

    void acceptedSettings()
    {
        Trigger t;
        t.open(false);
        QSignalSpy window(t.capture.get(), &AudioCapture::windowFunctionChanged);
        t.capture->setWindowFunction(2);
        QCOMPARE(window.count(), 1);
        QCOMPARE(t.capture->analyser()->windowFunction(), 2);
        t.capture->setSpectrumNumBands(2048);
        QCOMPARE(t.bars().size(), 2048);
        t.capture->setSpectrumNumBands(1);
        QCOMPARE(t.bars().size(), 1);
        t.capture->setSpectrumLowFreq(9999.0);
        QCOMPARE(t.capture->spectrumLowFreq(), 9999.0);
        t.capture->setSpectrumHighFreq(44100.0);
        QCOMPARE(t.capture->spectrumHighFreq(), 44100.0);
    }

    // Without an input device, or with one whose nearest format the
    // analysis would misread, listening stays off and nothing is read.
    void unusableInputStaysOff_data()
    {
        QTest::addColumn<bool>("hasDevice");
        QTest::addColumn<QAudioFormat>("offered");
        const QAudioFormat s16 = format(1, 16, QAudioFormat::SignedInt);
        QTest::newRow("no device") << false << s16;
        QTest::newRow("8-bit unsigned") << true << format(1, 8, QAudioFormat::UnSignedInt);
        QTest::newRow("32-bit float") << true << format(1, 32, QAudioFormat::Float);
        QTest::newRow("16-bit big-endian") << true << format(1, 16, QAudioFormat::SignedInt, QAudioFormat::BigEndian);
        QTest::newRow("frame size 0") << true << format(1, 0, QAudioFormat::SignedInt);
        QTest::newRow("no format at all") << true << QAudioFormat();
    }

    void unusableInputStaysOff()
    {
        QFETCH(bool, hasDevice);
        QFETCH(QAudioFormat, offered);
        Trigger t;
        t.source->setHasDevice(hasDevice);
        t.source->offerFormat(offered);
        QVERIFY(!t.open());
        QVERIFY(!t.capture->isInitialized());
        QCOMPARE(t.bars().size(), 64);
        t.capture->startStopCapture();
        QVERIFY(!t.capture->isStarted());
        t.source->deliver(pcm::binTone(100, 1.0));
        QVERIFY(t.source->pipe()->reads.isEmpty());
        QCOMPARE(t.spectra->count(), 0);
    }

    // 16-bit stereo as the nearest format: blocks of 4096 frames, the first
    // channel analysed.
    void stereoNearestFormat()
    {
        Trigger t;
        t.source->offerFormat(format(2, 16, QAudioFormat::SignedInt));
        QVERIFY(t.open());
        QCOMPARE(t.capture->blockLength(), 2 * BlockBytes);
        t.source->deliver(pcm::binTone(100, 1.0, pcm::BlockFrames, 2, 1));
        QCOMPARE(t.spectra->count(), 1);
        QVERIFY(t.bars().at(6)->value() == 0.0);
        t.source->deliver(pcm::binTone(100, 1.0, pcm::BlockFrames, 2, 0));
        QVERIFY(t.bars().at(6)->value() > 0.9);
    }

    // An input that hands back no read device leaves nothing to read.
    void missingReadDevice()
    {
        Trigger t;
        t.source->setRefuseStart(true);
        QVERIFY(t.open());
        QVERIFY(!t.capture->isStarted());
        t.source->deliver(pcm::binTone(100, 1.0));
        QVERIFY(t.source->pipe()->reads.isEmpty());
        QCOMPARE(t.spectra->count(), 0);
    }
};

LQ_TEST_MAIN_CORE(TestAudioCapture)
#include "tst_audiocapture.moc"
