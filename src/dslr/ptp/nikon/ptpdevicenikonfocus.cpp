// PtpDeviceNikon: autofocus.

#include "ptp/nikon/ptpdevicenikon.h"

namespace {
constexpr quint16 kOpAutofocus = 0x90C1;
constexpr int kReadyIntervalMs = 10;
}

quint16 PtpDeviceNikon::autofocus()
{
    if (isPerformingAf())
        return ResponseUndefined;
    // A focus run puts the lens somewhere new: the ends found by the drive
    // no longer hold.
    m_driveLimitReached1 = false;
    m_driveLimitReached2 = false;
    m_driveTravel = 0;
    m_lastDriveResponse = ResponseOk;
    setIsPerformingAf(true);
    quint16 result = sendOperation(kOpAutofocus);
    if (result == ResponseOk)
        result = waitDeviceReady(kReadyIntervalMs);
    setIsPerformingAf(false);
    return result;
}
