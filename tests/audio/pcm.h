#pragma once
// Generated sound for the audio tests: signed 16-bit little-endian PCM.

#include <QByteArray>

namespace pcm {

constexpr int Rate = 44100;
constexpr int BlockFrames = 4096;

// A sine of `amplitude` (1.0 = full scale) at `hz`, `frames` frames of
// `channels` channels; every channel but `channel` stays silent.
QByteArray tone(double hz, double amplitude, int frames, int channels = 1, int channel = 0, int rate = Rate);
// A sine exactly on spectrum entry `bin` of a 4096-frame block.
QByteArray binTone(double bin, double amplitude, int frames = BlockFrames, int channels = 1, int channel = 0);
QByteArray silence(int frames, int channels = 1);
// Uniform noise of peak `amplitude`, the same for the same seed.
QByteArray noise(double amplitude, int frames, quint32 seed);
// The frequency of spectrum entry `bin` at the test rate.
double binHz(double bin);

} // namespace pcm
