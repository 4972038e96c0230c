/*
 * Computes samples as doubles, then clamps and stores them as 16-bit little-endian values in a
 * zero-filled buffer.
 */
#include "pcm.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <cmath>

namespace pcm {

namespace {

qint16 toSample(double x)
{
    // Clamping first keeps an amplitude above 1.0 from wrapping round; 0.5 gives 16384 and -1.0
    // gives -32767.
    return qint16(std::lround(std::max(-1.0, std::min(1.0, x)) * 32767.0));
}

} // namespace

QByteArray tone(double hz, double amplitude, int frames, int channels, int channel, int rate)
{
    QByteArray out(frames * channels * 2, '\0');
    auto* data = reinterpret_cast<uchar*>(out.data());
    for (int i = 0; i < frames; ++i) {
        const double x = amplitude * std::sin(2.0 * M_PI * hz * i / rate);
        // Frame 3 of channel 1 in stereo lies at byte (3 * 2 + 1) * 2 = 14.
        qToLittleEndian<qint16>(toSample(x), data + (i * channels + channel) * 2);
    }
    return out;
}

QByteArray binTone(double bin, double amplitude, int frames, int channels, int channel)
{
    return tone(binHz(bin), amplitude, frames, channels, channel);
}

QByteArray silence(int frames, int channels)
{
    return QByteArray(frames * channels * 2, '\0');
}

QByteArray noise(double amplitude, int frames, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray out(frames * 2, '\0');
    auto* data = reinterpret_cast<uchar*>(out.data());
    for (int i = 0; i < frames; ++i)
        qToLittleEndian<qint16>(toSample(amplitude * (2.0 * random.generateDouble() - 1.0)), data + i * 2);
    return out;
}

double binHz(double bin)
{
    // `bin` is a double, so nothing is truncated: entry 100 is about 1076.66 Hz.
    return bin * Rate / BlockFrames;
}

} // namespace pcm
