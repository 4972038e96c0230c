#pragma once
// The live-view state of one camera (DslrDeviceBase::m_lv). Each group has
// its own lock and no two are held together: the queue (device thread and
// "lv fetch worker"), the published frame (worker and the GUI's renderer),
// the pending click and key (GUI and worker), the counters. The ghost image
// sits under the device's ghost mutex with its flag.

#include "device/dslrbuffer.h"
#include "device/lvdata.h"
#include "device/lvfetchbackoff.h"
#include "device/lvfetchpacer.h"
#include "device/lvfetchworker.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>

#include <opencv2/core.hpp>

#include <atomic>
#include <memory>

class QTimer;

struct DslrLvState
{
    struct QueuedFrame
    {
        DslrBuffer* frame = nullptr;
        qint64 fetchedAtUs = 0;
    };

    // Device thread only.
    QTimer* fetchTimer = nullptr;
    // The tick's pace, and the fingerprint of the last frame fetched (to see
    // whether an answer brought a new picture).
    LvFetchPacer pacer;
    QElapsedTimer pacerClock;
    uint lastFetchedPrint = 0;
    int lastFetchedSize = -1;
    // Requests that failed in a row, and what the driver said of the one
    // of this tick (set by fetchLvFrame, read when it returns null).
    LvFetchBackoff backoff;
    enum class Miss { None, Failed, Refused };
    Miss miss = Miss::None;
    QString missWords;
    QSet<quintptr> fetchUsers; // the views that show the frames (by address, never followed)
    std::shared_ptr<LvFetchControl> worker;
    // What a ghost picture's read, on a pool thread, reports to: the
    // camera while it lives (cleared, under the lock, when it goes), and
    // which read is the newest. No thread of the camera waits for a read.
    struct GhostLink
    {
        QMutex mutex;
        QObject* device = nullptr;
        std::atomic<quint64> newest{0};
        // The newest read's outcome, for the camera to take on its thread:
        // the picture (3-channel RGB; empty when it could not be read) and
        // why not; `ready` until the camera has taken it.
        bool ready = false;
        quint64 generation = 0;
        QString path;
        cv::Mat ghost;
        QString error;
        QString words;
    };
    std::shared_ptr<GhostLink> ghostLink = std::make_shared<GhostLink>();

    QMutex queueMutex;
    QList<QueuedFrame> queue; // owned
    // The frame queued last (its size and fingerprint past the header) and
    // when it was fetched, under the queue's mutex: a copy of it that comes
    // once the queue is empty is told from a new picture.
    int lastQueuedSize = -1;
    uint lastQueuedPrint = 0;
    qint64 lastQueuedAtUs = 0;

    mutable QMutex frameMutex;
    cv::Mat frame;
    qint64 frameTimeUs = 0;

    QMutex clickMutex;
    double itemWidth = 0.0;
    double itemHeight = 0.0;
    int clickX = 0;
    int clickY = 0;
    bool isClickPending = false;
    int keyCode = 0;

    cv::Mat ghost; // 8-bit RGB; under the device's ghost mutex

    // The decoders' overlay, kept from frame to frame: the frame job clears
    // what it blends in, so the next frame finds it black without the whole
    // buffer being written again.
    QMutex overlayMutex;
    cv::Mat overlay;
    bool isOverlayBlack = false;

    // A frame too large for live view was logged in this stream: the next
    // ones are dropped quietly until live view starts again.
    std::atomic<bool> isOversizeLogged{false};

    mutable QMutex statsMutex;
    LvPipelineStats stats;

    ~DslrLvState()
    {
        for (const QueuedFrame& q : queue)
            delete q.frame;
    }
};
