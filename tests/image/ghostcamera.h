#pragma once
// A camera with nothing to show but its ghost picture: the live view's
// ghost read, driven through DslrDeviceBase as a camera drives it.

#include "device/dslrbuffer.h"
#include "device/dslrdevicebase.h"
#include "device/lvdata.h"

class GhostCamera : public DslrDeviceBase
{
public:
    GhostCamera()
        : DslrDeviceBase(nullptr)
    {
    }

protected:
    bool initializeDevice() override { return true; }
    void changeLiveviewModeImpl(bool on) override { setIsLiveviewStarted(on); }
    DslrBuffer* fetchLvFrame() override { return nullptr; }
    void decodeLvFrame(LvData*, cv::Mat&, cv::Mat&, cv::Mat&, bool&) override {}
};
