// The capture side of the Sony Wi-Fi camera: the pictures the camera reports
// after an exposure and the contents transfer. The event feed calls these;
// the downloads themselves are not made yet.

#include "sony/sonyrpcdevice.h"

void SonyRpcDevice::downloadPostviewUrls(const QJsonArray& urls)
{
    Q_UNUSED(urls)
}

void SonyRpcDevice::downloadBulbShootingUrls(const QJsonArray& urls)
{
    Q_UNUSED(urls)
}

void SonyRpcDevice::listContents()
{
}
