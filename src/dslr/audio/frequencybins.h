#pragma once

#include <QMetaType>
#include <QVector>

// The spectrum of one analysed block: one entry per frequency bin with its
// strength on a 0..1 logarithmic scale and whether it went past the top of
// that scale. A value type; copies share the entries until one is written,
// so handing it on in a signal copies nothing.
class FrequencySpectrum
{
public:
    struct Bin
    {
        double frequencyHz = 0.0;
        double strength = 0.0;
        bool isClipped = false;
    };

    explicit FrequencySpectrum(int numPoints = 0);

    int count() const { return m_bins.size(); }
    Bin& operator[](int index) { return m_bins[index]; }
    const Bin& operator[](int index) const { return m_bins[index]; }
    const Bin& at(int index) const { return m_bins.at(index); }

    QVector<Bin>::const_iterator begin() const { return m_bins.cbegin(); }
    QVector<Bin>::const_iterator end() const { return m_bins.cend(); }

private:
    QVector<Bin> m_bins;
};

Q_DECLARE_METATYPE(FrequencySpectrum)
