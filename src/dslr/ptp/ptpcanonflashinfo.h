#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QVariant>
#include <QVariantList>

class PtpProperty;

// The external-flash settings of a Canon camera: the current value of the
// Canon property 0xD1CB, keyed by setting id. The Canon driver writes the
// settings on the camera's thread while the buttons read them on the GUI
// thread, so every access takes the object's own lock and readers get copies.
class PtpCanonFlashInfo : public QObject
{
    Q_OBJECT
public:
    // One setting as a reader sees it, taken in one step so that the value
    // and whether it applies belong to the same state of the flash.
    struct SettingState
    {
        int value = 255;
        bool enabled = false;
    };

    explicit PtpCanonFlashInfo(PtpProperty* owner = nullptr, QObject* parent = nullptr);

    PtpProperty* owner() const { return m_owner; }
    // The setting's byte as an int; 255 when the flash has no such setting.
    QVariant settingValue(quint16 id) const;
    quint8 settingByte(quint16 id) const;
    // Appends the values the flash accepts for that setting.
    void settingValues(quint16 id, QVariantList& list) const;
    // Whether the setting applies in the flash's present mode.
    bool isSettingEnabled(quint16 id) const;
    SettingState settingState(quint16 id) const;

    // Stores one setting; callers emit flashPropertiesChanged after a batch.
    void setSettingByte(quint16 id, quint8 value);

Q_SIGNALS:
    void flashPropertiesChanged(PtpCanonFlashInfo* info);

private:
    // The same answers over a copy of the settings, without the lock.
    static bool isEnabledIn(const QHash<quint16, quint8>& settings, quint16 id);
    static void valuesIn(const QHash<quint16, quint8>& settings, quint16 id, QVariantList& list);

    PtpProperty* const m_owner;
    mutable QMutex m_mutex;
    QHash<quint16, quint8> m_settings;
};

Q_DECLARE_METATYPE(PtpCanonFlashInfo*)
