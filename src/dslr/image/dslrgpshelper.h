#pragma once

#include <QMutex>
#include <QObject>
#include <QStringList>

class QGeoPositionInfoSource;

// The GPS tagger of downloaded images. Process-wide, made on the GUI thread by
// the window and never adopted.
//
// Tagging is not built yet: the tagger has no position source, so it queues
// nothing and stopping its updates does nothing.
class DslrGpsHelper : public QObject
{
    Q_OBJECT

public:
    explicit DslrGpsHelper(QObject* parent = nullptr);
    ~DslrGpsHelper() override;

    static DslrGpsHelper* instance();

    // Stops the position updates and drops the files still waiting for a
    // position; nothing without a position source.
    void stopGpsUpdate();
    // Queues a downloaded file for tagging; nothing without a position
    // source. Safe from any thread.
    void addImage(const QString& path);

private:
    // Guards the position source's updates and the pending files: downloads
    // finish on pool threads while the settings stop tagging on the GUI thread.
    QMutex m_mutex;
    QGeoPositionInfoSource* m_positionSource = nullptr;
    QStringList m_pendingFiles;
};
