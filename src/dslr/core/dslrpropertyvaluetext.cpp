/*
 * Turns raw camera values into what the button and its value list show. The transport is looked at
 * first and the vendor id second, and this choice is made separately for the current value and for
 * the list entries. Inside a set of rules the property code selects a number formatter, the
 * vocabulary record or a pictogram. Both sides share the same formatters and conversion helpers,
 * so a code that changes its format on one side usually needs the same change on the other. Fields
 * of a Text left unset mean that the button keeps what it had.
 */
#include "core/dslrpropertyvaluetext.h"

#include "core/dslrpropertyresource.h"
#include "core/dslrresourcemanager.h"

#include <algorithm>
#include <initializer_list>

namespace {

bool isOneOf(quint16 code, std::initializer_list<quint16> codes)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Both ends belong to the range.
bool inRange(quint16 code, quint16 first, quint16 last)
{
    return code >= first && code <= last;
}

// Nikon properties whose values are counts, ISO speeds or a microphone level.
bool isNikonIntegerText(quint16 code)
{
    return isOneOf(code, {0x4007, 0x500F, 0x5018, 0xD069, 0xD0A8, 0xD0B4, 0xD0C3, 0xD1AA});
}

// The same, for the entries of the value list (the bracketing count 0xD0C3
// is titled from the vocabulary there).
bool isNikonIntegerEntry(quint16 code)
{
    return isOneOf(code, {0x4007, 0x500F, 0x5018, 0xD069, 0xD0A8, 0xD0B4, 0xD1AA});
}

// Flash compensation and flexible program, in sixths of a stop.
bool isNikonSixths(quint16 code)
{
    return isOneOf(code, {0x4002, 0xD109, 0xD126});
}

// Exposure and movie exposure compensation, in thousandths of a stop.
bool isNikonThousandths(quint16 code)
{
    return isOneOf(code, {0x5010, 0xD1AB});
}

// Shutter and movie shutter speed as numerator and denominator.
bool isNikonRationalShutter(quint16 code)
{
    return isOneOf(code, {0xD100, 0xD1A8});
}

// Nikon properties whose current value is shown by its vocabulary title
// rather than by its pictogram.
bool isNikonTitledByVocabulary(quint16 code)
{
    // 0x4002, 0x4007 and 0xD0C3 are left out of the neighbouring ranges because they are shown as
    // numbers by the sixths and integer rules.
    return isOneOf(code, {0xD036, 0xD1A3, 0x4001, 0x4008, 0xD034, 0xD048, 0xD049, 0xD06A, 0xD074,
                          0xD075, 0xD078, 0xD07A, 0xD0AD, 0xD0AF, 0xD130, 0xD131, 0xD132, 0xD164,
                          0xD16A, 0xD16D, 0xD183, 0xD1AC, 0xD1AD, 0xD1D5, 0xD20D, 0xD236, 0xD23D,
                          0xD314})
           || inRange(code, 0x4003, 0x4006) || inRange(code, 0xD054, 0xD056)
           || inRange(code, 0xD0C0, 0xD0C2) || inRange(code, 0xD0C4, 0xD0C7)
           || inRange(code, 0xD1D0, 0xD1D3) || inRange(code, 0xD1D7, 0xD1DC)
           || inRange(code, 0xD1E7, 0xD1E9);
}

// Canon aperture, shutter speed, ISO, exposure compensation, mirror up and
// continuous AF: texts from the vocabulary.
bool isCanonTitledByVocabulary(quint16 code)
{
    return inRange(code, 0xD101, 0xD104) || code == 0xD1BF || code == 0xD1C9;
}

// The prefix of a constant does not limit its use: NikonExposureTime also serves the Panasonic
// rules and the entries of other makers, which use the same code.
constexpr quint16 NikonImageSize = 0x5003;
constexpr quint16 NikonExposureTime = 0x500D;
constexpr quint16 NikonAutoFineTune = 0xD017;
constexpr quint16 NikonColourTemperature = 0xD01E;
constexpr quint16 NikonAutoIsoShutterCorrection = 0xD1F4;
constexpr quint16 NikonExposurePreview = 0xD1A5;
constexpr quint16 CanonDepthOfFieldPreview = 0xD1B2;
constexpr quint16 ExposureCompensation = 0x5010;
constexpr quint16 Aperture = 0x5007;
constexpr quint16 FocalLength = 0x5008;
constexpr quint16 Iso = 0x500F;
constexpr quint16 PanasonicShutterSpeed = 0xD001;

const QString kPreviewTitle = QStringLiteral("DOF");

// The white-balance fine tunes: a position on the tune dialog's grid, shown
// as its number.
bool isNikonFineTune(quint16 code)
{
    return (code >= NikonAutoFineTune && code <= 0xD01D) || code == 0xD03A || code == 0xD03B || code == 0xD150
           || (code >= 0xD152 && code <= 0xD155);
}

// QVariant compares integers by value, so an unsigned 1 from the camera matches as well as a
// signed one.
bool isOne(const QVariant& value)
{
    return value == QVariant(1);
}

} // namespace

