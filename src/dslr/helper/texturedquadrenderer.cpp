#include "texturedquadrenderer.h"

#include <QLoggingCategory>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QSize>
#include <opencv2/imgproc.hpp>

Q_LOGGING_CATEGORY(lcQuadRenderer, "lq.helper.quadrenderer")

namespace {

const char* const kVertexShader =
    "attribute vec4 a_position;\n"
    "attribute vec2 a_texCoord;\n"
    "varying vec2 v_texCoord;\n"
    "void main()\n"
    "{\n"
    "   gl_Position = a_position;\n"
    "   v_texCoord = a_texCoord;\n"
    "}\n";

const char* const kFragmentShader =
    "varying mediump vec2 v_texCoord;\n"
    "uniform sampler2D s_texture;\n"
    "void main()\n"
    "{\n"
    "  gl_FragColor = texture2D( s_texture, v_texCoord );\n"
    "}\n";

// A broken driver would otherwise fill the log with one line per frame.
bool reportedBrokenProgram = false;

// Textures take 8-bit images with one (grey), three (RGB) or four (RGBA)
// channels; anything else has no upload format here.
bool isDrawable(const cv::Mat& frame)
{
    const int channels = frame.channels();
    return frame.depth() == CV_8U && (channels == 1 || channels == 3 || channels == 4);
}

// Odd sizes are trimmed by one so rows stay two-byte aligned; a single row or
// column stays as it is (trimming it would leave nothing to draw).
int evenSize(int size)
{
    return (size > 1 && size % 2 != 0) ? size - 1 : size;
}

} // namespace

TexturedQuadRenderer::TexturedQuadRenderer() = default;

TexturedQuadRenderer::~TexturedQuadRenderer() = default;

void TexturedQuadRenderer::initialize()
{
    initializeOpenGLFunctions();
    setCorners(1.0f, 1.0f);
    const GLfloat texCoords[8] = {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f};
    std::copy(std::begin(texCoords), std::end(texCoords), m_texCoords);
    std::fill(std::begin(m_placeholder), std::end(m_placeholder), uchar(0));

    m_program = new QOpenGLShaderProgram();
    auto* vertex = new QOpenGLShader(QOpenGLShader::Vertex, m_program);
    auto* fragment = new QOpenGLShader(QOpenGLShader::Fragment, m_program);
    const bool compiled = vertex->compileSourceCode(kVertexShader) && fragment->compileSourceCode(kFragmentShader);
    m_program->addShader(vertex);
    m_program->addShader(fragment);
    m_programReady = compiled && m_program->link();
    if (m_programReady) {
        m_positionLocation = m_program->attributeLocation("a_position");
        m_texCoordLocation = m_program->attributeLocation("a_texCoord");
        m_samplerLocation = m_program->uniformLocation("s_texture");
    } else if (!reportedBrokenProgram) {
        reportedBrokenProgram = true;
        qCWarning(lcQuadRenderer) << "the picture shader could not be built; pictures are drawn black:"
                                  << m_program->log();
    }

    glGenTextures(1, &m_texture);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    uploadPlaceholder();
    m_initialized = true;
}

void TexturedQuadRenderer::setCorners(float sx, float sy)
{
    const GLfloat vertices[12] = {-sx, sy, 0.0f, -sx, -sy, 0.0f, sx, -sy, 0.0f, sx, sy, 0.0f};
    std::copy(std::begin(vertices), std::end(vertices), m_vertices);
}

void TexturedQuadRenderer::uploadPlaceholder()
{
    uploadTexture(m_placeholder, 2, 2, 3, m_texture);
}

GLuint TexturedQuadRenderer::uploadTexture(const uchar* pixels, int width, int height, int channels,
                                           GLuint texture)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    GLenum format = GL_RGB;
    if (channels == 1)
        format = GL_LUMINANCE;
    else if (channels == 4)
        format = GL_RGBA;
    // Rows are tightly packed. Even widths give even row lengths, which two-byte
    // alignment reads as they are; a single column of 1 or 3 bytes a row does
    // not, and is read byte-aligned instead of skewed.
    const int rowBytes = width * channels;
    glPixelStorei(GL_UNPACK_ALIGNMENT, rowBytes % 2 == 0 ? 2 : 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

void TexturedQuadRenderer::draw(const cv::Mat& frame, double width, double height)
{
    if (!m_initialized)
        return;
    glViewport(0, 0, GLsizei(width), GLsizei(height));
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glDepthMask(GL_FALSE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    // Qt Quick may leave clipping or blending on from its own drawing.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    if (!m_programReady)
        return;
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, m_texture);

    if (frame.empty() || frame.total() == 0 || !isDrawable(frame)) {
        uploadPlaceholder();
        drawQuad();
        return;
    }

    // A shared reference: the pixels stay alive while they are drawn even if
    // the caller lets its frame go.
    cv::Mat image = frame;
    if (m_keepAspectRatio && width > 0 && height > 0) {
        const double aspect = double(image.cols) / double(image.rows);
        double pictureWidth = aspect * height;
        double pictureHeight = height;
        if (aspect * height > width) {
            pictureWidth = width;
            pictureHeight = width / aspect;
        }
        setCorners(float(pictureWidth / width), float(pictureHeight / height));
    }

    const int evenWidth = evenSize(image.cols);
    const int evenHeight = evenSize(image.rows);
    if (evenWidth != image.cols || evenHeight != image.rows) {
        cv::Mat resized;
        cv::resize(image, resized, cv::Size(evenWidth, evenHeight), 0, 0, cv::INTER_LINEAR);
        image = resized;
    } else if (!image.isContinuous()) {
        // A region of a larger image: its rows are not back to back.
        image = image.clone();
    }
    uploadTexture(image.data, image.cols, image.rows, image.channels(), m_texture);
    drawQuad();
}

void TexturedQuadRenderer::drawQuad()
{
    // The corners come from client memory, not from a buffer Qt Quick may
    // have left bound.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    m_program->bind();
    glEnableVertexAttribArray(GLuint(m_positionLocation));
    glVertexAttribPointer(GLuint(m_positionLocation), 3, GL_FLOAT, GL_FALSE, 0, m_vertices);
    glEnableVertexAttribArray(GLuint(m_texCoordLocation));
    glVertexAttribPointer(GLuint(m_texCoordLocation), 2, GL_FLOAT, GL_FALSE, 0, m_texCoords);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    m_program->setUniformValue(m_samplerLocation, 0);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, m_indices);
    glDisableVertexAttribArray(GLuint(m_positionLocation));
    glDisableVertexAttribArray(GLuint(m_texCoordLocation));
    m_program->release();
    glDisable(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
}

void TexturedQuadRenderer::setKeepAspectRatio(bool keep)
{
    m_keepAspectRatio = keep;
}

void TexturedQuadRenderer::cleanup()
{
    if (!m_initialized)
        return;
    m_initialized = false;
    if (m_program) {
        m_program->removeAllShaders();
        m_program->deleteLater();
        m_program = nullptr;
    }
    glDeleteTextures(1, &m_texture);
    m_texture = 0;
    m_programReady = false;
}

QOpenGLFramebufferObject* TexturedQuadRenderer::createFramebufferObject(const QSize& size)
{
    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(QOpenGLFramebufferObject::NoAttachment);
    format.setTextureTarget(GL_TEXTURE_2D);
    return new QOpenGLFramebufferObject(size, format);
}
