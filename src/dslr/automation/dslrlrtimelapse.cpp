#include "automation/dslrlrtimelapse.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLrTimelapse, "lq.automation.lrtimelapse")

DslrLrTimelapse::DslrLrTimelapse(QObject* parent)
    : QObject(parent)
{
}

DslrLrTimelapse::~DslrLrTimelapse() = default;

bool DslrLrTimelapse::isLrtMode() const
{
    QMutexLocker locker(&m_mutex);
    return m_isLrtMode;
}

bool DslrLrTimelapse::isLrtAutoEnabled() const
{
    QMutexLocker locker(&m_mutex);
    return m_isLrtAutoEnabled;
}

void DslrLrTimelapse::setIsLrtMode(bool value)
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_isLrtMode == value)
            return;
        m_isLrtMode = value;
    }
    emit isLrtModeChanged(value);
}

bool DslrLrTimelapse::onImageCaptured()
{
    return false;
}

void DslrLrTimelapse::processSampleImage(const QString& path)
{
    if (!path.isEmpty())
        qCDebug(lcLrTimelapse) << "no sample analysis available for" << path;
}

bool DslrLrTimelapse::readSettings(const QJsonObject&, bool)
{
    return false;
}

bool DslrLrTimelapse::writeSettings(QJsonObject&, bool) const
{
    return false;
}
