/*
 * Runs a real forward FFT over one block with kiss_fftr and repacks the half spectrum of complex
 * bins into one float array.
 */
#include "audiofft.h"

#include <kiss_fftr.h>

#include <QtGlobal>

static_assert(sizeof(kiss_fft_cpx) == 2 * sizeof(float), "the work buffer holds plain complex pairs");

SpectrumFft::SpectrumFft()
    : m_config(kiss_fftr_alloc(Points, 0, nullptr, nullptr))
    , m_work(new float[2 * (Points / 2 + 1)]())
{
    // Only allocation failure can make the plan fail for this fixed size.
    Q_CHECK_PTR(m_config);
}

SpectrumFft::~SpectrumFft()
{
    kiss_fftr_free(m_config);
}

void SpectrumFft::transform(float* output, const float* input)
{
    auto* bins = reinterpret_cast<kiss_fft_cpx*>(m_work.get());
    kiss_fftr(m_config, input, bins);
    constexpr int half = Points / 2;
    for (int k = 0; k <= half; ++k)
        output[k] = bins[k].r;
    // With 4096 points this fills output[2049] to output[4095], right behind the real parts in 0
    // to 2048.
    for (int k = 1; k < half; ++k)
        output[half + k] = bins[k].i;
}
