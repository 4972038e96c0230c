#pragma once
// Finding, waiting for and clicking the items of the application's real
// window, as the tests of the interval program's screen and editors do it.

#include "lqtest.h"
#include "shellwindow.h"

#include "shell/screenmanager.h"

#include <QQuickItem>

namespace lqtest {

class IntervalWindowDriver
{
public:
    void setWindow(ScreenManager* window) { m_window = window; }
    ScreenManager* window() const { return m_window; }

    // The first item of this name (and text, when given) in the window.
    QQuickItem* named(const QString& name, const QString& text = QString()) const
    {
        return findItem(m_window->contentItem(), [&](QQuickItem* item) {
            return item->objectName() == name && (text.isNull() || item->property("text").toString() == text);
        });
    }
    // Until an item of this name is shown; null (with a failure) when none came.
    QQuickItem* waitNamed(const QString& name, const char* what) const
    {
        QQuickItem* item = nullptr;
        const bool found = waitFor([&] {
            item = named(name);
            return item && item->isVisible();
        }, scaled(5000), QString::fromLatin1(what));
        return found ? item : nullptr;
    }
    bool waitClosed(const QString& name) const
    {
        return waitFor([&] { return !named(name); }, scaled(5000), name);
    }
    bool laidOut() const { return waitForLayout(m_window); }
    // A left click at the item's centre, once the window is laid out.
    void click(QQuickItem* target) const
    {
        QVERIFY(target);
        QVERIFY(laidOut());
        const QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, at);
        QVERIFY(laidOut());
    }

private:
    ScreenManager* m_window = nullptr;
};

} // namespace lqtest
