#pragma once
// Brings downloaded pictures to the disk off the transfer path, and in
// batches. A picture's data must reach the disk before its name, and its
// name must reach the disk before the program calls it saved: flushing each
// picture on the camera's transfer thread made every download of a small
// picture wait for two disk flushes while the camera stood idle.
//
// A download whose bytes are all written is handed over here and the
// transfer goes on with the next picture. The flusher's own thread takes
// every picture handed over meanwhile as one batch and brings it to the disk
// with DownloadFile::commitTogether (the data of every file, then the names,
// then each folder once). Only then is each download's `done` called, on the
// thread of its context object, with the final path or the reason it could
// not be saved, the batch's calls for one context together in one hop; a
// burst pays one flush of its disk and one of its folder for many pictures,
// and one wake-up of the thread waiting for them.
//
// In a burst the batches are taken at most every GatherMs: a flush of one
// picture often ends before the next picture is written, and then every
// picture would pay flushes of its own (its data, its folder), each a wait
// for the disk's cache, while the camera's transfer competes with them. A
// picture that comes after a quiet moment is flushed at once; one in a burst
// gets its name at most GatherMs plus one flush after its data is written.
// drain() does not wait for the gathering.
//
// Each picture waiting keeps its file open until its batch is flushed. A
// slow disk (one flush can take half a second while other programs write)
// would otherwise let a burst of small pictures pile up past the open-file
// limit, and the next download fail; at MaximumWaiting pictures waiting the
// hand-over waits for the flusher to take them.
//
// A context object that goes first loses its calls, never the pictures:
// they are named and flushed all the same. Whoever deletes a context object
// that has downloads handed over calls forget() (DslrDeviceBase does) or
// drain() first, so no call is posted to an object being deleted.
//
// A camera that closes is deleted only after its pictures' ends have been
// told on its thread (a download of many counts them), but nobody waits for
// that: release() posts a last call to the camera once its own pictures are
// committed. Those are committed apart from the other cameras', each file
// flushed by itself rather than the whole disk, so a camera closing during a
// burst to a slow card waits for its own pictures only, and the window's
// thread, which closes it, waits for no disk at all.

#include <QPointer>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "device/downloadfile.h"

class QObject;

class SaveFlusher
{
public:
    // The final path, or empty with the reason and whether the folder
    // refused the picture as a whole (DownloadFile::folderRefused).
    using Done = std::function<void(const QString& path, const QString& error, bool folderRefused)>;
    // The shortest time between the starts of two flushes in a burst.
    static constexpr int GatherMs = 20;
    // Pictures waiting for the next batch, at most; one batch more may be
    // being flushed.
    static constexpr int MaximumWaiting = 256;

    // Brings one batch of downloads to the disk and names them, as
    // DownloadFile::commitTogether does (the default): tests and benchmarks
    // put a slow or stalled disk here.
    using Committer = std::function<void(const std::vector<DownloadFile*>& files, DownloadFile::DiskFlush how)>;

    static SaveFlusher* instance();

    SaveFlusher();
    // Finishes everything handed over, then ends its thread.
    ~SaveFlusher();
    SaveFlusher(const SaveFlusher&) = delete;
    SaveFlusher& operator=(const SaveFlusher&) = delete;

    // Takes a download whose bytes are all written (DownloadFile::write).
    // Waits while MaximumWaiting pictures wait already.
    void commit(std::unique_ptr<DownloadFile> file, QObject* context, Done done);
    // Returns once every download handed over so far is named and flushed
    // and its `done` posted. Any thread but the flusher's.
    void drain();
    // Returns at once. Once every download handed over so far with
    // `context` is named and flushed and its `done` posted, `then` is posted
    // to `context` (after those calls); meanwhile the context's pictures are
    // committed without gathering, on their own and file by file. Any
    // thread.
    void release(QObject* context, std::function<void()> then);
    // Returns at once: nothing more is posted to `context` (a release's
    // `then` included); its pictures are still named and flushed. For an
    // object about to be deleted. Any thread.
    void forget(QObject* context);
    // The default committer when `committer` is empty.
    void setCommitter(Committer committer);

private:
    struct Item
    {
        std::unique_ptr<DownloadFile> file;
        // Both cleared by forget().
        const QObject* key = nullptr;
        QPointer<QObject> context;
        Done done;
        QString path;
        QString error;
        bool folderRefused = false;
    };
    struct Release
    {
        const QObject* key;
        QPointer<QObject> context;
        std::function<void()> then;
    };
    void run();
    void flushBatch(const Committer& committer);
    // Commits `items` of the batch being flushed and posts their calls.
    void flushGroup(const std::vector<Item*>& items, DownloadFile::DiskFlush how, const Committer& committer);
    // Under m_mutex: posts the calls of the releases whose contexts have
    // nothing left to commit.
    void postReleasesLocked();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    // Told when the flusher takes what waits.
    std::condition_variable m_room;
    std::deque<Item> m_queue;
    // The batch being flushed; only the flusher's thread adds or removes
    // items, forget() clears their contexts under m_mutex.
    std::deque<Item> m_flushing;
    // Downloads handed over and not yet told, by context.
    std::unordered_map<const QObject*, int> m_pending;
    std::vector<Release> m_releases;
    Committer m_committer;
    quint64 m_handedOver = 0;
    quint64 m_finished = 0;
    // drain() calls waiting: the next batch is taken without gathering.
    int m_draining = 0;
    bool m_stop = false;
    std::thread m_thread;
};
