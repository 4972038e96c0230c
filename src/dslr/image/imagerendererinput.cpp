// ImageRenderer: mouse, touch, wheel and keys.

#include "imagerenderer.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QWheelEvent>

#include <cmath>

namespace {

// Item pixels that an arrow key pans at a zoom above 1.
constexpr double ArrowStep = 50.0;
// A touch that moves this long after its press is a drag.
constexpr qint64 DragAfterMs = 50;
// A swipe released within this time is a fling; a drag only pans after it.
constexpr qint64 SwipeMs = 250;
// A tap shorter than this may become a double tap.
constexpr qint64 TapMs = 100;

} // namespace

// Begins a left-button gesture. If the release comes before a move it is a click and toggles the
// zoom; a move in between makes it a drag.
void ImageRenderer::mousePressEvent(QMouseEvent* event)
{
    // The second press of a double click is the double click's own.
    if (!(event->buttons() & Qt::LeftButton) || (event->flags() & Qt::MouseEventCreatedDoubleClick)) {
        event->ignore();
        return;
    }
    m_mouseState = MousePressed;
    m_pressTime = now();
    updatePanBounds();
    // Besides starting the drag, the last position is the point toggleZoom() zooms about, so it
    // must be set even for a plain click.
    m_pressX = m_lastX = event->localPos().x();
    m_pressY = m_lastY = event->localPos().y();
    event->accept();
}

// There is no distance threshold: a single move event turns a press into a drag, and the release
// then no longer toggles the zoom.
void ImageRenderer::mouseMoveEvent(QMouseEvent* event)
{
    m_mouseState = MouseDragging;
    const QPointF p = event->localPos();
    // The picture follows the pointer, so the view centre moves the other way. In an item 800
    // pixels wide, a move of 80 to the right gives dx = -0.1, which panBy() divides by the
    // horizontal zoom.
    if (m_zoom > 1.0 && width() > 0 && height() > 0)
        panBy(-(p.x() - m_lastX) / width(), -(p.y() - m_lastY) / height());
    m_lastX = p.x();
    m_lastY = p.y();
    event->accept();
}

// A double click's release matches neither branch and only returns to idle. Comparing the zoom
// with exactly 1.0 works because both the clamp in zoomAt() and the reset store that very value.
void ImageRenderer::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_mouseState == MousePressed) {
        toggleZoom();
    } else if (m_mouseState == MouseDragging && m_zoom == 1.0) {
        if (m_lastX - m_pressX > FlingDistance)
            emit flingLeft();
        else if (m_pressX - m_lastX > FlingDistance)
            emit flingRight();
    }
    m_mouseState = MouseIdle;
    event->accept();
}

void ImageRenderer::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_mouseState = MouseDoubleClick;
    emit mouseDoubleClick();
    event->accept();
}

void ImageRenderer::wheelEvent(QWheelEvent* event)
{
    const double w = width(), h = height();
    if (w > 0 && h > 0) {
        const QPointF p = event->position();
        // The angle comes in eighths of a degree and a usual wheel notch is 15 degrees, so a delta
        // of 120 is one notch and zooms by 1.2, while -120 zooms by 0.8.
        const double notches = event->angleDelta().y() / 8.0 / 15.0;
        zoomAt(1.0 + notches / 5.0, std::trunc(p.x()) / w, std::trunc(p.y()) / h);
    }
    event->accept();
}

// Only a tenth of the pinch's change is applied: a factor of 1.5 zooms by 1.05. The point is in
// item pixels and is turned into fractions for zoomAt().
void ImageRenderer::pinchZoom(double factor, double x, double y)
{
    const double w = width(), h = height();
    if (w > 0 && h > 0)
        zoomAt(1.0 + (factor - 1.0) / 10.0, x / w, y / h);
}

