/*
 * Keeps a Canon flash's settings as a map from setting id to one byte, read from the camera's
 * record and written back as one block per setting. readRecord picks the layout by flash type,
 * then by mode and wireless flag, and swaps the new map in whole. The queries answer from that
 * map, where an id the record did not carry counts as absent and disabled. settingBlock takes
 * type, mode and wireless flag from the same map, so the map has to be filled before a block can
 * fit the flash. Building a block does not change the map.
 */
#include "ptp/ptpcanonflashinfo.h"

#include "device/dslrbuffer.h"

#include <QMutexLocker>
#include <QtEndian>

#include <array>
#include <initializer_list>

namespace {

void appendAll(QVariantList& list, std::initializer_list<int> values)
{
    for (int v : values)
        list.append(QVariant(v));
}

} // namespace

PtpCanonFlashInfo::PtpCanonFlashInfo(PtpProperty* owner, QObject* parent)
    : QObject(parent)
    , m_owner(owner)
{
    // The change signal crosses to the GUI thread queued, carrying this type.
    qRegisterMetaType<PtpCanonFlashInfo*>("PtpCanonFlashInfo*");
}

QVariant PtpCanonFlashInfo::settingValue(quint16 id) const
{
    return QVariant(int(settingByte(id)));
}

quint8 PtpCanonFlashInfo::settingByte(quint16 id) const
{
    QMutexLocker locker(&m_mutex);
    return m_settings.value(id, 255);
}

void PtpCanonFlashInfo::setSettingByte(quint16 id, quint8 value)
{
    QMutexLocker locker(&m_mutex);
    m_settings.insert(id, value);
}

bool PtpCanonFlashInfo::isSettingEnabled(quint16 id) const
{
    QMutexLocker locker(&m_mutex);
    return isEnabledIn(m_settings, id);
}

PtpCanonFlashInfo::SettingState PtpCanonFlashInfo::settingState(quint16 id) const
{
    QMutexLocker locker(&m_mutex);
    SettingState state;
    state.value = m_settings.value(id, 255);
    state.enabled = isEnabledIn(m_settings, id);
    return state;
}

bool PtpCanonFlashInfo::isEnabledIn(const QHash<quint16, quint8>& settings, quint16 id)
{
    if (!settings.contains(id))
        return false;
    // Only the low two bits of setting 11 choose: 1 enables 13 and 18, while 2 or 3 enables 14 and
    // 19 as well. Without setting 11 the choice is 0 and all four are off.
    const int group = settings.value(11, 0) & 3;
    switch (id) {
    case 13:
    case 18:
        return group != 0;
    case 14:
    case 19:
        return group == 2 || group == 3;
    default:
        return true;
    }
}

void PtpCanonFlashInfo::settingValues(quint16 id, QVariantList& list) const
{
    QMutexLocker locker(&m_mutex);
    valuesIn(m_settings, id, list);
}

