/*
 * Setters that drop an equal text, so that two-way bindings settle instead of looping.
 */
#include "dslrexifvalue.h"

DslrExifValue::DslrExifValue(const QString& title, const QString& value, QObject* parent)
    : QObject(parent)
    , m_title(title)
    , m_value(value)
{
}

void DslrExifValue::setTitle(const QString& title)
{
    if (m_title == title)
        return;
    m_title = title;
    emit titleChanged();
}

void DslrExifValue::setValue(const QString& value)
{
    if (m_value == value)
        return;
    // Stored first, so directly connected slots read the new value.
    m_value = value;
    emit valueChanged();
}
