#include "imageinfborenderer.h"

#include "image/imagerenderer.h"

#include <QOpenGLFramebufferObject>

ImageInFboRenderer::ImageInFboRenderer()
{
    m_quad.initialize();
    // The frame already has the item's size: stretch it over the target.
    m_quad.setKeepAspectRatio(false);
}

ImageInFboRenderer::~ImageInFboRenderer()
{
    m_frame.release();
    m_quad.cleanup();
}

void ImageInFboRenderer::synchronize(QQuickFramebufferObject* item)
{
    m_window = item ? item->window() : nullptr;
    if (auto* renderer = qobject_cast<ImageRenderer*>(item)) {
        m_frame.release();
        m_frame = renderer->displayFrame();
    }
}

QOpenGLFramebufferObject* ImageInFboRenderer::createFramebufferObject(const QSize& size)
{
    return TexturedQuadRenderer::createFramebufferObject(size);
}

void ImageInFboRenderer::render()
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
