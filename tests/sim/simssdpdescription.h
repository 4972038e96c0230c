#pragma once
// UPnP device descriptions as simulated Wi-Fi cameras serve them: a Canon
// camera announcing its PTP/IP service, a Sony camera announcing its camera
// API, and what else answers a search on a home network (a Lumix camera's
// media server, a media renderer).

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace lqsim {

struct SimCanonDescription
{
    QString urlBase;   // e.g. "http://192.168.1.2:49152/"; empty: no URLBase element
    QString modelName = QStringLiteral("Canon EOS SimCam");
    QString udn = QStringLiteral("uuid:00000000-0000-0000-0001-0123456789ab");
    // One service per id, in this order, each with these fields.
    QStringList serviceIds = {QStringLiteral("urn:schemas-canon-com:serviceId:ICPO-SmartPhoneEOSSystemService-1")};
    QString targetId = QStringLiteral("uuid:3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    QString usbId = QStringLiteral("12345"); // empty: no X_deviceUsbId element
    QStringList usbIds; // one per service, in place of usbId when given
};

struct SimSonyDescription
{
    QString modelName = QStringLiteral("ILCE-SIM");
    QString udn = QStringLiteral("uuid:00000000-0000-0000-0002-0123456789ab");
    QString actionListUrl; // e.g. "http://192.168.122.1:8080/sony"
    QStringList serviceTypes = {QStringLiteral("camera"), QStringLiteral("avContent")};
};

QByteArray canonDescription(const SimCanonDescription& d);
QByteArray sonyDescription(const SimSonyDescription& d);
// A camera announcing both makers' services, as no real one does.
QByteArray sonyAndCanonDescription(const SimSonyDescription& sony, const SimCanonDescription& canon);
QByteArray lumixDescription(const QString& udn = QStringLiteral("uuid:00000000-0000-0000-0003-0123456789ab"));
QByteArray mediaRendererDescription();
// A Sony description whose deepest element is `depth` levels down (the root
// is level 1), by a chain of empty elements in its device element: what a
// hostile answer sends to exhaust a recursive parser's stack.
QByteArray nestedSonyDescription(const SimSonyDescription& d, int depth);

} // namespace lqsim
