#pragma once

#include "ptp/nikon/ptpflashproperty.h"

#include <QString>

// One flash group of a Nikon camera's wireless flash system. Its settings
// (0x4001 to 0x4008) stay properties, which the wireless-flash dialog shows
// and writes through the camera; 0x4009 says whether the group is in use.
class NikonFlashGroup : public PtpFlashProperty
{
    Q_OBJECT
    Q_PROPERTY(bool isValid READ isValid NOTIFY isValidChanged)
    Q_PROPERTY(QString groupName READ groupName CONSTANT)
public:
    static constexpr quint8 Source = 3;

    NikonFlashGroup(DslrDeviceBase* device, quint32 id, quint8 source = Source, QObject* parent = nullptr);

    bool isValid() const;
    // "Group A" to "Group F" for the ids 2 to 64, "Master" for any other.
    QString groupName() const;
    static QString groupName(quint32 groupId);

signals:
    void isValidChanged(bool isValid);

protected:
    void propertyUpdated(PtpProperty* property) override;

private:
    bool m_isValid = false;
};
