#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QVariant>
#include <QVariantList>

class DslrBuffer;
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

    // Reads the camera's flash record at the buffer's position: u32 unused,
    // format (2 or 4; any other leaves everything as it was), the flash type
    // and the settings of type 0 or 17. An accepted record replaces every
    // setting; a known type then signals flashPropertiesChanged. Bytes past
    // the end read as 0.
    void readRecord(DslrBuffer& buffer, int length);

    // The 72-byte blocks the camera takes a flash setting in (a 12-byte
    // container header left for the transport, then the block); the caller
    // owns them. A setting block carries the new byte at the setting's place
    // for the present flash type, mode and wireless flag; id 0xFFFF with
    // value 6 gives the end block and every id that is not a setting the
    // begin block.
    DslrBuffer* settingBlock(quint16 id, quint8 value) const;
    static DslrBuffer* beginBlock();
    static DslrBuffer* endBlock();
    static constexpr int BlockSize = 72;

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
