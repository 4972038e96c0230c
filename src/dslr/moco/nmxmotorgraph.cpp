#include "nmxmotorgraph.h"

NmxMotorGraph::NmxMotorGraph(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
}

void NmxMotorGraph::paint(QPainter*)
{
}
