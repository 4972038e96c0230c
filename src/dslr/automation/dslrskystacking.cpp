#include "automation/dslrskystacking.h"

#include "automation/skystackeritem.h"
#include "device/dslrdevicebase.h"
#include "device/dslrpropertybase.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QThread>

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

QList<SkyStackerItem*> DslrSkyStacking::items() const
{
    QMutexLocker locker(&m_itemsMutex);
    return m_items;
}

SkyStackerItem* DslrSkyStacking::addItem()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "addItem", Qt::QueuedConnection);
        return nullptr;
    }
    DslrPropertyBase* shutter = m_device ? m_device->shutterSpeedProperty() : nullptr;
    DslrPropertyBase* iso = m_device ? m_device->isoProperty() : nullptr;
    auto* item = new SkyStackerItem(m_device, shutter ? shutter->currentValue() : QVariant(),
                                    iso ? iso->currentValue() : QVariant(), this);
    {
        QMutexLocker locker(&m_itemsMutex);
        m_items.append(item);
    }
    emit itemsChanged();
    return item;
}

void DslrSkyStacking::removeItem(SkyStackerItem* item)
{
    if (QThread::currentThread() != thread()) {
        QPointer<SkyStackerItem> guarded(item);
        QMetaObject::invokeMethod(this, [this, guarded] { removeItem(guarded.data()); }, Qt::QueuedConnection);
        return;
    }
    if (!item)
        return;
    if (m_isStarted) {
        qCInfo(lcSkyStacking) << "a row is not removed while the sequence runs";
        return;
    }
    {
        QMutexLocker locker(&m_itemsMutex);
        if (!m_items.removeOne(item))
            return;
    }
    delete item;
    emit itemsChanged();
}

void DslrSkyStacking::pauseResume() {}

bool DslrSkyStacking::readSettings(const QJsonObject&)
{
    return false;
}

bool DslrSkyStacking::writeSettings(QJsonObject&) const
{
    return false;
}
