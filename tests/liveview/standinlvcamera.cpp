#include "standinlvcamera.h"

#include "device/dslrbuffer.h"
#include "device/lvdata.h"
#include "helper/chistlib.h"
#include "ptp/ptpcommand.h"

#include <memory>

StandInLvCamera::StandInLvCamera(DslrCommunicatorBase* communicator)
    : PtpDeviceBase(communicator)
{
}

StandInLvCamera::~StandInLvCamera()
{
    // The decoder uses this object's members.
    stopLiveviewFetchNow();
}

cv::Mat StandInLvCamera::lastPanel() const
{
    QMutexLocker locker(&m_panelMutex);
    return m_lastPanel;
}

void StandInLvCamera::pollEvents() {}

void StandInLvCamera::changeLiveviewModeImpl(bool on)
{
    const quint16 code = sendOperation(on ? 0x9201 : 0x9202);
    if (code == ResponseOk) {
        setHasLiveview(true);
        setIsLiveviewStarted(on);
    }
}

DslrBuffer* StandInLvCamera::fetchLvFrame()
{
    PtpCommand command(0x9203);
    if (!executeOk(&command))
        return nullptr;
    return command.takeDataIn();
}

void StandInLvCamera::decodeLvFrame(LvData* job, cv::Mat& image, cv::Mat&, cv::Mat& pictureInPicture, bool&)
{
    // The container's 12 header bytes, then the payload with the JPEG at
    // its offset.
    const int jpegAt = 12 + JpegOffset;
    const DslrBuffer* frame = job->frame;
    if (frame->size() > jpegAt)
        image = decodeLvJpeg(frame->constData() + jpegAt, frame->size() - jpegAt);
    if (image.empty()) {
        ++m_undecodable;
        return;
    }
    // The histogram of the camera's picture, before anything is drawn on it.
    if (job->lvHistogramMode > 0) {
        drawHistogramOverlay(image, pictureInPicture, job->lvHistogramMode, 0);
        QMutexLocker locker(&m_panelMutex);
        m_lastPanel = pictureInPicture.clone();
    }
    drawLvOverlays(image, image.cols, image.rows, job);
}
