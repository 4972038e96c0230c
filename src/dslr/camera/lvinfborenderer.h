#pragma once

#include "helper/texturedquadrenderer.h"

#include <QQuickFramebufferObject>
#include <QQuickWindow>
#include <opencv2/core.hpp>

// Draws the live-view item's camera frame into the item's framebuffer on the
// render thread. The frame is taken while Qt Quick synchronises (the GUI
// thread waits then, so the item's camera is still bound and alive) and
// drawn afterwards from that shared reference: render() never calls a camera,
// which may be going away on its own thread by then.
class LvInFboRenderer : public QQuickFramebufferObject::Renderer
{
public:
    LvInFboRenderer();
    ~LvInFboRenderer() override;

    void render() override;
    QOpenGLFramebufferObject* createFramebufferObject(const QSize& size) override;
    void synchronize(QQuickFramebufferObject* item) override;

private:
    TexturedQuadRenderer m_quad;
    cv::Mat m_frame;
    // Read while synchronising; only used to hand Qt Quick its GL state back.
    QQuickWindow* m_window = nullptr; // the renderer goes before its window
};
