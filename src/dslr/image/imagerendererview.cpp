// ImageRenderer: view geometry, the marked region, the histogram panels and
// the composing of the display frame.

#include "imagerenderer.h"

#include "helper/chistlib.h"

#include <QMutexLocker>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Panels add onto the picture at this weight, taken in single precision.
constexpr double PanelWeight = double(0.9f);
constexpr int PanelMargin = 5;

// The image's aspect ratio over the item's; 1 when either has no size.
double aspectRatio(const cv::Mat& image, double w, double h)
{
    // Also keeps the division below from meeting a zero. A 6000x4000 picture in a square item
    // gives 1.5.
    if (image.empty() || w <= 0 || h <= 0)
        return 1.0;
    return (double(image.cols) / image.rows) / (w / h);
}

// Adds the panel onto the canvas in place, saturating: a panel value of 100 over 200 gives 290,
// stored as 255. A panel of another pixel type is skipped, as addWeighted needs matching types.
void blendPanel(cv::Mat& canvas, const cv::Mat& panel, int x, int y)
{
    if (panel.empty() || panel.type() != canvas.type())
        return;
    const cv::Rect where = cv::Rect(x, y, panel.cols, panel.rows) & cv::Rect(0, 0, canvas.cols, canvas.rows);
    if (where.empty())
        return;
    cv::Mat area = canvas(where);
    // Takes the part of the panel that survived the clipping: with x = -10 it starts at the
    // panel's column 10.
    const cv::Mat part = panel(cv::Rect(where.x - x, where.y - y, where.width, where.height));
    cv::addWeighted(part, PanelWeight, area, 1.0, 0.0, area);
}

} // namespace

// The result is the shown picture's width as a multiple of the item's. With an aspect ratio of
// 1.5, zoom 1 gives 1 here and 0.667 in zoomY(), leaving bars above and below.
double ImageRenderer::zoomX(double z) const
{
    return std::min(z, z * aspectRatio(m_image, width(), height()));
}

double ImageRenderer::zoomY(double z) const
{
    return std::min(z, z / aspectRatio(m_image, width(), height()));
}

// The item shows 1 / zx of the picture's width, so the centre must stay half of that away from
// either edge. At zx = 2 the range is 0.25 to 0.75; at 1 or less the centre is pinned to 0.5.
void ImageRenderer::updatePanBounds()
{
    const double zx = zoomX(m_zoom), zy = zoomY(m_zoom);
    const double ex = std::max(0.0, (zx - 1.0) / zx * 0.5);
    const double ey = std::max(0.0, (zy - 1.0) / zy * 0.5);
    m_minCenterX = 0.5 - ex;
    m_maxCenterX = 0.5 + ex;
    m_minCenterY = 0.5 - ey;
    m_maxCenterY = 0.5 + ey;
}

// Takes the movement in fractions of the item and divides by the zoom to get fractions of the
// picture. It clamps to the stored bounds, so updatePanBounds() must have run since the last
// change of zoom or size.
void ImageRenderer::panBy(double dx, double dy)
{
    m_centerX = std::clamp(m_centerX + dx / zoomX(m_zoom), m_minCenterX, m_maxCenterX);
    m_centerY = std::clamp(m_centerY + dy / zoomY(m_zoom), m_minCenterY, m_maxCenterY);
    composeFrame();
}

// Zooms so that the picture point under (fx, fy), given as fractions of the item, stays there.
// From zoom 1 to 2 at fx = 0.75 the centre moves from 0.5 to 0.625, and the point 0.625 + 0.25 / 2
// = 0.75 is still under the pointer.
void ImageRenderer::zoomAt(double factor, double fx, double fy)
{
    if (!std::isfinite(factor) || !std::isfinite(fx) || !std::isfinite(fy))
        return;
    const double oldZx = zoomX(m_zoom), oldZy = zoomY(m_zoom);
    m_zoom = std::clamp(m_zoom * factor, MinZoom, MaxZoom);
    // Taken from the clamped zoom, so a further step at the limit doesn't shift the centre.
    const double newZx = zoomX(m_zoom), newZy = zoomY(m_zoom);
    m_centerX += (1.0 / oldZx - 1.0 / newZx) * (fx - 0.5);
    m_centerY += (1.0 / oldZy - 1.0 / newZy) * (fy - 0.5);
    updatePanBounds();
    // Moves nothing, but clamps the centre to the new bounds and composes the frame.
    panBy(0, 0);
}

void ImageRenderer::toggleZoom()
{
    if (m_zoom != 1.0) {
        resetPositionAndZoom();
        return;
    }
    const double w = width(), h = height();
    if (w <= 0 || h <= 0 || m_image.empty())
        return;
    // A raw picture is decoded at half size, so its rows count twice. A 4000-row JPEG and a
    // 2000-row raw both zoom by 4 in an item 1000 pixels high. A picture with fewer rows than the
    // item gives a factor below 1, which the clamp turns into no zoom.
    const double rows = m_isRaw ? 2.0 * m_image.rows : double(m_image.rows);
    zoomAt(rows / h, m_lastX / w, m_lastY / h);
}

