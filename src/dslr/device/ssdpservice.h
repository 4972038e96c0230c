#pragma once

#include <QObject>
#include <QString>

class QDomElement;

// One service of a UPnP device description, as a camera announces it: the
// standard service texts and the camera makers' own fields (the PTP/IP
// target id, the USB product id and nickname a Canon camera adds).
class SsdpService : public QObject
{
    Q_OBJECT
public:
    explicit SsdpService(QObject* parent = nullptr);

    // Reads the children of a <service> element; other children are ignored.
    void parse(const QDomElement& service);

    QString serviceType() const { return m_serviceType; }
    QString serviceId() const { return m_serviceId; }
    QString scpdUrl() const { return m_scpdUrl; }
    QString controlUrl() const { return m_controlUrl; }
    QString eventSubUrl() const { return m_eventSubUrl; }
    // The part after the first colon of the announced target id, trimmed.
    QString targetId() const { return m_targetId; }
    QString onService() const { return m_onService; }
    QString deviceUsbId() const { return m_deviceUsbId; }
    QString deviceNickname() const { return m_deviceNickname; }

private:
    QString m_serviceType;
    QString m_serviceId;
    QString m_scpdUrl;
    QString m_controlUrl;
    QString m_eventSubUrl;
    QString m_targetId;
    QString m_onService;
    QString m_deviceUsbId;
    QString m_deviceNickname;
};
