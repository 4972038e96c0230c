#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

class DslrDeviceBase;

// Finds cameras and turns each into a running camera device. It lives on its
// own worker thread ("discovery worker"); every request from another thread
// is re-posted there.
//
// No search or transport exists in this build yet: each request reports by
// status text that it is not available and opens nothing.
class DslrDeviceDiscovery : public QObject
{
    Q_OBJECT
public:
    enum Discovery_Type {
        DISCOVER_USB = 1,
        DISCOVER_LQSERVER = 2,
        DISCOVER_PTPIP = 3,
        DISCOVER_SSDP = 4,
        DISCOVER_NIKON_PTPIP = 5
    };
    Q_ENUM(Discovery_Type)

    // Created without parent so that it can move to its thread.
    explicit DslrDeviceDiscovery(QObject* parent = nullptr);
    ~DslrDeviceDiscovery() override;

    QUuid clientId() const { return m_clientId; }
    bool isInitialized() const { return m_initialized; }

public Q_SLOTS:
    void initialize();
    void discoverDevices(DslrDeviceDiscovery::Discovery_Type discoveryType);
    void connectToUsb(quint16 vId, quint16 pId, int usbId = 0, quint8 busNo = 0, quint8 portNo = 0,
                      quint8 addressNo = 0);
    void connectToLQServerDslr(const QString& ip, quint16 port, quint16 vId, quint16 pId);
    void connectToPtpIp(const QString& ip, quint16 port = 15740);
    void listLQServerDslrs(const QString& ip, quint16 port);

Q_SIGNALS:
    void deviceList(const QByteArray& devicesList);
    void dslrDeviceCreated(DslrDeviceBase* device);
    void discoveryStatusMessage(const QString& msg);

private:
    bool onOwnThread() const;

    const QUuid m_clientId;
    bool m_initialized = false;
};

Q_DECLARE_METATYPE(DslrDeviceDiscovery::Discovery_Type)
