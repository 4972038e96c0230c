/*
 * A painted item whose paint does nothing, so its area stays empty.
 */
#include "nmxkeyframegraph.h"

NmxKeyFrameGraph::NmxKeyFrameGraph(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
}

void NmxKeyFrameGraph::paint(QPainter*)
{
}
