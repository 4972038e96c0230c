#include "automation/dslrcustombracketing.h"

#include "device/dslrdevicebase.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcBracketing, "lq.automation.bracketing")

DslrCustomBracketing::DslrCustomBracketing(DslrDeviceBase* device)
    : QObject(device)
    , m_device(device)
{
}

DslrCustomBracketing::~DslrCustomBracketing() = default;

void DslrCustomBracketing::setEnabled(bool enabled)
{
    // Switching on would have to build the step values from the camera's
    // shutter speeds; until that exists an enabled engine would let the
    // camera start a sequence nobody can carry out.
    if (enabled)
        qCWarning(lcBracketing) << "custom bracketing is not available on this build";
}

void DslrCustomBracketing::startBracketing()
{
    qCDebug(lcBracketing) << "no bracketing sequence can start";
}

void DslrCustomBracketing::restartBracketing() {}

void DslrCustomBracketing::applyCurrentValue() {}

DslrCustomBracketingValue* DslrCustomBracketing::currentValue() const
{
    return nullptr;
}

void DslrCustomBracketing::onCaptureFinished() {}

void DslrCustomBracketing::stopBracketing() {}

bool DslrCustomBracketing::readSettings(const QJsonObject&)
{
    return false;
}

bool DslrCustomBracketing::writeSettings(QJsonObject&) const
{
    return false;
}
