/*
 * Carries one bracketing entry as a bindable object: a camera property value, its number, its text
 * and two flags. Setters compare first and signal only on a real change, so a binding that writes
 * the same value back ends there. copyOf() gives an independent object with its own parent.
 */
#include "dslrcustombracketingvalue.h"

DslrCustomBracketingValue::DslrCustomBracketingValue(QObject* parent)
    : QObject(parent)
{
}

DslrCustomBracketingValue::DslrCustomBracketingValue(const QVariant& propertyValue, double value,
                                                     const QString& displayValue, bool isBulb,
                                                     QObject* parent)
    : QObject(parent)
    , m_displayValue(displayValue)
    , m_propertyValue(propertyValue)
    , m_value(value)
    , m_isBulb(isBulb)
{
}

DslrCustomBracketingValue* DslrCustomBracketingValue::copyOf(const DslrCustomBracketingValue* source,
                                                             QObject* parent)
{
    if (!source)
        return nullptr;
    auto* copy = new DslrCustomBracketingValue(source->m_propertyValue, source->m_value,
                                               source->m_displayValue, source->m_isBulb, parent);
    // The constructor has no parameter for this flag. Without the assignment, the copy of a step
    // with capturing switched off would fall back to the default, true.
    copy->m_doPerformCapture = source->m_doPerformCapture;
    return copy;
}

void DslrCustomBracketingValue::setDisplayValue(const QString& displayValue)
{
    if (m_displayValue == displayValue)
        return;
    m_displayValue = displayValue;
    emit displayValueChanged();
}

void DslrCustomBracketingValue::setPropertyValue(const QVariant& propertyValue)
{
    if (m_propertyValue == propertyValue)
        return;
    m_propertyValue = propertyValue;
    emit propertyValueChanged();
}

void DslrCustomBracketingValue::setValue(double value)
{
    // The comparison is exact: 0.1 + 0.2 set over 0.3 counts as a change and is announced.
    if (m_value == value)
        return;
    m_value = value;
    emit valueChanged();
}

void DslrCustomBracketingValue::setIsBulb(bool isBulb)
{
    if (m_isBulb == isBulb)
        return;
    m_isBulb = isBulb;
    emit isBulbChanged();
}

void DslrCustomBracketingValue::setDoPerformCapture(bool doPerformCapture)
{
    if (m_doPerformCapture == doPerformCapture)
        return;
    m_doPerformCapture = doPerformCapture;
    emit doPerformCaptureChanged();
}
