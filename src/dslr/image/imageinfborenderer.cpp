#include "imageinfborenderer.h"

#include "image/imagerenderer.h"

ImageInFboRenderer::ImageInFboRenderer()
    // The frame already has the item's size: stretch it over the target.
    : FrameInFboRenderer(false)
{
}

cv::Mat ImageInFboRenderer::takeFrame(QQuickFramebufferObject* item, const cv::Mat& current)
{
    if (auto* renderer = qobject_cast<ImageRenderer*>(item))
        return renderer->displayFrame();
    return current;
}
