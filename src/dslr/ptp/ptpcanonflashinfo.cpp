#include "ptp/ptpcanonflashinfo.h"

#include <QMutexLocker>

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
        if (settings.contains(5) && settings.value(5) == 0)
            appendAll(list, {0, 0x40, 0x80});
        else
            appendAll(list, {0, 0x80});
        break;
    case 9:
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
