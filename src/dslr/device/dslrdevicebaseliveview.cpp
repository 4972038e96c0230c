// DslrDeviceBase: the live-view pipeline. On the device thread a tick asks
// the driver for a frame and queues it (at most three wait; the newest
// always gets in); the tick follows the rate at which the camera is seen to
// make new pictures (LvFetchPacer), at most every 20 ms. On "lv fetch worker" a loop takes the oldest frame, makes
// a job of it with a snapshot of the display modes, has the driver decode it
// and processes the picture (filter, flip, magnifier, driver overlay,
// picture-in-picture, cross hair, RGB, ghost); the result is published under
// the frame mutex for the renderer. The drawing services the decoders use
// live in dslrdevicebaselvdraw.cpp.

#include "device/dslrdevicebase.h"

#include "core/threadworker.h"
#include "device/dslrbuffer.h"
#include "device/dslrdevicesettings.h"
#include "device/dslrlvstate.h"
#include "device/lvfilter.h"
#include "helper/swaprb.h"
#include "image/dslrimageobject.h"
#include "image/picturereaderpool.h"
#include "picturefile/jpegcodec.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QTimer>
#include <QThreadPool>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>

Q_LOGGING_CATEGORY(lcLiveView, "lq.device.liveview")

namespace {

constexpr int MaxQueuedFrames = 3;

// A camera answers between its pictures with the one it gave before: the
// same bytes after the container's 12-byte header, which holds the
// transaction's own id (a frame's picture differs well past its first 12
// bytes in every format).
constexpr int FrameHeaderBytes = 12;

// A picture fetched again once the one before it was taken is drawn again
// (a still scene follows the settings of the moment), but only once it has
// stood for two passes of the frame job: sooner, the camera is still making
// pictures, and the copy would take the pass that its next picture needs.
constexpr qint64 RedrawAfterUs = 2 * LvFetchWorker::PassIntervalMs * 1000;

bool hasPicture(const DslrBuffer& frame)
{
    return frame.size() > FrameHeaderBytes;
}

uint picturePrint(const DslrBuffer& frame)
{
    return hasPicture(frame)
               ? qHashBits(frame.constData() + FrameHeaderBytes, size_t(frame.size() - FrameHeaderBytes))
               : 0;
}

bool samePicture(const DslrBuffer& a, const DslrBuffer& b)
{
    return hasPicture(a) && a.size() == b.size()
           && std::memcmp(a.constData() + FrameHeaderBytes, b.constData() + FrameHeaderBytes,
                          size_t(a.size() - FrameHeaderBytes))
                  == 0;
}

qint64 nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void flip(cv::Mat& image, int mode)
{
    switch (mode) {
    case 1:
        cv::flip(image, image, 0);
        break;
    case 2:
        cv::flip(image, image, 1);
        break;
    case 3:
        cv::flip(image, image, -1);
        break;
    default:
        break;
    }
}

// Enlarges the centre of the image over itself: a tenth (odd modes) or a
// fifth (even modes) of each side, two or three times (modes above 2).
void magnifyCentre(cv::Mat& image, int mode)
{
    const double k = (mode % 2) ? 0.1 : 0.2;
    const int factor = mode > 2 ? 3 : 2;
    const int cx = image.cols / 2;
    const int cy = image.rows / 2;
    const cv::Rect source(int(cx - image.cols * k / 2), int(cy - image.rows * k / 2), int(image.cols * k),
                          int(image.rows * k));
    const cv::Rect target(int(cx - factor * image.cols * k / 2), int(cy - factor * image.rows * k / 2),
                          int(factor * image.cols * k), int(factor * image.rows * k));
    const cv::Rect whole(0, 0, image.cols, image.rows);
    if (source.area() <= 0 || (source & whole) != source || (target & whole) != target)
        return;
    cv::Mat enlarged;
    cv::resize(image(source).clone(), enlarged, target.size(), 0, 0, cv::INTER_CUBIC);
    enlarged.copyTo(image(target));
}

// image = 0.5 x overlay + image, saturated, the halves rounded to even as
// the library's weighted sum rounds them. In integers that is v + o/2, plus
// one where o is odd and that sum is odd. Where the overlay is black the sum
// is the image itself, so only the 16-byte blocks of the overlay that hold
// something are worked out: the overlay is thin lines and frames on black,
// and four blocks at a time are looked at with one test, which keeps the
// read of the mostly black overlay streaming. The blocks worked out are
// made black again, so the overlay can serve the next frame as it is; false
// (and the overlay left alone) when it does not fit the image.
void addOverlayBlock(uchar* v, uchar* o, const cv::v_uint8x16& drawn)
{
    const cv::v_uint16x8 one = cv::v_setall_u16(1);
    cv::v_uint16x8 o0, o1, v0, v1;
    cv::v_expand(drawn, o0, o1);
    cv::v_expand(cv::v_load(v), v0, v1);
    cv::v_uint16x8 s0 = v0 + (o0 >> 1);
    cv::v_uint16x8 s1 = v1 + (o1 >> 1);
    s0 = s0 + (o0 & s0 & one);
    s1 = s1 + (o1 & s1 & one);
    cv::v_store(v, cv::v_pack(s0, s1));
    cv::v_store(o, cv::v_setzero_u8());
}

bool addOverlayAndClear(cv::Mat& image, cv::Mat& overlay)
{
    if (overlay.size() != image.size() || overlay.type() != image.type() || image.depth() != CV_8U)
        return false;
    const int rowBytes = int(size_t(image.cols) * image.elemSize());
    const cv::v_uint8x16 black = cv::v_setzero_u8();
    auto addIfDrawn = [&](uchar* v, uchar* o, const cv::v_uint8x16& drawn) {
        if (cv::v_check_any(drawn != black))
            addOverlayBlock(v, o, drawn);
    };
    for (int y = 0; y < image.rows; ++y) {
        uchar* o = overlay.ptr<uchar>(y);
        uchar* v = image.ptr<uchar>(y);
        int i = 0;
        for (; i + 64 <= rowBytes; i += 64) {
            const cv::v_uint8x16 d0 = cv::v_load(o + i);
            const cv::v_uint8x16 d1 = cv::v_load(o + i + 16);
            const cv::v_uint8x16 d2 = cv::v_load(o + i + 32);
            const cv::v_uint8x16 d3 = cv::v_load(o + i + 48);
            if (!cv::v_check_any(((d0 | d1) | (d2 | d3)) != black))
                continue;
            addIfDrawn(v + i, o + i, d0);
            addIfDrawn(v + i + 16, o + i + 16, d1);
            addIfDrawn(v + i + 32, o + i + 32, d2);
            addIfDrawn(v + i + 48, o + i + 48, d3);
        }
        for (; i + 16 <= rowBytes; i += 16)
            addIfDrawn(v + i, o + i, cv::v_load(o + i));
        for (; i < rowBytes; ++i) {
            int sum = v[i] + (o[i] >> 1);
            if (o[i] & 1)
                sum += sum & 1;
            v[i] = uchar(std::min(sum, 255));
            o[i] = 0;
        }
    }
    return true;
}

void drawCross(cv::Mat& image, int& mode)
{
    double factor = 0.07;
    if (mode > 4) {
        mode -= 4;
        factor = 0.5;
    }
    const int half = int(image.cols * factor);
    const int cx = image.cols / 2;
    const int cy = image.rows / 2;
    const cv::Scalar red(0, 0, 255);
    auto line = [&](int x1, int y1, int x2, int y2) {
        cv::line(image, cv::Point(x1, y1), cv::Point(x2, y2), red, 1, cv::LINE_8);
    };
    if (mode == 1) {
        line(cx - half, cy, cx + half, cy);
        line(cx, cy - half, cx, cy + half);
    } else if (mode >= 2 && mode <= 4) {
        const int p = int((mode - 1) * 0.4 / 100 * image.cols * 0.5);
        line(cx - half, cy - p, cx + half, cy - p);
        line(cx - half, cy + p, cx + half, cy + p);
        line(cx - p, cy - half, cx - p, cy + half);
        line(cx + p, cy - half, cx + p, cy + half);
    }
}

cv::Mat toRgb8(const cv::Mat& picture);

// Reads the ghost file as 3-channel RGB, in a picture reader: whatever the
// file makes the libraries do stays there, and is told as a plain sentence.
void readLvGhostImage(const QString& path, cv::Mat* ghost, QString* error, QString* words)
{
    if (path.isEmpty())
        return;
    try {
        const PictureReader::Result read =
            PictureReaderPool::shared().with([&path](PictureReader& reader) { return reader.picture(path, true); });
        *error = read.error;
        *words = read.words;
        if (read.ok())
            *ghost = toRgb8(read.picture);
    } catch (const cv::Exception& e) {
        *error = QString::fromLocal8Bit(e.what());
        ghost->release();
    }
}

// Any picture as 8-bit 3-channel RGB; empty when it cannot be one.
cv::Mat toRgb8(const cv::Mat& picture)
{
    if (picture.empty())
        return {};
    cv::Mat eight = picture;
    if (picture.depth() != CV_8U)
        picture.convertTo(eight, CV_8U);
    cv::Mat rgb;
    switch (eight.channels()) {
    case 1:
        cv::cvtColor(eight, rgb, cv::COLOR_GRAY2RGB);
        break;
    case 3:
        cv::cvtColor(eight, rgb, cv::COLOR_BGR2RGB);
        break;
    case 4:
        cv::cvtColor(eight, rgb, cv::COLOR_BGRA2RGB);
        break;
    default:
        break;
    }
    return rgb;
}

} // namespace

