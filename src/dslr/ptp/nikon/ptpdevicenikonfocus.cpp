// PtpDeviceNikon: autofocus, the manual focus drive with its detection of
// the lens's ends, and the remembered lens positions.

#include "ptp/nikon/ptpdevicenikon.h"

#include "device/dslrfocuspoint.h"
#include "ptp/ptpcommand.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QThread>

namespace {
constexpr quint16 kOpAutofocus = 0x90C1;
constexpr quint16 kOpDeviceReady = 0x90C8;
constexpr quint16 kOpDriveFocus = 0x9204;
constexpr quint16 kOpCancelAutofocus = 0x9206;
constexpr int kReadyIntervalMs = 10;
// Focus-drive answers of the device-ready query: the lens is at its end in
// that direction, or it moved less than asked.
constexpr quint16 kResponseAtEnd = 0xA00C;
constexpr quint16 kResponseMovedLess = 0xA00E;
// So many 0xA00E in a row mean the end as well.
constexpr int kMovedLessForEnd = 5;
// Driven further than this away from an end, the lens is no longer there.
constexpr int kTravelClearingLimits = 110;
// Counts below this are not worth a drive.
constexpr int kMinimumSteps = 10;
// The lens is polled this often while it moves, at most this many times and
// this long; a poll the transport did not carry is tried a few times more.
constexpr int kDrivePollMs = 3;
constexpr int kDrivePollMax = 4000;
constexpr int kDriveNotCarriedMax = 5;
}

// ---------------------------------------------------------------------------
// Autofocus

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

void PtpDeviceNikon::performAfImpl(bool start)
{
    if (start) {
        autofocus();
        return;
    }
    sendOperation(kOpCancelAutofocus);
    setIsPerformingAf(false);
}

// ---------------------------------------------------------------------------
// Focus drive

bool PtpDeviceNikon::driveLimitReached(quint8 direction) const
{
    return direction == 1 ? m_driveLimitReached1 : m_driveLimitReached2;
}

quint16 PtpDeviceNikon::driveFocus(quint8 direction, quint16 steps)
{
    PtpCommand command(kOpDriveFocus);
    command.addParam(direction);
    command.addParam(steps);
    if (!execute(&command))
        return ResponseNotCarried;
    if (!command.isResponseOk())
        return command.responseCode();

    // The lens moves while the camera answers Device Busy. The wait is
    // bounded in polls and time, and ends when the transport or the camera
    // goes.
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + busyWaitTimeout();
    int notCarried = 0;
    for (int poll = 0; poll < kDrivePollMax; ++poll) {
        PtpCommand probe(kOpDeviceReady);
        if (execute(&probe)) {
            notCarried = 0;
            if (probe.responseCode() != ResponseDeviceBusy)
                return probe.responseCode();
        } else if (++notCarried >= kDriveNotCarriedMax) {
            return ResponseNotCarried;
        }
        if (isClosing() || jobsStopped() || !isTransportReady())
            return ResponseNotCarried;
        if (QDateTime::currentMSecsSinceEpoch() >= deadline)
            break;
        QThread::msleep(kDrivePollMs);
    }
    qCWarning(lcPtp) << "lens still moving after the focus drive's wait";
    return ResponseDeviceBusy;
}

void PtpDeviceNikon::moveFocusImpl(quint8 direction, quint16 steps)
{
    QMutexLocker locker(&m_focusDriveMutex);

    // The camera screen's step codes: small, medium and large steps.
    int count = steps;
    if (steps >= 0xFFFD) {
        const int n = 0xFFFF - steps;
        count = (n + 1) * 20 * (n != 0 ? 3 * n : 1);
    }
    if (count < kMinimumSteps)
        return;
    if ((direction == 2 && m_driveLimitReached2) || (direction == 1 && m_driveLimitReached1))
        return;

    quint16 r = ResponseOk;
    if (!isPerformingManualFocus()) {
        setIsPerformingManualFocus(true);
        r = driveFocus(direction, quint16(count));
        setIsPerformingManualFocus(false);
    }

    const bool otherLimit = (direction == 2 && m_driveLimitReached1) || (direction == 1 && m_driveLimitReached2);
    const bool anyLimit = m_driveLimitReached1 || m_driveLimitReached2;
    auto atEnd = [this, direction]() {
        m_driveTravel = 0;
        m_driveLimitReached2 = direction == 2;
        m_driveLimitReached1 = direction == 1;
    };
    switch (r) {
    case ResponseOk:
        m_insufficientDriveCount = 0;
        m_driveTravel += count;
        break;
    case kResponseAtEnd:
        if (otherLimit)
            m_driveTravel += count;
        else
            atEnd();
        break;
    case kResponseMovedLess:
        if (!anyLimit) {
            // This answer starts a run or continues one; the fifth in a row
            // is the end.
            m_insufficientDriveCount = m_lastDriveResponse == kResponseMovedLess ? m_insufficientDriveCount + 1 : 1;
            if (m_insufficientDriveCount >= kMovedLessForEnd) {
                atEnd();
                m_insufficientDriveCount = 0;
            }
        } else if (otherLimit) {
            m_driveTravel += count;
        }
        break;
    default:
        // Refused, not carried or still moving: neither limits nor travel.
        break;
    }
    m_lastDriveResponse = r;

    DslrFocusPoint* first = focusPoint(0);
    DslrFocusPoint* second = focusPoint(1);
    if ((first && first->isSet()) || (second && second->isSet()))
        setFocusPointAmount(focusPointAmount() + (direction == 1 ? -count : count));
    else
        setFocusPointAmount(0);

    if ((m_driveLimitReached1 || m_driveLimitReached2) && m_driveTravel > kTravelClearingLimits) {
        m_driveLimitReached1 = false;
        m_driveLimitReached2 = false;
        m_driveTravel = 0;
    }
}

// ---------------------------------------------------------------------------
// Remembered positions

void PtpDeviceNikon::focusPointRememberImpl(int index)
{
    if (DslrFocusPoint* point = focusPoint(index))
        point->setFocusPoint(focusPointAmount());
}

void PtpDeviceNikon::focusPointMoveToImpl(int index)
{
    DslrFocusPoint* point = focusPoint(index);
    if (!point || !point->isSet())
        return;
    const int d = point->focusPoint() - focusPointAmount();
    if (d == 0)
        return;
    moveFocusImpl(d < 0 ? 1 : 2, quint16(qMin(qAbs(d), 0xFFFC)));
}
