#pragma once

#include "device/dslrpropertybase.h"

#include <QJsonArray>
#include <QJsonValue>

// A setting of a Sony camera on Wi-Fi under the PTP-style code the driver
// maps it to. The camera's API has no property descriptions: the values and
// their candidates come from its event feed as JSON, and are kept as they
// came (texts for most settings, integers for the exposure compensation).
class SonyRpcProperty : public DslrPropertyBase
{
    Q_OBJECT
public:
    SonyRpcProperty(DslrDeviceBase* device, quint16 code, QObject* parent = nullptr);

    quint8 propertyKind() const override { return PROPERTY_SONY_RPC; }

    // An enumeration of the candidates; writable when there are any.
    void setCandidates(const QJsonValue& current, const QJsonArray& candidates);
    void setCurrent(const QJsonValue& current);
    // A range of integers; writable unless the camera gives no step (index 0).
    void setRange(const QJsonValue& current, const QJsonValue& minimum, const QJsonValue& maximum,
                  const QJsonValue& stepIndex);
    // The answer of "getAvailableWhiteBalance": the current mode in its first
    // element, the available modes (objects) in its second.
    void setWhiteBalanceCandidates(const QJsonArray& answer);
};
