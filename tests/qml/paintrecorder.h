#pragma once
// A paint device that keeps what is drawn on it instead of drawing: every
// text with its baseline, the box its font gives it and the pen it was drawn
// with, and the number of line segments. Painted items (a graph that draws
// its own labels) are measured on it, where the scene's picture of them has
// nothing left to tell a text from a line.

#include <QColor>
#include <QList>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <limits>

namespace paintrecorder {

struct DrawnText
{
    QString text;
    QPointF baseline;
    QColor colour;
    // From the font's ascent above the baseline to its descent below, as
    // wide as the text's advance.
    QRectF box;
};

class Engine : public QPaintEngine
{
public:
    Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    void updateState(const QPaintEngineState& state) override
    {
        if (state.state() & QPaintEngine::DirtyPen)
            m_colour = state.pen().color();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawTextItem(const QPointF& p, const QTextItem& item) override
    {
        const QRectF box(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        texts.append({item.text(), p, m_colour, box});
    }
    void drawLines(const QLine*, int count) override { lines += count; }
    void drawLines(const QLineF*, int count) override { lines += count; }
    // A polyline of n points is n - 1 segments. Both forms are kept here: the
    // engine's own versions only hand each to the other.
    void drawPolygon(const QPointF*, int count, PolygonDrawMode) override { lines += qMax(0, count - 1); }
    void drawPolygon(const QPoint*, int count, PolygonDrawMode) override { lines += qMax(0, count - 1); }

    QList<DrawnText> texts;
    int lines = 0;

private:
    QColor m_colour;
};

// `dpi` sets the size of a font given in points, as the density of the
// display does for the scene.
class Device : public QPaintDevice
{
public:
    Device(int width, int height, int dpi = 96) : m_width(width), m_height(height), m_dpi(dpi) {}
    QPaintEngine* paintEngine() const override { return &engine; }
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return m_width;
        case PdmHeight: return m_height;
        case PdmWidthMM: return m_width * 254 / (10 * m_dpi);
        case PdmHeightMM: return m_height * 254 / (10 * m_dpi);
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return m_dpi;
        case PdmDepth: return 32;
        case PdmNumColors: return std::numeric_limits<int>::max();
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }
    mutable Engine engine;

private:
    int m_width;
    int m_height;
    int m_dpi;
};

} // namespace paintrecorder
