#pragma once
// What a person sees wrong in a laid-out view, measured on its items: a
// control (button, label, text field) that lies outside the window or is cut
// by the edge of the area that clips it, two controls on top of each other,
// a word broken inside a line of a wrapped label, a text wider than the box
// drawn behind it, a text a painted item draws across its edge or over
// another of its texts. Each finding is one line naming the items, so a
// failure reads as a list of what to mend.

#include "paintrecorder.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>
#include <QtMath>

namespace layoutcheck {

// The window sizes the views are laid out at: the default and a small one,
// as rows of a QSize column "size".
inline void addWindowSizes()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1280x720") << QSize(1280, 720);
    QTest::newRow("800x600") << QSize(800, 600);
}

// The QML type of an item: its class name without the suffix the engine
// gives the classes of types written in QML ("MyButton_QMLTYPE_3").
inline QString typeName(QObject* item)
{
    QString name = QString::fromLatin1(item->metaObject()->className());
    name.remove(QRegularExpression(QStringLiteral("_QML(TYPE)?_\\d+$")));
    return name;
}

// What a person reads on a control: its text, or for a button that shows an
// icon, its model's title or else the icon's file name.
inline QString caption(QQuickItem* item)
{
    QString text = item->property("text").toString();
    if (text.isEmpty()) {
        if (QObject* model = item->property("btnModel").value<QObject*>())
            text = model->property("title").toString();
    }
    if (text.isEmpty() && item->property("hasIcon").toBool())
        text = item->property("iconSource").toUrl().fileName();
    return text.replace(QLatin1Char('\n'), QLatin1Char('/'));
}

// A control as a finding names it: its object name or type, with what it
// reads; one with neither name nor caption by the nearest named item that
// holds it.
inline QString describe(QQuickItem* item)
{
    QString name = item->objectName().isEmpty() ? typeName(item) : item->objectName();
    const QString text = caption(item);
    if (!text.isEmpty())
        return QStringLiteral("%1 \"%2\"").arg(name, text);
    if (item->objectName().isEmpty()) {
        for (QQuickItem* i = item->parentItem(); i; i = i->parentItem()) {
            if (!i->objectName().isEmpty())
                return QStringLiteral("%1 in %2").arg(name, i->objectName());
        }
    }
    return name;
}

// Shown: visible, not transparent, and so are all its parents.
inline bool shown(QQuickItem* item)
{
    for (QQuickItem* i = item; i; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() < 0.01)
            return false;
    }
    return true;
}

inline bool isText(QQuickItem* item)
{
    return item->inherits("QQuickText") && !item->property("text").toString().trimmed().isEmpty();
}

// The shell's buttons carry `hasIcon`; text fields are TextInputs.
inline bool isControl(QQuickItem* item)
{
    return item->property("hasIcon").isValid() || item->inherits("QQuickTextInput") || isText(item);
}

inline QRectF sceneRect(QQuickItem* item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// The scene rectangle that clips the item: its clipping ancestors' areas
// intersected, the whole scene when none clips.
inline QRectF clipRect(QQuickItem* item, const QRectF& window)
{
    QRectF clip = window;
    for (QQuickItem* i = item->parentItem(); i; i = i->parentItem()) {
        if (i->clip())
            clip &= sceneRect(i);
    }
    return clip;
}

inline bool isAncestor(QQuickItem* a, QQuickItem* b)
{
    for (QQuickItem* i = b->parentItem(); i; i = i->parentItem()) {
        if (i == a)
            return true;
    }
    return false;
}

// Items inside a flickable may scroll out of its area: that is no fault.
inline bool inFlickable(QQuickItem* item)
{
    for (QQuickItem* i = item->parentItem(); i; i = i->parentItem()) {
        if (i->inherits("QQuickFlickable"))
            return true;
    }
    return false;
}

inline void collect(QQuickItem* root, QList<QQuickItem*>& out)
{
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children) {
        if (!shown(child))
            continue;
        if (isControl(child))
            out << child;
        collect(child, out);
    }
}

