#pragma once
// A stand-in live-view camera for tests and benchmarks: the generic PTP
// camera with just enough live view for the pipeline to run against the
// simulated camera over USB: 0x9201 and 0x9202 switch live view, 0x9203
// fetches a frame whose JPEG starts at a fixed offset in the payload; the
// decoder draws the display overlays and, when asked, the histogram panel.
// It polls no events.

#include "ptp/ptpdevicebase.h"

#include <QMutex>

#include <opencv2/core.hpp>

#include <atomic>

class StandInLvCamera : public PtpDeviceBase
{
public:
    static constexpr int JpegOffset = 384;

    explicit StandInLvCamera(DslrCommunicatorBase* communicator);
    ~StandInLvCamera() override;

    // The last histogram panel drawn (empty before the first).
    cv::Mat lastPanel() const;
    // Frames whose payload gave no picture.
    int undecodable() const { return m_undecodable.load(); }

protected:
    void pollEvents() override;
    void changeLiveviewModeImpl(bool on) override;
    DslrBuffer* fetchLvFrame() override;
    void decodeLvFrame(LvData* job, cv::Mat& image, cv::Mat& overlay, cv::Mat& pictureInPicture,
                       bool& noGhost) override;

private:
    mutable QMutex m_panelMutex;
    cv::Mat m_lastPanel;
    std::atomic<int> m_undecodable{0};
};