// ---------------------------------------------------------------------------
// The fetch switch and the tick (device thread)

void DslrDeviceBase::startStopLiveviewFetch(bool on)
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "startStopLiveviewFetch", Qt::QueuedConnection, Q_ARG(bool, on));
        return;
    }
    if (on == m_isLiveviewFetchEnabled)
        return;
    if (!on) {
        stopLiveviewFetchNow();
        return;
    }
    // Frames come only from a camera in live view; the fetch goes off again
    // when live view ends, so it never runs without it.
    if (!m_isLiveviewStarted)
        return;
    m_lv->fetchTimer = new QTimer(this);
    m_lv->fetchTimer->setTimerType(Qt::PreciseTimer);
    connect(m_lv->fetchTimer, &QTimer::timeout, this, &DslrDeviceBase::onLvFetchTimeout);
    setIsLiveviewFetchEnabled(true);
    m_lv->pacer.reset();
    m_lv->backoff.reset();
    m_lv->pacerClock.start();
    m_lv->lastFetchedSize = -1;
    m_lv->fetchTimer->start(m_lv->pacer.intervalMs());
    {
        QMutexLocker locker(&m_lv->frameMutex);
        m_lv->frameTimeUs = std::max(m_lv->frameTimeUs, nowUs());
    }
    auto control = std::make_shared<LvFetchControl>();
    m_lv->worker = control;
    auto* worker = new LvFetchWorker(this, control);
    new ThreadWorker(QStringLiteral("lv fetch worker"), worker);
    QMetaObject::invokeMethod(worker, "startFetch", Qt::QueuedConnection);
}