// A word of a wrapped text that the line breaking cut in two.
inline QString brokenWord(QQuickItem* text)
{
    if (text->property("wrapMode").toInt() == 0 /* NoWrap */)
        return QString();
    const QFontMetricsF metrics(text->property("font").value<QFont>());
    const QStringList words =
        text->property("text").toString().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        if (metrics.horizontalAdvance(word) > text->width() + 0.5)
            return word;
    }
    return QString();
}

// Findings for the controls at or below `root` in a window of `window`'s
// size. `ignore` names items (object names) whose children are not looked at
// (a live picture, a graph that draws its own labels).
inline QStringList check(QQuickItem* root, QQuickWindow* window, const QStringList& ignore = QStringList())
{
    QStringList findings;
    const QRectF windowRect(0, 0, window->width(), window->height());
    QList<QQuickItem*> controls;
    collect(root, controls);
    QList<QQuickItem*> kept;
    for (QQuickItem* item : qAsConst(controls)) {
        bool skip = false;
        for (QQuickItem* i = item; i && !skip; i = i->parentItem())
            skip = ignore.contains(i->objectName());
        if (!skip)
            kept << item;
    }
    QList<QRectF> seen;
    for (QQuickItem* item : qAsConst(kept)) {
        const QRectF rect = sceneRect(item);
        const QRectF clip = clipRect(item, windowRect);
        // Wholly clipped away (scrolled out of a list): not seen.
        const QRectF visible = rect & clip;
        seen << visible;
        if (visible.width() < 1 || visible.height() < 1)
            continue;
        const QString name = describe(item);
        if (!windowRect.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect) && !inFlickable(item))
            findings << QStringLiteral("%1 at (%2, %3, %4 x %5) lies outside the window")
                            .arg(name).arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
        else if (!clip.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect) && !inFlickable(item))
            findings << QStringLiteral("%1 is cut by the edge of its area").arg(name);
        if (isText(item)) {
            const QString word = brokenWord(item);
            if (!word.isEmpty())
                findings << QStringLiteral("%1 breaks the word \"%2\"").arg(name, word);
        }
    }
    for (int i = 0; i < kept.size(); ++i) {
        for (int j = i + 1; j < kept.size(); ++j) {
            QQuickItem* a = kept.at(i);
            QQuickItem* b = kept.at(j);
            if (isAncestor(a, b) || isAncestor(b, a))
                continue;
            const QRectF overlap = seen.at(i) & seen.at(j);
            if (overlap.width() > 2 && overlap.height() > 2)
                findings << QStringLiteral("%1 and %2 overlap").arg(describe(a), describe(b));
        }
    }
    return findings;
}

// Controls of a flickable that no scrolling brings wholly into view: they
// lie, in part or whole, outside the content it scrolls over.
inline QStringList unreachable(QQuickItem* flickable)
{
    QStringList findings;
    auto* content = flickable->property("contentItem").value<QQuickItem*>();
    if (!content)
        return {QStringLiteral("%1 has no content").arg(describe(flickable))};
    // A size left unset (-1) is the flickable's own.
    const qreal width = flickable->property("contentWidth").toReal();
    const qreal height = flickable->property("contentHeight").toReal();
    const QRectF area(0, 0, width < 0 ? flickable->width() : width, height < 0 ? flickable->height() : height);
    QList<QQuickItem*> controls;
    collect(content, controls);
    for (QQuickItem* item : qAsConst(controls)) {
        // A control of a flickable nested in this one scrolls with that one.
        QQuickItem* nearest = item->parentItem();
        while (nearest && !nearest->inherits("QQuickFlickable"))
            nearest = nearest->parentItem();
        if (nearest != flickable)
            continue;
        const QRectF rect = item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
        if (!area.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect))
            findings << QStringLiteral("%1 cannot be scrolled into %2").arg(describe(item), describe(flickable));
    }
    return findings;
}

