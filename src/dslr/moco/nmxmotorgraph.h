#pragma once

#include <QQuickPaintedItem>

// The motion-profile graph of an NMX motor panel. It has no motor to draw yet
// and paints nothing.
class NmxMotorGraph : public QQuickPaintedItem
{
    Q_OBJECT

public:
    explicit NmxMotorGraph(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;
};
