#pragma once

#include "helper/frameinfborenderer.h"

// Draws the live-view item's camera frame into the item's framebuffer on the
// render thread, fitted with its aspect ratio kept. The frame is the one the
// item holds when Qt Quick synchronises (the item's camera is still bound and
// alive then), nothing without a live-view item: the camera may be going away
// on its own thread by the time the frame is drawn.
class LvInFboRenderer : public FrameInFboRenderer
{
public:
    LvInFboRenderer();

protected:
    cv::Mat takeFrame(QQuickFramebufferObject* item, const cv::Mat& current) override;
};
