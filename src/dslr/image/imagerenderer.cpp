#include "imagerenderer.h"

#include "image/dslrimageobject.h"
#include "image/imagedecoder.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

Q_LOGGING_CATEGORY(lcRenderer, "lq.image.renderer")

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

void ImageRenderer::setLoading(bool loading)
{
    if (m_isLoading.exchange(loading) != loading)
        emit isLoadingChanged();
}

void ImageRenderer::decodeImage(DslrImageObject* object, cv::Mat& out)
{
    if (!object)
        return;
    const QString path = object->filePath();
    const bool raw = object->isRaw();
    if (!(object->isJpg() || raw) || !QFileInfo(path).isFile())
        return;

    setLoading(true);
    emit imageLoadProgress(true, object->fileName());
    m_isRawImage = raw;

    QString error;
    const bool ok = raw ? imagedecoder::decodeRawFile(path, out, &error)
                        : imagedecoder::decodeJpegFile(path, out, &error);
    if (!ok)
        qCWarning(lcRenderer) << "cannot decode" << path << ":" << error;

    emit imageLoadProgress(false, QString());
    setLoading(false);
}
