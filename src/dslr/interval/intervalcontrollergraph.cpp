#include "intervalcontrollergraph.h"

#include "interval/intervalchannel.h"
#include "interval/intervalcontroller.h"
#include "interval/intervalframe.h"

#include <QFontMetrics>
#include <QLine>
#include <QPainter>
#include <QPen>
#include <QPolygon>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

// Painter coordinates are ints; a frame far outside the item (a huge scroll
// position) must not turn into an undefined conversion.
int truncated(double value)
{
    if (!(value > double(std::numeric_limits<int>::min())))
        return std::numeric_limits<int>::min();
    if (!(value < double(std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::max();
    return int(value);
}

constexpr quint32 DayMs = 24u * 3600u * 1000u;

// "hh:mm:ss", "mm:ss.zzz" or "hh:mm:ss.zzz" of a time of day, written
// directly: the scale shows two of these for every entry on every repaint,
// and a format string parsed each time cost more than drawing them.
QString clockText(quint32 ms, bool hours, bool millis)
{
    char text[16];
    int n = 0;
    auto two = [&](quint32 value) {
        text[n++] = char('0' + value / 10);
        text[n++] = char('0' + value % 10);
    };
    if (hours) {
        two(ms / 3600000u);
        text[n++] = ':';
    }
    two(ms / 60000u % 60u);
    text[n++] = ':';
    two(ms / 1000u % 60u);
    if (millis) {
        const quint32 z = ms % 1000u;
        text[n++] = '.';
        text[n++] = char('0' + z / 100);
        text[n++] = char('0' + z / 10 % 10);
        text[n++] = char('0' + z % 10);
    }
    return QString::fromLatin1(text, n);
}

// The low 32 bits of a millisecond count read as a time of day; a count of a
// day or more is no time of day and shows as an empty text.
bool timeOfDay(quint64 ms, quint32* out)
{
    const auto low = quint32(ms & 0xFFFFFFFFu);
    if (low >= DayMs)
        return false;
    *out = low;
    return true;
}

} // namespace

QString IntervalControllerGraph::shootingTimeText(quint64 frameTime)
{
    quint32 ms = 0;
    return timeOfDay(frameTime, &ms) ? clockText(ms, true, false) : QString();
}

QString IntervalControllerGraph::movieTimeText(quint64 frameNumber, int targetFps)
{
    // Without a frame rate the frame has no place in the movie.
    if (targetFps <= 0)
        return QString();
    quint32 ms = 0;
    if (!timeOfDay(frameNumber * 1000u / quint64(targetFps), &ms))
        return QString();
    return clockText(ms, ms >= 3600000u, true);
}

IntervalControllerGraph::IntervalControllerGraph(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    // In the order of the view's channel text colours.
    , m_channelColors({Qt::yellow, Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta, Qt::white, Qt::darkCyan,
                       Qt::darkMagenta, Qt::lightGray})
{
}

IntervalControllerGraph::~IntervalControllerGraph() = default;

void IntervalControllerGraph::paint(QPainter* painter)
{
    IntervalController* controller = m_intervalController.data();
    if (!controller || !std::isfinite(m_xStart) || !std::isfinite(m_xWidth))
        return;
    IntervalFrame* chain = controller->intervalFrame();
    // The view always gives frames a width of a few pixels; anything else
    // has no frame positions to draw.
    if (!chain || !std::isfinite(m_itemWidth) || !(m_itemWidth > 0))
        return;

    const QRectF bounds = boundingRect();
    const double w = bounds.width();
    const double h = bounds.height();
    const double xEnd = m_xStart + m_xWidth;
    const int frameCount = chain->frameCount();
    const int channelCount = qMin(chain->channelCount(), int(IntervalFrame::MaxChannels));

    std::array<double, IntervalFrame::MaxChannels> labelEnds;
    labelEnds.fill(-1.0);
    // Each channel's segments are drawn as one polyline once the walk is
    // done: antialiased lines drawn one by one cost several times more.
    std::array<QVector<QPolygon>, IntervalFrame::MaxChannels> curves;
    // Which channels have a curve, and its pen: looked up once, not for
    // every frame of the walk.
    std::array<int, IntervalFrame::MaxChannels> endIndex;
    endIndex.fill(-1);
    std::array<double, IntervalFrame::MaxChannels> endY{};
    std::array<bool, IntervalFrame::MaxChannels> drawn;
    drawn.fill(false);
    std::array<QPen, IntervalFrame::MaxChannels> pens;
    for (int i = 0; i < channelCount; ++i) {
        IntervalChannel* channel = chain->channelAt(i);
        drawn[size_t(i)] = channel && channel->canAcceptOperator();
        pens[size_t(i)] = QPen(m_channelColors.value(i, Qt::white));
    }

    // Every text of the graph, its labels and its scale, is set in this font.
    painter->setFont(QFont(QStringLiteral("Arial"), 12));

    const QFontMetrics metrics = painter->fontMetrics();
    // The blue mark at the graph's top left. Its baseline sits 10 pixels
    // down unless the font rises higher than that (a higher density): then
    // it goes down by its ascent, so the mark is never cut at the edge.
    painter->setPen(Qt::blue);
    const QPoint markAt(10, std::max(10, metrics.ascent()));
    const QString mark = QStringLiteral("Qt");
    painter->drawText(markAt, mark);
    // Where the mark's letters lie: a value label there would be drawn over
    // them, which happens on a dense display (the interval's label of the
    // first frame shown).
    const QRectF markBox(markAt.x(), markAt.y() - metrics.ascent(), metrics.horizontalAdvance(mark),
                         metrics.ascent() + metrics.descent());
    const QRect scaleBox = metrics.boundingRect(QStringLiteral("00:00:00.000"));
    const double tw = scaleBox.width();
    const double th = scaleBox.height();
    const QColor movieTimeColor(255, 160, 47, 255);

    // The scale's lines are drawn a batch at a time, not one call each:
    // they never touch the scale's texts, so only a label (which may cross
    // them) needs those before it drawn first.
    QVector<QLine> scaleLines;
    auto flushScaleLines = [&] {
        if (scaleLines.isEmpty())
            return;
        painter->setPen(Qt::white);
        painter->drawLines(scaleLines);
        scaleLines.clear();
    };
    const int visibleFrames = int(qBound(0.0, std::ceil(m_xWidth / m_itemWidth), double(frameCount)));

    double x = m_xStart;
    double px = 0;
    double nextScale = 0;
    while (xEnd > x) {
        const double index = std::floor(x / m_itemWidth);
        // Past the last frame nothing more can be drawn, however wide the
        // visible part: the walk ends instead of stepping through empty frames.
        if (index >= double(frameCount))
            break;
        if (index < 0) {
            // Scrolled before the first frame: step straight to it.
            const double steps = std::ceil(-x / m_itemWidth);
            x += steps * m_itemWidth;
            px += steps * m_itemWidth;
            if (std::floor(x / m_itemWidth) < 0) {
                x += m_itemWidth;
                px += m_itemWidth;
            }
            continue;
        }
        const int k = int(index);
        IntervalFrame* frame = chain->frameAt(uint(k));
        if (frame) {
            for (int i = 0; i < channelCount; ++i) {
                if (!drawn[size_t(i)])
                    continue;
                // The previous frame's segment ended at this frame's value:
                // each frame's value is worked out once.
                const double y1 = endIndex[size_t(i)] == k ? endY[size_t(i)] : chain->calculateGraphValue(k, i, h);
                const double y2 = k + 1 < frameCount ? chain->calculateGraphValue(k + 1, i, h) : y1;
                endIndex[size_t(i)] = k + 1;
                endY[size_t(i)] = y2;
                const QPoint from(truncated(px), truncated(y1));
                const QPoint to(truncated(px + m_itemWidth), truncated(y2));
                QVector<QPolygon>& lines = curves[size_t(i)];
                // A frame's segment starts where the previous one ended: the
                // channel's curve grows as one polyline.
                if (lines.isEmpty() || lines.last().last() != from) {
                    QPolygon line;
                    line.reserve(visibleFrames + 2);
                    line.append(from);
                    lines.append(line);
                }
                lines.last().append(to);

                const bool label = x == m_xStart || frame->isOperatorEnd(quint8(i)) || x >= xEnd - m_itemWidth;
                if (!label)
                    continue;
                const QString text = QString::number(frame->channelValue(quint8(i)));
                const double textWidth = metrics.boundingRect(text).width();
                double lx = px;
                if (x > xEnd - 2 * m_itemWidth)
                    lx = px - textWidth - 20;
                if (lx > labelEnds[size_t(i)]) {
                    // A label may cross scale lines: those of earlier frames
                    // lie under it, as when each was drawn at its frame.
                    flushScaleLines();
                    painter->setPen(pens[size_t(i)]);
                    // A label that would lie on the mark goes right of it,
                    // at its height: below it a short graph has its scale.
                    const QRectF box(lx, y1 + 20 - metrics.ascent(), textWidth, metrics.ascent() + metrics.descent());
                    if (box.intersects(markBox))
                        lx = markBox.x() + markBox.width() + 5;
                    painter->drawText(QPoint(truncated(lx), truncated(y1 + 20)), text);
                    labelEnds[size_t(i)] = lx + textWidth + 10;
                }
            }

            if (px >= nextScale && w > px + tw) {
                painter->setPen(Qt::white);
                painter->drawText(QPoint(truncated(px + 5), truncated(h - 3 * th)),
                                  QString::number(frame->frameNumber()));
                scaleLines.append(QLine(truncated(px), 20, truncated(px), truncated(h - 20)));
                painter->setPen(Qt::yellow);
                painter->drawText(QPoint(truncated(px + 5), truncated(h - 2 * th)),
                                  shootingTimeText(frame->frameTime()));
                painter->setPen(movieTimeColor);
                painter->drawText(QPoint(truncated(px + 5), truncated(h - th)),
                                  movieTimeText(frame->frameNumber(), controller->targetFps()));
                nextScale += tw + 10;
            }
        }
        x += m_itemWidth;
        px += m_itemWidth;
    }

    flushScaleLines();
    for (int i = 0; i < channelCount; ++i) {
        painter->setPen(pens[size_t(i)]);
        for (const QPolygon& line : curves[size_t(i)])
            painter->drawPolyline(line);
    }
}

IntervalController* IntervalControllerGraph::intervalController() const
{
    return m_intervalController.data();
}

void IntervalControllerGraph::setIntervalController(IntervalController* controller)
{
    if (m_intervalController == controller)
        return;
    m_intervalController = controller;
    emit intervalControllerChanged();
    if (controller && controller->intervalFrame())
        connect(controller->intervalFrame(), SIGNAL(valuesChanged()), this, SLOT(update()));
}

void IntervalControllerGraph::setXStart(double value)
{
    if (m_xStart == value)
        return;
    m_xStart = value;
    emit xStartChanged();
}

void IntervalControllerGraph::setXWidth(double value)
{
    if (m_xWidth == value)
        return;
    m_xWidth = value;
    emit xWidthChanged();
}

void IntervalControllerGraph::setItemWidth(double value)
{
    if (m_itemWidth == value)
        return;
    m_itemWidth = value;
    emit itemWidthChanged();
}