// Only the low 16 bits of the offset are kept, so 0x12345 becomes 0x2345. The record may be null;
// it is not owned and must outlive this object.
DslrPropertyValueText::DslrPropertyValueText(quint8 transportType, quint16 vendorId, quint16 productId,
                                             const DslrPropertyResource* record, quint32 valueOffset)
    : m_transportType(transportType)
    , m_vendorId(vendorId)
    , m_productId(productId)
    , m_record(record)
    , m_valueOffset(quint16(valueOffset & 0xFFFF))
{
}

// The transport outranks the vendor: a Canon vendor id on the Sony transport still gets the Sony
// rules. A vendor not listed here falls to the Nikon rules.
DslrPropertyValueText::TextRules DslrPropertyValueText::textRules() const
{
    if (m_transportType == SonyTransport)
        return TextRules::Sony;
    if (m_transportType == LumixTransport)
        return TextRules::Lumix;
    switch (m_vendorId) {
    case CanonVendorId:
        return TextRules::Canon;
    case PanasonicVendorId:
        return TextRules::Panasonic;
    default:
        return TextRules::Nikon;
    }
}

// Panasonic has no case of its own and ends in Other together with the unknown makers, whereas
// textRules separates the two.
DslrPropertyValueText::EntryRules DslrPropertyValueText::entryRules() const
{
    if (m_transportType == SonyTransport)
        return EntryRules::Sony;
    if (m_transportType == LumixTransport)
        return EntryRules::Lumix;
    switch (m_vendorId) {
    case CanonVendorId:
        return EntryRules::Canon;
    case NikonVendorId:
        return EntryRules::Nikon;
    default:
        return EntryRules::Other;
    }
}

// Keeps the bit pattern, so an unsigned 0xFFFFFFFF reads as -1 and 0xFFFFFFFE as -2.
qint32 DslrPropertyValueText::asInt(const QVariant& value)
{
    return qint32(asUInt(value));
}

// A negative int is sign-extended to 64 bits and then cut to its low 32, so -1 gives 0xFFFFFFFF. A
// variant that does not convert to a number gives 0.
quint32 DslrPropertyValueText::asUInt(const QVariant& value)
{
    // Through 64 bits: a direct toInt() of an unsigned 0xFFFFFFFF or toUInt()
    // of a negative int is not guaranteed to keep the bits.
    return quint32(quint64(value.toLongLong()) & 0xFFFFFFFFu);
}

bool DslrPropertyValueText::isKelvinColourTemperatureModel(quint16 productId)
{
    return isOneOf(productId, {0x042A, 0x042B, 0x042E, 0x0432, 0x0440, 0x0441})
           || inRange(productId, 0x0435, 0x0437) || inRange(productId, 0x0439, 0x043C);
}

// The cast back to unsigned restores the camera's bits, so -1 is looked up as 0xFFFFFFFF, which is
// how the vocabulary keys are stored.
QString DslrPropertyValueText::titleForValue(qint32 value) const
{
    if (!m_record)
        return QString();
    return m_record->itemTitle(quint32(value), m_productId, m_valueOffset);
}

QString DslrPropertyValueText::iconForValue(const QVariant& value, bool buttonIsTextual) const
{
    if (buttonIsTextual || !m_record)
        return QString();
    return m_record->iconPath(quint32(asInt(value)), m_productId, m_valueOffset);
}

// On the kelvin models 5600 becomes "5600K"; on the others the number is a vocabulary key. Button
// and list entries both go through here and therefore agree.
QString DslrPropertyValueText::kelvinOrTitle(const QVariant& value) const
{
    if (isKelvinColourTemperatureModel(m_productId))
        return QStringLiteral("%1K").arg(asInt(value));
    return titleForValue(asInt(value));
}

