// Live view of the Sony Wi-Fi camera: the stream the transport cuts into
// packets, their decoding, the camera's touch AF set by a click on the
// picture, and the zoom.

#include "sony/sonyrpcdevice.h"

#include "device/dslrbuffer.h"
#include "device/dslrdevicesettings.h"
#include "device/lvdata.h"
#include "helper/chistlib.h"
#include "sony/sonyrpccommand.h"
#include "sony/sonyrpccommunicator.h"

#include <QtGlobal>

#include <opencv2/core.hpp>

bool SonyRpcDevice::openLiveview()
{
    SonyRpcCommand start(QStringLiteral("startLiveview"));
    start.setVersion(apiVersion(start.method()));
    const QString url = run(start) && !start.hasError() ? start.resultArray().at(0).toString() : QString();
    // The started state follows the camera's liveviewStatus report.
    m_liveviewUrl = url;
    if (!url.isEmpty())
        startLvStream(url);
    return !url.isEmpty();
}

void SonyRpcDevice::changeLiveviewModeImpl(bool on)
{
    if (on) {
        openLiveview();
        return;
    }
    if (SonyRpcCommunicator* transport = sonyCommunicator())
        transport->stopLvFetch();
    SonyRpcCommand stop(QStringLiteral("stopLiveview"));
    stop.setVersion(apiVersion(stop.method()));
    run(stop);
    m_liveviewUrl.clear();
    performAfImpl(false);
}

void SonyRpcDevice::startLvStream(const QString& url)
{
    if (SonyRpcCommunicator* transport = sonyCommunicator())
        transport->startLvFetch(url);
}

DslrBuffer* SonyRpcDevice::fetchLvFrame()
{
    SonyRpcCommunicator* transport = sonyCommunicator();
    if (!transport)
        return nullptr;
    if (DslrBuffer* frame = transport->takeLvFrame())
        return frame;
    if (m_liveviewUrl.isEmpty()) {
        // The camera reports live view on, but this connection has no
        // stream yet (the camera kept its live view from an earlier one):
        // the camera names it again.
        if (!openLiveview())
            noteLvFrameFailed(QStringLiteral("the camera named no live-view stream"));
        return nullptr;
    }
    if (transport->isLvFetchActive())
        return nullptr;
    if (transport->isLvStreamRefused()) {
        m_liveviewUrl.clear();
        noteLvFrameRefused();
        return nullptr;
    }
    // The stream ended with the camera still in live view: asked for again,
    // as often as the failures allow.
    noteLvFrameFailed(QStringLiteral("the camera's live-view stream ended"));
    startLvStream(m_liveviewUrl);
    return nullptr;
}

bool SonyRpcDevice::clickToTouchAf(double itemWidth, double itemHeight, int x, int y, int pictureWidth,
                                   int pictureHeight, int* fx, int* fy)
{
    // An item not laid out yet (or a picture without pixels) places nothing.
    if (!(itemWidth > 0.0) || !(itemHeight > 0.0) || pictureWidth <= 0 || pictureHeight <= 0)
        return false;
    const double aspect = double(pictureWidth) / double(pictureHeight);
    double shownHeight = itemHeight;
    double shownWidth = aspect * itemHeight;
    if (shownWidth > itemWidth) {
        shownWidth = itemWidth;
        shownHeight = itemWidth / aspect;
    }
    const double px = qBound(0.0, x - (itemWidth - shownWidth) * 0.5, shownWidth);
    const double py = qBound(0.0, y - (itemHeight - shownHeight) * 0.5, shownHeight);
    *fx = int(float(px * 100.0 / shownWidth)) * 10;
    *fy = int(float(py * 100.0 / shownHeight)) * 10;
    return true;
}

void SonyRpcDevice::decodeLvFrame(LvData* job, cv::Mat& image, cv::Mat& overlay, cv::Mat& pictureInPicture,
                                  bool& noGhost)
{
    Q_UNUSED(noGhost)
    const DslrBuffer* frame = job ? job->frame : nullptr;
    if (!frame || frame->size() <= LvJpegOffset)
        return;
    // A packet whose picture does not decode is no frame: nothing is drawn.
    cv::Mat picture = decodeLvJpeg(frame->constData() + LvJpegOffset, int(frame->size()) - LvJpegOffset);
    if (picture.empty())
        return;
    image = picture;
    drawHistogramOverlay(image, pictureInPicture, job->lvHistogramMode, 0);
    overlay = blackLvOverlay(image);
    drawLvOverlays(overlay, image.cols, image.rows, job);

    int fx = 0;
    int fy = 0;
    // The touch AF is set on the device thread, which also keeps the
    // position: this worker only asks for it.
    if (job->isClickPending
        && clickToTouchAf(job->itemWidth, job->itemHeight, job->clickX, job->clickY, image.cols, image.rows, &fx, &fy))
        changeLvFocus(fx, fy);
}

void SonyRpcDevice::changeLvFocusImpl(int fx, int fy)
{
    SonyRpcCommand touch(QStringLiteral("setTouchAFPosition"));
    touch.setVersion(apiVersion(touch.method()));
    touch.appendParam(fx / 10.0);
    touch.appendParam(fy / 10.0);
    if (!run(touch) || touch.hasError())
        return;
    // Everything the touch AF sets is in place before it is announced:
    // whoever sees it performing reads the position and the setting.
    m_touchAfX = fx;
    m_touchAfY = fy;
    if (DslrDeviceSettings* settings = deviceSettings())
        settings->setAfBeforeCapture(true);
    setIsPerformingAf(true);
}

void SonyRpcDevice::performAfImpl(bool)
{
    if (!isPerformingAf())
        return;
    SonyRpcCommand cancel(QStringLiteral("cancelTouchAFPosition"));
    cancel.setVersion(apiVersion(cancel.method()));
    run(cancel);
    if (DslrDeviceSettings* settings = deviceSettings())
        settings->setAfBeforeCapture(false);
    setIsPerformingAf(false);
}

void SonyRpcDevice::changeLvZoomRatioImpl(int, int amount)
{
    // No direction, no zoom: a call with only "1shot" asks the camera for
    // nothing it could do.
    if (amount == 0)
        return;
    SonyRpcCommand zoom(QStringLiteral("actZoom"));
    zoom.setVersion(apiVersion(zoom.method()));
    zoom.appendParam(amount > 0 ? QStringLiteral("in") : QStringLiteral("out"));
    zoom.appendParam(QStringLiteral("1shot"));
    run(zoom);
}