void ImageRenderer::resetPositionAndZoom()
{
    m_centerX = 0.5;
    m_centerY = 0.5;
    m_zoom = 1.0;
    updatePanBounds();
    composeFrame();
}

void ImageRenderer::calcAspectSize()
{
    const double w = width(), h = height();
    if (m_image.empty() || w <= 0 || h <= 0) {
        // Nothing is fitted: no size rather than a ratio of zeros.
        m_aspectWidth = 0;
        m_aspectHeight = 0;
    } else {
        // Fits by width first, then by height if that is too tall. A 6000x4000 picture in 800x400
        // gives 800x533, which becomes 600x400.
        const double ratio = double(m_image.cols) / m_image.rows;
        m_aspectWidth = w;
        m_aspectHeight = w / ratio;
        if (m_aspectHeight > h) {
            m_aspectHeight = h;
            m_aspectWidth = h * ratio;
        }
    }
    emit aspectWidthChanged();
    emit aspectHeightChanged();
}

// ---------------------------------------------------------------------------
// Region

cv::Rect ImageRenderer::usedRegion() const
{
    if (!m_hasRegion || m_image.empty())
        return {};
    auto trunc = [](double v) {
        // Converting a double outside the range of int is undefined, and the intersection below
        // adds position and size; half the range keeps both within int.
        return int(std::clamp(std::trunc(v), double(std::numeric_limits<int>::min() / 2),
                              double(std::numeric_limits<int>::max() / 2)));
    };
    const cv::Rect r(trunc(m_regionLeft), trunc(m_regionTop), trunc(m_regionWidth), trunc(m_regionHeight));
    return r & cv::Rect(0, 0, m_image.cols, m_image.rows);
}

void ImageRenderer::setRegion(double left, double top, double width, double height)
{
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(width) || !std::isfinite(height))
        return;
    m_regionLeft = left;
    m_regionTop = top;
    m_regionWidth = width;
    m_regionHeight = height;
    // Set before the calls below, since both go through usedRegion(), which is empty without it.
    m_hasRegion = true;
    updateHistograms();
    drawRegionMarker();
    composeFrame();
}

// The region's histogram panel may stay behind; composeFrame() leaves it out while there is no
// region.
void ImageRenderer::clearRegion()
{
    m_regionImage.release();
    m_hasRegion = false;
    m_regionLeft = m_regionTop = m_regionWidth = m_regionHeight = 0;
    composeFrame();
}

void ImageRenderer::drawRegionMarker()
{
    m_regionImage.release();
    if (!m_hasRegion || m_image.empty())
        return;
    // A region reaching outside the picture is drawn where it meets it; one
    // wholly outside marks nothing and the whole picture is shown.
    const cv::Rect r = usedRegion();
    if (r.empty())
        return;
    // Drawn on a copy because the picture's pixels are shared with whoever supplied them, and the
    // marker must not be counted in the histograms.
    m_regionImage = m_image.clone();
    cv::rectangle(m_regionImage, r, cv::Scalar(0, 255, 0), 1, cv::LINE_AA, 0);
}

void ImageRenderer::updateHistograms()
{
    // Released first, so a mode of 0 or an empty region leaves no old panel behind.
    m_histogramImage.release();
    m_regionHistogramImage.release();
    if (m_image.empty())
        return;
    const int hint = int(std::max(0.0, height()));
    if (s_histogramMode > 0)
        drawHistogramOverlay(m_image, m_histogramImage, s_histogramMode, hint);
    const cv::Rect r = usedRegion();
    // The region is passed as a view into the picture, without copying pixels; a rectangle not
    // clipped by usedRegion() would make OpenCV throw.
    if (s_regionHistogramMode > 0 && !r.empty())
        drawHistogramOverlay(m_image(r), m_regionHistogramImage, s_regionHistogramMode, hint);
}

// ---------------------------------------------------------------------------
// Composing

