// PtpDeviceCanon: live view. The camera's live-view output on and off and
// into movie mode, fetching a frame, decoding its records on the live-view
// thread into the picture, the overlay and the histogram panel, and the
// controls that go back to the camera: the focus and zoom frame's position
// by click or arrow key, the zoom ratio and the quick zoom.

#include "ptp/canon/ptpdevicecanon.h"

#include "core/dslrsettings.h"
#include "device/dslrbuffer.h"
#include "device/dslrdevicesettings.h"
#include "device/lvdata.h"
#include "helper/chistlib.h"
#include "ptp/canon/canonlvframe.h"
#include "ptp/ptpcanonfocusinfo.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpproperty.h"

#include <opencv2/core.hpp>

namespace {
constexpr quint16 kPropLiveViewOutput = 0xD1B0;
constexpr quint16 kPropLiveViewStartA = 0xD1B3;
constexpr quint16 kPropLiveViewStartB = 0xD1C1;
constexpr quint16 kPropLiveViewFocusMode = 0xD1BA;
constexpr quint16 kPropAfFrameInfo = 0xD1D3;
constexpr quint32 kOutputOff = 0;
constexpr quint32 kOutputOn = 2;
constexpr quint32 kOutputMovie = 3;
constexpr quint32 kFrameRequest = 0x00200000;
constexpr quint16 kFrameNotReady = 0xA102;
constexpr quint16 kHalfPressProduct = 0x0CB2;
constexpr quint16 kMovieOutputProduct = 0x3199;
}

// ---------------------------------------------------------------------------
// Output on and off

void PtpDeviceCanon::startLiveView()
{
    if (!ptpProperty(kPropLiveViewOutput))
        return;
    const quint16 product = productId();
    const quint32 on = product == kHalfPressProduct ? 1u : product == StageThreeProduct ? 8u : kOutputOn;
    if (writePropertyValue(kPropLiveViewOutput, on, true) != ResponseOk)
        return;
    writePropertyValue(kPropLiveViewStartA, 0u, true);
    writePropertyValue(kPropLiveViewStartB, 4u, true);
}

void PtpDeviceCanon::stopLiveView()
{
    // An output the camera already reports off is left alone: a close
    // without live view sends nothing for it.
    const PtpProperty* output = ptpProperty(kPropLiveViewOutput);
    if (!output || output->currentValue().toUInt() == kOutputOff)
        return;
    if (isLiveviewMovieMode())
        sendOperation(OpMovieLiveViewOff);
    writePropertyValue(kPropLiveViewOutput, kOutputOff, true);
}

void PtpDeviceCanon::changeLiveviewModeImpl(bool on)
{
    if (on)
        startLiveView();
    else
        stopLiveView();
}

void PtpDeviceCanon::changeMovieRecordingModeImpl(bool)
{
    PtpProperty* output = ptpProperty(kPropLiveViewOutput);
    if (!output)
        return;
    const quint32 value = output->currentValue().toUInt();
    if (value == kOutputMovie) {
        if (sendOperation(OpMovieLiveViewOff) == ResponseOk)
            writePropertyValue(kPropLiveViewOutput, kOutputOn, true);
    } else if (value != kOutputOff) {
        sendOperation(OpMovieLiveViewOn);
        if (productId() == kMovieOutputProduct)
            writePropertyValue(kPropLiveViewOutput, kOutputMovie, true);
    }
}

// ---------------------------------------------------------------------------
// Frames

DslrBuffer* PtpDeviceCanon::fetchLvFrame()
{
    PtpCommand command(OpLiveViewFrame);
    command.addParam(kFrameRequest).addParam(0).addParam(0);
    command.setShortOperation();
    DslrBuffer* frame = executeForLvFrame(&command, 0);
    if (frame || command.responseCode() != kFrameNotReady)
        return frame;
    // "Not ready" is the answer of a camera starting its live view and of
    // one whose output is off: its output says which.
    readLiveviewState();
    if (isLiveviewStarted())
        noteLvFrameFailed(QStringLiteral("the camera was not ready"));
    else
        noteLvFrameRefused();
    return nullptr;
}

void PtpDeviceCanon::readLiveviewState()
{
    requestPropertyValue(kPropLiveViewOutput);
}

