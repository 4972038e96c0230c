#pragma once

#include <QPointer>
#include <QQuickPaintedItem>

class IntervalController;

// The timeline graph of the interval-controller screen. The view scrolls and
// zooms it by telling it which part of the frame row is visible (xStart,
// xWidth, in timeline content pixels) and how wide one frame is (itemWidth);
// everything else it reads from the controller and its frame chain, and it
// repaints whenever the chain's values change.
//
// A paint walks only the visible frames: per frame one segment per channel
// that takes operators, the channel's value where an operator starts or ends
// and at both visible ends, and a time scale (frame number, shooting time,
// movie time) wherever its box still fits.
class IntervalControllerGraph : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(IntervalController* intervalController READ intervalController WRITE setIntervalController NOTIFY intervalControllerChanged)
    Q_PROPERTY(double xStart READ xStart WRITE setXStart NOTIFY xStartChanged)
    Q_PROPERTY(double xWidth READ xWidth WRITE setXWidth NOTIFY xWidthChanged)
    Q_PROPERTY(double itemWidth READ itemWidth WRITE setItemWidth NOTIFY itemWidthChanged)

public:
    explicit IntervalControllerGraph(QQuickItem* parent = nullptr);
    ~IntervalControllerGraph() override;

    void paint(QPainter* painter) override;

    // The scale's texts: the shooting time as "hh:mm:ss" of day and the time
    // the frame appears in the finished movie; empty when there is no such
    // time (a day or more, or no frame rate).
    static QString shootingTimeText(quint64 frameTime);
    static QString movieTimeText(quint64 frameNumber, int targetFps);

    IntervalController* intervalController() const;
    double xStart() const { return m_xStart; }
    double xWidth() const { return m_xWidth; }
    double itemWidth() const { return m_itemWidth; }

    // Each stores and signals a change only; none repaints by itself.
    void setIntervalController(IntervalController* controller);
    void setXStart(double value);
    void setXWidth(double value);
    void setItemWidth(double value);

Q_SIGNALS:
    void intervalControllerChanged();
    void xStartChanged();
    void xWidthChanged();
    void itemWidthChanged();

private:
    // Not owned: the interval manager's controller outlives every screen.
    QPointer<IntervalController> m_intervalController;
    double m_xStart = 0;
    double m_xWidth = 0;
    double m_itemWidth = 0;
    QList<Qt::GlobalColor> m_channelColors;
};