void DslrDeviceBase::setLiveviewFetchUser(quintptr user, bool wantsFrames)
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(
            this, [this, user, wantsFrames] { setLiveviewFetchUser(user, wantsFrames); }, Qt::QueuedConnection);
        return;
    }
    if (wantsFrames) {
        m_lv->fetchUsers.insert(user);
        startStopLiveviewFetch(true);
        return;
    }
    m_lv->fetchUsers.remove(user);
    if (m_lv->fetchUsers.isEmpty())
        startStopLiveviewFetch(false);
}

void DslrDeviceBase::stopLiveviewFetchNow()
{
    if (!m_lv || !m_isLiveviewFetchEnabled)
        return;
    setIsLiveviewFetchEnabled(false);
    // The loop ends before anything it uses goes away.
    LvFetchWorker::stopAndWait(m_lv->worker);
    m_lv->worker.reset();
    if (m_lv->fetchTimer) {
        m_lv->fetchTimer->stop();
        disconnect(m_lv->fetchTimer, nullptr, this, nullptr);
        delete m_lv->fetchTimer;
        m_lv->fetchTimer = nullptr;
    }
    {
        QMutexLocker locker(&m_lv->queueMutex);
        for (const DslrLvState::QueuedFrame& q : qAsConst(m_lv->queue))
            delete q.frame;
        m_lv->queue.clear();
    }
    publishLvFrame(cv::Mat(), nowUs(), true);
}

