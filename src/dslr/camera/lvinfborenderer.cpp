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
    auto* lvItem = qobject_cast<LvFbo*>(item);
    m_frame = lvItem ? lvItem->currentFrame() : cv::Mat();
}

void LvInFboRenderer::render()
{
    QOpenGLFramebufferObject* fbo = framebufferObject();
    if (!fbo)
        return;
    m_quad.draw(m_frame, fbo->width(), fbo->height());
}

QOpenGLFramebufferObject* LvInFboRenderer::createFramebufferObject(const QSize& size)
{
    return TexturedQuadRenderer::createFramebufferObject(size);
}
