#include "intervalcontrollergraph.h"

IntervalControllerGraph::IntervalControllerGraph(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
}

void IntervalControllerGraph::paint(QPainter*)
{
}
