// PtpDeviceNikon: live view. Starting and ending it (with the recording
// destination and host mode the camera wants for it), fetching a frame,
// decoding it with its information block on the live-view thread, moving
// the AF area by click or key, the live-view zoom and quick zoom, and the
// movie exposure values BLV mode keeps beside the still ones.

#include "ptp/nikon/ptpdevicenikon.h"

#include "core/dslrsettings.h"
#include "device/dslrbuffer.h"
#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicesettings.h"
#include "device/lvdata.h"
#include "helper/chistlib.h"
#include "ptp/nikon/nikonlvframe.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpproperty.h"

#include <opencv2/core.hpp>

namespace {
constexpr quint16 kOpStartLiveView = 0x9201;
constexpr quint16 kOpEndLiveView = 0x9202;
constexpr quint16 kOpLiveViewImage = 0x9203;
constexpr quint16 kOpChangeAfArea = 0x9205;
constexpr quint16 kOpCancelAutofocus = 0x9206;
constexpr quint16 kPropRecordingDestination = 0xD10B;
constexpr quint16 kPropLiveViewState = 0xD1A2;
constexpr quint16 kPropLiveViewZoom = 0xD1A3;
constexpr quint16 kPropLiveViewProhibition = 0xD1A4;
constexpr quint16 kPropLiveViewMode = 0xD1A6;
constexpr quint16 kPropMovieShutter = 0xD1A8;
constexpr quint16 kPropMovieAperture = 0xD1A9;
constexpr quint16 kPropMovieIso = 0xD1AA;
constexpr quint16 kPropMovieExposureCompensation = 0xD1AB;
constexpr int kReadyIntervalMs = 10;
// The answer of a camera asked for live view that is not in it.
constexpr quint16 kNotInLiveView = 0xA00B;
}

quint16 PtpDeviceNikon::productId() const
{
    DslrCommunicatorBase* transport = communicator();
    return transport ? transport->usbProductId() : 0;
}

// ---------------------------------------------------------------------------
// Start and end

void PtpDeviceNikon::startLiveview(bool useHostMode)
{
    if (!isOperationSupported(kOpStartLiveView))
        return;
    // A camera that records onto its card only may refuse live view: the
    // pictures go to the computer while it starts.
    QVariant savedDestination;
    bool destinationChanged = false;
    if (PtpProperty* prohibition = refreshPropertyValue(kPropLiveViewProhibition)) {
        if (prohibition->currentValue().toUInt() & 1u) {
            savedDestination = propertyValue(ptpProperty(kPropRecordingDestination));
            destinationChanged = writePropertyValue(kPropRecordingDestination, 1, false) == ResponseOk;
        }
    }
    if (useHostMode) {
        if (!m_hostModeByLiveview)
            m_hostModeByLiveview = !isHostModeEnabled();
        changeHostModeImpl(true);
    }
    setBusyStatusBits(BUSY_STARTING_LIVEVIEW);
    if (sendOperation(kOpStartLiveView) != 0)
        waitDeviceReady(kReadyIntervalMs);
    clearBusyStatusBits(BUSY_STARTING_LIVEVIEW);
    if (destinationChanged && savedDestination.isValid())
        writePropertyValue(kPropRecordingDestination, savedDestination, true);
}

bool PtpDeviceNikon::stopLiveview(bool useHostMode)
{
    if (!isOperationSupported(kOpEndLiveView))
        return false;
    const quint16 answer = sendOperation(kOpEndLiveView);
    if (answer == 0)
        return false;
    // Refused because live view is off already: it has ended all the same.
    const bool ended = answer == ResponseOk || answer == kNotInLiveView;
    if (answer == ResponseOk)
        waitDeviceReady(kReadyIntervalMs);
    if (ended && useHostMode && m_hostModeByLiveview) {
        m_hostModeByLiveview = false;
        changeHostModeImpl(false);
    }
    return ended;
}

void PtpDeviceNikon::changeLiveviewModeImpl(bool on)
{
    const bool ended = !on && stopLiveview(true);
    if (on)
        startLiveview(true);
    // Whatever the camera answered, its live-view state says what it did;
    // a camera that says it has ended live view has, whatever its state
    // property still holds.
    readLiveviewState();
    if (ended)
        setIsLiveviewStarted(false);
}

void PtpDeviceNikon::readLiveviewState()
{
    refreshPropertyValue(kPropLiveViewState);
}

// ---------------------------------------------------------------------------
// Frames

DslrBuffer* PtpDeviceNikon::fetchLvFrame()
{
    m_frameAskedSincePoll = true;
    PtpCommand command(kOpLiveViewImage);
    command.setShortOperation();
    return executeForLvFrame(&command, kNotInLiveView);
}

