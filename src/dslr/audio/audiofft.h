#pragma once

#include <memory>

struct kiss_fftr_state;

// The forward transform of one block of SpectrumFft::Points real samples,
// unnormalised, in single precision. The library plans its own tables once,
// here in the constructor; a transform allocates nothing.
class SpectrumFft
{
public:
    static constexpr int Points = 4096;

    SpectrumFft();
    ~SpectrumFft();
    SpectrumFft(const SpectrumFft&) = delete;
    SpectrumFft& operator=(const SpectrumFft&) = delete;

    // output[k] = Re X(k) for k = 0 .. Points/2, output[Points/2 + k] = Im X(k)
    // for k = 1 .. Points/2 - 1 (the imaginary parts of X(0) and X(Points/2)
    // are zero and not stored). Both arrays hold Points values.
    void transform(float* output, const float* input);

private:
    kiss_fftr_state* m_config = nullptr;
    // Points/2 + 1 complex values (real, imaginary pairs).
    std::unique_ptr<float[]> m_work;
};