void DslrDeviceBase::onLvFetchTimeout()
{
    m_lv->miss = DslrLvState::Miss::None;
    DslrBuffer* frame = fetchLvFrame();
    if (!frame) {
        onLvFetchMissed();
        return;
    }
    if (m_lv->backoff.isFailing()) {
        m_lv->backoff.reset();
        if (m_lv->fetchTimer)
            m_lv->fetchTimer->setInterval(m_lv->pacer.intervalMs());
    }
    const int size = frame->size();
    const uint print = picturePrint(*frame);
    const bool newPicture = size != m_lv->lastFetchedSize || print != m_lv->lastFetchedPrint;
    m_lv->lastFetchedSize = size;
    m_lv->lastFetchedPrint = print;
    const int interval = m_lv->pacer.noteAnswer(m_lv->pacerClock.elapsed(), newPicture);
    {
        QMutexLocker locker(&m_lv->statsMutex);
        m_lv->stats.requestIntervalMs = interval;
    }
    // The timer may have gone if the request ended live view.
    if (m_lv->fetchTimer && m_lv->fetchTimer->interval() != interval)
        m_lv->fetchTimer->setInterval(interval);
    enqueueLvFrame(frame, nowUs(), print);
}

void DslrDeviceBase::onLvFetchMissed()
{
    const DslrLvState::Miss miss = m_lv->miss;
    m_lv->miss = DslrLvState::Miss::None;
    if (miss == DslrLvState::Miss::None)
        return;
    if (miss == DslrLvState::Miss::Refused) {
        endLiveviewByCamera(QStringLiteral("the camera is not in live view"));
        return;
    }
    // The answer may have ended live view already (its state came with it).
    if (!m_isLiveviewFetchEnabled)
        return;
    const qint64 now = m_lv->pacerClock.elapsed();
    const int wait = m_lv->backoff.noteFailure(now);
    if (wait < 0) {
        const qint64 seconds = (m_lv->backoff.failingForMs(now) + 500) / 1000;
        endLiveviewByCamera(
            QStringLiteral("no picture came for %1 s; %2").arg(seconds).arg(m_lv->missWords));
        return;
    }
    if (m_lv->fetchTimer)
        m_lv->fetchTimer->setInterval(std::max(wait, m_lv->pacer.intervalMs()));
}

void DslrDeviceBase::noteLvFrameFailed(const QString& why)
{
    m_lv->miss = DslrLvState::Miss::Failed;
    m_lv->missWords = why;
}

void DslrDeviceBase::noteLvFrameRefused()
{
    m_lv->miss = DslrLvState::Miss::Refused;
}

