/*
 * Declares a painted item whose look is set by two relative radii and two colours. The radii are
 * fractions of half the item's shorter side; the read-only actual radii are the same lengths in
 * pixels. updateSpinner derives the pixel values and the cache key from the settings and the
 * item's size, and paint relies on them being up to date.
 */
#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

// A ring-shaped busy sign: a faint track and a bright arc fading along it.
// It does not move by itself; a view spins it by rotating the item. The ring
// is rendered once per look into the process-wide pixmap cache.
class BusyIndicator : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(double innerRadius READ innerRadius WRITE setInnerRadius NOTIFY innerRadiusChanged)
    Q_PROPERTY(double outerRadius READ outerRadius WRITE setOuterRadius NOTIFY outerRadiusChanged)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor NOTIFY backgroundColorChanged)
    Q_PROPERTY(QColor foregroundColor READ foregroundColor WRITE setForegroundColor NOTIFY foregroundColorChanged)
    Q_PROPERTY(double actualInnerRadius READ actualInnerRadius NOTIFY actualInnerRadiusChanged)
    Q_PROPERTY(double actualOuterRadius READ actualOuterRadius NOTIFY actualOuterRadiusChanged)

public:
    explicit BusyIndicator(QQuickItem* parent = nullptr);

    double innerRadius() const { return m_innerRadius; }
    double outerRadius() const { return m_outerRadius; }
    QColor backgroundColor() const { return m_backgroundColor; }
    QColor foregroundColor() const { return m_foregroundColor; }
    double actualInnerRadius() const { return m_actualInnerRadius; }
    double actualOuterRadius() const { return m_actualOuterRadius; }
    QString cacheKey() const { return m_cacheKey; }

    void setInnerRadius(double value);
    void setOuterRadius(double value);
    void setBackgroundColor(const QColor& color);
    void setForegroundColor(const QColor& color);

    void paint(QPainter* painter) override;

public Q_SLOTS:
    // The constructor connects this to width and height changes, so an override runs on a resize
    // too, though not for the call made inside the constructor.
    virtual void updateSpinner();

Q_SIGNALS:
    void innerRadiusChanged();
    void outerRadiusChanged();
    void backgroundColorChanged();
    void foregroundColorChanged();
    void actualInnerRadiusChanged();
    void actualOuterRadiusChanged();

private:
    // With the defaults the track is a fifth of the outer radius wide: 40 to 50 pixels in an item
    // of 100 by 100.
    double m_innerRadius = 0.8;
    double m_outerRadius = 1.0;
    QColor m_backgroundColor = QColor(48, 48, 48, 70);
    QColor m_foregroundColor = QColor(255, 160, 47, 255);
    double m_actualInnerRadius = 0;
    double m_actualOuterRadius = 0;
    // Kept from updateSpinner so that paint can centre the ring along the longer side.
    double m_side = 0;
    QString m_cacheKey;
};