void PtpCanonFlashInfo::valuesIn(const QHash<quint16, quint8>& settings, quint16 id, QVariantList& list)
{
    switch (id) {
    case 3:
    case 11:
        appendAll(list, {0, 1, 2});
        break;
    case 5:
        appendAll(list, {0, 1});
        break;
    case 6:
    case 15:
        appendAll(list, {0, 8});
        break;
    case 7:
        appendAll(list, {0, 3, 5, 7, 9, 11, 13, 15});
        break;
    case 8:
        // 0x40 is offered only when setting 5 is present and 0; with setting 5 absent the shorter
        // list applies.
        if (settings.contains(5) && settings.value(5) == 0)
            appendAll(list, {0, 0x40, 0x80});
        else
            appendAll(list, {0, 0x80});
        break;
    case 9:
        // The bytes go in unsigned, as settingByte() returns them, so 0xF0 is listed as 240 and
        // not as -16.
        appendAll(list, {0xF0, 0xF3, 0xF5, 0xF8, 0xFB, 0xFD, 0, 3, 5, 8, 11, 13, 16});
        break;
    case 10:
        appendAll(list, {0, 3, 5, 8, 11, 13, 16, 19, 21, 24});
        break;
    case 12:
        appendAll(list, {1, 2, 3, 4});
        break;
    case 13:
        for (int v = 0; v <= 12; ++v)
            list.append(QVariant(v));
        break;
    case 14:
        appendAll(list, {0xE8, 0xEB, 0xED, 0xF0, 0xF3, 0xF5, 0xF8, 0xFB, 0xFD, 0, 3, 5, 8, 11, 13, 16, 19, 21, 24});
        break;
    case 16:
    case 17:
    case 18:
    case 19:
        appendAll(list, {0, 2, 5, 8, 10, 13, 16, 18, 21, 24, 26, 29, 32, 34, 37, 40, 42, 45, 48, 50, 53, 56});
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// The camera's record

void PtpCanonFlashInfo::readRecord(DslrBuffer& buffer, int)
{
    buffer.readUInt32();
    const quint8 format = buffer.readUInt8();
    if (format != 2 && format != 4)
        return;
    // Collected apart from m_settings, so that readers never meet a half-read record and settings
    // that this record lacks disappear.
    QHash<quint16, quint8> s;
    auto read = [&buffer, &s](quint16 id) { s.insert(id, buffer.readUInt8()); };
    // The group byte carries the master firing and the group choice.
    auto readGroupByte = [&buffer, &s]() {
        // A byte of 0x0A gives 8 for setting 15 and 2 for setting 11.
        const quint8 w = buffer.readUInt8();
        s.insert(15, w & 8);
        s.insert(11, w & 3);
    };
    const quint8 type = buffer.readUInt8();
    s.insert(1, type);
    bool known = true;
    if (type == 0) {
        read(2);
        read(4);
        read(6);
        // With setting 4 nonzero the read ends here, and 8 and 9 stay absent.
        if (s.value(4) == 0) {
            buffer.skip(5);
            read(8);
            read(9);
        }
    } else if (type == 17) {
        read(3);
        read(5);
        read(6);
        // These two choose the layout of the rest. A mode other than 0 and 1 leaves only settings
        // 1, 3, 5 and 6 in the map.
        const quint8 mode = s.value(3);
        const bool wireless = s.value(5) == 1;
        if (mode == 0 && wireless) {
            buffer.skip(16);
            // In this layout the byte is 16 higher than the setting: 0x90 is stored as 0x80, a
            // value settingValues() lists.
            s.insert(8, quint8(buffer.readUInt8() - 16));
            readGroupByte();
            for (quint16 id : {9, 10, 7, 12, 13, 14})
                read(id);
        } else if (mode == 0) {
            buffer.skip(9);
            for (quint16 id : {8, 9, 10, 7})
                read(id);
        } else if (mode == 1 && wireless) {
            buffer.skip(11);
            s.insert(8, quint8(buffer.readUInt8() & 0xEE));
            readGroupByte();
            for (quint16 id : {7, 12, 17, 18, 19})
                read(id);
        } else if (mode == 1) {
            buffer.skip(8);
            s.insert(8, quint8(buffer.readUInt8() & 0xFE));
            read(16);
            read(7);
        }
    } else {
        known = false;
    }
    {
        QMutexLocker locker(&m_mutex);
        m_settings = s;
    }
    // An unknown type has replaced the map too, leaving setting 1 alone in it, but nothing is
    // signalled. The lock is already free here, so a direct slot can read the settings.
    if (known)
        emit flashPropertiesChanged(this);
}

// ---------------------------------------------------------------------------
// Blocks for the camera

namespace {

constexpr quint16 kFlashProperty = 0xD1CB;
constexpr quint8 kKindBegin = 2;
constexpr quint8 kKindSetting = 4;
constexpr quint8 kKindEnd = 6;

struct Place
{
    // The mask goes into bytes 29 and 30 of the block; the offset counts from byte 31.
    quint16 mask = 0;
    int offset = 0;
};

// Where a setting's byte goes in a setting block, by flash mode and the
// wireless flag; -1 for an id that is not a setting (setting 6 has its own
// byte and no place).
Place placeOf(quint16 id, quint8 mode, bool wireless, bool* isSetting)
{
    *isSetting = true;
    // Offsets for modes 0, 1 and 2, wireless off then on.
    auto byMode = [mode, wireless](int m0off, int m0on, int m1off, int m1on, int m2off, int m2on) {
        switch (mode) {
        case 0: return wireless ? m0on : m0off;
        case 1: return wireless ? m1on : m1off;
        case 2: return wireless ? m2on : m2off;
        default: return 0;
        }
    };
    switch (id) {
    // Settings can share an offset and differ in the mask alone: 3, 5 and 8 do so in each mode.
    case 3: return {0x0001, byMode(7, 14, 6, 9, 9, 12)};
    case 5: return {0x0002, byMode(7, 14, 6, 9, 9, 12)};
    case 8: return {0x0008, byMode(7, 14, 6, 9, 9, 12)};
    case 7: return {0x0004, byMode(10, 18, 8, 11, 9, 12)};
    case 9: return {0x0020, byMode(8, 16, 6, 9, 9, 12)};
    case 10: return {0x0010, byMode(9, 17, 6, 9, 9, 12)};
    case 11: return {0x0400, byMode(15, 15, 10, 10, 0, 0)};
    case 12: return {0x0100, byMode(19, 19, 12, 12, 9, 12)};
    case 15: return {0x0200, byMode(15, 15, 10, 10, 0, 0)};
    case 13: return {0x0800, 20};
    case 14: return {0x1000, 21};
    case 16: return {0x0010, wireless ? 13 : 7};
    case 17: return {0x0800, 13};
    case 18: return {0x1000, 14};
    case 19: return {0x2000, 15};
    case 6: return {0, 0};
    default:
        *isSetting = false;
        return {};
    }
}

DslrBuffer* newBlock(quint8 kind, quint8 type, quint8 mode, quint8 wireless, quint8 byte28, quint16 mask,
                     int offset, quint8 value)
{
    // Laid out in a buffer of its own: written through a QByteArray's data(),
    // the compiler cannot see that the array holds the whole block.
    std::array<uchar, PtpCanonFlashInfo::BlockSize> block{};
    uchar* b = block.data();
    // Each length counts from its own field to the end of the block: 72 - 12 = 60 here and 72 - 20
    // = 52 below.
    qToLittleEndian<quint32>(60, b + 12);
    qToLittleEndian<quint32>(kFlashProperty, b + 16);
    qToLittleEndian<quint32>(52, b + 20);
    b[24] = kind;
    b[25] = type;
    b[26] = mode;
    b[27] = wireless;
    b[28] = byte28;
    qToLittleEndian<quint16>(mask, b + 29);
    b[31 + offset] = value;
    return new DslrBuffer(QByteArray(reinterpret_cast<const char*>(b), int(block.size())));
}

} // namespace

DslrBuffer* PtpCanonFlashInfo::beginBlock()
{
    return newBlock(kKindBegin, 1, 255, 255, 2, 0, 0, 0);
}

DslrBuffer* PtpCanonFlashInfo::endBlock()
{
    return newBlock(kKindEnd, 1, 255, 255, 2, 0, 0, 0);
}

DslrBuffer* PtpCanonFlashInfo::settingBlock(quint16 id, quint8 value) const
{
    if (id == 0xFFFF)
        return value == kKindEnd ? endBlock() : beginBlock();
    QHash<quint16, quint8> s;
    {
        QMutexLocker locker(&m_mutex);
        s = m_settings;
    }
    const quint8 type = s.value(1, 255);
    // Type 17 keeps its mode and wireless flag in settings 3 and 5, other types in 2 and 4.
    const quint8 mode = type == 17 ? s.value(3, 255) : s.value(2, 255);
    const quint8 wireless = type == 17 ? s.value(5, 255) : s.value(4, 255);
    bool isSetting = false;
    const Place place = placeOf(id, mode, wireless == 1, &isSetting);
    if (!isSetting)
        return beginBlock();
    // Setting 6 travels in byte 28 with an empty mask, raised by 4: 0 becomes 4 and 8 becomes 12.
    if (id == 6)
        return newBlock(kKindSetting, type, mode, wireless, quint8(value + 4), 0, 0, 0);
    // The value 1 of setting 5 is written as 16.
    const quint8 byte = id == 5 && value == 1 ? 16 : value;
    // For type 17 in mode 0 with wireless on, setting 9 gets mask 0x20 and offset 16, which is
    // byte 47.
    return newBlock(kKindSetting, type, mode, wireless, 0, place.mask, place.offset, byte);
}
