#include "dslrgpshelper.h"

#include "core/dslrsettings.h"
#include "core/singleton.h"

#include <QCoreApplication>
#include <QGeoPositionInfoSource>
#include <QMutexLocker>

DslrGpsHelper::DslrGpsHelper(QObject* parent)
    : QObject(parent)
{
}

DslrGpsHelper::~DslrGpsHelper()
{
    SingletonHolder<DslrGpsHelper>::forget(this);
}

DslrGpsHelper* DslrGpsHelper::instance()
{
    return SingletonHolder<DslrGpsHelper>::instance([](DslrGpsHelper* helper) {
        if (QCoreApplication* app = QCoreApplication::instance())
            helper->moveToThread(app->thread());
        // Files still waiting for a position would otherwise be tagged after
        // the user turned tagging off. Direct: the pending list is dropped
        // before the setter returns, whichever thread turned it off.
        DslrSettings* settings = DslrSettings::instance();
        QObject::connect(settings, &DslrSettings::imageAddGpsInfoChanged, helper, [helper, settings] {
            if (!settings->imageAddGpsInfo())
                helper->stopGpsUpdate();
        }, Qt::DirectConnection);
    });
}

void DslrGpsHelper::stopGpsUpdate()
{
    QMutexLocker locker(&m_mutex);
    if (!m_positionSource)
        return;
    m_positionSource->stopUpdates();
    m_pendingFiles.clear();
}

void DslrGpsHelper::addImage(const QString& path)
{
    QMutexLocker locker(&m_mutex);
    if (!m_positionSource || path.isEmpty())
        return;
    m_pendingFiles.append(path);
}
