#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <opencv2/core.hpp>

// Encodes and writes the thumbnails one loader worker makes, on a thread of
// its own, so that the worker asks its picture reader for the next file
// while the last thumbnail is being written. The reader then goes from one
// file to the next without waiting for the program's part of each, and the
// writing no longer adds to the time a gallery full of files takes.
//
// Thumbnails are written in the order they were handed over, each beside
// its final name and renamed into place, so a view never reads a
// half-written one; each is told once, on the writer's thread, after its
// file is in place or has failed.
class ThumbWriter
{
public:
    // ok: the thumbnail file is in place. A failure is the thumbnail
    // folder's, never the picture's, so `passing` is true with it.
    using Done = std::function<void(bool ok, bool passing)>;

    // Up to `waiting` thumbnails wait to be written; a worker that gets
    // further ahead (a folder slower than the reader) waits for room.
    explicit ThumbWriter(int waiting = 4);
    // Writes and tells whatever is still waiting, then ends its thread.
    ~ThumbWriter();

    ThumbWriter(const ThumbWriter&) = delete;
    ThumbWriter& operator=(const ThumbWriter&) = delete;

    void write(const QString& thumbPath, const cv::Mat& picture, Done done);
    // Returns once everything handed over has been written and told.
    void waitUntilWritten();

    // The writing itself, on the calling thread: the picture as a JPEG at
    // `thumbPath` (through a part file beside it). Never throws.
    static bool writeNow(const QString& thumbPath, const cv::Mat& picture, QString* error = nullptr);

private:
    struct Item
    {
        QString thumbPath;
        cv::Mat picture;
        Done done;
    };

    void run();

    const size_t m_waiting;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_items;
    // The item being written has left the queue but is not told yet.
    bool m_busy = false;
    bool m_ending = false;
    std::thread m_thread;
};
