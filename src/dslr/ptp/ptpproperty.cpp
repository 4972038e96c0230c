#include "ptp/ptpproperty.h"

PtpProperty::PtpProperty(DslrDeviceBase* device, quint16 code, QObject* parent)
    : DslrPropertyBase(device, code, parent)
{
}

PtpProperty::~PtpProperty() = default;
