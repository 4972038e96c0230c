#include "device/dslrfocuspoint.h"

DslrFocusPoint::DslrFocusPoint(int index, QObject* parent)
    : QObject(parent)
    , m_focusIndex(index)
{
}

DslrFocusPoint::~DslrFocusPoint() = default;

void DslrFocusPoint::setFocusPoint(int position)
{
    // An unset point with the same stored position still becomes set: the
    // user remembered it again.
    if (m_isSet && m_focusPoint == position)
        return;
    m_focusPoint = position;
    emit focusPointChanged(this, position);
    if (!m_isSet) {
        m_isSet = true;
        emit isSetChanged(this, true);
    }
}

void DslrFocusPoint::setIsSet(bool value)
{
    if (m_isSet == value)
        return;
    m_isSet = value;
    emit isSetChanged(this, value);
}
