// PtpDeviceCanon: the properties the device core asks for by role, and the
// camera's value codes turned into seconds, f-numbers, ISO numbers and texts.

#include "ptp/canon/ptpdevicecanon.h"

#include "ptp/ptpcanoncustomfunc.h"
#include "ptp/ptpcanoncustomfunction.h"
#include "ptp/ptpproperty.h"

#include <limits>

namespace {

constexpr quint16 kAperture = 0xD101;
constexpr quint16 kShutterSpeed = 0xD102;
constexpr quint16 kIso = 0xD103;
constexpr quint16 kCompensation = 0xD104;
constexpr quint16 kExposureMode = 0xD105;
constexpr quint16 kExposureModeDial = 0xD138;
constexpr quint16 kWhiteBalance = 0xD109;
constexpr quint16 kBattery = 0x5001;
constexpr quint16 kImageFormat = 0xD120;
constexpr quint16 kImageFormatSlot1 = 0xD121;
constexpr quint16 kImageFormatSlot2 = 0xD122;
constexpr quint16 kCustomFunctions = 0xD1A0;

// Has no row in kShutterTexts, so the table lookup never finds it; formatPropertyValue tests for
// it by itself.
constexpr quint32 kBulb = 0x0C;
constexpr quint32 kManualMode = 3;
constexpr quint32 kJpegBit = 0x800;
// Both bits have to be set: isRawFormat compares the masked value with the whole mask, so 0x1000
// alone does not count as raw.
constexpr quint32 kRawBits = 0x3000;

// Pairs a camera code with its display text. The number is parsed from that same text by secondsOf
// or evOf, so a changed text also changes the value that calculations get.
struct TextEntry
{
    quint32 code;
    const char* text;
};

// The shutter speeds as the camera names them; the number is the text read
// as seconds.
const TextEntry kShutterTexts[] = {
    {0x10, "30"}, {0x13, "25"}, {0x14, "20"}, {0x15, "20"}, {0x18, "15"}, {0x1B, "13"}, {0x1C, "10"},
    {0x1D, "10"}, {0x20, "8"}, {0x23, "6"}, {0x24, "6"}, {0x25, "5"}, {0x28, "4"}, {0x2B, "3.2"}, {0x2C, "3"},
    {0x2D, "2.5"}, {0x30, "2"}, {0x33, "1.6"}, {0x34, "1.5"}, {0x35, "1.3"}, {0x38, "1"}, {0x3B, "0.8"},
    {0x3C, "0.7"}, {0x3D, "0.6"}, {0x40, "0.5"}, {0x43, "0.4"}, {0x44, "0.3"}, {0x45, "0.3"}, {0x48, "1/4"},
    {0x4B, "1/5"}, {0x4C, "1/6"}, {0x4D, "1/6"}, {0x50, "1/8"}, {0x53, "1/10"}, {0x54, "1/10"}, {0x55, "1/13"},
    {0x58, "1/15"}, {0x5B, "1/20"}, {0x5C, "1/20"}, {0x5D, "1/25"}, {0x60, "1/30"}, {0x63, "1/40"},
    {0x64, "1/45"}, {0x65, "1/50"}, {0x68, "1/60"}, {0x6B, "1/80"}, {0x6C, "1/90"}, {0x6D, "1/100"},
    {0x70, "1/125"}, {0x73, "1/160"}, {0x74, "1/180"}, {0x75, "1/200"}, {0x78, "1/250"}, {0x7B, "1/320"},
    {0x7C, "1/350"}, {0x7D, "1/400"}, {0x80, "1/500"}, {0x83, "1/640"}, {0x84, "1/750"}, {0x85, "1/800"},
    {0x88, "1/1000"}, {0x8B, "1/1250"}, {0x8C, "1/1500"}, {0x8D, "1/1600"}, {0x90, "1/2000"}, {0x93, "1/2500"},
    {0x94, "1/3000"}, {0x95, "1/3200"}, {0x98, "1/4000"}, {0x9B, "1/5000"}, {0x9D, "1/6500"}, {0xA0, "1/8000"},
};

// The codes run in eighths of an EV as a signed byte: 0x08 is 1.0, and 0xF8, which is -8, is -1.0.
// The thirds are cut to one decimal, so 0x05 gives 0.6 both as text and as number.
const TextEntry kCompensationTexts[] = {
    {0x00, "0.0 EV"}, {0x03, "0.3 EV"}, {0x05, "0.6 EV"}, {0x08, "1.0 EV"}, {0x0B, "1.3 EV"}, {0x0D, "1.6 EV"},
    {0x10, "2.0 EV"}, {0x13, "2.3 EV"}, {0x15, "2.6 EV"}, {0x18, "3.0 EV"}, {0x1B, "3.3 EV"}, {0x1D, "3.6 EV"},
    {0x20, "4.0 EV"}, {0x23, "4.3 EV"}, {0x25, "4.6 EV"}, {0x28, "5.0 EV"}, {0xD8, "-5.0 EV"}, {0xDB, "-4.6 EV"},
    {0xDD, "-4.3 EV"}, {0xE0, "-4.0 EV"}, {0xE3, "-3.6 EV"}, {0xE5, "-3.3 EV"}, {0xE8, "-3.0 EV"},
    {0xEB, "-2.6 EV"}, {0xED, "-2.3 EV"}, {0xF0, "-2.0 EV"}, {0xF3, "-1.6 EV"}, {0xF5, "-1.3 EV"},
    {0xF8, "-1.0 EV"}, {0xFB, "-0.6 EV"}, {0xFD, "-0.3 EV"},
};

// Holds the number itself, for tables whose values need no text here.
struct NumberEntry
{
    quint32 code;
    double number;
};

// Eight codes make one full stop, as from 0x20 (2.8) to 0x28 (4). Some neighbours share a number,
// such as 0x24 and 0x25 with 3.5, so an f-number does not lead back to a single code.
const NumberEntry kApertures[] = {
    {0x0D, 1.2}, {0x10, 1.4}, {0x13, 1.6}, {0x15, 1.8}, {0x18, 2}, {0x1B, 2.2}, {0x1D, 2.5}, {0x20, 2.8},
    {0x23, 3.2}, {0x24, 3.5}, {0x25, 3.5}, {0x28, 4}, {0x2B, 4.5}, {0x2C, 4.5}, {0x2D, 5}, {0x30, 5.6},
    {0x33, 6.3}, {0x34, 6.7}, {0x35, 7.1}, {0x38, 8}, {0x3B, 9}, {0x3C, 9.5}, {0x3D, 10}, {0x40, 11},
    {0x43, 13}, {0x44, 13}, {0x45, 14}, {0x48, 16}, {0x4B, 18}, {0x4C, 19}, {0x4D, 20}, {0x50, 22},
    {0x53, 25}, {0x55, 29}, {0x58, 32}, {0x5B, 36},
};

// Eight codes double the ISO: 0x48 is 100 and 0x50 is 200. Code 0, which isAutoIsoEnabled takes as
// automatic, has no row, so isoToNumber returns 0.0 for it.
const NumberEntry kIsos[] = {
    {0x40, 50}, {0x48, 100}, {0x4B, 125}, {0x4D, 160}, {0x50, 200}, {0x53, 250}, {0x55, 320},
    {0x58, 400}, {0x5B, 500}, {0x5D, 640}, {0x60, 800}, {0x63, 1000}, {0x65, 1250}, {0x68, 1600},
    {0x6B, 2000}, {0x6D, 2500}, {0x70, 3200}, {0x73, 4000}, {0x75, 5000}, {0x78, 6400}, {0x7B, 8000},
    {0x7D, 10000}, {0x80, 12800}, {0x83, 16000}, {0x85, 20000}, {0x88, 25600},
};

// Looks a code up by linear scan and returns a pointer into the static table, which stays valid,
// or null when the code is not listed. The table is taken by reference to array so that its length
// N is deduced; a plain pointer would not compile.
template <class Entry, size_t N>
const Entry* find(const Entry (&table)[N], const QVariant& value)
{
    bool ok = false;
    const quint32 code = value.toUInt(&ok);
    // A failed conversion yields 0, and 0x00 is a real row in kCompensationTexts. Without this
    // check an empty value would read as "0.0 EV".
    if (!ok)
        return nullptr;
    for (const Entry& e : table) {
        if (e.code == code)
            return &e;
    }
    return nullptr;
}

// "1/4" as 0.25, "3.2" as 3.2.
double secondsOf(const char* text)
{
    const QString t = QString::fromLatin1(text);
    const int slash = t.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return t.toDouble();
    const double denominator = t.mid(slash + 1).toDouble();
    return denominator > 0 ? t.left(slash).toDouble() / denominator : 0.0;
}

// "-1.0 EV" as -1.0.
double evOf(const char* text)
{
    return QString::fromLatin1(text).section(QLatin1Char(' '), 0, 0).toDouble();
}

// Values above 0xFFFF are excluded because isRawPlusJpeg reads such a format as raw and JPEG
// together. 0x3000 is raw; 0x13000 is not, although both raw bits are set in it.
bool isRawFormat(quint32 v)
{
    return v <= 0xFFFF && (v & kRawBits) == kRawBits;
}

} // namespace

