#pragma once

#include "image/gpsexiftags.h"

#include <QDateTime>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThreadPool>

#include <functional>

// The GPS tagger of downloaded images. Process-wide, made on the GUI thread by
// the window and never adopted. Each download queues its file and asks the
// position source for a fix; the first fix tags every file queued until
// then. The files are written on a thread of the tagger's own, one after the
// other, so the GUI never waits for a disk.
class DslrGpsHelper : public QObject
{
    Q_OBJECT

public:
    // With the computer's position source (see PositionSourceFactory).
    explicit DslrGpsHelper(QObject* parent = nullptr);
    // With `source` (may be null), which becomes the tagger's child.
    DslrGpsHelper(QGeoPositionInfoSource* source, QObject* parent);
    ~DslrGpsHelper() override;

    static DslrGpsHelper* instance();

    QGeoPositionInfoSource* positionSource() const { return m_positionSource; }

    // Stops the position updates and drops the files still waiting for a
    // position; nothing without a position source. Safe from any thread.
    void stopGpsUpdate();
    // Queues a downloaded file for tagging and asks for a fix; nothing
    // without a position source. Safe from any thread.
    void addImage(const QString& path);

    // The files still waiting for a position, oldest first.
    QStringList pendingFiles() const;
    // The clock whose UTC time is written as the time of tagging.
    void setClock(std::function<QDateTime()> clock);
    // What writes the tags into a file's bytes (the picture reader unless
    // set). Set before the first fix.
    void setTagger(gpsexiftags::Tagger tagger);
    // Waits (bounded) until the files handed to the writer are written.
    bool waitForWrites(int timeoutMs);

Q_SIGNALS:
    void startGpsUpdate();
    // After each fix, once its files have been written (from the writer's
    // thread): those tagged and those left untouched.
    void filesTagged(const QStringList& tagged, const QStringList& untouched);
    // After a fix whose tagged bytes held another picture than some files
    // (those, left as they were): once per fix, however many there are, so
    // the photographer can be told that GPS was not added.
    void gpsNotAdded(const QStringList& files);

public Q_SLOTS:
    void onPositionUpdated(const QGeoPositionInfo& info);
    void onPositionError(QGeoPositionInfoSource::Error error);
    void onPositionTimeout();

private:
    void tagFiles(const QStringList& files, const QGeoCoordinate& coordinate);

    // Guards the pending files and the clock: downloads finish on pool
    // threads while the fix arrives and the settings stop tagging on the GUI
    // thread.
    mutable QMutex m_mutex;
    QGeoPositionInfoSource* m_positionSource = nullptr;
    QStringList m_pendingFiles;
    std::function<QDateTime()> m_clock;
    gpsexiftags::Tagger m_tagger;
    QThreadPool m_writer;
};