void PtpDeviceCanon::decodeLvFrame(LvData* job, cv::Mat& image, cv::Mat& overlay, cv::Mat& pictureInPicture,
                                   bool& noGhost)
{
    const DslrBuffer* buffer = job ? job->frame : nullptr;
    if (!buffer)
        return;
    CanonLvFrame frame;
    frame.read(buffer->constData(), buffer->size());
    if (frame.hasZoomRecord()) {
        setLvZoomValue(frame.zoomRatio());
        noGhost = frame.zoomRatio() != 1;
    }
    // A JPEG through the device's live-view decode, which tells of a stream
    // of oversized frames once; raw pictures are converted by the frame.
    const cv::Mat picture = frame.pictureKind() == CanonLvFrame::PictureKind::Jpeg
                                ? decodeLvPicture(frame.jpegData(), frame.jpegSize())
                                : frame.decodePicture();
    if (picture.empty())
        return;
    // A fresh decode is the camera's own copy; only the crop needs one more.
    image = frame.zoomRatio() == 10 ? CanonLvFrame::cropForZoom(picture, 10) : picture;

    if (!frame.hasSensorSpace()) {
        if (const PtpProperty* info = ptpProperty(kPropAfFrameInfo)) {
            if (const auto* focus = info->currentValue().value<PtpCanonFocusInfo*>())
                frame.setSensorSpace(focus->afArea().left(), focus->afArea().top());
        }
    }
    overlay = blackLvOverlay(image);
    if (frame.hasSensorSpace()) {
        const float sx = float(image.cols) / float(frame.sensorWidth());
        const float sy = float(image.rows) / float(frame.sensorHeight());
        handleLvInput(frame, job);
        if (frame.zoomRatio() == 1) {
            drawLvOverlays(overlay, frame.sensorWidth(), frame.sensorHeight(), job);
            if (frame.hasLevel()) {
                drawLvLevelBar(overlay, 10, overlay.rows - 30, 70, 10, frame.level(0) + 50, frame.level(2) + 50, 50);
                drawLvLevelBar(overlay, 10, overlay.rows - 15, 70, 10, frame.level(1) + 50, frame.level(3) + 50, 50);
            }
            drawAfFrames(overlay, frame, job, sx, sy);
        }
    }

    if (job->lvHistogramMode > 0) {
        if (frame.hasHistograms()) {
            cv::Mat luminance = frame.histogram(0);
            cv::Mat red = frame.histogram(1);
            cv::Mat green = frame.histogram(2);
            cv::Mat blue = frame.histogram(3);
            drawHistogramPanel(image, pictureInPicture, luminance, red, green, blue, job->lvHistogramMode, 0);
        } else {
            drawHistogramOverlay(image, pictureInPicture, job->lvHistogramMode, 0);
        }
    }
}

void PtpDeviceCanon::handleLvInput(const CanonLvFrame& frame, const LvData* job)
{
    int x = 0;
    int y = 0;
    if (job->isClickPending) {
        const PtpProperty* mode = ptpProperty(kPropLiveViewFocusMode);
        const bool focusFrameMode = mode && mode->currentValue().toUInt() >= 1;
        if (frame.clickTarget(job->itemWidth, job->itemHeight, job->clickX, job->clickY, focusFrameMode, &x, &y))
            changeLvFocus(x, y);
    }
    if (job->keyCode != 0 && frame.keyTarget(job->keyCode, job->lvFlipMode, &x, &y))
        changeLvFocus(x, y);
}

void PtpDeviceCanon::drawAfFrames(cv::Mat& overlay, const CanonLvFrame& frame, const LvData* job, float sx,
                                  float sy)
{
    if (frame.drawFrames(overlay, sx, sy, job->lvFlipMode))
        performAf(false);
}

// ---------------------------------------------------------------------------
// Focus frame, zoom and quick zoom

void PtpDeviceCanon::changeLvFocusImpl(int fx, int fy)
{
    stopAutofocus();
    const quint16 answer = sendOperation(OpLiveViewFocusFrame, {quint32(qMax(0, fx)), quint32(qMax(0, fy))});
    if (answer == ResponseOk && DslrSettings::instance()->liveViewAFAfterFocus())
        startAutofocus();
}

void PtpDeviceCanon::changeLvZoomRatioImpl(int ratio, int step)
{
    const int zoom = ratio != 0 ? ratio : lvZoomValue();
    if (step == 0) {
        sendOperation(OpLiveViewZoom, {quint32(zoom == 0 ? 1 : zoom)});
        return;
    }
    int next = zoom;
    if (step == 1)
        next = zoom == 5 || zoom == 10 ? 10 : 5;
    else if (zoom == 5)
        next = 1;
    else if (zoom == 10)
        next = 5;
    // The camera reports the new ratio in its next frame.
    if (next != zoom)
        sendOperation(OpLiveViewZoom, {quint32(next)});
}

void PtpDeviceCanon::changeQuickZoomImpl()
{
    DslrDeviceSettings* settings = deviceSettings();
    if (!settings || !settings->isLvQuickZoomEnabled())
        return;
    const int quick = settings->lvQuickZoomValue();
    if (lvZoomValue() == quick)
        changeLvZoomRatioImpl(1, 0);
    else
        changeLvZoomRatioImpl(quick, 0);
}

void PtpDeviceCanon::toggleQuickZoomImpl()
{
    DslrDeviceSettings* settings = deviceSettings();
    if (!settings)
        return;
    if (settings->isLvQuickZoomEnabled()) {
        settings->setIsLvQuickZoomEnabled(false);
        return;
    }
    const int zoom = lvZoomValue();
    if (zoom == 0)
        return;
    settings->setLvQuickZoomValue(zoom);
    settings->setIsLvQuickZoomEnabled(true);
}