void DslrDeviceBase::endLiveviewByCamera(const QString& why)
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, [this, why] { endLiveviewByCamera(why); }, Qt::QueuedConnection);
        return;
    }
    stopLiveviewFetchNow();
    m_lv->backoff.reset();
    if (isClosing())
        return;
    // What the camera says now is what the view shows; a camera that still
    // says "on" but gives no frames is not in live view for the program
    // either, so the next press of the button starts it again.
    readLiveviewState();
    setIsLiveviewStarted(false);
    const QString text =
        QStringLiteral("Live view of %1 ended: %2. Press the live-view button to start it again.").arg(productName(), why);
    reportStatusLine(text);
    emit liveviewEndedByCamera(text);
}

void DslrDeviceBase::queueLvFrame(DslrBuffer* frame)
{
    queueLvFrame(frame, nowUs());
}

void DslrDeviceBase::queueLvFrame(DslrBuffer* frame, qint64 fetchedAtUs)
{
    if (frame)
        enqueueLvFrame(frame, fetchedAtUs, picturePrint(*frame));
}

void DslrDeviceBase::enqueueLvFrame(DslrBuffer* frame, qint64 fetchedAtUs, uint print)
{
    DslrBuffer* pushedOut = nullptr;
    DslrBuffer* repeated = nullptr;
    int depth = 0;
    {
        QMutexLocker locker(&m_lv->queueMutex);
        // The fetch asks more often than a camera makes pictures, so it
        // often brings the one it brought last time. While that one still
        // waits, the copy would only take a place in the queue and push a
        // different picture out. Once it has been taken, the copy is queued
        // only when the picture has stood for a while (RedrawAfterUs).
        const DslrBuffer* newest = m_lv->queue.isEmpty() ? nullptr : m_lv->queue.last().frame;
        const bool again = newest ? samePicture(*newest, *frame)
                                  : hasPicture(*frame) && frame->size() == m_lv->lastQueuedSize
                                        && print == m_lv->lastQueuedPrint
                                        && fetchedAtUs - m_lv->lastQueuedAtUs < RedrawAfterUs;
        if (again) {
            repeated = frame;
        } else {
            m_lv->queue.append({frame, fetchedAtUs});
            m_lv->lastQueuedSize = frame->size();
            m_lv->lastQueuedPrint = print;
            m_lv->lastQueuedAtUs = fetchedAtUs;
            if (m_lv->queue.size() > MaxQueuedFrames)
                pushedOut = m_lv->queue.takeFirst().frame;
        }
        depth = m_lv->queue.size();
    }
    const bool dropped = pushedOut != nullptr;
    const bool wasRepeat = repeated != nullptr;
    delete pushedOut;
    delete repeated;
    QMutexLocker locker(&m_lv->statsMutex);
    if (wasRepeat) {
        ++m_lv->stats.droppedRepeated;
        return;
    }
    ++m_lv->stats.framesQueued;
    if (dropped)
        ++m_lv->stats.droppedFromQueue;
    m_lv->stats.peakQueueDepth = std::max(m_lv->stats.peakQueueDepth, depth);
}

int DslrDeviceBase::lvQueueDepth() const
{
    QMutexLocker locker(&m_lv->queueMutex);
    return m_lv->queue.size();
}

LvPipelineStats DslrDeviceBase::lvStats() const
{
    QMutexLocker locker(&m_lv->statsMutex);
    return m_lv->stats;
}

// ---------------------------------------------------------------------------
// One pass and the frame job ("lv fetch worker")

void DslrDeviceBase::processLvFrame()
{
    DslrLvState::QueuedFrame taken;
    {
        QMutexLocker locker(&m_lv->queueMutex);
        if (m_lv->queue.isEmpty())
            return;
        taken = m_lv->queue.takeFirst();
    }
    // The job is this pass's own and goes at its end: the loop never returns
    // to its event loop, so a deferred delete would wait for ever.
    auto job = std::make_unique<LvData>();
    job->frame = taken.frame;
    job->fetchedAtUs = taken.fetchedAtUs;
    if (taken.frame->size() <= 12) {
        QMutexLocker locker(&m_lv->statsMutex);
        ++m_lv->stats.droppedTiny;
        return;
    }
    if (m_deviceSettings)
        m_deviceSettings->fillLvData(job.get());
    {
        QMutexLocker locker(&m_lv->clickMutex);
        job->itemWidth = m_lv->itemWidth;
        job->itemHeight = m_lv->itemHeight;
        job->clickX = m_lv->clickX;
        job->clickY = m_lv->clickY;
        job->isClickPending = m_lv->isClickPending;
        job->keyCode = m_lv->keyCode;
        m_lv->isClickPending = false;
        m_lv->keyCode = 0;
    }
    processLvImage(job.get());
}

