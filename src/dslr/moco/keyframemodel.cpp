/*
 * Rebuilds the owned axis list from scratch on each resize or copy, so pointers obtained earlier
 * from axis() or axes() dangle afterwards.
 */
#include "keyframemodel.h"

#include "keyframeaxis.h"

KeyFrameModel::KeyFrameModel(QObject* parent)
    : QObject(parent)
{
}

KeyFrameModel::~KeyFrameModel()
{
    clear();
}

KeyFrameAxis* KeyFrameModel::axis(int index) const
{
    return index >= 0 && index < m_axes.size() ? m_axes.at(index) : nullptr;
}

void KeyFrameModel::setAxisCount(int count)
{
    clear();
    for (int i = 0; i < count; ++i)
        m_axes.append(new KeyFrameAxis);
}

void KeyFrameModel::clear()
{
    while (!m_axes.isEmpty())
        delete m_axes.takeLast();
}

void KeyFrameModel::copyFrom(const KeyFrameModel* other)
{
    // Copying from itself must stop here: setAxisCount() would delete the very axes about to be
    // read.
    if (!other || other == this)
        return;
    setAxisCount(other->m_axes.size());
    for (int i = 0; i < m_axes.size(); ++i)
        m_axes.at(i)->copyFrom(other->m_axes.at(i));
}