// ---------------------------------------------------------------------------
// Properties by role

DslrPropertyBase* PtpDeviceCanon::shutterSpeedProperty() const { return dslrProperty(kShutterSpeed); }
DslrPropertyBase* PtpDeviceCanon::apertureProperty() const { return dslrProperty(kAperture); }
DslrPropertyBase* PtpDeviceCanon::isoProperty() const { return dslrProperty(kIso); }
DslrPropertyBase* PtpDeviceCanon::exposureCompensationProperty() const { return dslrProperty(kCompensation); }
// There is no such property for this device, so callers have to expect null, as they do for the
// focal length below.
DslrPropertyBase* PtpDeviceCanon::flashCompensationProperty() const { return nullptr; }
DslrPropertyBase* PtpDeviceCanon::whiteBalanceProperty() const { return dslrProperty(kWhiteBalance); }
DslrPropertyBase* PtpDeviceCanon::batteryLevelProperty() const { return dslrProperty(kBattery); }
DslrPropertyBase* PtpDeviceCanon::focalLengthProperty() const { return nullptr; }

DslrPropertyBase* PtpDeviceCanon::exposureProgramModeProperty() const
{
    return exposureModeProperty();
}

// The dial property wins when the camera has it, and the plain exposure mode is the fallback. The
// result is null when neither exists. isManualExposureMode reads through here too, so both always
// look at the same property.
PtpProperty* PtpDeviceCanon::exposureModeProperty() const
{
    if (PtpProperty* dial = ptpProperty(kExposureModeDial))
        return dial;
    return ptpProperty(kExposureMode);
}

