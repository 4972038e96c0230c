/*
 * Guards a fixed array of doubles with index checks on both reading and writing.
 */
#include "keyframevalues.h"

KeyFrameValues::KeyFrameValues(QObject* parent)
    : QObject(parent)
{
}

double KeyFrameValues::value(int index) const
{
    // Index 3 or -1 reads as 0.0, which a caller can't tell from a stored zero.
    return index >= 0 && index < kValueCount ? m_values[index] : 0.0;
}

void KeyFrameValues::setValue(int index, double value)
{
    if (index >= 0 && index < kValueCount)
        m_values[index] = value;
}

void KeyFrameValues::copyFrom(const KeyFrameValues* other)
{
    if (!other)
        return;
    for (int i = 0; i < kValueCount; ++i)
        m_values[i] = other->m_values[i];
}
