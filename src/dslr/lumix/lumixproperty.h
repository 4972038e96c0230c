#pragma once

#include "device/dslrpropertybase.h"

// A setting of a Panasonic camera on Wi-Fi. The camera's answers carry no
// values for it yet: it stays empty.
class LumixProperty : public DslrPropertyBase
{
    Q_OBJECT
public:
    LumixProperty(DslrDeviceBase* device, quint16 code, QObject* parent = nullptr);

    quint8 propertyKind() const override { return PROPERTY_LUMIX; }
};