// Returns 0 for an absent property, which is also a possible real value; only the flag tells the
// two apart. It is written unconditionally, so the pointer must not be null.
quint32 PtpDeviceCanon::propertyUInt(quint16 code, bool* present) const
{
    PtpProperty* property = ptpProperty(code);
    *present = property != nullptr;
    return property ? property->currentValue().toUInt() : 0;
}

// ---------------------------------------------------------------------------
// Values

double PtpDeviceCanon::evStepValue() const
{
    PtpProperty* property = ptpProperty(kCustomFunctions);
    auto* functions = property ? property->currentValue().value<PtpCanonCustomFunc*>() : nullptr;
    PtpCanonCustomFunction* halfSteps = functions ? functions->customFunction(0x101) : nullptr;
    // Half steps need custom function 0x101 to be present with 1 as its first value. A missing
    // property, list or function falls back to thirds.
    return halfSteps && halfSteps->value(0) == 1 ? 0.5 : 1.0 / 3.0;
}

// Fills number and text only for shutter speed and exposure compensation. For other properties,
// and for codes missing from the tables, both keep what the caller passed in; only a null property
// resets them.
void PtpDeviceCanon::formatPropertyValue(DslrPropertyBase* property, const QVariant& value, double& number,
                                         QString& text) const
{
    if (!property) {
        number = 0.0;
        text.clear();
        return;
    }
    switch (property->propertyCode()) {
    case kShutterSpeed:
        if (value.toUInt() == kBulb && value.isValid()) {
            text = QStringLiteral("Bulb");
            // The largest double makes bulb compare as longer than every listed time.
            // shutterSpeedToSeconds does not share this: it returns 0.0 for the bulb code.
            number = std::numeric_limits<double>::max();
        } else if (const TextEntry* e = find(kShutterTexts, value)) {
            text = QString::fromLatin1(e->text);
            number = secondsOf(e->text);
        }
        break;
    case kCompensation:
        if (const TextEntry* e = find(kCompensationTexts, value)) {
            text = QString::fromLatin1(e->text);
            number = evOf(e->text);
        }
        break;
    default:
        break;
    }
}

