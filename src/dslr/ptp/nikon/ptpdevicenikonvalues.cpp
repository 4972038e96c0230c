// PtpDeviceNikon: which properties hold the exposure values, the values a
// model must not offer, the number and text of a value, and the exposure
// and image-quality tests.

#include "ptp/nikon/ptpdevicenikon.h"

#include "device/dslrpropertybase.h"
#include "ptp/nikon/nikonvaluetable.h"

namespace {
constexpr quint16 kPropBatteryLevel = 0x5001;
constexpr quint16 kPropImageQuality = 0x5004;
constexpr quint16 kPropWhiteBalance = 0x5005;
constexpr quint16 kPropFNumber = 0x5007;
constexpr quint16 kPropFocalLength = 0x5008;
constexpr quint16 kPropExposureProgram = 0x500E;
constexpr quint16 kPropIso = 0x500F;
constexpr quint16 kPropExposureCompensation = 0x5010;
constexpr quint16 kPropAutoIso = 0xD054;
constexpr quint16 kPropEvStep = 0xD056;
constexpr quint16 kPropIsoNikon = 0xD0B4;
constexpr quint16 kPropUserMode1Program = 0xD0FC;
constexpr quint16 kPropUserMode2Program = 0xD0FD;
constexpr quint16 kPropShutterSpeed = 0xD100;
constexpr quint16 kPropFlashCompensation = 0xD126;
// These two programs do not say by themselves whether exposure is manual; isManualExposureMode
// looks that up in 0xD0FC or 0xD0FD.
constexpr quint32 kProgramUser1 = 0x8050;
constexpr quint32 kProgramUser2 = 0x8051;
constexpr quint32 kProgramManual = 1;
// The program a user mode holds when it is manual exposure.
constexpr quint32 kUserModeManual = 0x16;
}

// The answer depends on the model as well as on the code and value. The value goes in as a signed
// 64-bit number, so negative settings and large unsigned codes both keep their worth. Without a
// property nothing is skipped.
bool PtpDeviceNikon::isPropertyValueSkipped(DslrPropertyBase* property, const QVariant& value) const
{
    if (!property)
        return false;
    return NikonValueTable::isHidden(property->propertyCode(), productId(), value.toLongLong());
}

// These getters pass on what dslrProperty finds, so a caller must be ready for null when the
// camera lacks the property.
DslrPropertyBase* PtpDeviceNikon::shutterSpeedProperty() const { return dslrProperty(kPropShutterSpeed); }
DslrPropertyBase* PtpDeviceNikon::apertureProperty() const { return dslrProperty(kPropFNumber); }
DslrPropertyBase* PtpDeviceNikon::exposureCompensationProperty() const { return dslrProperty(kPropExposureCompensation); }
DslrPropertyBase* PtpDeviceNikon::flashCompensationProperty() const { return dslrProperty(kPropFlashCompensation); }
DslrPropertyBase* PtpDeviceNikon::whiteBalanceProperty() const { return dslrProperty(kPropWhiteBalance); }
DslrPropertyBase* PtpDeviceNikon::exposureProgramModeProperty() const { return dslrProperty(kPropExposureProgram); }
DslrPropertyBase* PtpDeviceNikon::batteryLevelProperty() const { return dslrProperty(kPropBatteryLevel); }
DslrPropertyBase* PtpDeviceNikon::focalLengthProperty() const { return dslrProperty(kPropFocalLength); }

// isoNumber reads through this choice too, so the property offered and the number worked out come
// from the same code. The result is null when neither property exists.
DslrPropertyBase* PtpDeviceNikon::isoProperty() const
{
    // Models with the vendor's ISO property report the standard one less well.
    if (DslrPropertyBase* iso = dslrProperty(kPropIsoNikon))
        return iso;
    return dslrProperty(kPropIso);
}