void DslrDeviceBase::processLvImage(LvData* job)
{
    if (!job || !job->frame)
        return;
    try {
        runLvJob(job);
    } catch (const cv::Exception& e) {
        qCWarning(lcLiveView) << "live-view frame dropped, image library error:" << e.what();
        QMutexLocker locker(&m_lv->statsMutex);
        ++m_lv->stats.droppedFailed;
    } catch (const std::exception& e) {
        qCWarning(lcLiveView) << "live-view frame dropped:" << e.what();
        QMutexLocker locker(&m_lv->statsMutex);
        ++m_lv->stats.droppedFailed;
    }
}

void DslrDeviceBase::runLvJob(LvData* job)
{
    QElapsedTimer clock;
    clock.start();
    const qint64 t0Us = nowUs();
    cv::Mat image, overlay, picture;
    bool noGhost = false;
    decodeLvFrame(job, image, overlay, picture, noGhost);
    job->decodeTimeUs = clock.nsecsElapsed() / 1000;
    job->decodeTime = job->decodeTimeUs / 1000;
    if (image.empty()) {
        QMutexLocker locker(&m_lv->statsMutex);
        ++m_lv->stats.droppedEmpty;
        return;
    }

    if (job->lvFilterMode > 0)
        applyLvFilter(job->lvFilterMode, image, job->lvColorFilterMode);
    flip(image, job->lvFlipMode);
    if (job->lvCenterZoomMode > 0)
        magnifyCentre(image, job->lvCenterZoomMode);
    if (!overlay.empty() && job->showLvOsd && addOverlayAndClear(image, overlay)) {
        QMutexLocker locker(&m_lv->overlayMutex);
        if (overlay.data == m_lv->overlay.data)
            m_lv->isOverlayBlack = true;
    }
    overlay.release();
    if (!picture.empty() && job->showLvOsd)
        drawLvPictureInPicture(image, picture);
    if (job->showLvOsd && job->lvCrossMode > 0)
        drawCross(image, job->lvCrossMode);
    swapRedBlueInPlace(image);

    if (!noGhost && job->showLvOsd) {
        cv::Mat ghost;
        {
            QMutexLocker locker(&m_ghostMutex);
            if (m_isLvGhostEnabled && !m_lv->ghost.empty()) {
                // Already RGB since its load: only the size may need to
                // follow the frame.
                if (m_lv->ghost.size() != image.size()) {
                    cv::Mat resized;
                    cv::resize(m_lv->ghost, resized, image.size(), 0, 0, cv::INTER_CUBIC);
                    m_lv->ghost = resized;
                }
                ghost = m_lv->ghost;
            }
        }
        if (!ghost.empty() && ghost.type() == image.type())
            cv::addWeighted(ghost, 0.4f, image, 0.6f, 0.0, image);
    }

    job->totalTimeUs = clock.nsecsElapsed() / 1000;
    job->totalTime = job->totalTimeUs / 1000;
    job->processingTime = job->totalTime - job->decodeTime;

    bool published = false;
    {
        QMutexLocker locker(&m_lv->frameMutex);
        if (t0Us > m_lv->frameTimeUs) {
            m_lv->frame = image;
            m_lv->frameTimeUs = t0Us;
            published = true;
        }
    }
    job->published = published;
    QMutexLocker locker(&m_lv->statsMutex);
    if (!published) {
        ++m_lv->stats.droppedStale;
        return;
    }
    ++m_lv->stats.published;
    if (job->fetchedAtUs > 0) {
        const qint64 age = nowUs() - job->fetchedAtUs;
        m_lv->stats.lastAgeUs = age;
        m_lv->stats.maxAgeUs = std::max(m_lv->stats.maxAgeUs, age);
        m_lv->stats.sumAgeUs += age;
    }
}