// Code 0x48 finds "1/4" and gives 0.25. The result 0.0 means no known time, so check for it before
// dividing by it.
double PtpDeviceCanon::shutterSpeedToSeconds(const QVariant& value) const
{
    const TextEntry* e = find(kShutterTexts, value);
    return e ? secondsOf(e->text) : 0.0;
}

double PtpDeviceCanon::shutterSpeedSeconds() const
{
    PtpProperty* property = ptpProperty(kShutterSpeed);
    return property ? shutterSpeedToSeconds(property->currentValue()) : 0.0;
}

// 0.0 stands for an unlisted code, since no row holds that number.
double PtpDeviceCanon::apertureToFNumber(const QVariant& value) const
{
    const NumberEntry* e = find(kApertures, value);
    return e ? e->number : 0.0;
}

double PtpDeviceCanon::fNumber() const
{
    PtpProperty* property = ptpProperty(kAperture);
    return property ? apertureToFNumber(property->currentValue()) : 0.0;
}

double PtpDeviceCanon::isoToNumber(const QVariant& value) const
{
    const NumberEntry* e = find(kIsos, value);
    return e ? e->number : 0.0;
}

double PtpDeviceCanon::isoNumber() const
{
    PtpProperty* property = ptpProperty(kIso);
    return property ? isoToNumber(property->currentValue()) : 0.0;
}

bool PtpDeviceCanon::isManualExposureMode() const
{
    PtpProperty* mode = exposureModeProperty();
    return mode && mode->currentValue().toUInt() == kManualMode;
}

bool PtpDeviceCanon::isAutoIsoEnabled() const
{
    PtpProperty* iso = ptpProperty(kIso);
    return iso && iso->currentValue().toUInt() == 0;
}

bool PtpDeviceCanon::isJpegOnly() const
{
    bool has1 = false;
    bool has2 = false;
    const quint32 slot1 = propertyUInt(kImageFormatSlot1, &has1);
    const quint32 slot2 = propertyUInt(kImageFormatSlot2, &has2);
    // The slot values count only when the camera has both properties; with one or none of them,
    // the single image format decides.
    if (!(has1 && has2)) {
        bool has = false;
        const quint32 format = propertyUInt(kImageFormat, &has);
        return has && (format & kJpegBit);
    }
    return (slot1 & kJpegBit) || (slot2 & kJpegBit);
}

bool PtpDeviceCanon::isRawOnly() const
{
    bool has1 = false;
    bool has2 = false;
    const quint32 slot1 = propertyUInt(kImageFormatSlot1, &has1);
    const quint32 slot2 = propertyUInt(kImageFormatSlot2, &has2);
    if (!(has1 && has2)) {
        bool has = false;
        const quint32 format = propertyUInt(kImageFormat, &has);
        return has && isRawFormat(format);
    }
    // One raw slot is enough as long as neither slot has the JPEG bit. With 0x3000 and 0 the
    // answer is true; with 0x3000 and 0x800 it is false, and isRawPlusJpeg answers true instead.
    return (isRawFormat(slot1) || isRawFormat(slot2)) && !(slot1 & kJpegBit) && !(slot2 & kJpegBit);
}

bool PtpDeviceCanon::isRawPlusJpeg() const
{
    bool has1 = false;
    bool has2 = false;
    const quint32 slot1 = propertyUInt(kImageFormatSlot1, &has1);
    const quint32 slot2 = propertyUInt(kImageFormatSlot2, &has2);
    bool has = false;
    // Read even when both slots are present, because a format above 0xFFFF settles the question
    // before the slots are compared.
    const quint32 format = propertyUInt(kImageFormat, &has);
    if (!(has1 && has2))
        return has && format > 0xFFFF;
    if (has && format > 0xFFFF)
        return true;
    // One card raw, the other JPEG.
    return (isRawFormat(slot1) && (slot2 & kJpegBit)) || (isRawFormat(slot2) && (slot1 & kJpegBit));
}
