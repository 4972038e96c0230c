/*
 * Keeps an axis's list of owned key frames: addKeyFrame allocates them, and clear deletes them,
 * also on destruction and before a copy.
 */
#include "keyframeaxis.h"

#include "keyframevalues.h"

KeyFrameAxis::KeyFrameAxis(QObject* parent)
    : QObject(parent)
{
}

KeyFrameAxis::~KeyFrameAxis()
{
    clear();
}

KeyFrameValues* KeyFrameAxis::addKeyFrame()
{
    auto* values = new KeyFrameValues;
    m_keyFrames.append(values);
    return values;
}

void KeyFrameAxis::setValue(int value)
{
    m_value = value;
}

void KeyFrameAxis::clear()
{
    while (!m_keyFrames.isEmpty())
        delete m_keyFrames.takeLast();
}

void KeyFrameAxis::copyFrom(const KeyFrameAxis* other)
{
    // Copied onto itself, an axis would lose its key frames in clear before reading them.
    if (!other || other == this)
        return;
    clear();
    for (const KeyFrameValues* source : other->m_keyFrames)
        addKeyFrame()->copyFrom(source);
}