// ---------------------------------------------------------------------------
// The published frame and the item's input (any thread)

cv::Mat DslrDeviceBase::lvFrame() const
{
    QMutexLocker locker(&m_lv->frameMutex);
    return m_lv->frame;
}

qint64 DslrDeviceBase::lvFrameTime() const
{
    QMutexLocker locker(&m_lv->frameMutex);
    return m_lv->frameTimeUs / 1000;
}

void DslrDeviceBase::setLvFrame(const cv::Mat& image, qint64 timeMs)
{
    publishLvFrame(image, timeMs * 1000, true);
}

void DslrDeviceBase::publishLvFrame(const cv::Mat& image, qint64 timeUs, bool always)
{
    {
        QMutexLocker locker(&m_lv->frameMutex);
        if (timeUs > m_lv->frameTimeUs) {
            m_lv->frame = image;
            m_lv->frameTimeUs = timeUs;
        }
    }
    if (always)
        emit lvFrameChanged();
}

void DslrDeviceBase::setLvMouseClick(double itemWidth, double itemHeight, int x, int y)
{
    QMutexLocker locker(&m_lv->clickMutex);
    m_lv->itemWidth = itemWidth;
    m_lv->itemHeight = itemHeight;
    m_lv->clickX = x;
    m_lv->clickY = y;
    m_lv->isClickPending = true;
}

void DslrDeviceBase::setLvFocusRectKey(int key)
{
    QMutexLocker locker(&m_lv->clickMutex);
    m_lv->keyCode = key;
}

// ---------------------------------------------------------------------------
// Ghost image

void DslrDeviceBase::enableLvGhost(DslrImageObject* image)
{
    // The image object belongs to the caller's thread: its path is read here.
    enableLvGhostFile(image ? image->filePath() : QString());
}

void DslrDeviceBase::enableLvGhostFile(const QString& path)
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "enableLvGhostFile", Qt::QueuedConnection, Q_ARG(QString, path));
        return;
    }
    // Read on a pool thread: the camera's thread goes on serving live view
    // however long the file takes. A newer choice supersedes the reads
    // before it.
    const std::shared_ptr<DslrLvState::GhostLink> link = m_lv->ghostLink;
    const quint64 generation = ++link->newest;
    ghostReadPool().start([link, path, generation] {
        cv::Mat ghost;
        QString error, words;
        if (link->newest.load() == generation)
            readLvGhostImage(path, &ghost, &error, &words);
        QMutexLocker locker(&link->mutex);
        auto* device = static_cast<DslrDeviceBase*>(link->device);
        if (!device || link->newest.load() != generation)
            return;
        link->ready = true;
        link->generation = generation;
        link->path = path;
        link->ghost = ghost;
        link->error = error;
        link->words = words;
        // Queued to the camera, which cannot go while the lock is held;
        // should it go before the call is delivered, the call goes with it.
        QMetaObject::invokeMethod(
            device, [device, path] { device->loadLvGhostImage(path); }, Qt::QueuedConnection);
    });
}

QThreadPool& DslrDeviceBase::ghostReadPool()
{
    // Threads of their own: a read held by a file system that stopped
    // answering waits up to the reader's hang limit, and must not hold a
    // thread of the shared pool that downloads and the gallery run on. Two,
    // so that a picture chosen next is read while a hung one waits. Never
    // destroyed: the program does not wait at exit for a read that hangs.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("ghost reads"));
        p->setMaxThreadCount(GhostReadThreads);
        return p;
    }();
    return *pool;
}

