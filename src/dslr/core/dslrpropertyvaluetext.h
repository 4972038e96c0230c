#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

class DslrPropertyResource;

// What a property button shows for a camera property: the text (or icon) of
// the current value and the title and icon of each allowed value in its
// value dialog. The rules depend on the transport (Sony camera API, Lumix),
// the camera maker's USB vendor id and the property code; words come from the
// vocabulary, numbers from the vocabulary's formatters.
//
// Holds no state besides the camera and property it describes, so the button
// model makes one per refresh and the rules can be checked without a camera.
class DslrPropertyValueText
{
public:
    static constexpr quint16 CanonVendorId = 0x04A9;
    static constexpr quint16 NikonVendorId = 0x04B0;
    static constexpr quint16 PanasonicVendorId = 0x04DA;
    static constexpr quint8 SonyTransport = 4;
    static constexpr quint8 LumixTransport = 5;

    // The Canon properties whose value is an object packing many settings.
    static constexpr quint16 CanonCustomFunctions = 0xD1A0;
    static constexpr quint16 CanonFlashSettings = 0xD1CB;

    // Which set of rules writes the button's own text.
    enum class TextRules { Sony, Lumix, Canon, Panasonic, Nikon };
    // Which set of rules titles the entries of the value list. A maker that
    // is none of the three gets the Nikon value text but the plain entries.
    enum class EntryRules { Sony, Lumix, Canon, Nikon, Other };

    // The fields of the button that a value text sets; the rest stay as
    // they were.
    struct Text
    {
        std::optional<QString> title;
        std::optional<QString> iconPath;
        std::optional<bool> isTextual;
        std::optional<bool> isChecked;
        std::optional<bool> isEnabled;
        // Canon custom functions and flash settings: the button reads its
        // text from the object in the property's value.
        bool bindsCanonSubProperty = false;
    };

    struct Entry
    {
        QString title;
        QString icon;
    };

    // The property as the button sees it during one refresh.
    struct Property
    {
        quint16 code = 0;
        QVariant current;
        QVariant step;
        // The allowed values in the camera's order.
        QVariantList allowed;
        bool writable = false;
    };

    DslrPropertyValueText(quint8 transportType, quint16 vendorId, quint16 productId,
                          const DslrPropertyResource* record, quint32 valueOffset);

    TextRules textRules() const;
    EntryRules entryRules() const;

    // The text of the current value.
    Text valueText(const Property& property) const;
    // The entry of value `value` at `position` in the value list, or none
    // when the rules make no entry for it. `buttonIsTextual` is the button's
    // state after its value text: only pictogram buttons get entry icons.
    std::optional<Entry> entry(const Property& property, const QVariant& value, int position,
                               bool buttonIsTextual) const;

    // The vocabulary title of a value on this camera model; empty without a
    // vocabulary record.
    QString titleForValue(qint32 value) const;
    // The vocabulary icon of a value; empty for a textual button or without
    // a vocabulary record.
    QString iconForValue(const QVariant& value, bool buttonIsTextual) const;

    // Reads a variant as a 32-bit number whatever integer type it holds, so
    // that an unsigned camera value such as 0xFFFFFFFF keeps its bits.
    static qint32 asInt(const QVariant& value);
    static quint32 asUInt(const QVariant& value);

    // Nikon models whose colour temperature is the kelvin value itself
    // rather than an index into the vocabulary's list.
    static bool isKelvinColourTemperatureModel(quint16 productId);

private:
    Text canonText(const Property& property) const;
    Text nikonText(const Property& property) const;
    Text panasonicText(const Property& property) const;
    Text sonyText(const Property& property) const;
    std::optional<Entry> nikonEntry(quint16 code, const QVariant& value, int position, bool buttonIsTextual) const;
    std::optional<Entry> otherEntry(quint16 code, const QVariant& value) const;
    // Sony exposure compensation: a third or a half of a stop per step; no
    // text for any other step.
    static std::optional<QString> sonyCompensation(const QVariant& value, const QVariant& step);
    QString kelvinOrTitle(const QVariant& value) const;

    const quint8 m_transportType;
    const quint16 m_vendorId;
    const quint16 m_productId;
    const DslrPropertyResource* const m_record;
    const quint16 m_valueOffset;
};
