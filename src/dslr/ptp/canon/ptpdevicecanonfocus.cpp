// PtpDeviceCanon: autofocus, the lens drive and the two remembered focus
// points (positions counted in lens-drive steps of one size).

#include "ptp/canon/ptpdevicecanon.h"

#include "device/dslrfocuspoint.h"

#include <QThread>

namespace {
constexpr quint16 kOtherDirection = 0x8000;
// Focus points a camera has (start and end of a focus stack).
constexpr int kFocusPoints = 2;
}

bool PtpDeviceCanon::halfPressAutofocus(quint16 product)
{
    return product == 0x0CB2 || product == 0x323A;
}

void PtpDeviceCanon::performAfImpl(bool on)
{
    if (on)
        startAutofocus();
    else
        stopAutofocus();
}

void PtpDeviceCanon::startAutofocus()
{
    if (isPerformingAf())
        return;
    setIsPerformingAf(true);
    quint16 answer = 0;
    if (isLiveviewStarted() && halfPressAutofocus(productId()) && isOperationSupported(OpReleasePress))
        answer = sendOperation(OpReleasePress, {1});
    else
        answer = sendOperation(OpStartAutofocus);
    // Otherwise the flag stays until the camera reports the focus result.
    if (answer != ResponseOk)
        setIsPerformingAf(false);
}

void PtpDeviceCanon::stopAutofocus()
{
    if (isLiveviewStarted() && halfPressAutofocus(productId()) && isOperationSupported(OpReleaseLetGo))
        sendOperation(OpReleaseLetGo, {1});
    else
        sendOperation(OpStopAutofocus);
    setIsPerformingAf(false);
}

void PtpDeviceCanon::moveFocusImpl(quint8 direction, quint16 steps)
{
    if (isPerformingManualFocus())
        return;
    setIsPerformingManualFocus(true);
    // 0xFFFF, 0xFFFE and 0xFFFD are the step sizes 1, 2 and 3 given negated.
    const quint16 stepSize = steps < 0xFFFD ? steps : quint16(-steps);
    driveFocus(direction, stepSize);
}

void PtpDeviceCanon::driveFocus(quint8 direction, quint16 stepSize)
{
    bool anySet = false;
    for (int i = 0; i < kFocusPoints; ++i) {
        DslrFocusPoint* point = focusPoint(i);
        anySet = anySet || (point && point->isSet());
    }
    // Positions count steps of one size: a drive of another size makes the
    // remembered ones meaningless.
    if (focusPointStep() != 0 && focusPointStep() != stepSize) {
        clearFocusPoints();
        setFocusPointStep(0);
    } else if (anySet) {
        setFocusPointStep(stepSize);
        setFocusPointAmount(focusPointAmount() + (direction == 1 ? 1 : -1));
    }
    sendOperation(OpFocusDrive, {direction == 1 ? quint32(stepSize) : quint32(stepSize) + kOtherDirection});
    setIsPerformingManualFocus(false);
}

void PtpDeviceCanon::focusPointMoveToImpl(int index)
{
    DslrFocusPoint* point = focusPoint(index);
    if (!point || !point->isSet() || point->focusPoint() == focusPointAmount())
        return;
    const int target = point->focusPoint();
    const quint8 direction = target < focusPointAmount() ? 2 : 1;
    const int distance = qAbs(target - focusPointAmount());
    // Never more steps than the distance: a drive that does not move the
    // count (another step size cleared the points) ends the loop too.
    for (int sent = 0; sent < distance && focusPointAmount() != target; ++sent) {
        if (isClosing() || !isTransportReady())
            return;
        const quint16 stepSize = quint16(focusPointStep());
        if (stepSize == 0)
            return;
        if (!isPerformingManualFocus()) {
            setIsPerformingManualFocus(true);
            driveFocus(direction, stepSize);
        }
        QThread::msleep(FocusPointStepMs);
    }
}

void PtpDeviceCanon::focusPointRememberImpl(int index)
{
    if (DslrFocusPoint* point = focusPoint(index))
        point->setFocusPoint(focusPointAmount());
}
