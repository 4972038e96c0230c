#include "dslrgpshelper.h"

#include "shell/singleton.h"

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
