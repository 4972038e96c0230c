#include "device/ssdpdevice.h"

#include "device/ssdpservice.h"

#include <QDomDocument>
#include <QDomElement>
#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>
#include <QXmlStreamReader>

namespace {
const QString kSonyServiceIds[] = {
    QStringLiteral("urn:schemas-sony-com:serviceId:ScalarWebAPI"),
    QStringLiteral("urn:schemas-sony-com:serviceId:DigitalImaging"),
};
// In order of preference.
const QString kCanonServiceIds[] = {
    QStringLiteral("urn:schemas-canon-com:serviceId:ICPO-SmartPhoneEOSSystemService-1"),
    QStringLiteral("urn:schemas-canon-com:serviceId:ICPO-WFTEOSSystemService-1"),
};
const QString kMediaServer = QStringLiteral("urn:schemas-upnp-org:device:MediaServer:1");

// A document type declaration is where entities are defined; a camera's
// description has none, and anyone on the network may answer a search, so
// a description that brings one is not read at all.
bool declaresDocumentType(const QString& text)
{
    static const QRegularExpression declaration(QStringLiteral("<!\\s*(DOCTYPE|ENTITY)"),
                                                QRegularExpression::CaseInsensitiveOption);
    return declaration.match(text).hasMatch();
}

// Without a declaration no entity is defined: a reference stands for
// nothing, as the document parser reads it, instead of ending the read.
class UndeclaredEntityResolver : public QXmlStreamEntityResolver
{
public:
    QString resolveUndeclaredEntity(const QString&) override { return QStringLiteral(""); }
};

// The document parser recurses once per element level, on the discovery
// thread's stack: a description nested thousands deep would end the
// program. A flat read, which holds only the open names, measures the
// depth first; a description this read cannot finish is not handed on.
QString checkNesting(const QString& text)
{
    UndeclaredEntityResolver resolver;
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    reader.setEntityResolver(&resolver);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > SsdpDevice::MaximumElementDepth)
                return QStringLiteral("description nests deeper than %1 elements").arg(SsdpDevice::MaximumElementDepth);
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
        return QStringLiteral("description does not parse: %1 at %2:%3")
            .arg(reader.errorString())
            .arg(reader.lineNumber())
            .arg(reader.columnNumber());
    return QString();
}
}

SsdpDevice::SsdpDevice(const QString& urlBase, const QDomElement& device, QObject* parent)
    : QObject(parent)
    , m_urlBase(urlBase)
{
    for (QDomElement child = device.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString name = child.nodeName().toLower();
        if (name == QLatin1String("servicelist")) {
            readServiceList(child);
        } else if (child.localName() == QLatin1String("X_ScalarWebAPI_DeviceInfo")) {
            readSonyDeviceInfo(child);
        } else if (name.contains(QLatin1String("friendlyname"))) {
            m_friendlyName = child.text();
        } else if (name == QLatin1String("manufacturer")) {
            m_manufacturer = child.text();
        } else if (name.contains(QLatin1String("modelname"))) {
            m_modelName = child.text();
        } else if (name.contains(QLatin1String("udn"))) {
            m_udn = child.text();
        } else if (name.contains(QLatin1String("serialnumber"))) {
            m_serialNumber = child.text();
        } else if (name.contains(QLatin1String("devicetype"))) {
            m_deviceType = child.text();
        }
    }
}

SsdpDevice::~SsdpDevice() = default;

void SsdpDevice::readServiceList(const QDomElement& serviceList)
{
    for (QDomElement child = serviceList.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (child.nodeName().toLower() != QLatin1String("service"))
            continue;
        auto* service = new SsdpService(this);
        service->parse(child);
        if (service->serviceId().isEmpty()) {
            delete service;
            continue;
        }
        // A later service with the same id takes the earlier one's place.
        delete m_services.value(service->serviceId());
        m_services.insert(service->serviceId(), service);
    }
}

void SsdpDevice::readSonyDeviceInfo(const QDomElement& deviceInfo)
{
    const auto local = [](const QDomElement& e) { return e.localName().isEmpty() ? e.nodeName() : e.localName(); };
    for (QDomElement list = deviceInfo.firstChildElement(); !list.isNull(); list = list.nextSiblingElement()) {
        if (local(list) != QLatin1String("X_ScalarWebAPI_ServiceList"))
            continue;
        for (QDomElement service = list.firstChildElement(); !service.isNull(); service = service.nextSiblingElement()) {
            if (local(service) != QLatin1String("X_ScalarWebAPI_Service"))
                continue;
            QString type;
            QString url;
            for (QDomElement field = service.firstChildElement(); !field.isNull(); field = field.nextSiblingElement()) {
                if (local(field) == QLatin1String("X_ScalarWebAPI_ServiceType"))
                    type = field.text();
                else if (local(field) == QLatin1String("X_ScalarWebAPI_ActionList_URL"))
                    url = field.text();
            }
            if (!type.isEmpty() && !url.isEmpty())
                m_actionListUrls.insert(type, url);
        }
    }
}

