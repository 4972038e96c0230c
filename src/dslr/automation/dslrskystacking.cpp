#include "automation/dslrskystacking.h"

#include "device/dslrdevicebase.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSkyStacking, "lq.automation.skystacking")

DslrSkyStacking::DslrSkyStacking(DslrDeviceBase* device)
    : QObject(device)
    , m_device(device)
{
}

DslrSkyStacking::~DslrSkyStacking() = default;

void DslrSkyStacking::setEnabled(bool enabled)
{
    if (enabled)
        qCWarning(lcSkyStacking) << "sky stacking is not available on this build";
}

void DslrSkyStacking::startSkyStacking()
{
    qCDebug(lcSkyStacking) << "no sky-stacking sequence can start";
}

qint64 DslrSkyStacking::prepareNextCapture()
{
    return 0;
}

void DslrSkyStacking::onCaptureFinished() {}

void DslrSkyStacking::stopSkyStacking() {}

QObject* DslrSkyStacking::addItem()
{
    return nullptr;
}

bool DslrSkyStacking::readSettings(const QJsonObject&)
{
    return false;
}

bool DslrSkyStacking::writeSettings(QJsonObject&) const
{
    return false;
}
