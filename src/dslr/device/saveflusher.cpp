#include "device/saveflusher.h"

#include "device/downloadfile.h"

#include <QObject>

#include <algorithm>
#include <utility>
#include <vector>

#include <pthread.h>

SaveFlusher* SaveFlusher::instance()
{
    // Ends after every camera: its destructor finishes the last pictures.
    static SaveFlusher flusher;
    return &flusher;
}

SaveFlusher::SaveFlusher()
    : m_thread([this] {
        pthread_setname_np(pthread_self(), "save flusher");
        run();
    })
{
}

SaveFlusher::~SaveFlusher()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void SaveFlusher::commit(std::unique_ptr<DownloadFile> file, QObject* context, Done done)
{
    // No writeback hint for the last bytes here: it made the transfer
    // thread wait for the disk's journal while the flusher committed the
    // batch before; the flush starts that writeback itself.
    if (!file)
        return;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_room.wait(lock, [this] { return m_queue.size() < size_t(MaximumWaiting); });
        m_queue.push_back(Item{std::move(file), context, QPointer<QObject>(context), std::move(done), QString(),
                               QString(), false});
        if (context)
            ++m_pending[context];
        ++m_handedOver;
    }
    m_wake.notify_one();
}

void SaveFlusher::drain()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const quint64 target = m_handedOver;
    ++m_draining;
    m_wake.notify_one();
    m_drained.wait(lock, [&] { return m_finished >= target; });
    --m_draining;
}

void SaveFlusher::release(QObject* context, std::function<void()> then)
{
    if (!context)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_releases.push_back(Release{context, QPointer<QObject>(context), std::move(then)});
        postReleasesLocked();
    }
    // Its pictures waiting are taken without gathering.
    m_wake.notify_one();
}

void SaveFlusher::forget(QObject* context)
{
    if (!context)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto clear = [context](std::deque<Item>& items) {
        for (Item& item : items) {
            if (item.key == context) {
                item.key = nullptr;
                item.context.clear();
            }
        }
    };
    clear(m_queue);
    clear(m_flushing);
    m_pending.erase(context);
    m_releases.erase(std::remove_if(m_releases.begin(), m_releases.end(),
                                    [context](const Release& r) { return r.key == context; }),
                     m_releases.end());
}

void SaveFlusher::setCommitter(Committer committer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_committer = std::move(committer);
}

void SaveFlusher::run()
{
    using Clock = std::chrono::steady_clock;
    // Long enough ago that the first picture is flushed at once.
    Clock::time_point lastStart = Clock::now() - std::chrono::hours(1);
    for (;;) {
        Committer committer;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            // Inside a burst: what follows joins this batch until the
            // gathering time since the last flush began is over. A camera
            // closing waits for no gathering.
            const Clock::time_point gathered = lastStart + std::chrono::milliseconds(GatherMs);
            m_wake.wait_until(lock, gathered, [this] {
                return m_stop || m_draining > 0 || !m_releases.empty()
                    || m_queue.size() >= size_t(MaximumWaiting);
            });
            if (m_queue.empty())
                return;
            m_flushing.swap(m_queue);
            committer = m_committer;
        }
        m_room.notify_all();
        lastStart = Clock::now();
        flushBatch(committer);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_flushing.clear();
        }
    }
}

void SaveFlusher::flushBatch(const Committer& committer)
{
    // The pictures of a camera that is closing go first and on their own:
    // its deletion, and whatever waits for it, does not wait for the other
    // cameras' pictures nor for the rest of the disk. Each camera's pictures
    // keep their order.
    std::vector<Item*> closing;
    std::vector<Item*> others;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Item& item : m_flushing) {
            const bool released = item.key
                && std::any_of(m_releases.cbegin(), m_releases.cend(),
                               [&item](const Release& r) { return r.key == item.key; });
            (released ? closing : others).push_back(&item);
        }
    }
    flushGroup(closing, DownloadFile::DiskFlush::EachFile, committer);
    flushGroup(others, DownloadFile::DiskFlush::Batched, committer);
}

void SaveFlusher::flushGroup(const std::vector<Item*>& items, DownloadFile::DiskFlush how,
                             const Committer& committer)
{
    if (items.empty())
        return;
    std::vector<DownloadFile*> files;
    files.reserve(items.size());
    for (Item* item : items)
        files.push_back(item->file.get());
    if (committer)
        committer(files, how);
    else
        DownloadFile::commitTogether(files, how);
    for (Item* item : items) {
        item->path = item->file->path();
        if (item->path.isEmpty()) {
            item->error = item->file->errorString();
            item->folderRefused = item->file->folderRefused();
        }
        item->file.reset();
    }
    // One call per context for the group, its downloads' ends in the order
    // they were handed over: a burst of pictures wakes the camera's thread
    // once, not once for each. Posted under the lock forget() takes, so no
    // call is posted to an object being deleted.
    struct End
    {
        Done done;
        QString path;
        QString error;
        bool folderRefused;
    };
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::pair<QPointer<QObject>, std::vector<End>>> ends;
        for (Item* item : items) {
            if (item->key) {
                auto pending = m_pending.find(item->key);
                if (pending != m_pending.end() && --pending->second <= 0)
                    m_pending.erase(pending);
            }
            if (!item->done || !item->context)
                continue;
            auto same = std::find_if(ends.begin(), ends.end(),
                                     [item](const auto& e) { return e.first == item->context; });
            if (same == ends.end())
                same = ends.insert(ends.end(), {item->context, {}});
            same->second.push_back(End{std::move(item->done), item->path, item->error, item->folderRefused});
        }
        for (auto& [context, calls] : ends) {
            if (!context)
                continue;
            QMetaObject::invokeMethod(
                context.data(),
                [calls = std::move(calls)] {
                    for (const End& end : calls)
                        end.done(end.path, end.error, end.folderRefused);
                },
                Qt::QueuedConnection);
        }
        m_finished += items.size();
        postReleasesLocked();
    }
    m_drained.notify_all();
}

void SaveFlusher::postReleasesLocked()
{
    for (auto it = m_releases.begin(); it != m_releases.end();) {
        if (m_pending.count(it->key)) {
            ++it;
            continue;
        }
        // Posted after the context's last calls, so it runs after them.
        if (it->context && it->then)
            QMetaObject::invokeMethod(it->context.data(), std::move(it->then), Qt::QueuedConnection);
        it = m_releases.erase(it);
    }
}