// Takes the ghost picture read last, when it is the one for `path`: the
// read itself ran on a pool thread (enableLvGhostFile).
void DslrDeviceBase::loadLvGhostImage(const QString& path)
{
    cv::Mat ghost;
    QString error, words;
    {
        DslrLvState::GhostLink& link = *m_lv->ghostLink;
        QMutexLocker locker(&link.mutex);
        // A choice made since supersedes this read: only the newest is
        // shown or told.
        if (!link.ready || link.path != path || link.generation != link.newest.load())
            return;
        link.ready = false;
        ghost = link.ghost;
        error = link.error;
        words = link.words;
        link.path.clear();
        link.ghost.release();
        link.error.clear();
        link.words.clear();
    }
    {
        QMutexLocker locker(&m_ghostMutex);
        m_lv->ghost = ghost;
    }
    if (!ghost.empty()) {
        setIsLvGhostEnabled(true);
        return;
    }
    qCWarning(lcLiveView) << "ghost image could not be read:" << path << error;
    if (path.isEmpty())
        return;
    // The user chose the picture and waits to see it over live view: they
    // are told, on the camera screen, why it is not shown.
    const QString text = QStringLiteral("The picture %1 cannot be used as the ghost image: %2.")
                             .arg(QFileInfo(path).fileName(), words.isEmpty() ? error : words);
    reportStatusLine(text);
    emit lvGhostRefused(text);
}

void DslrDeviceBase::disableLvGhost()
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "disableLvGhost", Qt::QueuedConnection);
        return;
    }
    setIsLvGhostEnabled(false);
}

// ---------------------------------------------------------------------------
// Decoding services

cv::Mat DslrDeviceBase::blackLvOverlay(const cv::Mat& picture)
{
    const cv::Size size = picture.size();
    const int type = picture.type();
    QMutexLocker locker(&m_lv->overlayMutex);
    cv::Mat& kept = m_lv->overlay;
    // Held by a job (of another thread, or a caller that kept it): that one
    // may still draw on it or blend it in.
    if (kept.u && kept.u->refcount > 1)
        return cv::Mat::zeros(size, type);
    if (kept.size() != size || kept.type() != type)
        kept = cv::Mat::zeros(size, type);
    else if (!m_lv->isOverlayBlack)
        kept.setTo(cv::Scalar::all(0));
    // Black again only once a job has blended it in and cleared it.
    m_lv->isOverlayBlack = false;
    return kept;
}

cv::Mat DslrDeviceBase::decodeLvJpeg(const char* data, int size)
{
    if (!data || size < 4)
        return {};
    const auto* bytes = reinterpret_cast<const uchar*>(data);
    int end = size;
    while (end > 2 && bytes[end - 1] == 0)
        --end;
    // A JPEG cut short would decode to a picture with a gray bottom part.
    if (bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[end - 2] != 0xFF || bytes[end - 1] != 0xD9)
        return {};
    return decodeLvPicture(bytes, end);
}

cv::Mat DslrDeviceBase::decodeLvPicture(const uchar* data, qint64 size)
{
    if (!data || size <= 0)
        return {};
    // A frame the library only warns about is shown as far as it could be
    // made out, as before.
    cv::Mat picture;
    QString error;
    jpegcodec::Refusal refusal = jpegcodec::Refusal::None;
    if (jpegcodec::decode(data, size, picture, jpegcodec::Request::liveView(), &error, &refusal))
        return picture;
    // A camera that sends one such frame sends them all: one line says so.
    if (refusal != jpegcodec::Refusal::TooLarge)
        qCWarning(lcLiveView) << "live-view JPEG could not be decoded:" << error;
    else if (!m_lv->isOversizeLogged.exchange(true))
        qCWarning(lcLiveView) << "live-view frames dropped:" << error;
    return picture;
}
