/*
 * A bounded queue feeds one thread that encodes JPEG thumbnails and reports each result through
 * its callback. One mutex guards the queue and both flags, and one condition variable serves the
 * waits for room, for work and for idleness. Encoding and callbacks run outside the mutex, so a
 * slow folder holds up write() only when the queue is full.
 */
#include "image/thumbwriter.h"

#include "core/dslrsettings.h"
#include "core/nativepath.h"
#include "picturefile/jpegcodec.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <exception>

#include <pthread.h>

namespace {

// The quality the cache's thumbnails are written at.
constexpr int ThumbQuality = 95;

} // namespace

// A waiting of 0 or less becomes 1, since without room write() would block for good. m_thread is
// declared last, so the mutex, queue and flags exist before run() uses them.
ThumbWriter::ThumbWriter(int waiting)
    : m_waiting(size_t(qMax(1, waiting)))
    , m_thread([this] { run(); })
{
}

ThumbWriter::~ThumbWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void ThumbWriter::write(const QString& thumbPath, const cv::Mat& picture, Done done)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The item being written has already left the queue, so with room for 4 up to five pictures
    // are held at once.
    m_changed.wait(lock, [this] { return m_items.size() < m_waiting; });
    // Copying a cv::Mat shares its pixels, so the caller must not change them after handing the
    // picture over.
    m_items.push_back(Item{thumbPath, picture, std::move(done)});
    lock.unlock();
    m_changed.notify_all();
}

void ThumbWriter::waitUntilWritten()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_items.empty() && !m_busy; });
}

void ThumbWriter::run()
{
    ::pthread_setname_np(::pthread_self(), "thumb writer");
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_items.empty() || m_ending; });
            // Ending only once the queue is empty: every thumbnail handed
            // over is written and told.
            if (m_items.empty())
                return;
            item = std::move(m_items.front());
            m_items.pop_front();
            // Set under the same lock as the pop, or waitUntilWritten() could see an empty queue
            // and return before this item is written.
            m_busy = true;
        }
        // Room for the worker again while this one is written.
        m_changed.notify_all();
        const bool ok = writeNow(item.thumbPath, item.picture);
        item.picture.release();
        if (item.done)
            item.done(ok, !ok);
        {
            // Cleared only after the callback has returned, so a callback that called
            // waitUntilWritten() would wait for itself.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_busy = false;
        }
        m_changed.notify_all();
    }
}

bool ThumbWriter::writeNow(const QString& thumbPath, const cv::Mat& picture, QString* error)
{
    // Written beside the final name and renamed, so a view never reads a
    // half-written thumbnail.
    const QString partPath = DslrSettings::thumbnailPartPath(thumbPath);
    try {
        if (!jpegcodec::writeFile(partPath, picture, ThumbQuality, error)) {
            QFile::remove(partPath);
            return false;
        }
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
        QFile::remove(partPath);
        return false;
    }
    if (std::rename(nativepath::encode(partPath).constData(), nativepath::encode(thumbPath).constData()) != 0) {
        QFile::remove(partPath);
        return false;
    }
    return QFileInfo::exists(thumbPath);
}
