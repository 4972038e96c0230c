#include "helper/frameinfborenderer.h"

#include <QOpenGLFramebufferObject>

FrameInFboRenderer::FrameInFboRenderer(bool keepAspectRatio)
{
    m_quad.initialize();
    m_quad.setKeepAspectRatio(keepAspectRatio);
}

FrameInFboRenderer::~FrameInFboRenderer()
{
    m_frame.release();
    m_quad.cleanup();
}

void FrameInFboRenderer::synchronize(QQuickFramebufferObject* item)
{
    m_window = item ? item->window() : nullptr;
    m_frame = takeFrame(item, m_frame);
}

void FrameInFboRenderer::render()
{
    const QOpenGLFramebufferObject* fbo = framebufferObject();
    if (!fbo)
        return;
    m_quad.draw(m_frame, fbo->width(), fbo->height());
    // The quad changes depth writes, the viewport, blending and the unpack
    // alignment: Qt Quick draws the rest of the scene with its own state.
    if (m_window)
        m_window->resetOpenGLState();
}

QOpenGLFramebufferObject* FrameInFboRenderer::createFramebufferObject(const QSize& size)
{
    return TexturedQuadRenderer::createFramebufferObject(size);
}
