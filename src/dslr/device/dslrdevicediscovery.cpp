#include "device/dslrdevicediscovery.h"

#include "device/dslrdevicebase.h"

#include <QMetaObject>
#include <QThread>

DslrDeviceDiscovery::DslrDeviceDiscovery(QObject* parent)
    : QObject(parent)
    , m_clientId(QUuid::createUuid())
{
    qRegisterMetaType<DslrDeviceDiscovery::Discovery_Type>("DslrDeviceDiscovery::Discovery_Type");
}

DslrDeviceDiscovery::~DslrDeviceDiscovery() = default;

bool DslrDeviceDiscovery::onOwnThread() const
{
    return QThread::currentThread() == thread();
}

void DslrDeviceDiscovery::initialize()
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, "initialize", Qt::QueuedConnection);
        return;
    }
    m_initialized = true;
}

void DslrDeviceDiscovery::discoverDevices(DslrDeviceDiscovery::Discovery_Type discoveryType)
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, "discoverDevices", Qt::QueuedConnection,
                                  Q_ARG(DslrDeviceDiscovery::Discovery_Type, discoveryType));
        return;
    }
    switch (discoveryType) {
    case DISCOVER_USB:
        emit discoveryStatusMessage(tr("USB camera search is not available"));
        break;
    case DISCOVER_LQSERVER:
        emit discoveryStatusMessage(tr("LQServer search is not available"));
        break;
    case DISCOVER_SSDP:
        emit discoveryStatusMessage(tr("Canon/Sony wireless camera search is not available"));
        break;
    case DISCOVER_NIKON_PTPIP:
        emit discoveryStatusMessage(tr("Nikon wireless camera connection is not available"));
        break;
    case DISCOVER_PTPIP:
        break;
    }
}

void DslrDeviceDiscovery::connectToUsb(quint16 vId, quint16 pId, int usbId, quint8 busNo, quint8 portNo,
                                       quint8 addressNo)
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, "connectToUsb", Qt::QueuedConnection, Q_ARG(quint16, vId),
                                  Q_ARG(quint16, pId), Q_ARG(int, usbId), Q_ARG(quint8, busNo),
                                  Q_ARG(quint8, portNo), Q_ARG(quint8, addressNo));
        return;
    }
    emit discoveryStatusMessage(tr("USB camera connection is not available"));
}

void DslrDeviceDiscovery::connectToLQServerDslr(const QString& ip, quint16 port, quint16 vId, quint16 pId)
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, "connectToLQServerDslr", Qt::QueuedConnection, Q_ARG(QString, ip),
                                  Q_ARG(quint16, port), Q_ARG(quint16, vId), Q_ARG(quint16, pId));
        return;
    }
    emit discoveryStatusMessage(tr("LQServer camera connection is not available"));
}

void DslrDeviceDiscovery::connectToPtpIp(const QString& ip, quint16 port)
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, "connectToPtpIp", Qt::QueuedConnection, Q_ARG(QString, ip),
                                  Q_ARG(quint16, port));
        return;
    }
    emit discoveryStatusMessage(tr("PTP/IP connection is not available"));
}

void DslrDeviceDiscovery::listLQServerDslrs(const QString& ip, quint16 port)
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, "listLQServerDslrs", Qt::QueuedConnection, Q_ARG(QString, ip),
                                  Q_ARG(quint16, port));
        return;
    }
    emit discoveryStatusMessage(tr("LQServer camera list is not available"));
}
