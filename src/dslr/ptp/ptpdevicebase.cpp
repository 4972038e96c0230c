#include "ptp/ptpdevicebase.h"

#include "ptp/ptpproperty.h"

PtpDeviceBase::PtpDeviceBase(DslrCommunicatorBase* communicator, QObject* parent)
    : DslrDeviceBase(communicator, parent)
{
}

PtpDeviceBase::~PtpDeviceBase() = default;

PtpProperty* PtpDeviceBase::ptpProperty(quint16 code) const
{
    return qobject_cast<PtpProperty*>(dslrProperty(code));
}
