#include "dslrgpshelper.h"

#include "core/dslrsettings.h"
#include "core/singleton.h"
#include "image/positionsourcefactory.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMutexLocker>

Q_LOGGING_CATEGORY(lcGps, "lq.image.gps")

DslrGpsHelper::DslrGpsHelper(QObject* parent)
    : DslrGpsHelper(PositionSourceFactory::createDefaultSource(nullptr), parent)
{
}

DslrGpsHelper::DslrGpsHelper(QGeoPositionInfoSource* source, QObject* parent)
    : QObject(parent)
    , m_positionSource(source)
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
    // One writer: two fixes in quick succession never write the same file
    // at once, and files are tagged in the order they were downloaded.
    m_writer.setMaxThreadCount(1);
    if (!m_positionSource)
        return;
    m_positionSource->setParent(this);
    m_positionSource->setUpdateInterval(0);
    m_positionSource->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
    QGeoPositionInfoSource* src = m_positionSource;
    // Queued to the source's thread when a download thread asks.
    connect(this, &DslrGpsHelper::startGpsUpdate, src, [src] { src->requestUpdate(); });
    connect(src, &QGeoPositionInfoSource::positionUpdated, this, &DslrGpsHelper::onPositionUpdated);
    connect(src, QOverload<QGeoPositionInfoSource::Error>::of(&QGeoPositionInfoSource::error), this,
            &DslrGpsHelper::onPositionError);
}

DslrGpsHelper::~DslrGpsHelper()
{
    m_writer.waitForDone();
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
    if (!m_positionSource)
        return;
    QMutexLocker locker(&m_mutex);
    m_pendingFiles.clear();
    // The source belongs to the GUI thread; the settings may stop tagging
    // from another one.
    QMetaObject::invokeMethod(m_positionSource, &QGeoPositionInfoSource::stopUpdates);
}

void DslrGpsHelper::addImage(const QString& path)
{
    if (!m_positionSource || path.isEmpty())
        return;
    {
        QMutexLocker locker(&m_mutex);
        m_pendingFiles.append(path);
    }
    emit startGpsUpdate();
}

QStringList DslrGpsHelper::pendingFiles() const
{
    QMutexLocker locker(&m_mutex);
    return m_pendingFiles;
}

void DslrGpsHelper::setClock(std::function<QDateTime()> clock)
{
    QMutexLocker locker(&m_mutex);
    m_clock = std::move(clock);
}

void DslrGpsHelper::setTagger(gpsexiftags::Tagger tagger)
{
    QMutexLocker locker(&m_mutex);
    m_tagger = std::move(tagger);
}

bool DslrGpsHelper::waitForWrites(int timeoutMs)
{
    return m_writer.waitForDone(timeoutMs);
}

void DslrGpsHelper::onPositionUpdated(const QGeoPositionInfo& info)
{
    const QGeoCoordinate coordinate = info.coordinate();
    // A fix without a position (a receiver still searching) serves nobody;
    // the files wait for the next one.
    if (!coordinate.isValid())
        return;
    QStringList files;
    {
        QMutexLocker locker(&m_mutex);
        files.swap(m_pendingFiles);
    }
    if (files.isEmpty())
        return;
    m_writer.start([this, files, coordinate] { tagFiles(files, coordinate); });
}

void DslrGpsHelper::onPositionError(QGeoPositionInfoSource::Error error)
{
    // The queued files stay; the next download's request serves them too.
    qCDebug(lcGps) << "position source error" << error;
}

void DslrGpsHelper::onPositionTimeout()
{
    emit startGpsUpdate();
}

void DslrGpsHelper::tagFiles(const QStringList& files, const QGeoCoordinate& coordinate)
{
    QStringList tagged, untouched, differed;
    for (const QString& path : files) {
        QDateTime now;
        gpsexiftags::Tagger tagger;
        {
            QMutexLocker locker(&m_mutex);
            now = m_clock();
            tagger = m_tagger;
        }
        QString error;
        bool pictureDiffers = false;
        if (gpsexiftags::writeTags(path, coordinate, now, &error, tagger, &pictureDiffers)) {
            tagged << path;
        } else {
            untouched << path;
            if (pictureDiffers) {
                differed << path;
                qCWarning(lcGps) << "GPS not added to" << path << "-" << error;
            } else {
                qCInfo(lcGps) << "not tagged:" << path << error;
            }
        }
    }
    emit filesTagged(tagged, untouched);
    if (!differed.isEmpty())
        emit gpsNotAdded(differed);
}
