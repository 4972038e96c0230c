#pragma once

#include "device/dslrpropertybase.h"

// A camera property of a PTP camera. The fields are filled from the camera's
// property descriptions by the PTP layer.
class PtpProperty : public DslrPropertyBase
{
    Q_OBJECT
public:
    PtpProperty(DslrDeviceBase* device, quint16 code, QObject* parent = nullptr);
    ~PtpProperty() override;

    quint8 propertyKind() const override { return PROPERTY_PTP; }
    int currentValueIndex() const override { return formValueIndex(); }

    // 1: the camera's own property list; flash property sets use their own.
    quint8 source() const { return m_source; }
    // 0 for the camera's list; a flash property set's id otherwise.
    quint32 ownerId() const { return m_ownerId; }
    void setSource(quint8 source) { m_source = source; }
    void setOwnerId(quint32 ownerId) { m_ownerId = ownerId; }

private:
    quint8 m_source = 1;
    quint32 m_ownerId = 0;
};

Q_DECLARE_METATYPE(PtpProperty*)