// Runs the touch states by number of fingers. One finger goes from pressed to a drag, a tap or a
// double tap; two fingers pinch, whatever state came before.
void ImageRenderer::touchEvent(QTouchEvent* event)
{
    const QList<QTouchEvent::TouchPoint>& points = event->touchPoints();
    const Qt::TouchPointStates states = event->touchPointStates();
    const int count = points.size();
    const double w = width(), h = height();
    event->accept();
    if (count == 0)
        return;
    const QPointF p = points.first().pos();

    if ((states & Qt::TouchPointPressed) && count == 1) {
        if (m_touchState == TouchIdle) {
            m_pressTime = now();
            updatePanBounds();
            m_pressX = m_lastX = p.x();
            m_pressY = m_lastY = p.y();
            // A short tap stays in this state after the finger lifts, which is how the next press
            // is recognised as the second of a double tap.
            m_touchState = TouchPressed;
        } else if (m_touchState == TouchPressed) {
            m_touchState = TouchDoubleTap;
            dblClickTimer.stop();
            emit mouseDoubleClick();
        }
    } else if ((states & Qt::TouchPointMoved) && count == 1) {
        const qint64 elapsed = now() - m_pressTime;
        if (m_touchState == TouchPressed) {
            // Moves in the first 50 ms are taken as the jitter of a tap and leave the state alone.
            if (elapsed > DragAfterMs)
                m_touchState = TouchDragging;
        } else if (m_touchState == TouchDragging) {
            // Until 250 ms have passed the last position stays at the press, so that the release
            // can measure the whole swipe from it. Pressed at x = 300 and released at 360 after
            // 200 ms gives 60, more than FlingDistance, and flings.
            if (elapsed > SwipeMs) {
                if (m_zoom > 1.0 && w > 0 && h > 0)
                    panBy(-(p.x() - m_lastX) / w, -(p.y() - m_lastY) / h);
                m_lastX = p.x();
                m_lastY = p.y();
            }
        }
    } else if ((states & Qt::TouchPointReleased) && count == 1) {
        const qint64 elapsed = now() - m_pressTime;
        if (m_touchState == TouchDragging) {
            if (elapsed < SwipeMs) {
                if (p.x() - m_lastX > FlingDistance)
                    emit flingLeft();
                else if (m_lastX - p.x() > FlingDistance)
                    emit flingRight();
            }
            m_touchState = TouchIdle;
        } else if (m_touchState == TouchPressed) {
            if (elapsed < TapMs) {
                // The zoom waits, since a second tap may follow. A tap of 60 ms takes this path;
                // one of 120 ms is too long for a double tap and toggles at once below.
                dblClickTimer.start(DoubleTapMs);
            } else {
                m_touchState = TouchIdle;
                toggleZoom();
            }
        } else {
            m_touchState = TouchIdle;
        }
    } else if ((states & Qt::TouchPointPressed) && count == 2) {
        m_touchState = TouchPinching;
    } else if ((states & Qt::TouchPointMoved) && count == 2) {
        const QPointF a = points.at(0).pos(), b = points.at(1).pos();
        const QPointF a0 = points.at(0).startPos(), b0 = points.at(1).startPos();
        // The spread is measured against where the fingers went down, not against the previous
        // event. Fingers held at twice their first distance therefore zoom by 1.1 again with each
        // move event.
        const double d = std::hypot(a.x() - b.x(), a.y() - b.y());
        const double d0 = std::hypot(a0.x() - b0.x(), a0.y() - b0.y());
        // Two fingers put down on one spot give no distance to measure from.
        if (d0 > 0 && w > 0 && h > 0) {
            const QPointF mid = (a0 + b0) / 2.0;
            zoomAt(1.0 + (d / d0 - 1.0) / 10.0, mid.x() / w, mid.y() / h);
        }
    } else if ((states & Qt::TouchPointReleased) && count == 2) {
        // A finger still down after a pinch moves in the idle state, which the one-finger move
        // branch ignores, so it neither pans nor flings.
        m_touchState = TouchIdle;
    }
}

// Ends the wait for a second tap: still pressed means that none came, and the single tap's zoom is
// done now. A double tap keeps its state until its own release.
void ImageRenderer::onDblClickTimeout()
{
    if (m_touchState == TouchPressed) {
        m_touchState = TouchIdle;
        toggleZoom();
    } else if (m_touchState != TouchDoubleTap) {
        m_touchState = TouchIdle;
    }
}

void ImageRenderer::keyPressEvent(QKeyEvent* event)
{
    // Repeats can skip this because zoomAt() renews the bounds itself whenever F3 or F4 changes
    // the zoom.
    if (!event->isAutoRepeat())
        updatePanBounds();
    const double w = width(), h = height();
    const bool pan = m_zoom > 1.0 && w > 0 && h > 0;
    switch (event->key()) {
    case Qt::Key_Left:
        // Arrows move the view, not the picture, so the sign is opposite to dragging. At a
        // horizontal zoom of 2 in an item 1000 pixels wide, one step moves the centre by 50 / 1000
        // / 2 = 0.025 of the picture's width. The key is accepted even when nothing can pan.
        if (pan)
            panBy(-ArrowStep / w, 0);
        event->accept();
        break;
    case Qt::Key_Right:
        if (pan)
            panBy(ArrowStep / w, 0);
        event->accept();
        break;
    case Qt::Key_Up:
        if (pan)
            panBy(0, -ArrowStep / h);
        event->accept();
        break;
    case Qt::Key_Down:
        if (pan)
            panBy(0, ArrowStep / h);
        event->accept();
        break;
    case Qt::Key_F3:
        // Zooming about the item's middle leaves the centre where it is, apart from the clamping
        // to the pan bounds.
        zoomAt(0.9, 0.5, 0.5);
        event->accept();
        break;
    case Qt::Key_F4:
        zoomAt(1.1, 0.5, 0.5);
        event->accept();
        break;
    case Qt::Key_F6:
        event->accept();
        break;
    default:
        QQuickFramebufferObject::keyPressEvent(event);
        break;
    }
}

void ImageRenderer::keyReleaseEvent(QKeyEvent* event)
{
    updatePanBounds();
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Back:
        // Ignored, so that the key goes on to the parent items.
        event->ignore();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        setHistogramMode(histogramMode() + 1);
        event->accept();
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_F3:
    case Qt::Key_F4:
        // The press has already done the work; accepting the release keeps it from reaching the
        // parents on its own.
        event->accept();
        break;
    default:
        QQuickFramebufferObject::keyReleaseEvent(event);
        break;
    }
}