// Only 1 (half a stop) and 2 (a full stop) are told apart. Everything else, including 0 and a
// missing property, gives a third of a stop, so callers never get a zero step.
double PtpDeviceNikon::evStepValue() const
{
    const DslrPropertyBase* step = dslrProperty(kPropEvStep);
    const QVariant value = step ? step->currentValue() : QVariant();
    if (value.isValid() && value.toUInt() == 1)
        return 0.5;
    if (value.isValid() && value.toUInt() == 2)
        return 1.0;
    return 1.0 / 3.0;
}

double PtpDeviceNikon::shutterSpeedToSeconds(const QVariant& value) const
{
    return NikonValueTable::shutterSeconds(value.toUInt());
}

// 0.0 stands for a missing property, so test for it before dividing by the result or taking its
// logarithm.
double PtpDeviceNikon::shutterSpeedSeconds() const
{
    const DslrPropertyBase* shutter = shutterSpeedProperty();
    return shutter ? shutterSpeedToSeconds(shutter->currentValue()) : 0.0;
}

// The property value is already the ISO number, so 400 becomes 400.0 without a table.
double PtpDeviceNikon::isoToNumber(const QVariant& value) const
{
    return value.toDouble();
}

double PtpDeviceNikon::isoNumber() const
{
    const DslrPropertyBase* iso = isoProperty();
    return iso ? isoToNumber(iso->currentValue()) : 0.0;
}

// number and text are passed in as well as out. For a code without a case both keep what the
// caller put there, so they must be filled beforehand; only a null property clears both.
void PtpDeviceNikon::formatPropertyValue(DslrPropertyBase* property, const QVariant& value, double& number,
                                         QString& text) const
{
    if (!property) {
        number = 0.0;
        text.clear();
        return;
    }
    switch (property->propertyCode()) {
    case kPropExposureCompensation:
        // The number stays the raw, unscaled value; only the text goes through the table.
        number = value.toDouble();
        text = NikonValueTable::exposureCompensationText(value.toLongLong());
        break;
    case kPropShutterSpeed:
        if (!NikonValueTable::shutterText(value.toUInt(), &number, &text))
            number = 0.0; // no fraction: the vocabulary's text stays
        break;
    default:
        break;
    }
}

bool PtpDeviceNikon::isAutoIsoEnabled() const
{
    const DslrPropertyBase* autoIso = dslrProperty(kPropAutoIso);
    return autoIso && autoIso->currentValue().toUInt() == 1;
}

// The user modes take a second look-up. Program 1 is manual at once, but 0x8050 leads to 0xD0FC,
// which must hold 0x16. The two numberings differ, so the values cannot be swapped.
bool PtpDeviceNikon::isManualExposureMode() const
{
    const DslrPropertyBase* program = exposureProgramModeProperty();
    if (!program)
        return false;
    const quint32 mode = program->currentValue().toUInt();
    // A user mode whose property is missing counts as not manual.
    auto userModeIsManual = [this](quint16 code) {
        const DslrPropertyBase* user = dslrProperty(code);
        return user && user->currentValue().toUInt() == kUserModeManual;
    };
    if (mode == kProgramUser1)
        return userModeIsManual(kPropUserMode1Program);
    if (mode == kProgramUser2)
        return userModeIsManual(kPropUserMode2Program);
    return mode == kProgramManual;
}

// The three quality tests rest on the order of the codes around the model's raw-only value: JPEG
// below it, raw with JPEG above it. Were that value 4, then 3 would be JPEG only, 4 raw only and 5
// both. With the property present exactly one test is true; without it all three are false.
bool PtpDeviceNikon::isJpegOnly() const
{
    const DslrPropertyBase* quality = dslrProperty(kPropImageQuality);
    return quality && quality->currentValue().toInt() < NikonValueTable::rawOnlyQuality(productId());
}

bool PtpDeviceNikon::isRawOnly() const
{
    const DslrPropertyBase* quality = dslrProperty(kPropImageQuality);
    return quality && quality->currentValue().toInt() == NikonValueTable::rawOnlyQuality(productId());
}

bool PtpDeviceNikon::isRawPlusJpeg() const
{
    const DslrPropertyBase* quality = dslrProperty(kPropImageQuality);
    return quality && quality->currentValue().toInt() > NikonValueTable::rawOnlyQuality(productId());
}
