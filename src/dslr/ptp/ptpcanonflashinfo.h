#pragma once

#include <QHash>
#include <QObject>
#include <QVariant>
#include <QVariantList>

class PtpProperty;

// The external-flash settings of a Canon camera: the current value of the
// Canon property 0xD1CB, keyed by setting id. Updated by the Canon driver on
// the camera's thread; the accessors take no lock.
class PtpCanonFlashInfo : public QObject
{
    Q_OBJECT
public:
    explicit PtpCanonFlashInfo(PtpProperty* owner = nullptr, QObject* parent = nullptr);

    PtpProperty* owner() const { return m_owner; }
    // The setting's byte as an int; 255 when the flash has no such setting.
    QVariant settingValue(quint16 id) const;
    quint8 settingByte(quint16 id) const;
    // Appends the values the flash accepts for that setting.
    void settingValues(quint16 id, QVariantList& list) const;
    // Whether the setting applies in the flash's present mode.
    bool isSettingEnabled(quint16 id) const;

    // Stores one setting; callers emit flashPropertiesChanged after a batch.
    void setSettingByte(quint16 id, quint8 value);

Q_SIGNALS:
    void flashPropertiesChanged(PtpCanonFlashInfo* info);

private:
    PtpProperty* const m_owner;
    QHash<quint16, quint8> m_settings;
};

Q_DECLARE_METATYPE(PtpCanonFlashInfo*)
