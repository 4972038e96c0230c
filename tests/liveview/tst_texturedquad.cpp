// The textured-quad renderer drawing into a framebuffer of its own on an
// offscreen surface, read back pixel by pixel: black for no frame, the aspect
// fit, the three channel layouts, odd sizes, single rows and columns, frames
// cut from a larger image, and formats it has no texture for.

#include "lqtest.h"

#include "helper/texturedquadrenderer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <opencv2/imgproc.hpp>

#include <memory>

namespace {

// The framebuffer in OpenGL row order: image row 0 is framebuffer row 0,
// which is where the frame's first row belongs.
QImage readBack(QOpenGLFramebufferObject* fbo)
{
    return fbo->toImage(false).convertToFormat(QImage::Format_RGB32);
}

bool isBlack(QRgb c)
{
    return qRed(c) == 0 && qGreen(c) == 0 && qBlue(c) == 0;
}

bool near(QRgb c, int r, int g, int b, int tolerance = 2)
{
    return qAbs(qRed(c) - r) <= tolerance && qAbs(qGreen(c) - g) <= tolerance && qAbs(qBlue(c) - b) <= tolerance;
}

QString rgbText(QRgb c)
{
    return QStringLiteral("(%1,%2,%3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

// Pixels of `image` inside `rect` that are not black / not the colour.
int countNonBlack(const QImage& image, const QRect& rect)
{
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            n += isBlack(image.pixel(x, y)) ? 0 : 1;
    return n;
}

int countNotColour(const QImage& image, const QRect& rect, int r, int g, int b)
{
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            n += near(image.pixel(x, y), r, g, b) ? 0 : 1;
    return n;
}

} // namespace

class TestTexturedQuad : public QObject
{
    Q_OBJECT

private:
    QOffscreenSurface m_surface;
    QOpenGLContext m_context;

    // Draws `frame` into a new framebuffer of the given size with a fresh
    // renderer and returns what it holds.
    QImage drawn(const cv::Mat& frame, int width, int height, bool keepAspect = true)
    {
        std::unique_ptr<QOpenGLFramebufferObject> fbo(
            TexturedQuadRenderer::createFramebufferObject(QSize(width, height)));
        fbo->bind();
        TexturedQuadRenderer quad;
        quad.initialize();
        quad.setKeepAspectRatio(keepAspect);
        quad.draw(frame, width, height);
        const QImage image = readBack(fbo.get());
        quad.cleanup();
        fbo->release();
        return image;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_context.setFormat(QSurfaceFormat::defaultFormat());
        QVERIFY(m_context.create());
        m_surface.setFormat(m_context.format());
        m_surface.create();
        QVERIFY(m_surface.isValid());
        QVERIFY(m_context.makeCurrent(&m_surface));
    }

    void cleanupTestCase()
    {
        m_context.doneCurrent();
    }

    void framebufferIsExactlyTheAskedSize()
    {
        std::unique_ptr<QOpenGLFramebufferObject> fbo(
            TexturedQuadRenderer::createFramebufferObject(QSize(321, 123)));
        QVERIFY(fbo->isValid());
        QCOMPARE(fbo->size(), QSize(321, 123));
        QCOMPARE(fbo->format().textureTarget(), GLenum(GL_TEXTURE_2D));
        QCOMPARE(fbo->format().attachment(), QOpenGLFramebufferObject::NoAttachment);
    }

    void programBuilds()
    {
        TexturedQuadRenderer quad;
        quad.initialize();
        QVERIFY(quad.isProgramReady());
        quad.cleanup();
    }

    // Frames with no pixels, or with pixels the texture cannot take, leave
    // the target black over a previous picture's colour.
    void blackFrames_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("type");
        QTest::newRow("empty") << 0 << 0 << int(CV_8UC3);
        QTest::newRow("16-bit RGB") << 48 << 64 << int(CV_16UC3);
        QTest::newRow("float grey") << 48 << 64 << int(CV_32FC1);
        QTest::newRow("two channels") << 48 << 64 << int(CV_8UC2);
    }
    void blackFrames()
    {
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(int, type);
        std::unique_ptr<QOpenGLFramebufferObject> fbo(
            TexturedQuadRenderer::createFramebufferObject(QSize(80, 60)));
        fbo->bind();
        TexturedQuadRenderer quad;
        quad.initialize();
        quad.draw(cv::Mat(60, 80, CV_8UC3, cv::Scalar(250, 250, 250)), 80, 60);
        QVERIFY(near(readBack(fbo.get()).pixel(40, 30), 250, 250, 250));
        cv::Mat frame;
        if (rows > 0)
            frame = cv::Mat(rows, cols, type, cv::Scalar::all(200));
        quad.draw(frame, 80, 60);
        const QImage image = readBack(fbo.get());
        QCOMPARE(countNonBlack(image, image.rect()), 0);
        quad.cleanup();
        fbo->release();
    }

    void aspectFit_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QRect>("picture");
        QTest::addColumn<float>("sx");
        QTest::addColumn<float>("sy");
        // 666.7 wide, centred (166.7 to 833.3): columns 167 to 832 have their
        // centres inside.
        QTest::newRow("4:3 in 1000x500") << 1000 << 500 << QRect(QPoint(167, 0), QPoint(832, 499)) << 0.6667f << 1.0f;
        // 750 high, centred: bands of 125 rows above and below.
        QTest::newRow("4:3 in 1000x1000") << 1000 << 1000 << QRect(QPoint(0, 125), QPoint(999, 874)) << 1.0f << 0.75f;
        QTest::newRow("4:3 in 640x480") << 640 << 480 << QRect(0, 0, 640, 480) << 1.0f << 1.0f;
    }
    void aspectFit()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QRect, picture);
        QFETCH(float, sx);
        QFETCH(float, sy);
        std::unique_ptr<QOpenGLFramebufferObject> fbo(
            TexturedQuadRenderer::createFramebufferObject(QSize(width, height)));
        fbo->bind();
        TexturedQuadRenderer quad;
        quad.initialize();
        quad.draw(cv::Mat(48, 64, CV_8UC3, cv::Scalar(30, 160, 220)), width, height);
        QVERIFY(qAbs(quad.halfWidth() - sx) < 1e-3f);
        QVERIFY(qAbs(quad.halfHeight() - sy) < 1e-3f);
        const QImage image = readBack(fbo.get());
        quad.cleanup();
        fbo->release();

        QCOMPARE(countNotColour(image, picture, 30, 160, 220), 0);
        QRegion outside = QRegion(image.rect()).subtracted(picture);
        for (const QRect& r : outside)
            QVERIFY2(countNonBlack(image, r) == 0, qPrintable(QStringLiteral("colour outside the picture in %1,%2 %3x%4")
                                                                  .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())));
    }

    // With the fit off the quad covers the whole target whatever the frame's shape.
    void stretchedWithoutAspect()
    {
        const QImage image = drawn(cv::Mat(48, 64, CV_8UC3, cv::Scalar(30, 160, 220)), 200, 50, false);
        QCOMPARE(countNotColour(image, image.rect(), 30, 160, 220), 0);
    }

    // Each layout keeps its colours, and the frame's first row is framebuffer
    // row 0: the top of the item as Qt Quick shows it.
    void channelsAndOrientation_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<QColor>("top");
        QTest::addColumn<QColor>("bottom");
        QTest::newRow("grey") << 1 << QColor(200, 200, 200) << QColor(40, 40, 40);
        QTest::newRow("RGB") << 3 << QColor(255, 0, 0) << QColor(0, 0, 255);
        QTest::newRow("RGBA") << 4 << QColor(10, 200, 30) << QColor(240, 120, 0);
    }
    void channelsAndOrientation()
    {
        QFETCH(int, channels);
        QFETCH(QColor, top);
        QFETCH(QColor, bottom);
        cv::Mat frame(64, 64, CV_8UC(channels));
        auto scalar = [channels](const QColor& c) {
            return channels == 1 ? cv::Scalar(c.red()) : cv::Scalar(c.red(), c.green(), c.blue(), 255);
        };
        frame.rowRange(0, 32).setTo(scalar(top));
        frame.rowRange(32, 64).setTo(scalar(bottom));
        const QImage image = drawn(frame, 64, 64);
        QCOMPARE(countNotColour(image, QRect(0, 0, 64, 30), top.red(), top.green(), top.blue()), 0);
        QCOMPARE(countNotColour(image, QRect(0, 34, 64, 30), bottom.red(), bottom.green(), bottom.blue()), 0);
    }

    // An odd-sized frame is drawn from its bilinear resize to the even size
    // below, not from a crop of it; an even one as it is.
    void oddSizeIsResized()
    {
        cv::Mat odd(481, 641, CV_8UC3);
        for (int y = 0; y < odd.rows; ++y)
            for (int x = 0; x < odd.cols; ++x)
                odd.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x % 256), uchar(y % 256), uchar((x * 7 + y * 3) % 256));
        cv::Mat resized;
        cv::resize(odd, resized, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
        const cv::Mat cropped = odd(cv::Rect(0, 0, 640, 480)).clone();

        // Stretched over the whole target, so only the pixels differ (the
        // fitted quad follows the odd frame's own aspect ratio).
        const QImage fromOdd = drawn(odd, 640, 480, false);
        QCOMPARE(fromOdd, drawn(resized, 640, 480, false));
        QVERIFY(fromOdd != drawn(cropped, 640, 480, false));
        // The even frame maps texel to pixel.
        const QImage fromEven = drawn(cropped, 640, 480);
        for (const QPoint p : {QPoint(0, 0), QPoint(639, 0), QPoint(320, 240), QPoint(639, 479)}) {
            const cv::Vec3b v = cropped.at<cv::Vec3b>(p.y(), p.x());
            QVERIFY2(near(fromEven.pixel(p), v[0], v[1], v[2]),
                     qPrintable(QStringLiteral("at %1,%2: %3").arg(p.x()).arg(p.y()).arg(rgbText(fromEven.pixel(p)))));
        }
    }

    // A single row or column is drawn as it is: no trim to nothing, no skew
    // of its 1- or 3-byte rows.
    void singleRowOrColumn_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("channels");
        QTest::newRow("1x7 RGB") << 7 << 1 << 3;
        QTest::newRow("1x8 RGB") << 8 << 1 << 3;
        QTest::newRow("1x9 grey") << 9 << 1 << 1;
        QTest::newRow("7x1 RGB") << 1 << 7 << 3;
        QTest::newRow("8x1 RGBA") << 1 << 8 << 4;
        QTest::newRow("1x1 RGB") << 1 << 1 << 3;
    }
    void singleRowOrColumn()
    {
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(int, channels);
        cv::Mat frame(rows, cols, CV_8UC(channels), channels == 1 ? cv::Scalar(90) : cv::Scalar(90, 180, 60, 255));
        const QImage image = drawn(frame, 90, 90);
        const int r = 90, g = channels == 1 ? 90 : 180, b = channels == 1 ? 90 : 60;
        QVERIFY2(near(image.pixel(45, 45), r, g, b), qPrintable(rgbText(image.pixel(45, 45))));
        // The fitted picture is a strip through the centre; the corners stay black.
        if (rows != cols) {
            QVERIFY(isBlack(image.pixel(0, 0)));
            QVERIFY(isBlack(image.pixel(89, 89)));
        }
        const QRect strip = rows > cols ? QRect(45, 0, 1, 90) : QRect(0, 45, 90, 1);
        QCOMPARE(countNotColour(image, strip, r, g, b), 0);
    }

    // A region of a larger image has rows that are not back to back.
    void regionOfLargerImage()
    {
        cv::Mat big(100, 120, CV_8UC3, cv::Scalar(0, 0, 255));
        big(cv::Rect(20, 10, 64, 48)).setTo(cv::Scalar(255, 255, 0));
        const cv::Mat region = big(cv::Rect(20, 10, 64, 48));
        QVERIFY(!region.isContinuous());
        const QImage image = drawn(region, 64, 48);
        QCOMPARE(countNotColour(image, image.rect(), 255, 255, 0), 0);
    }

    // One renderer draws frame after frame; the fit follows each frame and a
    // later empty frame keeps the last corners.
    void successiveFrames()
    {
        std::unique_ptr<QOpenGLFramebufferObject> fbo(
            TexturedQuadRenderer::createFramebufferObject(QSize(100, 100)));
        fbo->bind();
        TexturedQuadRenderer quad;
        quad.initialize();
        quad.draw(cv::Mat(50, 100, CV_8UC3, cv::Scalar(255, 0, 0)), 100, 100);
        QCOMPARE(quad.halfHeight(), 0.5f);
        QVERIFY(isBlack(readBack(fbo.get()).pixel(50, 10)));
        quad.draw(cv::Mat(100, 50, CV_8UC3, cv::Scalar(0, 255, 0)), 100, 100);
        QImage image = readBack(fbo.get());
        QVERIFY(near(image.pixel(50, 10), 0, 255, 0));
        QVERIFY(isBlack(image.pixel(10, 50)));
        quad.draw(cv::Mat(), 100, 100);
        QCOMPARE(quad.halfWidth(), 0.5f);
        QCOMPARE(countNonBlack(readBack(fbo.get()), QRect(0, 0, 100, 100)), 0);
        quad.cleanup();
        fbo->release();
    }
};

LQ_TEST_MAIN(TestTexturedQuad)
#include "tst_texturedquad.moc"
