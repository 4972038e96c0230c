#pragma once
// The render-thread side of an item that shows one picture over its whole
// framebuffer with the textured quad (the live view, the image viewer). The
// picture is taken while Qt Quick synchronises, when the GUI thread waits and
// the item and whatever it shows are still alive, and drawn afterwards from
// that shared reference: render() never calls back into the item or a camera.

#include "helper/texturedquadrenderer.h"

#include <QQuickFramebufferObject>
#include <QQuickWindow>

#include <opencv2/core.hpp>

class FrameInFboRenderer : public QQuickFramebufferObject::Renderer
{
public:
    // Needs the render thread's current OpenGL context. Without
    // `keepAspectRatio` the picture is stretched over the target (one that
    // has the item's size already).
    explicit FrameInFboRenderer(bool keepAspectRatio);
    ~FrameInFboRenderer() override;

    void render() override;
    QOpenGLFramebufferObject* createFramebufferObject(const QSize& size) override;
    void synchronize(QQuickFramebufferObject* item) override;

protected:
    // While synchronising: the picture to draw from now on; `current` is the
    // one drawn so far.
    virtual cv::Mat takeFrame(QQuickFramebufferObject* item, const cv::Mat& current) = 0;

private:
    TexturedQuadRenderer m_quad;
    cv::Mat m_frame;
    // Read while synchronising; only used to hand Qt Quick its GL state back.
    QQuickWindow* m_window = nullptr; // the renderer goes before its window
};
