#pragma once

#include "device/dslrdevicebase.h"

class PtpProperty;

// The generic PTP camera: what every PTP driver (Nikon, Canon, Panasonic)
// shares on top of the vendor-independent device.
class PtpDeviceBase : public DslrDeviceBase
{
    Q_OBJECT
public:
    explicit PtpDeviceBase(DslrCommunicatorBase* communicator, QObject* parent = nullptr);
    ~PtpDeviceBase() override;

    // The property of that code, or null when the camera has none (looked up
    // under the property-table mutex).
    PtpProperty* ptpProperty(quint16 code) const;
};
