#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>

class DslrImageObject;
class ImageGalleryScreen;

// Carries what a running bulk job changes in the gallery (the tree's marks
// and removals, the job's count and title, the transfer shown) to the GUI
// thread a few times a second rather than once per picture. Every change
// the window shows costs it a frame, and a frame per picture of a quick
// download left the transfer a small part of the machine. The changes are
// carried out in the order they were made; of what the progress panel
// shows only the latest counts. The job's end carries out what is left at
// once, so its final state is exact.
//
// Lives on the GUI thread; `post` and `show` may be called from any thread.
class GalleryJobFeed : public QObject
{
    Q_OBJECT
public:
    // How often at most the gallery follows a running job.
    static constexpr int DefaultIntervalMs = 200;

    explicit GalleryJobFeed(ImageGalleryScreen* model, int intervalMs = DefaultIntervalMs);

    // A change of the tree or the model, carried out on the GUI thread.
    void post(std::function<void(ImageGalleryScreen*)> change);
    // The job's count and title, and the picture whose transfer is shown
    // (none: the transfer shown stays).
    void show(quint64 current, const QString& title, const QPointer<DslrImageObject>& transferOf = {});
    // Carries out everything waiting, now; GUI thread.
    void flush();

private:
    void schedule();

    ImageGalleryScreen* m_model;
    QTimer m_timer;
    QMutex m_mutex;
    QVector<std::function<void(ImageGalleryScreen*)>> m_changes;
    bool m_hasShown = false;
    quint64 m_current = 0;
    QString m_title;
    bool m_hasTransfer = false;
    QPointer<DslrImageObject> m_transferOf;
    // A start of the timer is on its way to the GUI thread, or it runs.
    bool m_scheduled = false;
};
