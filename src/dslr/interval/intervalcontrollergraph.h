#pragma once

#include <QQuickPaintedItem>

// The timeline graph of the interval-controller screen. It has no program to
// draw yet and paints nothing.
class IntervalControllerGraph : public QQuickPaintedItem
{
    Q_OBJECT

public:
    explicit IntervalControllerGraph(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;
};
