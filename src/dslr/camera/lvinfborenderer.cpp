#include "lvinfborenderer.h"

#include "camera/lvfbo.h"

#include <QOpenGLFramebufferObject>

LvInFboRenderer::LvInFboRenderer()
{
    m_quad.initialize();
}

LvInFboRenderer::~LvInFboRenderer()
{
    m_quad.cleanup();
}

void LvInFboRenderer::synchronize(QQuickFramebufferObject* item)
{
    m_window = item ? item->window() : nullptr;
    auto* lvItem = qobject_cast<LvFbo*>(item);
    m_frame = lvItem ? lvItem->currentFrame() : cv::Mat();
}

void LvInFboRenderer::render()
{
    QOpenGLFramebufferObject* fbo = framebufferObject();
    if (!fbo)
        return;
    m_quad.draw(m_frame, fbo->width(), fbo->height());
    // The quad changes depth writes, the viewport, blending and the unpack
    // alignment: Qt Quick draws the rest of the scene with its own state.
    if (m_window)
        m_window->resetOpenGLState();
}

QOpenGLFramebufferObject* LvInFboRenderer::createFramebufferObject(const QSize& size)
{
    return TexturedQuadRenderer::createFramebufferObject(size);
}
