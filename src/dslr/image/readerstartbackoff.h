#pragma once
// Whether a picture reader may be started now. A reader that cannot start
// (its program or a library of it missing after an upgrade) will not start
// a moment later either: after such a failure no reader of that program is
// started for a while, a while that doubles with each failure up to a
// minute, and a reader that serves a request ends the pause. Requests made
// meanwhile fail at once, as the program's trouble.

#include <QByteArray>
#include <QHash>
#include <QMutex>

#include <chrono>

class ReaderStartBackoff
{
public:
    static constexpr int FirstPauseMs = 1'000;
    static constexpr int LongestPauseMs = 60'000;

    static ReaderStartBackoff& instance();

    // Whether a reader of `path` may be started now.
    bool mayStart(const QByteArray& path);
    // A reader of `path` could not be started, or ended before it took
    // its first request.
    void failed(const QByteArray& path);
    // A reader of `path` took a request.
    void served(const QByteArray& path);

private:
    using Clock = std::chrono::steady_clock;
    struct Pause
    {
        Clock::time_point until;
        int ms = 0;
    };
    QMutex m_mutex;
    QHash<QByteArray, Pause> m_pauses;
};
