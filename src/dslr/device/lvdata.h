#pragma once
// One live-view frame job: the fetched frame, a snapshot of the camera's
// display modes taken when the job is made, the pending click and key on the
// live-view item, and the times the job took. The job is made per frame on
// the live-view thread, read by the driver's decoder and deleted at the end
// of that pass by its one owner; the frame goes with it.

#include <QObject>

#include <atomic>

class DslrBuffer;

class LvData : public QObject
{
    Q_OBJECT
public:
    explicit LvData(QObject* parent = nullptr);
    ~LvData() override;

    // Jobs alive in the process: a pipeline that loses none stays at 0 once
    // live view is off.
    static int aliveCount();

    // The fetched frame; owned by the job and deleted with it.
    DslrBuffer* frame = nullptr;
    // When the device thread queued the frame, µs since the epoch.
    qint64 fetchedAtUs = 0;

    // Display modes, copied from the camera's DslrDeviceSettings.
    int lvHistogramMode = 0;
    double lvArDisplayValue = 0.0; // width / height, 0 = no masks
    int lvGridDisplayMode = 0;
    int lvCropingMode = 0;
    int lvFilterMode = 0;
    int lvColorFilterMode = 0;
    int lvFlipMode = 0;
    int lvCenterZoomMode = 0;
    int lvCrossMode = 0;
    bool showLvOsd = false;

    // The pending click on the live-view item and the pending key code.
    double itemWidth = 0.0;
    double itemHeight = 0.0;
    int clickX = 0;
    int clickY = 0;
    bool isClickPending = false;
    int keyCode = 0;

    // Written by the job, in ms, and the same in µs for measurements.
    qint64 decodeTime = 0;
    qint64 processingTime = 0;
    qint64 totalTime = 0;
    qint64 decodeTimeUs = 0;
    qint64 totalTimeUs = 0;
    // Whether the job's picture became the published frame.
    bool published = false;

private:
    static std::atomic<int> s_alive;
};

// What the live-view pipeline of one camera did since its creation.
struct LvPipelineStats
{
    qint64 framesQueued = 0;     // frames the fetch tick put in the queue
    qint64 droppedFromQueue = 0; // pushed out by newer frames (queue full)
    qint64 droppedRepeated = 0;  // the picture queued last, fetched again (see queueLvFrame)
    qint64 droppedTiny = 0;      // 12 bytes or fewer
    qint64 droppedEmpty = 0;     // decoded to nothing
    qint64 droppedStale = 0;     // a newer job had published already
    qint64 droppedFailed = 0;    // an OpenCV error in the job
    qint64 published = 0;
    int peakQueueDepth = 0;
    qint64 lastAgeUs = 0;        // from queueing to publishing, last frame
    qint64 maxAgeUs = 0;
    qint64 sumAgeUs = 0;         // over `published` frames
    int requestIntervalMs = 0;   // the pace the frame requests are planned at now
};
