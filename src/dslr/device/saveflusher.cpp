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
        m_queue.push_back(Item{std::move(file), QPointer<QObject>(context), std::move(done), QString(), QString(), false});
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

void SaveFlusher::run()
{
    using Clock = std::chrono::steady_clock;
    // Long enough ago that the first picture is flushed at once.
    Clock::time_point lastStart = Clock::now() - std::chrono::hours(1);
    for (;;) {
        std::deque<Item> batch;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            // Inside a burst: what follows joins this batch until the
            // gathering time since the last flush began is over.
            const Clock::time_point gathered = lastStart + std::chrono::milliseconds(GatherMs);
            m_wake.wait_until(lock, gathered, [this] {
                return m_stop || m_draining > 0 || m_queue.size() >= size_t(MaximumWaiting);
            });
            if (m_queue.empty())
                return;
            batch.swap(m_queue);
        }
        m_room.notify_all();
        lastStart = Clock::now();
        flushBatch(batch);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished += batch.size();
        }
        m_drained.notify_all();
    }
}

void SaveFlusher::flushBatch(std::deque<Item>& batch)
{
    std::vector<DownloadFile*> files;
    files.reserve(batch.size());
    for (Item& item : batch)
        files.push_back(item.file.get());
    DownloadFile::commitTogether(files);
    // One call per context for the whole batch, its downloads' ends in the
    // order they were handed over: a burst of pictures wakes the camera's
    // thread once, not once for each.
    struct End
    {
        Done done;
        QString path;
        QString error;
        bool folderRefused;
    };
    std::vector<std::pair<QPointer<QObject>, std::vector<End>>> ends;
    for (Item& item : batch) {
        item.path = item.file->path();
        if (item.path.isEmpty()) {
            item.error = item.file->errorString();
            item.folderRefused = item.file->folderRefused();
        }
        item.file.reset();
        if (!item.done || !item.context)
            continue;
        auto same = std::find_if(ends.begin(), ends.end(), [&item](const auto& e) { return e.first == item.context; });
        if (same == ends.end())
            same = ends.insert(ends.end(), {item.context, {}});
        same->second.push_back(End{std::move(item.done), item.path, item.error, item.folderRefused});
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
}