// A flickable whose content is larger than its area says that it scrolls:
// `mark` is shown beside it. One whose content fits needs none.
inline QStringList scrollsVisibly(QQuickItem* flickable, QQuickItem* mark)
{
    const bool larger = flickable->property("contentHeight").toReal() > flickable->height() + 0.5
        || flickable->property("contentWidth").toReal() > flickable->width() + 0.5;
    if (larger && !(mark && shown(mark) && mark->width() >= 1 && mark->height() >= 1))
        return {QStringLiteral("%1 scrolls with nothing that shows it").arg(describe(flickable))};
    return {};
}

// The shown items at or below `root`, walked down the visual tree.
inline void shownItems(QQuickItem* root, QList<QQuickItem*>& out)
{
    if (!shown(root))
        return;
    out << root;
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children)
        shownItems(child, out);
}

// Flickables at or below `root` whose content is larger than their area
// along an axis, and that show no scroll mark along that axis: a row cut
// at the side, or a column cut at the foot, gives no sign that it goes on.
// A mark is an item at or below `marks` whose `flickable` is the flickable
// and whose `horizontal` says its axis, shown with a size. A flickable
// parked out of sight needs none.
inline QStringList unmarkedScrolling(QQuickItem* root, QQuickItem* marks)
{
    QList<QQuickItem*> items;
    shownItems(root, items);
    QList<QQuickItem*> markItems;
    shownItems(marks, markItems);
    QStringList findings;
    for (QQuickItem* flickable : qAsConst(items)) {
        if (!flickable->inherits("QQuickFlickable") || !flickable->window())
            continue;
        const QRectF window(0, 0, flickable->window()->width(), flickable->window()->height());
        const QRectF inSight = sceneRect(flickable) & clipRect(flickable, window);
        if (inSight.width() < 1 || inSight.height() < 1)
            continue;
        // A size left unset (-1) is the flickable's own.
        const qreal width = flickable->property("contentWidth").toReal();
        const qreal height = flickable->property("contentHeight").toReal();
        const struct {
            bool horizontal;
            bool larger;
            const char* side;
        } axes[] = {{true, width > flickable->width() + 0.5, "sideways"},
                    {false, height > flickable->height() + 0.5, "down"}};
        for (const auto& axis : axes) {
            if (!axis.larger)
                continue;
            bool marked = false;
            for (QQuickItem* mark : qAsConst(markItems)) {
                marked = mark->property("flickable").value<QQuickItem*>() == flickable
                    && mark->property("horizontal").toBool() == axis.horizontal && mark->width() >= 1
                    && mark->height() >= 1;
                if (marked)
                    break;
            }
            if (marked)
                continue;
            // Rows alike by name are told apart by what they hold.
            QString name = describe(flickable);
            QList<QQuickItem*> controls;
            collect(flickable, controls);
            if (!controls.isEmpty())
                name += QStringLiteral(" (from %1)").arg(describe(controls.first()));
            findings << QStringLiteral("%1 scrolls %2 with nothing that shows it").arg(name, QLatin1String(axis.side));
        }
    }
    return findings;
}

// Controls of a flickable that its edge cuts as it stands: at rest, a
// column that scrolls ends on a whole button.
inline QStringList cutAtRest(QQuickItem* flickable)
{
    QStringList findings;
    auto* content = flickable->property("contentItem").value<QQuickItem*>();
    const QRectF area = sceneRect(flickable);
    QList<QQuickItem*> controls;
    if (content)
        collect(content, controls);
    for (QQuickItem* item : qAsConst(controls)) {
        const QRectF rect = sceneRect(item);
        const QRectF seen = rect & area;
        if (seen.width() >= 1 && seen.height() >= 1 && !area.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect))
            findings << QStringLiteral("%1 is cut by the edge of %2").arg(describe(item), describe(flickable));
    }
    return findings;
}

