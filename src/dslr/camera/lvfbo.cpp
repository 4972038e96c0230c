#include "lvfbo.h"

#include "camera/dslrdevicebuttons.h"

#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

namespace {

// Draws no frame: it only fills the item with the views' background colour
// (#222222), so an unbound item looks like the screen behind it.
class LvBackgroundRenderer : public QQuickFramebufferObject::Renderer, protected QOpenGLFunctions
{
public:
    LvBackgroundRenderer() { initializeOpenGLFunctions(); }

    void render() override
    {
        glClearColor(0x22 / 255.0f, 0x22 / 255.0f, 0x22 / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

} // namespace

LvFbo::LvFbo(QQuickItem* parent)
    : QQuickFramebufferObject(parent)
{
}

DslrDeviceButtons* LvFbo::deviceButtons() const
{
    return m_deviceButtons.data();
}

void LvFbo::setDeviceButtons(DslrDeviceButtons* deviceButtons)
{
    if (m_deviceButtons.data() == deviceButtons)
        return;
    m_deviceButtons = deviceButtons;
    emit deviceButtonsChanged();
}

QQuickFramebufferObject::Renderer* LvFbo::createRenderer() const
{
    return new LvBackgroundRenderer();
}
