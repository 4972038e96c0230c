#pragma once
// What the user interface lists for a camera: one entry per open camera in
// the device manager's list, and one per camera found but not yet connected
// in the discovered list. QML hands an entry back to the manager, which finds
// the camera by the entry's device id or connects it with its transport data.

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

class QJsonObject;

class DslrDeviceItem : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString vendorName READ vendorName NOTIFY vendorNameChanged)
    Q_PROPERTY(QString productName READ productName NOTIFY productNameChanged)
    Q_PROPERTY(quint16 vendorId READ vendorId NOTIFY vendorIdChanged)
    Q_PROPERTY(quint16 productId READ productId NOTIFY productIdChanged)
    Q_PROPERTY(QString ip READ ip NOTIFY ipChanged)
    Q_PROPERTY(quint16 port READ port NOTIFY portChanged)
    Q_PROPERTY(int communicatorType READ communicatorType NOTIFY communicatorTypeChanged)
    Q_PROPERTY(bool isActiveDevice READ isActiveDevice NOTIFY isActiveDeviceChanged)
    Q_PROPERTY(bool isProxyDevice READ isProxyDevice WRITE setIsProxyDevice NOTIFY isProxyDeviceChanged)

public:
    explicit DslrDeviceItem(QObject* parent = nullptr);
    ~DslrDeviceItem() override;

    // Fills the entry before QML sees it, so nothing is emitted.
    void setDeviceInfo(const QUuid& deviceId, const QString& vendorName, const QString& productName,
                       int communicatorType, quint16 vendorId, quint16 productId,
                       const QString& ip, quint16 port);
    // USB location of a listed USB camera; no signal either.
    void setUsbLocation(quint8 busNo, quint8 portNo, quint8 addressNo);

    // The entry of an open camera: its id, names and transport type. USB ids,
    // address and port stay empty whatever the transport.
    void setOpenDevice(const QUuid& deviceId, const QString& vendorName,
                       const QString& productName, int communicatorType);

    // One entry per object of the device-list document's "devices" array
    // (a USB search or a relay server's camera list), each with a new random
    // id and `parent` as parent. The document comes from outside the process:
    // numbers that are missing, not integers or out of range read as 0, and
    // elements that are not objects are skipped.
    static QList<DslrDeviceItem*> fromDeviceList(const QJsonObject& document, QObject* parent);

    QUuid deviceId() const { return m_deviceId; }
    QString vendorName() const { return m_vendorName; }
    QString productName() const { return m_productName; }
    QString ip() const { return m_ip; }
    QString androidName() const { return m_androidName; }
    quint8 busNo() const { return m_busNo; }
    quint8 portNo() const { return m_portNo; }
    quint8 addressNo() const { return m_addressNo; }
    quint16 vendorId() const { return m_vendorId; }
    quint16 productId() const { return m_productId; }
    quint16 port() const { return m_port; }
    int communicatorType() const { return m_communicatorType; }
    bool isActiveDevice() const { return m_isActiveDevice; }
    bool isProxyDevice() const { return m_isProxyDevice; }

    void setIsProxyDevice(bool value);

public slots:
    // Follows the open camera's own active status. It emits also when the
    // value is unchanged, so a view re-reads it after every switch.
    void onDeviceActiveStatusChanged(bool active);

signals:
    void vendorNameChanged();
    void productNameChanged();
    void vendorIdChanged();
    void productIdChanged();
    void ipChanged();
    void portChanged();
    void communicatorTypeChanged();
    void isActiveDeviceChanged();
    void isProxyDeviceChanged();

private:
    QUuid m_deviceId;
    QString m_vendorName;
    QString m_productName;
    QString m_ip;
    QString m_androidName;
    quint8 m_busNo = 0;
    quint8 m_portNo = 0;
    quint8 m_addressNo = 0;
    quint16 m_vendorId = 0;
    quint16 m_productId = 0;
    quint16 m_port = 0;
    int m_communicatorType = 0;
    bool m_isActiveDevice = false;
    bool m_isProxyDevice = false;
};
