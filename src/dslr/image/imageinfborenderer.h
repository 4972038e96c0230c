#pragma once
// The render-thread side of the image viewer's item: takes the item's
// composed frame (red, green, blue, already the item's size) when Qt Quick
// synchronises, and stretches it over the whole framebuffer with the
// textured quad that the live view also uses.

#include "helper/frameinfborenderer.h"

class ImageInFboRenderer : public FrameInFboRenderer
{
public:
    // Needs the render thread's current OpenGL context.
    ImageInFboRenderer();

protected:
    // Another kind of item leaves the frame drawn so far.
    cv::Mat takeFrame(QQuickFramebufferObject* item, const cv::Mat& current) override;
};
