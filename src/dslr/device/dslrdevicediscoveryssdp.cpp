// SSDP search for Canon and Sony Wi-Fi cameras and their UPnP descriptions.
// Not built yet: every entry point is in place and does nothing that could
// open a socket or a camera.

#include "device/dslrdevicediscovery.h"

#include <QNetworkReply>

void DslrDeviceDiscovery::initSsdp()
{
}

void DslrDeviceDiscovery::closeSsdp()
{
}

QString DslrDeviceDiscovery::headerValue(const QString& response, const QString& name)
{
    Q_UNUSED(response)
    Q_UNUSED(name)
    return QString();
}

void DslrDeviceDiscovery::sendSsdpSearch()
{
    emit discoveryStatusMessage(tr("Canon/Sony wireless camera search is not available"));
}

void DslrDeviceDiscovery::handleSsdpResponse(const QString& response)
{
    Q_UNUSED(response)
}

void DslrDeviceDiscovery::parseDeviceDescription(const QString& description)
{
    Q_UNUSED(description)
}

void DslrDeviceDiscovery::onSsdpPendingDatagram()
{
}

void DslrDeviceDiscovery::onSsdpSearchTimeout()
{
}

void DslrDeviceDiscovery::onNetworkRequestFinished(QNetworkReply* reply)
{
    if (reply)
        reply->deleteLater();
}
