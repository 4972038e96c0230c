#include "image/galleryjobfeed.h"

#include "image/dslrimageobject.h"
#include "image/dslrimageprogress.h"
#include "image/imagegalleryscreen.h"

#include <QMutexLocker>

GalleryJobFeed::GalleryJobFeed(ImageGalleryScreen* model, int intervalMs)
    : QObject(model)
    , m_model(model)
{
    // The first change of a quiet spell waits too: the ones that follow it
    // within the interval go with it.
    m_timer.setSingleShot(true);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &GalleryJobFeed::flush);
}

void GalleryJobFeed::post(std::function<void(ImageGalleryScreen*)> change)
{
    {
        QMutexLocker locker(&m_mutex);
        m_changes.append(std::move(change));
    }
    schedule();
}

void GalleryJobFeed::show(quint64 current, const QString& title, const QPointer<DslrImageObject>& transferOf)
{
    {
        QMutexLocker locker(&m_mutex);
        m_hasShown = true;
        m_current = current;
        m_title = title;
        if (transferOf) {
            m_hasTransfer = true;
            m_transferOf = transferOf;
        }
    }
    schedule();
}

void GalleryJobFeed::schedule()
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_scheduled)
            return;
        m_scheduled = true;
    }
    // The timer belongs to the GUI thread; a post dropped with this object
    // leaves nothing behind.
    QMetaObject::invokeMethod(this, [this]() {
        if (!m_timer.isActive())
            m_timer.start();
    }, Qt::QueuedConnection);
}

void GalleryJobFeed::flush()
{
    m_timer.stop();
    QVector<std::function<void(ImageGalleryScreen*)>> changes;
    bool hasShown = false;
    quint64 current = 0;
    QString title;
    bool hasTransfer = false;
    QPointer<DslrImageObject> transferOf;
    {
        QMutexLocker locker(&m_mutex);
        changes.swap(m_changes);
        hasShown = m_hasShown;
        current = m_current;
        title = m_title;
        hasTransfer = m_hasTransfer;
        transferOf = m_transferOf;
        m_hasShown = false;
        m_hasTransfer = false;
        m_transferOf.clear();
        m_scheduled = false;
    }
    for (const auto& change : qAsConst(changes))
        change(m_model);
    if (hasShown) {
        auto* progress = static_cast<DslrImageProgress*>(m_model->bulkProgress());
        progress->setProgressCurrent(current);
        progress->setProgressTitle(title);
    }
    // A picture that left the tree meanwhile leaves the transfer shown as it was.
    if (hasTransfer && transferOf)
        m_model->setImageProgress(transferOf->progress());
}