QSharedPointer<SsdpDevice> SsdpDevice::fromDescription(const QString& description, QString* error)
{
    const auto refuse = [error](const QString& why) {
        if (error)
            *error = why;
        return QSharedPointer<SsdpDevice>();
    };
    // Counted in UTF-16 units: never fewer than the bytes that made them.
    if (description.size() > MaximumDescriptionBytes)
        return refuse(QStringLiteral("description larger than %1 bytes").arg(MaximumDescriptionBytes));
    if (declaresDocumentType(description))
        return refuse(QStringLiteral("description declares a document type"));
    const QString nesting = checkNesting(description);
    if (!nesting.isEmpty())
        return refuse(nesting);

    QDomDocument document(QStringLiteral("service"));
    QString parseError;
    int line = 0;
    int column = 0;
    if (!document.setContent(description, true, &parseError, &line, &column))
        return refuse(QStringLiteral("description does not parse: %1 at %2:%3").arg(parseError).arg(line).arg(column));

    QString urlBase;
    QDomElement device;
    const QDomElement root = document.documentElement();
    for (QDomElement child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString name = child.nodeName().toLower();
        if (name == QLatin1String("urlbase"))
            urlBase = child.text();
        else if (name == QLatin1String("device"))
            device = child;
    }
    if (error)
        error->clear();
    auto* made = new SsdpDevice(urlBase, device);
    // Read by transports on their own threads and let go by the last of
    // them, wherever it ends: the description belongs to no thread.
    made->moveToThread(nullptr);
    return QSharedPointer<SsdpDevice>(made);
}

bool SsdpDevice::isSony() const
{
    for (const QString& id : kSonyServiceIds) {
        if (m_services.contains(id))
            return true;
    }
    return false;
}

bool SsdpDevice::isCanon() const
{
    return canonService() != nullptr;
}

bool SsdpDevice::isLumix() const
{
    return m_deviceType == kMediaServer && m_modelName.toLower() == QLatin1String("lumix");
}

QString SsdpDevice::host() const
{
    static const QLatin1String scheme("http://");
    if (!m_urlBase.toLower().startsWith(scheme))
        return QString();
    const int colon = m_urlBase.indexOf(QLatin1Char(':'), scheme.size());
    if (colon < 0)
        return QString();
    return m_urlBase.mid(scheme.size(), colon - scheme.size());
}

const SsdpService* SsdpDevice::canonService() const
{
    for (const QString& id : kCanonServiceIds) {
        if (const SsdpService* service = m_services.value(id))
            return service;
    }
    return nullptr;
}

quint16 SsdpDevice::canonProductId() const
{
    const SsdpService* service = canonService();
    if (!service)
        return 0;
    bool ok = false;
    const quint16 id = service->deviceUsbId().toUShort(&ok, 10);
    return ok ? id : 0;
}

QByteArray SsdpDevice::ptpIpGuid() const
{
    const SsdpService* service = canonService();
    if (!service)
        return QByteArray();
    // The camera knows the computer by the target id it announced; without
    // one any id will do for this connection.
    const QUuid uuid = service->targetId().isEmpty() ? QUuid::createUuid() : QUuid(service->targetId());
    QByteArray bytes = uuid.toRfc4122();
    // The first three fields little-endian: the usual GUID byte order.
    const auto swapBytes = [&bytes](int a, int b) {
        const char first = bytes.at(a);
        bytes[a] = bytes.at(b);
        bytes[b] = first;
    };
    swapBytes(0, 3);
    swapBytes(1, 2);
    swapBytes(4, 5);
    swapBytes(6, 7);
    return bytes;
}

QString SsdpDevice::sonyServiceUrl(const QString& service) const
{
    if (!m_actionListUrls.contains(service))
        return QString();
    return QStringLiteral("%1/%2").arg(m_actionListUrls.value(service), service);
}

bool SsdpDevice::isSameHost(const QString& host, const QHostAddress& address)
{
    const QHostAddress named(host);
    return !named.isNull() && !address.isNull() && named.isEqual(address, QHostAddress::ConvertV4MappedToIPv4);
}

bool SsdpDevice::isHttpUrlOn(const QUrl& url, const QHostAddress& address)
{
    return url.isValid() && url.scheme() == QLatin1String("http") && url.userInfo().isEmpty()
           && isSameHost(url.host(), address);
}

QString SsdpDevice::sonyUrlNotOn(const QHostAddress& address) const
{
    for (auto it = m_actionListUrls.cbegin(); it != m_actionListUrls.cend(); ++it) {
        if (!isHttpUrlOn(QUrl(it.value(), QUrl::StrictMode), address))
            return it.value();
    }
    return QString();
}
