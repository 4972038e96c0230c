/*
 * Passes device, code and parent on to the base property.
 */
#include "lumixproperty.h"

LumixProperty::LumixProperty(DslrDeviceBase* device, quint16 code, QObject* parent)
    : DslrPropertyBase(device, code, parent)
{
}
