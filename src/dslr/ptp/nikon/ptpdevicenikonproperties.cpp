// PtpDeviceNikon: the state kept in step with the camera's properties, and
// property writes (device properties and the wireless-flash group settings).

#include "ptp/nikon/ptpdevicenikon.h"

#include "device/dslrbuffer.h"
#include "ptp/nikon/nikonflash.h"
#include "ptp/nikon/nikonflashgroup.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpproperty.h"

namespace {
constexpr quint16 kOpWriteFlashGroup = 0x941A;
}

// The raw value is taken as unsigned with 16 fraction bits: 17694720 is 270 * 65536 and gives 90
// degrees, while raw 0 gives 360 and is not wrapped to 0. Codes other than 0xD067 and 0xD07D fall
// through to yawing, so a new caller must pass a level code only.
void PtpDeviceNikon::setLevel(quint16 code, const QVariant& value)
{
    // The camera reports the angle in 1/65536 degree, counting down from 360.
    const double degrees = 360.0 - double(value.toUInt()) / 65536.0;
    if (code == 0xD067)
        setAngleLevel(degrees);
    else if (code == 0xD07D)
        setAngleLevelPitching(degrees);
    else
        setAngleLevelYawing(degrees);
}

void PtpDeviceNikon::propertyUpdated(PtpProperty* property)
{
    if (!property)
        return;
    const QVariant value = property->currentValue();
    switch (property->propertyCode()) {
    case 0x500A:
        // 0xD061 wins where the camera has it. The two codes read in opposite senses: manual focus
        // is a value above 1 here, but exactly 0 in 0xD061.
        if (!hasDslrProperty(0xD061))
            setIsLvManualFocusEnabled(value.toUInt() > 1);
        break;
    case 0x500E:
        // With false only the writable flags are looked at. True would write 0x500E and 0x5013
        // back to the camera from inside the handling of their own update.
        updateHostModeState(false);
        emit exposureProgramModeChanged(property);
        break;
    case 0x5013:
        updateHostModeState(false);
        setIsContinousCaptureEnabled(value.toUInt() == 0x8010 || value.toUInt() == 2);
        setIsMirrorUpEnabled(value.toUInt() == 0x8012);
        break;
    case 0xD056:
        emit evStepValueChanged();
        break;
    case 0xD061:
        setIsLvManualFocusEnabled(value.toUInt() == 0);
        break;
    case 0xD067:
    case 0xD07D:
    case 0xD07E:
        setLevel(property->propertyCode(), value);
        break;
    case 0xD0A4:
        movieStateChanged(value.toUInt());
        break;
    case 0xD0C0:
        // None of these nine codes has a case in this switch, so reading them again does not lead
        // back here.
        for (quint16 code : {0xD078, 0xD07A, 0xD0C1, 0xD0C2, 0xD0C3, 0xD0C4, 0xD0C5, 0xD0C7, 0xD0C6})
            refreshPropertyDescription(code);
        break;
    case 0xD100:
        setIsBulbModeEnabled(value.toUInt() == 0xFFFFFFFFu);
        emit shutterSpeedChanged(property);
        break;
    case 0xD1A2:
        setIsLiveviewStarted(value.toUInt() == 1);
        break;
    case 0xD1A6:
        setIsLiveviewMovieMode(value.toUInt() == 1);
        break;
    case 0xD1B1:
        // The raw value counts sixths: 6 becomes 1.0 and -3 becomes -0.5.
        setExposureIndicatorValue(value.toDouble() / 6.0);
        break;
    case 0xD1F1:
        updateRemainingImages();
        break;
    case 0xD1F6:
        // A 0 counts only while the mirror is known to be up. The flag and its busy bit are
        // dropped together, so the two stay in step.
        if (isMirrorUp() && value.toUInt() == 0) {
            setIsMirrorUp(false);
            clearBusyStatusBits(BUSY_MIRROR_UP);
        }
        break;
    default:
        break;
    }
}

// The property's source picks the route. ResponseUndefined means nothing was sent, and
// ResponseNotCarried that the group command could not be executed; otherwise a group write returns
// the camera's own answer. A group write uses neither update nor subCode.
quint16 PtpDeviceNikon::sendPropertyValue(PtpProperty* property, const QVariant& value, bool update, quint16 subCode)
{
    if (!property)
        return ResponseUndefined;
    switch (property->source()) {
    case NikonFlashGroup::Source: {
        // A group setting goes in its own operation; the group is read back
        // so that the dialog shows what the camera took.
        PtpCommand command(kOpWriteFlashGroup);
        command.setDataOut(property->encodeNikonFlashValue(value));
        if (!execute(&command))
            return ResponseNotCarried;
        const quint16 answer = command.responseCode();
        // A refused write skips the read-back, and the caller still gets the refusal code.
        if (answer == ResponseOk)
            loadFlashGroups(property->ownerId(), property->propertyCode());
        return answer;
    }
    case NikonFlash::Source:
        // The camera takes no settings for a single flash.
        return ResponseUndefined;
    default:
        return PtpDeviceBase::sendPropertyValue(property, value, update, subCode);
    }
}