// With step 1 a value of 2 is two thirds and gives "0.7"; with step 2 a value of -3 gives "-1.5".
// The missing result for other steps lets each caller choose its own fallback.
std::optional<QString> DslrPropertyValueText::sonyCompensation(const QVariant& value, const QVariant& step)
{
    switch (asInt(step)) {
    case 1:
        return QStringLiteral("%1").arg(asInt(value) / 3.0, 0, 'f', 1);
    case 2:
        return QStringLiteral("%1").arg(asInt(value) * 0.5, 0, 'f', 1);
    default:
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------
// Value texts

DslrPropertyValueText::Text DslrPropertyValueText::valueText(const Property& property) const
{
    switch (textRules()) {
    case TextRules::Sony:
        return sonyText(property);
    case TextRules::Lumix:
        // An empty Text sets no field, so the button is left untouched.
        return Text();
    case TextRules::Canon:
        return canonText(property);
    case TextRules::Panasonic:
        return panasonicText(property);
    case TextRules::Nikon:
        break;
    }
    return nikonText(property);
}

DslrPropertyValueText::Text DslrPropertyValueText::canonText(const Property& property) const
{
    Text text;
    const quint16 code = property.code;
    if (isCanonTitledByVocabulary(code)) {
        text.isTextual = true;
        text.title = titleForValue(asInt(property.current));
    } else if (code == CanonDepthOfFieldPreview) {
        // The preview is a switch: its title is fixed and the value only decides whether the
        // button is checked.
        text.isTextual = true;
        text.title = kPreviewTitle;
        text.isChecked = isOne(property.current);
    } else if (code == CanonCustomFunctions || code == CanonFlashSettings) {
        // isTextual stays unset here, since the text is to come from the packed object and not
        // from this value.
        text.bindsCanonSubProperty = true;
    } else {
        // Without a record the icon path is set to an empty string, which replaces the old icon;
        // that differs from leaving the field unset.
        text.isTextual = false;
        text.iconPath = iconForValue(property.current, false);
    }
    return text;
}

DslrPropertyValueText::Text DslrPropertyValueText::nikonText(const Property& property) const
{
    Text text;
    const quint16 code = property.code;
    const QVariant& current = property.current;
    // Textual is the starting assumption; the image size and the final fallback take it back. No
    // code belongs to two of the groups tested below, so their order does not affect the result.
    text.isTextual = true;
    if (code == NikonImageSize) {
        // The sizes are texts ("6000x4000"); the pictograms are numbered by
        // position in the camera's list.
        text.isTextual = false;
        // Positions count from 0: if the current size is the second allowed one, icon 1 is looked
        // up. nikonEntry uses the position passed to it in the same way, so the entries must be
        // numbered in the order of this list.
        text.iconPath = iconForValue(QVariant(int(property.allowed.indexOf(current))), false);
    } else if (code == NikonExposureTime) {
        text.title = DslrResourceManager::formatShutter10000(asUInt(current));
    } else if (isNikonFineTune(code)) {
        text.title = current.toString();
    } else if (isNikonIntegerText(code)) {
        text.title = DslrResourceManager::formatInteger(asInt(current));
    } else if (isNikonSixths(code)) {
        text.title = DslrResourceManager::formatSixths(asInt(current));
    } else if (code == Aperture || code == FocalLength || code == 0xD1A9) {
        text.title = DslrResourceManager::formatHundredths(asInt(current));
    } else if (isNikonThousandths(code)) {
        text.title = DslrResourceManager::formatThousandths(asInt(current));
    } else if (isNikonRationalShutter(code)) {
        text.title = DslrResourceManager::formatRationalShutter(asUInt(current));
    } else if (code == NikonColourTemperature) {
        // Whether this is a number or a title depends on the camera model, not on the value.
        text.title = kelvinOrTitle(current);
    } else if (code == NikonAutoIsoShutterCorrection) {
        text.title = QStringLiteral("%1 EV").arg(asInt(current));
    } else if (code == NikonExposurePreview) {
        text.title = kPreviewTitle;
        text.isChecked = isOne(current);
    } else if (isNikonTitledByVocabulary(code)) {
        text.title = titleForValue(asInt(current));
    } else {
        text.isTextual = false;
        text.iconPath = iconForValue(current, false);
    }
    return text;
}

DslrPropertyValueText::Text DslrPropertyValueText::panasonicText(const Property& property) const
{
    Text text;
    const QVariant& current = property.current;
    switch (property.code) {
    case Aperture:
    case FocalLength:
        text.title = DslrResourceManager::formatHundredths(asInt(current));
        break;
    case NikonExposureTime:
        text.title = DslrResourceManager::formatShutter10000(asUInt(current));
        break;
    case Iso:
        // Only the low 16 bits reach the formatter, so 0xFFFFFFFF arrives as 0xFFFF. otherEntry
        // narrows the value in the same way.
        text.title = DslrResourceManager::formatAutoOrValue(quint16(asUInt(current) & 0xFFFF));
        break;
    case PanasonicShutterSpeed:
        text.title = DslrResourceManager::formatShutter1000(asUInt(current));
        break;
    default:
        // Returning before isTextual is set leaves the button unchanged for codes without a
        // Panasonic text.
        return text;
    }
    text.isTextual = true;
    return text;
}

DslrPropertyValueText::Text DslrPropertyValueText::sonyText(const Property& property) const
{
    Text text;
    if (property.code == ExposureCompensation) {
        // A step that sonyCompensation does not know shows "0.0" on the button, while entry leaves
        // such values out of the list. isTextual and isEnabled stay unset on this path.
        text.title = sonyCompensation(property.current, property.step).value_or(QStringLiteral("0.0"));
        return text;
    }
    text.isTextual = true;
    // The value is shown as its own string, without the vocabulary. This is the one path that also
    // sets whether the button is enabled, from the property's writable flag.
    text.title = property.current.toString();
    text.isEnabled = property.writable;
    return text;
}

// ---------------------------------------------------------------------------
// Entries

std::optional<DslrPropertyValueText::Entry> DslrPropertyValueText::entry(const Property& property,
                                                                         const QVariant& value, int position,
                                                                         bool buttonIsTextual) const
{
    switch (entryRules()) {
    case EntryRules::Sony:
        if (property.code == ExposureCompensation) {
            const std::optional<QString> title = sonyCompensation(value, property.step);
            // Without a known step the number has no meaning as a compensation, so the value gets
            // no entry.
            if (!title)
                return std::nullopt;
            return Entry{*title, QString()};
        }
        return Entry{value.toString(), QString()};
    case EntryRules::Lumix:
        return std::nullopt;
    case EntryRules::Canon:
        // Canon entries take both title and icon from the vocabulary, whatever the property code,
        // so nothing can be listed without a record.
        if (!m_record)
            return std::nullopt;
        return Entry{titleForValue(asInt(value)), iconForValue(value, buttonIsTextual)};
    case EntryRules::Nikon:
        return nikonEntry(property.code, value, position, buttonIsTextual);
    case EntryRules::Other:
        break;
    }
    return otherEntry(property.code, value);
}

std::optional<DslrPropertyValueText::Entry> DslrPropertyValueText::nikonEntry(quint16 code, const QVariant& value,
                                                                              int position,
                                                                              bool buttonIsTextual) const
{
    // The formatted entries down to the fine tune do not need a vocabulary record and, apart from
    // the image size, carry no icon.
    if (isNikonSixths(code))
        return Entry{DslrResourceManager::formatSixths(asInt(value)), QString()};
    if (isNikonIntegerEntry(code))
        return Entry{DslrResourceManager::formatInteger(asInt(value)), QString()};
    // The title is the size text itself, but the icon is found by position, as on the button.
    if (code == NikonImageSize)
        return Entry{value.toString(), iconForValue(QVariant(position), buttonIsTextual)};
    if (code == Aperture || code == 0xD1A9)
        return Entry{DslrResourceManager::formatHundredths(asInt(value)), QString()};
    if (code == NikonExposureTime)
        return Entry{DslrResourceManager::formatShutter10000(asUInt(value)), QString()};
    if (isNikonThousandths(code))
        return Entry{DslrResourceManager::formatThousandths(asInt(value)), QString()};
    if (code == NikonColourTemperature)
        return Entry{kelvinOrTitle(value), QString()};
    if (isNikonRationalShutter(code))
        return Entry{DslrResourceManager::formatRationalShutter(asUInt(value)), QString()};
    if (code == NikonAutoIsoShutterCorrection)
        return Entry{QStringLiteral("%1 EV").arg(asInt(value)), QString()};
    // The fine tune's grid position as the button shows it.
    if (isNikonFineTune(code))
        return Entry{value.toString(), QString()};
    // What remains is titled by the vocabulary, including the bracketing count 0xD0C3 and the
    // focal length, which nikonText formats as numbers. A value unknown to the record still gets
    // an entry, possibly with an empty title.
    if (!m_record)
        return std::nullopt;
    return Entry{titleForValue(asInt(value)), iconForValue(value, buttonIsTextual)};
}

std::optional<DslrPropertyValueText::Entry> DslrPropertyValueText::otherEntry(quint16 code,
                                                                              const QVariant& value) const
{
    // Focal length and exposure time have a value text on these cameras;
    // their entries use the same formatter so that list and button agree.
    switch (code) {
    case Aperture:
    case FocalLength:
        return Entry{DslrResourceManager::formatHundredths(asInt(value)), QString()};
    case NikonExposureTime:
        return Entry{DslrResourceManager::formatShutter10000(asUInt(value)), QString()};
    case Iso:
        return Entry{DslrResourceManager::formatAutoOrValue(quint16(asUInt(value) & 0xFFFF)), QString()};
    case PanasonicShutterSpeed:
        return Entry{DslrResourceManager::formatShutter1000(asUInt(value)), QString()};
    default:
        return std::nullopt;
    }
}