cv::Mat ImageRenderer::fitHistogram(const cv::Mat& panel, int canvasRows, int canvasCols)
{
    if (panel.empty())
        return panel;
    if (!(panel.rows > 0.8 * canvasRows || panel.cols > 0.3 * canvasCols))
        return panel;
    int rows = int(0.8 * canvasRows);
    // Keeps the panel's proportions, by height first. For a 500x1000 panel on a 1000x1000 canvas
    // this gives 400x800; 400 is over the 300 columns allowed, so it ends as 300x600.
    int cols = panel.cols * rows / panel.rows;
    if (cols > 0.3 * canvasCols) {
        cols = int(0.3 * canvasCols);
        rows = panel.rows * cols / panel.cols;
    }
    // On a very small canvas a side can truncate to 0, which resize refuses; blendPanel() skips
    // the empty result.
    if (rows <= 0 || cols <= 0)
        return cv::Mat();
    cv::Mat fitted;
    cv::resize(panel, fitted, cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
    return fitted;
}

void ImageRenderer::composeFrame()
{
    const cv::Mat& source = m_hasRegion && !m_regionImage.empty() ? m_regionImage : m_image;
    const int CW = int(std::max(0.0, width()));
    const int CH = int(std::max(0.0, height()));
    // Nothing to show, or no place to show it: an empty frame draws black.
    if (source.empty() || source.rows == 0 || source.cols == 0 || CW <= 0 || CH <= 0) {
        setDisplayFrame(cv::Mat());
        return;
    }
    const int W = source.cols, H = source.rows;
    cv::Mat canvas(CH, CW, source.type(), cv::Scalar::all(0));

    // Canvas pixels per source pixel. For 6000x4000 on a 1200x1200 canvas at zoom 1 both come to
    // 0.2. The rows seen then run from about -1000 to 5000, and the picture lands on canvas rows
    // of about 200 to 1000, with black bars around it.
    const double sx = zoomX(m_zoom) * CW / W;
    const double sy = zoomY(m_zoom) * CH / H;
    int x0 = int(m_centerX * W - CW / (2 * sx));
    int y0 = int(m_centerY * H - CH / (2 * sy));
    int x1 = int(CW / sx + x0);
    int y1 = int(CH / sy + y0);
    int dx = 0, dy = 0, right = CW, bottom = CH;
    // A source edge outside the picture is pulled back to it, and the target edge moves inwards by
    // the same distance in canvas pixels. What is left uncovered stays black.
    if (x0 < 0) {
        dx = int(-x0 * sx);
        x0 = 0;
    }
    if (x1 > W) {
        right = int(CW - (x1 - W) * sx);
        x1 = W;
    }
    if (y0 < 0) {
        dy = int(-y0 * sy);
        y0 = 0;
    }
    if (y1 > H) {
        bottom = int(CH - (y1 - H) * sy);
        y1 = H;
    }
    // At the highest zoom of a small picture the truncations can leave less
    // than one source pixel, or a target rounded past the canvas: keep both
    // rectangles inside their matrices and at least one pixel large.
    x0 = std::clamp(x0, 0, W - 1);
    y0 = std::clamp(y0, 0, H - 1);
    x1 = std::clamp(x1, x0 + 1, W);
    y1 = std::clamp(y1, y0 + 1, H);
    dx = std::clamp(dx, 0, CW - 1);
    dy = std::clamp(dy, 0, CH - 1);
    right = std::clamp(right, dx + 1, CW);
    bottom = std::clamp(bottom, dy + 1, CH);

    // A view into the canvas that already has the size and type resize produces, so the pixels are
    // written straight into the canvas rather than into a new matrix.
    cv::Mat target = canvas(cv::Rect(dx, dy, right - dx, bottom - dy));
    cv::resize(source(cv::Rect(x0, y0, x1 - x0, y1 - y0)), target, target.size(), 0, 0, cv::INTER_LINEAR);

    if (!m_histogramImage.empty()) {
        const cv::Mat panel = fitHistogram(m_histogramImage, CH, CW);
        // The whole picture's panel sits at the bottom right and the region's at the bottom left,
        // both at fixed places on the canvas whatever the zoom and pan.
        blendPanel(canvas, panel, CW - PanelMargin - panel.cols, CH - PanelMargin - panel.rows);
    }
    if (!m_regionHistogramImage.empty() && m_hasRegion) {
        const cv::Mat panel = fitHistogram(m_regionHistogramImage, CH, CW);
        blendPanel(canvas, panel, PanelMargin, CH - PanelMargin - panel.rows);
    }

    cv::Mat frame;
    cv::cvtColor(canvas, frame, cv::COLOR_BGR2RGB);
    setDisplayFrame(frame);
}

void ImageRenderer::setDisplayFrame(const cv::Mat& frame)
{
    {
        QMutexLocker lock(&frameMutex);
        // Always a new matrix: a frame the render thread holds stays intact.
        m_displayFrame = frame;
    }
    // Emitted after the lock is released: a directly connected slot may call displayFrame(), which
    // takes the same non-recursive mutex.
    emit updateDisplay();
}

cv::Mat ImageRenderer::displayFrame() const
{
    QMutexLocker lock(&frameMutex);
    // Only the header is copied under the lock; its reference count keeps the pixels alive after a
    // newer frame has replaced them here.
    return m_displayFrame;
}

void ImageRenderer::geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickFramebufferObject::geometryChanged(newGeometry, oldGeometry);
    // Frames are composed at the item's exact size, so a new size needs a new frame, while a mere
    // move doesn't.
    if (newGeometry.size() != oldGeometry.size())
        composeFrame();
}
