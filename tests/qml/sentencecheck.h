#pragma once
// A sentence on the screen read whole: the words its Text item was given
// are all painted (nothing elided, no line past the item's box), inside the
// window, and no button lies over any of them. Findings are lines naming
// what is wrong, as layoutcheck's are.

#include "layoutcheck.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>

namespace sentencecheck {

// Where the Text item paints its lines, in scene coordinates: its content
// box placed by its horizontal alignment.
inline QRectF paintedRect(QQuickItem* text)
{
    const qreal w = text->property("contentWidth").toReal();
    const qreal h = text->property("contentHeight").toReal();
    const int align = text->property("horizontalAlignment").toInt();
    qreal x = 0;
    if (align & Qt::AlignHCenter)
        x = (text->width() - w) / 2;
    else if (align & Qt::AlignRight)
        x = text->width() - w;
    const int valign = text->property("verticalAlignment").toInt();
    qreal y = 0;
    if (valign & Qt::AlignVCenter)
        y = (text->height() - h) / 2;
    else if (valign & Qt::AlignBottom)
        y = text->height() - h;
    return text->mapRectToScene(QRectF(x, y, w, h));
}

// The shell's buttons (they carry `hasIcon`) that are shown, below `root`.
inline QList<QQuickItem*> buttons(QQuickItem* root)
{
    QList<QQuickItem*> out;
    QList<QQuickItem*> all{root};
    for (int i = 0; i < all.size(); ++i)
        all += all.at(i)->childItems();
    for (QQuickItem* item : qAsConst(all)) {
        if (item->property("hasIcon").isValid() && layoutcheck::shown(item) && item->width() > 0 && item->height() > 0)
            out << item;
    }
    return out;
}

// Findings for the sentence `text` in `window`: it must be shown, have all
// of its words painted inside its own box and the window, and lie under no
// button of the window. A sentence on an opaque `plate` drawn over the
// screen (a message box) is looked at for the plate's own buttons only:
// the screen's lie beneath it.
inline QStringList whole(QQuickItem* text, QQuickWindow* window, QQuickItem* plate = nullptr)
{
    QStringList findings;
    if (!text)
        return {QStringLiteral("no such text")};
    const QString name = layoutcheck::describe(text);
    if (!layoutcheck::shown(text))
        return {QStringLiteral("%1 is not shown").arg(name)};
    if (text->property("truncated").toBool())
        findings << QStringLiteral("%1 is cut short (elided or past its lines)").arg(name);
    const qreal contentWidth = text->property("contentWidth").toReal();
    if (contentWidth > text->width() + 0.5)
        findings << QStringLiteral("%1 paints %2 px in a box of %3").arg(name).arg(contentWidth).arg(text->width());
    const QRectF painted = paintedRect(text);
    const QRectF windowRect(0, 0, window->width(), window->height());
    if (!windowRect.adjusted(-0.5, -0.5, 0.5, 0.5).contains(painted))
        findings << QStringLiteral("%1 at (%2, %3, %4 x %5) runs past the window")
                        .arg(name)
                        .arg(painted.x())
                        .arg(painted.y())
                        .arg(painted.width())
                        .arg(painted.height());
    const QRectF clip = layoutcheck::clipRect(text, windowRect);
    if (!clip.adjusted(-0.5, -0.5, 0.5, 0.5).contains(painted))
        findings << QStringLiteral("%1 is cut by the edge of its area").arg(name);
    for (QQuickItem* button : buttons(window->contentItem())) {
        if (layoutcheck::isAncestor(button, text) || (plate && !layoutcheck::isAncestor(plate, button)))
            continue;
        const QRectF overlap = painted & layoutcheck::sceneRect(button);
        if (overlap.width() > 1 && overlap.height() > 1)
            findings << QStringLiteral("%1 lies under %2").arg(name, layoutcheck::describe(button));
    }
    return findings;
}

// Findings for a box (the frame drawn behind a notice): inside the window,
// and every shown text in it painted inside it.
inline QStringList boxInside(QQuickItem* box, QQuickWindow* window)
{
    QStringList findings;
    const QRectF windowRect(0, 0, window->width(), window->height());
    const QRectF rect = layoutcheck::sceneRect(box);
    if (!windowRect.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect))
        findings << QStringLiteral("%1 at (%2, %3, %4 x %5) runs past the window")
                        .arg(layoutcheck::describe(box))
                        .arg(rect.x())
                        .arg(rect.y())
                        .arg(rect.width())
                        .arg(rect.height());
    QList<QQuickItem*> all{box};
    for (int i = 0; i < all.size(); ++i)
        all += all.at(i)->childItems();
    for (QQuickItem* item : qAsConst(all)) {
        if (item == box || !layoutcheck::shown(item) || item->width() <= 0 || item->height() <= 0)
            continue;
        const QRectF r = layoutcheck::isText(item) ? paintedRect(item) : layoutcheck::sceneRect(item);
        const bool bar = item->inherits("QQuickText") ? false : item->property("progress").isValid();
        if ((layoutcheck::isText(item) || bar) && !rect.adjusted(-0.5, -0.5, 0.5, 0.5).contains(r))
            findings << QStringLiteral("%1 sticks out of %2").arg(layoutcheck::describe(item), layoutcheck::describe(box));
    }
    return findings;
}

} // namespace sentencecheck
