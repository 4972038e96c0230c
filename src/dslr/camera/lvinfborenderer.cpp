/*
 * Supplies the live-view item's current frame for drawing, or an empty one for any other item.
 */
#include "lvinfborenderer.h"

#include "camera/lvfbo.h"

LvInFboRenderer::LvInFboRenderer()
    : FrameInFboRenderer(true)
{
}

cv::Mat LvInFboRenderer::takeFrame(QQuickFramebufferObject* item, const cv::Mat&)
{
    auto* lvItem = qobject_cast<LvFbo*>(item);
    return lvItem ? lvItem->currentFrame() : cv::Mat();
}
