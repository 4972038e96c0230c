/*
 * Builds UPnP device descriptions as UTF-8 XML by filling string templates. Each public function
 * puts together the content of one device element, from fixed text and its caller's fields, and
 * hands it to document(), which adds the root element and the optional URLBase. The service lists
 * come from shared helpers, so the single-maker and the combined descriptions announce identical
 * services. Nothing is kept between calls. Values go in as given, without XML escaping, so callers
 * pass text that is already valid inside an element.
 */
#include "simssdpdescription.h"

namespace lqsim {

namespace {
QByteArray document(const QString& urlBase, const QString& device)
{
    // The av prefix is declared here on the root because sonyDeviceInfo() uses it without
    // declaring it. The ns prefix of canonServices() is declared on each element that uses it
    // instead.
    QString text = QStringLiteral("<?xml version=\"1.0\"?>\n"
                                  "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" "
                                  "xmlns:av=\"urn:schemas-sony-com:av\">\n"
                                  "<specVersion><major>1</major><minor>0</minor></specVersion>\n");
    if (!urlBase.isEmpty())
        text += QStringLiteral("<URLBase>%1</URLBase>\n").arg(urlBase);
    // The device text is joined on rather than passed through arg(), so a percent sign in a
    // caller's field is not taken for a placeholder.
    text += QStringLiteral("<device>\n") + device + QStringLiteral("</device>\n</root>\n");
    return text.toUtf8();
}

// Returns one service element per entry of serviceIds, in list order; an empty list gives an empty
// string, and the caller's serviceList then has no children. The control and description URLs are
// relative, so a client resolves them against URLBase.
QString canonServices(const SimCanonDescription& d)
{
    QString text;
    for (int i = 0; i < d.serviceIds.size(); ++i) {
        const QString& id = d.serviceIds.at(i);
        // usbIds is matched by position and may be shorter than serviceIds. With two services,
        // usbIds {"7"} and usbId "12345", the first service gets 7 and the second falls back to
        // 12345.
        const QString usbId = i < d.usbIds.size() ? d.usbIds.at(i) : d.usbId;
        text += QStringLiteral("<service>\n"
                               "<serviceType>urn:schemas-canon-com:service:ICPO-SmartPhoneEOSSystemService:1</serviceType>\n"
                               "<serviceId>%1</serviceId>\n"
                               "<SCPDURL>/desc/desc_ICPO.xml</SCPDURL>\n"
                               "<controlURL>/ICPO/</controlURL>\n"
                               "<eventSubURL></eventSubURL>\n"
                               "<ns:X_targetId xmlns:ns=\"urn:schemas-canon-com:schema-upnp\">%2</ns:X_targetId>\n"
                               "<ns:X_onService xmlns:ns=\"urn:schemas-canon-com:schema-upnp\">0</ns:X_onService>\n")
                    .arg(id, d.targetId);
        // An empty string inside usbIds does not fall back to usbId: it leaves the element out for
        // that one service, so services with and without an id can be mixed.
        if (!usbId.isEmpty())
            text += QStringLiteral("<ns:X_deviceUsbId xmlns:ns=\"urn:schemas-canon-com:schema-upnp\">%1</ns:X_deviceUsbId>\n").arg(usbId);
        text += QStringLiteral("<ns:X_deviceNickname xmlns:ns=\"urn:schemas-canon-com:schema-upnp\">SimCam</ns:X_deviceNickname>\n"
                               "</service>\n");
    }
    return text;
}

// The URLs are empty here because the API's address is carried by the sonyDeviceInfo() block; a
// description needs both parts.
QString sonyServices()
{
    return QStringLiteral("<service>\n"
                          "<serviceType>urn:schemas-sony-com:service:ScalarWebAPI:1</serviceType>\n"
                          "<serviceId>urn:schemas-sony-com:serviceId:ScalarWebAPI</serviceId>\n"
                          "<SCPDURL/><controlURL/><eventSubURL/>\n"
                          "</service>\n");
}

QString sonyDeviceInfo(const SimSonyDescription& d)
{
    QString text = QStringLiteral("<av:X_ScalarWebAPI_DeviceInfo>\n<av:X_ScalarWebAPI_Version>1.0</av:X_ScalarWebAPI_Version>\n"
                                  "<av:X_ScalarWebAPI_ServiceList>\n");
    // Every type gets the same action list URL, with its name in a separate element: the defaults
    // give two entries, camera and avContent, that differ in the type alone. An empty serviceTypes
    // leaves an empty list.
    for (const QString& type : d.serviceTypes)
        text += QStringLiteral("<av:X_ScalarWebAPI_Service><av:X_ScalarWebAPI_ServiceType>%1</av:X_ScalarWebAPI_ServiceType>"
                               "<av:X_ScalarWebAPI_ActionList_URL>%2</av:X_ScalarWebAPI_ActionList_URL>"
                               "</av:X_ScalarWebAPI_Service>\n")
                    .arg(type, d.actionListUrl);
    return text + QStringLiteral("</av:X_ScalarWebAPI_ServiceList>\n</av:X_ScalarWebAPI_DeviceInfo>\n");
}
}

QByteArray canonDescription(const SimCanonDescription& d)
{
    // arg() binds before the +, so it fills in the header text and never scans the services
    // appended after it. The model name is used twice, as friendlyName and modelName.
    const QString device = QStringLiteral("<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>\n"
                                          "<friendlyName>%1</friendlyName>\n"
                                          "<manufacturer>CANON INC.</manufacturer>\n"
                                          "<manufacturerURL>http://www.canon.com/</manufacturerURL>\n"
                                          "<modelDescription>Canon Digital Camera</modelDescription>\n"
                                          "<modelName>%1</modelName>\n"
                                          "<serialNumber>SIM0000000001</serialNumber>\n"
                                          "<UDN>%2</UDN>\n"
                                          "<serviceList>\n")
                               .arg(d.modelName, d.udn)
                           + canonServices(d) + QStringLiteral("</serviceList>\n");
    return document(d.urlBase, device);
}

QByteArray sonyDescription(const SimSonyDescription& d)
{
    const QString device = QStringLiteral("<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>\n"
                                          "<friendlyName>%1</friendlyName>\n"
                                          "<manufacturer>Sony Corporation</manufacturer>\n"
                                          "<modelName>%1</modelName>\n"
                                          "<UDN>%2</UDN>\n"
                                          "<serviceList>\n")
                               .arg(d.modelName, d.udn)
                           + sonyServices() + QStringLiteral("</serviceList>\n") + sonyDeviceInfo(d);
    // The empty base leaves out URLBase: the one address in this description, the action list URL,
    // is expected to be absolute.
    return document(QString(), device);
}

// Puts a chain of nested x elements at the end of the device element. For depth 5 that is three of
// them, at levels 3, 4 and 5; a depth of 2 or less adds nothing and returns the plain description.
QByteArray nestedSonyDescription(const SimSonyDescription& d, int depth)
{
    QByteArray text = sonyDescription(d);
    // Root and device are the first two levels.
    const int levels = qMax(0, depth - 2);
    // All opening tags come before all closing tags, which nests the elements instead of placing
    // them side by side. Searching from the end finds the device's own closing tag, so the
    // document stays well formed.
    text.insert(text.lastIndexOf("</device>"), QByteArray("<x>").repeated(levels) + QByteArray("</x>").repeated(levels));
    return text;
}

// Both makers' services share one serviceList, those of sonyServices() first. Model name and UDN
// come from `sony`, while URLBase comes from `canon`, whose relative service URLs need it; the
// other device-level fields of `canon` are not used.
QByteArray sonyAndCanonDescription(const SimSonyDescription& sony, const SimCanonDescription& canon)
{
    const QString device = QStringLiteral("<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>\n"
                                          "<friendlyName>%1</friendlyName>\n"
                                          "<modelName>%1</modelName>\n"
                                          "<UDN>%2</UDN>\n"
                                          "<serviceList>\n")
                               .arg(sony.modelName, sony.udn)
                           + sonyServices() + canonServices(canon) + QStringLiteral("</serviceList>\n")
                           + sonyDeviceInfo(sony);
    return document(canon.urlBase, device);
}

// Lists a ContentDirectory service and neither of the camera service types used above, so a client
// has to tell it apart by service type. The base address is fixed; just the UDN varies.
QByteArray lumixDescription(const QString& udn)
{
    const QString device = QStringLiteral("<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>\n"
                                          "<friendlyName>DMC-SIM</friendlyName>\n"
                                          "<manufacturer>Panasonic</manufacturer>\n"
                                          "<modelName>LUMIX</modelName>\n"
                                          "<UDN>%1</UDN>\n"
                                          "<serviceList><service>"
                                          "<serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>"
                                          "<serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId>"
                                          "</service></serviceList>\n")
                               .arg(udn);
    return document(QStringLiteral("http://192.168.54.1:60606/"), device);
}

// Takes no input, so repeated calls return the same bytes.
QByteArray mediaRendererDescription()
{
    const QString device = QStringLiteral("<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>\n"
                                          "<friendlyName>Living room</friendlyName>\n"
                                          "<manufacturer>Someone</manufacturer>\n"
                                          "<modelName>Renderer 2</modelName>\n"
                                          "<UDN>uuid:00000000-0000-0000-0004-0123456789ab</UDN>\n"
                                          "<serviceList><service>"
                                          "<serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>"
                                          "<serviceId>urn:upnp-org:serviceId:AVTransport</serviceId>"
                                          "</service></serviceList>\n");
    return document(QStringLiteral("http://192.168.1.9:8008/"), device);
}

} // namespace lqsim
