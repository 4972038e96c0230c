#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

// The QML list entry of a motion-control bus, a device on a bus or a
// discovered connection.
class MocoItem : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString itemName READ itemName WRITE setItemName NOTIFY itemNameChanged)
    Q_PROPERTY(QString itemDescription READ itemDescription WRITE setItemDescription NOTIFY itemDescriptionChanged)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY addressChanged)
    Q_PROPERTY(int connectionType READ connectionType WRITE setConnectionType NOTIFY connectionTypeChanged)
    Q_PROPERTY(int deviceType READ deviceType WRITE setDeviceType NOTIFY deviceTypeChanged)

public:
    explicit MocoItem(QObject* parent = nullptr);

    // An item with the four values set directly, without change signals.
    static MocoItem* create(const QString& itemName, const QString& itemDescription,
                            const QString& address, int connectionType, QObject* parent);

    QString itemName() const { return m_itemName; }
    QString itemDescription() const { return m_itemDescription; }
    QString address() const { return m_address; }
    // 0 serial port, 1 Bluetooth LE.
    int connectionType() const { return m_connectionType; }
    // 0 generic motion-control device, 1 NMX controller.
    int deviceType() const { return m_deviceType; }
    QString uuid() const { return m_uuid; }
    // The bus or device the entry stands for; not owned, null for a
    // discovered connection and once that object is gone.
    QObject* object() const { return m_object.data(); }

    void setItemName(const QString& itemName);
    void setItemDescription(const QString& itemDescription);
    void setAddress(const QString& address);
    void setConnectionType(int connectionType);
    void setDeviceType(int deviceType);
    void setUuid(const QString& uuid) { m_uuid = uuid; }
    void setObject(QObject* object) { m_object = object; }

Q_SIGNALS:
    void itemNameChanged();
    void itemDescriptionChanged();
    void addressChanged();
    void connectionTypeChanged();
    void deviceTypeChanged();

private:
    QString m_itemName;
    QString m_itemDescription;
    QString m_address;
    int m_connectionType = 0;
    int m_deviceType = 0;
    QString m_uuid;
    QPointer<QObject> m_object;
};
