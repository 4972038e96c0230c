/*
 * Allocates the bins of a spectrum; a negative count gives none.
 */
#include "frequencybins.h"

FrequencySpectrum::FrequencySpectrum(int numPoints)
    : m_bins(qMax(0, numPoints))
{
}
