#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QString>

class QDomElement;
class QHostAddress;
class QUrl;
class SsdpService;

// A camera's UPnP device description: the device texts, its services keyed
// by service id, and the Sony API services' action-list URLs. The transport
// made for the camera keeps it (shared) for as long as it lives and asks it
// for the camera's host, its USB product id, its PTP/IP initiator GUID or
// its Sony API endpoints.
class SsdpDevice : public QObject
{
    Q_OBJECT
public:
    // A description larger than this is no camera's; it is not parsed.
    static constexpr int MaximumDescriptionBytes = 256 * 1024;
    // No camera's description nests elements more than a handful deep; the
    // document parser recurses per level, so a deeper one is not parsed.
    static constexpr int MaximumElementDepth = 64;

    // Keeps the URL base and reads the <device> element.
    SsdpDevice(const QString& urlBase, const QDomElement& device, QObject* parent = nullptr);
    ~SsdpDevice() override;

    // Parses a whole description document: the URL base and the (last)
    // <device> element of its root. A description that carries a document
    // type declaration (and with it entity definitions), is too large, nests
    // deeper than MaximumElementDepth or does not parse gives none; `error`
    // says why.
    static QSharedPointer<SsdpDevice> fromDescription(const QString& description, QString* error = nullptr);

    bool isSony() const;
    bool isCanon() const;
    bool isLumix() const;
    // The host part of a URL base that names host and port ("http://h:p/"),
    // otherwise empty.
    QString host() const;
    // The USB product id of the preferred Canon service; 0 when there is no
    // Canon service or its id is not a decimal number.
    quint16 canonProductId() const;
    // The 16 bytes a PTP/IP connection names its initiator with (see .cpp);
    // empty without a Canon service.
    QByteArray ptpIpGuid() const;
    // "<action-list URL>/<service>" for an announced Sony API service type,
    // otherwise empty.
    QString sonyServiceUrl(const QString& service) const;

    // Anyone on the network can answer a search, so the addresses a
    // description sends us to must be those of the camera that answered.
    // Whether `host` is an address (not a name something else resolves) and
    // the same as `address`.
    static bool isSameHost(const QString& host, const QHostAddress& address);
    // Whether `url` is plain http, without user info, on `address` itself.
    static bool isHttpUrlOn(const QUrl& url, const QHostAddress& address);
    // The first Sony API URL of the description that is not plain http on
    // `address`; empty when all are.
    QString sonyUrlNotOn(const QHostAddress& address) const;

    QString urlBase() const { return m_urlBase; }
    QString deviceType() const { return m_deviceType; }
    QString friendlyName() const { return m_friendlyName; }
    QString manufacturer() const { return m_manufacturer; }
    QString modelName() const { return m_modelName; }
    QString udn() const { return m_udn; }
    QString serialNumber() const { return m_serialNumber; }
    QHash<QString, QString> actionListUrls() const { return m_actionListUrls; }
    // Owned by the device.
    QHash<QString, SsdpService*> services() const { return m_services; }

private:
    void readServiceList(const QDomElement& serviceList);
    void readSonyDeviceInfo(const QDomElement& deviceInfo);
    // The Canon service that is used when a camera announces both.
    const SsdpService* canonService() const;

    QString m_urlBase;
    QString m_deviceType;
    QString m_friendlyName;
    QString m_manufacturer;
    QString m_modelName;
    QString m_udn;
    QString m_serialNumber;
    QHash<QString, QString> m_actionListUrls;
    QHash<QString, SsdpService*> m_services;
};
