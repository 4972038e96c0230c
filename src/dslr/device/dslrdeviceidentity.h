#pragma once

#include <QString>

class DslrDeviceBase;

// What tells that two connections reach one camera: its maker, its model
// and its serial number together. Makers number their bodies each in their
// own way, so one number may well turn up on two makes or two models; and a
// body whose number was never set reports a placeholder (nothing, or only
// zeros) that names no camera at all.
class DslrDeviceIdentity
{
public:
    DslrDeviceIdentity(const QString& vendor, const QString& model, const QString& serial);
    static DslrDeviceIdentity of(const DslrDeviceBase& device);

    // Empty, blank, or zeros only (whatever white space surrounds them).
    static bool isPlaceholderSerial(const QString& serial);
    // The serial number is a real one.
    bool isKnown() const;
    // Both are known and agree in maker, model and serial number (maker and
    // model without regard to case or surrounding white space, as transports
    // spell them; the serial number exactly).
    bool sameCamera(const DslrDeviceIdentity& other) const;

private:
    QString m_vendor;
    QString m_model;
    QString m_serial;
};