// Scrolls the flickables that hold `item` (the nearest first) so that as
// much of it as they can show lies in their areas, as a person scrolls to a
// button before pressing it. False when no flickable holds it.
inline bool scrollIntoView(QQuickItem* item)
{
    bool scrolled = false;
    for (QQuickItem* i = item->parentItem(); i; i = i->parentItem()) {
        if (!i->inherits("QQuickFlickable"))
            continue;
        auto* content = i->property("contentItem").value<QQuickItem*>();
        if (!content)
            continue;
        const QRectF rect = item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
        const struct {
            const char* position;
            const char* extent;
            qreal start, end, view;
        } axes[] = {{"contentY", "contentHeight", rect.top(), rect.bottom(), i->height()},
                    {"contentX", "contentWidth", rect.left(), rect.right(), i->width()}};
        for (const auto& axis : axes) {
            const qreal now = i->property(axis.position).toReal();
            const qreal most = qMax<qreal>(0, i->property(axis.extent).toReal() - axis.view);
            qreal wanted = now;
            if (axis.end > now + axis.view)
                wanted = axis.end - axis.view;
            if (axis.start < wanted)
                wanted = axis.start;
            i->setProperty(axis.position, qBound<qreal>(0, wanted, most));
        }
        scrolled = true;
    }
    return scrolled;
}

// A text wider than the box drawn behind it.
inline QStringList textsInside(QQuickItem* box, QQuickItem* root)
{
    QStringList findings;
    const QRectF boxRect = sceneRect(box);
    QList<QQuickItem*> controls;
    collect(root, controls);
    for (QQuickItem* item : qAsConst(controls)) {
        if (!isText(item))
            continue;
        const QRectF text = item->mapRectToScene(
            QRectF(0, 0, qMax(item->width(), item->property("contentWidth").toReal()), item->height()));
        if (!boxRect.adjusted(-0.5, -0.5, 0.5, 0.5).contains(text))
            findings << QStringLiteral("%1 sticks out of %2").arg(describe(item), describe(box));
    }
    return findings;
}

// Texts that a painted item (a graph with its own labels) draws across its
// edges, where the scene cuts its picture. The item paints again on a
// device that keeps every text with its box, at the density the scene
// paints at.
// The texts a painted item draws, each with its box, as it paints them on
// the scene, at the density the scene paints at.
inline QList<paintrecorder::DrawnText> paintedTexts(QQuickPaintedItem* item)
{
    const QSize size(qCeil(item->width()), qCeil(item->height()));
    const QImage scene(1, 1, QImage::Format_ARGB32_Premultiplied);
    paintrecorder::Device device(size.width(), size.height(), scene.logicalDpiY());
    {
        QPainter painter(&device);
        item->paint(&painter);
    }
    return device.engine.texts;
}

inline QStringList paintedTextsCut(QQuickPaintedItem* item)
{
    const QRectF area = QRectF(0, 0, item->width(), item->height()).adjusted(-0.5, -0.5, 0.5, 0.5);
    QStringList findings;
    for (const paintrecorder::DrawnText& text : paintedTexts(item)) {
        if (!area.contains(text.box))
            findings << QStringLiteral("%1 draws \"%2\" across its edge, where it is cut").arg(describe(item), text.text);
    }
    return findings;
}

// Texts a painted item draws over one another, where neither can be read:
// two boxes that share more than a sliver (a glyph's side bearing, the gap
// under one line and over the next, are no overlap a person sees).
inline QStringList paintedTextsOverlap(QQuickPaintedItem* item)
{
    const QList<paintrecorder::DrawnText> texts = paintedTexts(item);
    QStringList findings;
    for (int i = 0; i < texts.size(); ++i) {
        for (int j = i + 1; j < texts.size(); ++j) {
            const QRectF both = texts.at(i).box & texts.at(j).box;
            if (both.width() > 2 && both.height() > 2)
                findings << QStringLiteral("%1 draws \"%2\" and \"%3\" over one another")
                                .arg(describe(item), texts.at(i).text, texts.at(j).text);
        }
    }
    return findings;
}

} // namespace layoutcheck
