#pragma once

#include <QQuickPaintedItem>

// The key-frame graph of the NMX program panel. It has no key-frame program
// to draw yet and paints nothing.
class NmxKeyFrameGraph : public QQuickPaintedItem
{
    Q_OBJECT

public:
    explicit NmxKeyFrameGraph(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;
};
