#pragma once
// The render-thread side of the image viewer's item: takes the item's
// composed frame (red, green, blue, already the item's size) when Qt Quick
// synchronises, and draws it over the whole framebuffer with the textured
// quad that the live view also uses.

#include "helper/texturedquadrenderer.h"

#include <QQuickFramebufferObject>
#include <QQuickWindow>

#include <opencv2/core.hpp>

class ImageInFboRenderer : public QQuickFramebufferObject::Renderer
{
public:
    // Needs the render thread's current OpenGL context.
    ImageInFboRenderer();
    ~ImageInFboRenderer() override;

    void render() override;
    QOpenGLFramebufferObject* createFramebufferObject(const QSize& size) override;
    void synchronize(QQuickFramebufferObject* item) override;

private:
    TexturedQuadRenderer m_quad;
    cv::Mat m_frame;
    // Read while synchronising; only used to hand Qt Quick its GL state back.
    QQuickWindow* m_window = nullptr; // the renderer goes before its window
};
