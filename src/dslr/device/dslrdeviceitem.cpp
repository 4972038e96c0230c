/*
 * Holds the data of one listed camera and builds such entries from a device-list document.
 * fromDeviceList creates an entry per object, fills it through setDeviceInfo and, where a bus
 * number is given, setUsbLocation; ids, port and USB location pass boundedNumber first. These
 * fillers write silently, while the active and proxy setters emit for views already bound to the
 * entry.
 */
#include "device/dslrdeviceitem.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

DslrDeviceItem::DslrDeviceItem(QObject* parent)
    : QObject(parent)
{
}

DslrDeviceItem::~DslrDeviceItem() = default;

void DslrDeviceItem::setDeviceInfo(const QUuid& deviceId, const QString& vendorName,
                                   const QString& productName, int communicatorType,
                                   quint16 vendorId, quint16 productId, const QString& ip,
                                   quint16 port)
{
    m_deviceId = deviceId;
    m_vendorName = vendorName;
    m_productName = productName;
    m_communicatorType = communicatorType;
    m_vendorId = vendorId;
    m_productId = productId;
    m_ip = ip;
    m_port = port;
}

void DslrDeviceItem::setUsbLocation(quint8 busNo, quint8 portNo, quint8 addressNo)
{
    m_busNo = busNo;
    m_portNo = portNo;
    m_addressNo = addressNo;
}

void DslrDeviceItem::setOpenDevice(const QUuid& deviceId, const QString& vendorName,
                                   const QString& productName, int communicatorType)
{
    // The manager finds an open camera by its id; the transport data of a
    // found camera has no meaning for it.
    setDeviceInfo(deviceId, vendorName, productName, communicatorType, 0, 0, QString(), 0);
}

void DslrDeviceItem::setIsProxyDevice(bool value)
{
    // Returning on an equal value keeps a QML binding that writes back what it has just read from
    // looping.
    if (m_isProxyDevice == value)
        return;
    m_isProxyDevice = value;
    emit isProxyDeviceChanged();
}

void DslrDeviceItem::onDeviceActiveStatusChanged(bool active)
{
    m_isActiveDevice = active;
    emit isActiveDeviceChanged();
}

namespace {

// An integer JSON number within 0..maximum, else 0: the document comes from
// a USB search or from a relay server on the network.
quint32 boundedNumber(const QJsonValue& value, quint32 maximum)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    // The range is checked before the cast, since converting a double that quint32 cannot hold is
    // undefined. With a maximum of 65535, 65617 gives 0 here, where narrowing it to quint16 would
    // give port 81; 80.5 fails the floor test.
    if (!std::isfinite(d) || d < 0 || d > double(maximum) || std::floor(d) != d)
        return 0;
    return quint32(d);
}

} // namespace

QList<DslrDeviceItem*> DslrDeviceItem::fromDeviceList(const QJsonObject& document, QObject* parent)
{
    QList<DslrDeviceItem*> items;
    const int type = document.value(QStringLiteral("type")).toInt();
    QString ip;
    quint16 port = 0;
    // Only a relay server's list carries the server's address.
    if (type == 1) {
        ip = document.value(QStringLiteral("ip")).toString();
        port = quint16(boundedNumber(document.value(QStringLiteral("port")), 0xFFFF));
    }
    // A missing or non-array value reads as an empty array, so the result is then an empty list.
    const QJsonArray devices = document.value(QStringLiteral("devices")).toArray();
    for (const QJsonValue& v : devices) {
        if (!v.isObject())
            continue;
        const QJsonObject e = v.toObject();
        // The parent deletes the entry; with a null parent that falls to the caller.
        auto* item = new DslrDeviceItem(parent);
        // The id is new on each call, so entries from two readings of the same list cannot be
        // matched by it.
        item->setDeviceInfo(QUuid::createUuid(), e.value(QStringLiteral("vName")).toString(),
                            e.value(QStringLiteral("pName")).toString(), type,
                            quint16(boundedNumber(e.value(QStringLiteral("vId")), 0xFFFF)),
                            quint16(boundedNumber(e.value(QStringLiteral("pId")), 0xFFFF)), ip,
                            port);
        // The bus number alone decides: without it the location stays 0, even if the other two are
        // present.
        if (e.contains(QStringLiteral("bNo"))) {
            item->setUsbLocation(quint8(boundedNumber(e.value(QStringLiteral("bNo")), 0xFF)),
                                 quint8(boundedNumber(e.value(QStringLiteral("pNo")), 0xFF)),
                                 quint8(boundedNumber(e.value(QStringLiteral("aNo")), 0xFF)));
        }
        items.append(item);
    }
    return items;
}