void PtpDeviceNikon::decodeLvFrame(LvData* job, cv::Mat& image, cv::Mat& overlay, cv::Mat& pictureInPicture,
                                   bool& noGhost)
{
    const DslrBuffer* frame = job ? job->frame : nullptr;
    if (!frame)
        return;
    NikonLvFrame lv;
    if (!lv.read(productId(), frame->constData(), frame->size()))
        return;
    // A picture that does not decode is no frame: nothing is drawn for it.
    cv::Mat picture = decodeLvJpeg(lv.jpegData(), lv.jpegSize());
    if (picture.empty())
        return;
    image = picture;
    overlay = blackLvOverlay(image);
    drawHistogramOverlay(image, pictureInPicture, job->lvHistogramMode, 0);

    // Grids and frames belong to the whole picture only.
    const bool zoomed = lv.isZoomed();
    if (!zoomed)
        drawLvOverlays(overlay, lv.wholeWidth(), lv.wholeHeight(), job);
    setLvRemain(qulonglong(lv.remainingTime()));
    noGhost = zoomed;

    int fx = 0;
    int fy = 0;
    if (job->keyCode != 0 && lv.keyMove(job->keyCode, job->lvFlipMode, &fx, &fy))
        changeLvFocus(fx, fy);
    if (job->isClickPending
        && lv.clickToCamera(job->itemWidth, job->itemHeight, job->clickX, job->clickY, image.cols, image.rows,
                            job->lvFlipMode, &fx, &fy))
        changeLvFocus(fx, fy);

    const PtpProperty* mode = ptpProperty(kPropLiveViewMode);
    const bool movieMode = mode && mode->currentValue().toUInt() == 1;
    lv.drawAreas(overlay, job->lvFlipMode, movieMode);
}

// ---------------------------------------------------------------------------
// AF area, zoom and quick zoom

void PtpDeviceNikon::changeLvFocusImpl(int fx, int fy)
{
    sendOperation(kOpCancelAutofocus);
    setIsPerformingAf(false);
    const quint16 answer = sendOperation(kOpChangeAfArea, {quint32(qMax(0, fx)), quint32(qMax(0, fy))});
    if (answer == ResponseOk && DslrSettings::instance()->liveViewAFAfterFocus())
        autofocus();
}

void PtpDeviceNikon::changeLvZoomRatioImpl(int, int amount)
{
    PtpProperty* zoom = ptpProperty(kPropLiveViewZoom);
    if (!zoom)
        return;
    qint64 minimum = zoom->minValue().toLongLong();
    qint64 maximum = zoom->maxValue().toLongLong();
    if (!zoom->minValue().isValid() || !zoom->maxValue().isValid()) {
        // A camera that lists its zoom steps instead of giving a range.
        const QVariantList steps = zoom->values();
        if (steps.isEmpty())
            return;
        minimum = steps.first().toLongLong();
        maximum = steps.last().toLongLong();
    }
    qint64 value = zoom->currentValue().toLongLong();
    if (amount != 0) {
        do {
            value += amount;
        } while (isPropertyValueSkipped(zoom, value) && value != minimum && value != maximum);
    }
    if (value >= minimum && value <= maximum)
        writePropertyValue(kPropLiveViewZoom, int(value), true);
}

void PtpDeviceNikon::toggleQuickZoomImpl()
{
    DslrDeviceSettings* settings = deviceSettings();
    if (!settings)
        return;
    if (settings->isLvQuickZoomEnabled()) {
        settings->setIsLvQuickZoomEnabled(false);
        return;
    }
    const PtpProperty* zoom = ptpProperty(kPropLiveViewZoom);
    const int value = zoom ? zoom->currentValue().toInt() : 0;
    if (value == 0)
        return;
    settings->setLvQuickZoomValue(value);
    settings->setIsLvQuickZoomEnabled(true);
}

void PtpDeviceNikon::changeQuickZoomImpl()
{
    DslrDeviceSettings* settings = deviceSettings();
    const PtpProperty* zoom = ptpProperty(kPropLiveViewZoom);
    if (!settings || !zoom || !settings->isLvQuickZoomEnabled())
        return;
    const int quick = settings->lvQuickZoomValue();
    writePropertyValue(kPropLiveViewZoom, zoom->currentValue().toInt() == quick ? 0 : quick, true);
}

// ---------------------------------------------------------------------------
// BLV mode

void PtpDeviceNikon::saveBlvValues()
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "saveBlvValues", Qt::QueuedConnection);
        return;
    }
    DslrDeviceBase::saveBlvValues();
    if (!isLiveviewMovieMode())
        return;
    m_savedMovieShutter = propertyValue(dslrProperty(kPropMovieShutter));
    m_savedMovieAperture = propertyValue(dslrProperty(kPropMovieAperture));
    m_savedMovieIso = propertyValue(dslrProperty(kPropMovieIso));
    m_savedMovieExposureCompensation = propertyValue(dslrProperty(kPropMovieExposureCompensation));
}

void PtpDeviceNikon::restoreBlvValues()
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "restoreBlvValues", Qt::QueuedConnection);
        return;
    }
    // The generic restore saves the current values (ours included) first.
    const QVariant shutter = m_savedMovieShutter;
    const QVariant aperture = m_savedMovieAperture;
    const QVariant iso = m_savedMovieIso;
    const QVariant exposureCompensation = m_savedMovieExposureCompensation;
    DslrDeviceBase::restoreBlvValues();
    if (!isLiveviewMovieMode())
        return;
    setPropertyValueIfChanged(dslrProperty(kPropMovieShutter), shutter);
    setPropertyValueIfChanged(dslrProperty(kPropMovieAperture), aperture);
    setPropertyValueIfChanged(dslrProperty(kPropMovieIso), iso);
    setPropertyValueIfChanged(dslrProperty(kPropMovieExposureCompensation), exposureCompensation);
}
