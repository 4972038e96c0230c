/*
 * Keeps one bar's level, limit and clipped flag; each setter signals only when the new value
 * differs, so repeated values cause no updates.
 */
#include "audiobar.h"

SpectrumBar::SpectrumBar(QObject* parent)
    : QObject(parent)
{
}

void SpectrumBar::setValue(double value)
{
    if (m_value == value)
        return;
    m_value = value;
    emit valueChanged();
}

void SpectrumBar::setLimit(double limit)
{
    if (m_limit == limit)
        return;
    m_limit = limit;
    emit limitChanged();
}

void SpectrumBar::setCliped(bool cliped)
{
    if (m_cliped == cliped)
        return;
    m_cliped = cliped;
    emit clipedChanged();
}
