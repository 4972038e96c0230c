#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariant>

class DslrCommunicatorBase;
class DslrProfile;
class DslrPropertyBase;

// The vendor-independent camera: identity, transport and the entry points the
// user interface calls. Vendor drivers derive from it and supply the virtual
// operations; the base answers every camera operation with "not supported".
class DslrDeviceBase : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUuid deviceId READ deviceId CONSTANT)
    Q_PROPERTY(QString vendorName READ vendorName WRITE setVendorName NOTIFY vendorNameChanged)
    Q_PROPERTY(QString productName READ productName WRITE setProductName NOTIFY productNameChanged)
    Q_PROPERTY(QString deviceSerial READ deviceSerial WRITE setDeviceSerial NOTIFY deviceSerialChanged)
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY isInitializedChanged)

public:
    // Takes ownership of the transport.
    explicit DslrDeviceBase(DslrCommunicatorBase* communicator, QObject* parent = nullptr);
    ~DslrDeviceBase() override;

    QUuid deviceId() const { return m_deviceId; }
    // Fixed for the device's life.
    DslrCommunicatorBase* communicator() const { return m_communicator; }

    QString vendorName() const { return m_vendorName; }
    QString productName() const { return m_productName; }
    QString deviceSerial() const { return m_deviceSerial; }
    bool isInitialized() const { return m_isInitialized; }
    bool isNormalStop() const { return m_isNormalStop; }
    // Read from any thread; set by the device manager on the GUI thread.
    bool isActiveDevice() const;
    void setIsActiveDevice(bool value);
    void setVendorName(const QString& name);
    void setProductName(const QString& name);
    void setDeviceSerial(const QString& serial);

    // The property table: filled on the device thread, read from any thread.
    // The first property entered under a code stays.
    void addDslrProperty(DslrPropertyBase* property);
    DslrPropertyBase* dslrProperty(quint16 code) const;
    bool hasDslrProperty(quint16 code) const;

    // Whether the driver hides this value of the property from lists and
    // stepping. The base hides nothing.
    virtual bool isPropertyValueSkipped(DslrPropertyBase* property, const QVariant& value) const;

    // Stores the current settings of the profile's feature in the profile.
    // Returns false (and writes nothing) when the device has no such feature.
    bool profileSettings(DslrProfile* profile);
    // Applies the profile's stored settings; false when nothing was applied.
    bool loadProfileSettings(DslrProfile* profile);

public Q_SLOTS:
    // Brings the camera up on the device thread (re-posted when needed);
    // isInitializedChanged(true) follows when the driver succeeded.
    void initialize();
    // Callable from any thread: off the device thread it re-posts itself as a
    // queued call and returns at once. The outcome arrives as the property's
    // propertyChanged.
    void setDslrPropertyValue(QObject* property, QVariant value, quint16 subPropertyCode = 0);
    // Normal stop (true) talks to the camera; an abnormal one does not.
    // Re-posted to the device thread when needed.
    void closeDevice(bool isNormalStop = true);

Q_SIGNALS:
    void vendorNameChanged();
    void productNameChanged();
    void deviceSerialChanged();
    void isInitializedChanged(DslrDeviceBase* device, bool value);
    void deviceClosed(DslrDeviceBase* device);
    void isActiveDeviceChanged(bool value);

protected:
    // The driver's session start, on the device thread. False: not supported.
    virtual bool initializeDevice();
    // The driver's property write, on the device thread. False: not supported.
    virtual bool setDslrPropertyValueImpl(DslrPropertyBase* property, const QVariant& value,
                                          quint16 subPropertyCode);
    // The driver's goodbye to the camera on a normal stop.
    virtual void closeDeviceImpl();

    void setIsInitialized(bool value);

private:
    const QUuid m_deviceId;
    DslrCommunicatorBase* const m_communicator;
    QString m_vendorName = QStringLiteral("Dslr");
    QString m_productName;
    QString m_deviceSerial;
    bool m_isInitialized = false;
    bool m_isNormalStop = true;

    mutable QMutex m_stateMutex;
    bool m_isActiveDevice = false;

    mutable QMutex m_propertyMutex;
    QHash<quint16, DslrPropertyBase*> m_properties;
};
