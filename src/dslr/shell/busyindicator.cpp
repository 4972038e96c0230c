/*
 * Draws a ring once into a pixmap and afterwards only copies it from the cache. Each setter stores
 * its value, calls updateSpinner and then emits its own signal. updateSpinner turns the relative
 * radii into pixels and builds the cache key, and paint uses both, so a new setting that changes
 * the look has to pass through updateSpinner and into the key.
 */
#include "shell/busyindicator.h"

#include <QConicalGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>

BusyIndicator::BusyIndicator(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setFlag(ItemHasContents, true);
    setWidth(100);
    setHeight(100);
    // The size was set before the connections below exist, so the first radii and key are worked
    // out by this direct call.
    updateSpinner();
    connect(this, &QQuickItem::widthChanged, this, &BusyIndicator::updateSpinner);
    connect(this, &QQuickItem::heightChanged, this, &BusyIndicator::updateSpinner);
}

void BusyIndicator::setInnerRadius(double value)
{
    if (qFuzzyCompare(m_innerRadius, value))
        return;
    m_innerRadius = value;
    updateSpinner();
    emit innerRadiusChanged();
}

void BusyIndicator::setOuterRadius(double value)
{
    if (qFuzzyCompare(m_outerRadius, value))
        return;
    m_outerRadius = value;
    updateSpinner();
    emit outerRadiusChanged();
}

void BusyIndicator::setBackgroundColor(const QColor& color)
{
    if (m_backgroundColor == color)
        return;
    m_backgroundColor = color;
    updateSpinner();
    emit backgroundColorChanged();
}

void BusyIndicator::setForegroundColor(const QColor& color)
{
    if (m_foregroundColor == color)
        return;
    m_foregroundColor = color;
    updateSpinner();
    emit foregroundColorChanged();
}

void BusyIndicator::updateSpinner()
{
    // The shorter side keeps the ring round in an oblong item. At 100 by 60 with radii 0.8 and
    // 1.0, the side is 60, the inner radius 24 and the outer radius 30.
    m_side = qMin(width(), height());
    m_actualInnerRadius = m_innerRadius * m_side * 0.5;
    m_actualOuterRadius = m_outerRadius * m_side * 0.5;
    m_cacheKey = m_backgroundColor.name() + QLatin1Char('-') + m_foregroundColor.name() + QLatin1Char('-')
        + QString::number(m_actualOuterRadius, 'g', 6) + QLatin1Char('-')
        + QString::number(m_actualInnerRadius, 'g', 6);
    emit actualInnerRadiusChanged();
    emit actualOuterRadiusChanged();
}

void BusyIndicator::paint(QPainter* painter)
{
    QPixmap ring;
    if (!QPixmapCache::find(m_cacheKey, &ring)) {
        const double outer = m_actualOuterRadius;
        const double inner = m_actualInnerRadius;
        const int size = int(2 * outer);
        if (size <= 0)
            return;
        QPainterPath path;
        // With the odd-even rule the inner circle becomes a hole, so both fills below colour the
        // ring alone.
        path.setFillRule(Qt::OddEvenFill);
        path.addEllipse(QPointF(outer, outer), outer, outer);
        path.addEllipse(QPointF(outer, outer), inner, inner);

        ring = QPixmap(size, size);
        ring.fill(Qt::transparent);
        QPainter p(&ring);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.fillPath(path, QBrush(m_backgroundColor));
        QConicalGradient gradient(QPointF(outer, outer), 0);
        gradient.setColorAt(0.0, Qt::transparent);
        gradient.setColorAt(0.05, m_foregroundColor);
        gradient.setColorAt(0.8, Qt::transparent);
        p.fillPath(path, QBrush(gradient));
        // Painting has to end before the pixmap is shared with the cache.
        p.end();
        QPixmapCache::insert(m_cacheKey, ring);
    }
    painter->drawPixmap(int((width() - m_side) * 0.5), int((height() - m_side) * 0.5), ring);
}
