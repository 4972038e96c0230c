#pragma once
// Draws one 8-bit image as a texture on a single quad in the current OpenGL
// context, fitted to the target with its aspect ratio kept (or stretched over
// the whole target when the caller sizes its item itself). Shared by the
// live-view renderer and the gallery's image renderer, which also create
// their framebuffers through createFramebufferObject so both draw into the
// same kind of target.
//
// The image's first row is uploaded as texture row t = 0 and lands on the
// bottom edge of the quad in normalised device coordinates, which is the top
// of a Qt Quick framebuffer item as Qt Quick presents it (no mirroring): the
// picture appears upright.
//
// All calls need a current OpenGL context; they run on the render thread.

#include <QOpenGLFunctions>
#include <opencv2/core.hpp>

class QOpenGLFramebufferObject;
class QOpenGLShaderProgram;
class QSize;

class TexturedQuadRenderer : protected QOpenGLFunctions
{
public:
    TexturedQuadRenderer();
    ~TexturedQuadRenderer();
    TexturedQuadRenderer(const TexturedQuadRenderer&) = delete;
    TexturedQuadRenderer& operator=(const TexturedQuadRenderer&) = delete;

    // Builds the program and the one texture (a 2 x 2 black image at first).
    void initialize();
    // Clears the target to black and draws `frame` into it; `width` and
    // `height` are the target's size in pixels. An empty frame, or one with
    // channels other than 8-bit 1, 3 or 4, draws black.
    void draw(const cv::Mat& frame, double width, double height);
    // Off: the quad keeps its last corners (the whole target unless a fitted
    // draw ran before).
    void setKeepAspectRatio(bool keep);
    bool keepAspectRatio() const { return m_keepAspectRatio; }
    // Uploads tightly packed 8-bit pixels with 1, 3 or 4 channels into
    // `texture`; returns `texture`.
    GLuint uploadTexture(const uchar* pixels, int width, int height, int channels, GLuint texture);
    // Frees the program and the texture; the context must still be current.
    void cleanup();

    // Whether the shaders compiled and linked; false draws black only.
    bool isProgramReady() const { return m_programReady; }
    // The corners' half extents in normalised device coordinates.
    float halfWidth() const { return m_vertices[6]; }
    float halfHeight() const { return m_vertices[1]; }

    // The framebuffer both renderers draw into: exactly `size`, a plain 2D
    // texture and no depth or stencil attachment (the quad needs neither).
    static QOpenGLFramebufferObject* createFramebufferObject(const QSize& size);

private:
    void setCorners(float sx, float sy);
    void uploadPlaceholder();
    void drawQuad();

    QOpenGLShaderProgram* m_program = nullptr;
    GLuint m_texture = 0;
    int m_positionLocation = -1;
    int m_texCoordLocation = -1;
    int m_samplerLocation = -1;
    GLfloat m_vertices[12] = {};
    GLfloat m_texCoords[8] = {};
    uchar m_placeholder[12] = {};
    GLushort m_indices[6] = {0, 1, 2, 0, 2, 3};
    bool m_keepAspectRatio = true;
    bool m_initialized = false;
    bool m_programReady = false;
};
