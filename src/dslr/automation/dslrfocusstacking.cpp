#include "automation/dslrfocusstacking.h"

#include "device/dslrdevicebase.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFocusStacking, "lq.automation.focusstacking")

DslrFocusStacking::DslrFocusStacking(DslrDeviceBase* device)
    : QObject(device)
    , m_device(device)
{
}

DslrFocusStacking::~DslrFocusStacking() = default;

void DslrFocusStacking::setEnabled(bool enabled)
{
    if (enabled)
        qCWarning(lcFocusStacking) << "focus stacking is not available on this build";
}

void DslrFocusStacking::startFocusStacking()
{
    qCDebug(lcFocusStacking) << "no focus-stacking sequence can start";
}

bool DslrFocusStacking::onCaptureFinished()
{
    return false;
}

bool DslrFocusStacking::startDelay()
{
    return false;
}

void DslrFocusStacking::stopFocusStacking() {}
