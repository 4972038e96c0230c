#include "imagerenderer.h"

#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

namespace {

// Draws no image: it only fills the item with the views' background colour
// (#222222).
class ImageBackgroundRenderer : public QQuickFramebufferObject::Renderer, protected QOpenGLFunctions
{
public:
    ImageBackgroundRenderer() { initializeOpenGLFunctions(); }

    void render() override
    {
        glClearColor(0x22 / 255.0f, 0x22 / 255.0f, 0x22 / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

} // namespace

ImageRenderer::ImageRenderer(QQuickItem* parent)
    : QQuickFramebufferObject(parent)
{
}

QQuickFramebufferObject::Renderer* ImageRenderer::createRenderer() const
{
    return new ImageBackgroundRenderer();
}
