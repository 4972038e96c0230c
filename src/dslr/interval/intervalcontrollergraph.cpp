#include "intervalcontrollergraph.h"

#include "interval/intervalcontroller.h"
#include "interval/intervalframe.h"

IntervalControllerGraph::IntervalControllerGraph(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    // In the order of the view's channel text colours.
    , m_channelColors({Qt::yellow, Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta, Qt::white, Qt::darkCyan,
                       Qt::darkMagenta, Qt::lightGray})
{
}

IntervalControllerGraph::~IntervalControllerGraph() = default;

void IntervalControllerGraph::paint(QPainter*)
{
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
