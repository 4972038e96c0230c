#pragma once
// What the Nikon driver knows about property values by itself: the values a
// model offers but must not be offered to the user, the shutter-speed
// fraction the camera reports and its text, the exposure-compensation text,
// and where the image-quality list turns from JPEG to raw.

#include <QString>
#include <QtGlobal>

class NikonValueTable
{
public:
    // Shutter values that are not a time.
    static constexpr quint32 ShutterBulb = 0xFFFFFFFFu;
    static constexpr quint32 ShutterFlash = 0xFFFFFFFEu;
    static constexpr quint32 ShutterTime = 0xFFFFFFFDu;

    // Whether this model hides the value of this property.
    static bool isHidden(quint16 propertyCode, quint16 productId, qint64 value);

    // Seconds of a shutter value (numerator in the high half, denominator in
    // the low half); 0 for bulb, flash and time, and for a zero denominator.
    static double shutterSeconds(quint32 value);
    // The number and text of a shutter value: "Bulb", "Flash", "Time",
    // "1/250", "1/1.6", "2.5\"". False for a zero denominator, whose text is
    // the vocabulary's.
    static bool shutterText(quint32 value, double* number, QString* text);
    // "-0.7 EV" for -700 (thousandths of an EV).
    static QString exposureCompensationText(qint64 value);

    // The image-quality value that means raw only; JPEG-only values are
    // below it, raw plus JPEG above.
    static int rawOnlyQuality(quint16 productId);
};
