/*
 * Fills the text fields of one service from the child elements of an XML element, comparing
 * lower-cased names so that letter case does not matter.
 */
#include "device/ssdpservice.h"

#include <QDomElement>

SsdpService::SsdpService(QObject* parent)
    : QObject(parent)
{
}

void SsdpService::parse(const QDomElement& service)
{
    // A field whose element is absent keeps its value; when an element is repeated, the last one
    // wins.
    for (QDomElement child = service.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        // Without namespace processing an element has no local name.
        const QString name = (child.localName().isEmpty() ? child.nodeName() : child.localName()).toLower();
        // Includes the text of nested elements, and is stored untrimmed except for the target id.
        const QString text = child.text();
        if (name == QLatin1String("servicetype")) {
            m_serviceType = text;
        } else if (name == QLatin1String("serviceid")) {
            m_serviceId = text;
        } else if (name == QLatin1String("scpdurl")) {
            m_scpdUrl = text;
        } else if (name == QLatin1String("controlurl")) {
            m_controlUrl = text;
        } else if (name == QLatin1String("eventsuburl")) {
            m_eventSubUrl = text;
        } else if (name == QLatin1String("x_targetid")) {
            // Announced as "uuid:<uuid>"; only the UUID is kept.
            const int colon = text.indexOf(QLatin1Char(':'));
            // For "uuid:12-34" the colon is at 4, so "12-34" is kept; without a colon the whole
            // text is.
            m_targetId = (colon < 0 ? text : text.mid(colon + 1)).trimmed();
        } else if (name == QLatin1String("x_onservice")) {
            m_onService = text;
        } else if (name == QLatin1String("x_deviceusbid")) {
            m_deviceUsbId = text;
        } else if (name == QLatin1String("x_devicenickname")) {
            m_deviceNickname = text;
        }
    }
}
