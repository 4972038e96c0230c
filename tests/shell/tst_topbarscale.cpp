#include "lqtest.h"
#include "shellwindow.h"

#include "shell/screenmanager.h"

#include <QQmlListReference>
#include <QQuickItem>
#include <QtTest>

#include <algorithm>

// The device-manager overlay's top bar in the real shell at the scale
// factors a user may choose, on small windows: every button must stay
// reachable, either inside the window as it is or brought into view when it
// takes the keys.
class TestTopBarScale : public QObject
{
    Q_OBJECT
private:
    lqtest::ShellWindow m_shell;
    ScreenManager* m_window = nullptr;
    QQuickItem* m_overlay = nullptr;
    // The size the window was loaded at, which a shared window gets back.
    QSize m_loadedSize;
    // Set by a row that reached its end: cleanup() puts back the size, the
    // scale factor, the bar's scroll and its keys, and the next row shares
    // the window. A row that failed leaves a fresh one to the next.
    bool m_keepWindow = false;

    QQuickItem* item(const char* name) const { return lqtest::findNamed(m_overlay, QString::fromLatin1(name)); }

    // The bar's buttons in reading order, row by row from left to right
    // (the row also holds its repeater).
    QList<QQuickItem*> topButtons() const
    {
        QList<QQuickItem*> buttons;
        if (QQuickItem* row = item("managerRow")) {
            for (QQuickItem* child : row->childItems()) {
                if (child->property("hasIcon").isValid())
                    buttons << child;
            }
        }
        std::sort(buttons.begin(), buttons.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->y() < b->y() || (a->y() == b->y() && a->x() < b->x());
        });
        return buttons;
    }

    static QRectF sceneRect(QQuickItem* item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    // The part of the window the bar shows: it clips its row.
    QRectF visibleBar() const
    {
        const QRectF bar = sceneRect(item("managerFlickable"));
        return bar.intersected(QRectF(0, 0, m_window->width(), m_window->height()));
    }

    bool inView(QQuickItem* button) const
    {
        const QRectF shown = visibleBar();
        const QRectF rect = sceneRect(button);
        // Rounding of scaled sizes may leave a fraction of a pixel outside.
        return rect.width() > 0 && shown.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect);
    }

    // The bar slides in from above the window; it has arrived when it sits
    // 10 below the top edge.
    bool barShown() const
    {
        return lqtest::waitFor([&] {
            QQuickItem* bar = item("managerFlickable");
            return bar && bar->isVisible() && qAbs(sceneRect(bar).top() - 10) < 0.5;
        }, lqtest::scaled(5000), QStringLiteral("the top bar to slide in"));
    }

    void click(QQuickItem* target) { QVERIFY(m_shell.clickCentre(target)); }

    static bool showsIcon(QQuickItem* button, const char* file)
    {
        return button->property("iconSource").toUrl().toString().endsWith(QLatin1String(file));
    }

private Q_SLOTS:
    void init()
    {
        m_keepWindow = false;
        if (m_shell.window()) {
            QVERIFY(m_shell.ensureLoaded());
        } else {
            QVERIFY(m_shell.load());
            m_loadedSize = m_shell.window()->size();
        }
        m_window = m_shell.window();
        m_overlay = m_shell.overlay();
        QVERIFY(m_overlay);
    }

    void cleanup()
    {
        // The scale factor is stored: the next load starts from 1 again.
        if (m_window)
            m_window->setScaleFactor(1.0);
        if (m_keepWindow && !QTest::currentTestFailed() && m_window) {
            m_window->resize(m_loadedSize);
            item("managerFlickable")->setProperty("contentX", 0);
            m_overlay->setProperty("focusedBtnIndex", 0);
        } else {
            m_shell.unload();
        }
        m_window = nullptr;
        m_overlay = nullptr;
    }

    void everyButtonReachable_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("allInView");

        QTest::newRow("1.0 on 1280x720") << 1.0 << QSize(1280, 720) << true;
        QTest::newRow("2.0 on 1280x720") << 2.0 << QSize(1280, 720) << true;
        QTest::newRow("4.0 on 1280x720") << 4.0 << QSize(1280, 720) << true;
        QTest::newRow("4.0 on 1920x1080") << 4.0 << QSize(1920, 1080) << true;
        // Too narrow for 13 buttons of a usable size: the bar flicks.
        QTest::newRow("4.0 on 480x640") << 4.0 << QSize(480, 640) << false;
    }

    void everyButtonReachable()
    {
        QFETCH(double, scale);
        QFETCH(QSize, size);
        QFETCH(bool, allInView);

        m_window->resize(size);
        m_window->setScaleFactor(scale);
        QVERIFY(m_window->managerVisible());
        QVERIFY(barShown());
        QVERIFY(lqtest::waitForLayout(m_window));

        const QList<QQuickItem*> buttons = topButtons();
        QCOMPARE(buttons.size(), QQmlListReference(m_window, "topButtons").count());
        QCOMPARE(buttons.size(), 13);
        // Where the row fits, the buttons keep their scaled size.
        if (13 * 52 * scale + 12 * 10 + 20 <= size.width())
            QCOMPARE(buttons.first()->width(), 52 * scale);
        // Never smaller than a finger or a mouse can hit comfortably.
        QVERIFY2(buttons.first()->width() >= 52 - 0.5, qPrintable(QString::number(buttons.first()->width())));

        for (int i = 0; i < buttons.size(); ++i) {
            if (allInView)
                QVERIFY2(inView(buttons.at(i)), qPrintable(QStringLiteral("button %1 outside the window").arg(i)));
        }
        if (!allInView)
            QVERIFY(!inView(buttons.last()));

        // The keys walk the row from the first button; each one that takes
        // them is brought into view.
        QVERIFY(lqtest::waitFor([&] { return buttons.first()->hasActiveFocus(); }, lqtest::scaled(3000),
                                QStringLiteral("the first top button to have the keys")));
        for (int i = 1; i < buttons.size(); ++i) {
            QTest::keyClick(m_window, Qt::Key_Right);
            QVERIFY2(buttons.at(i)->hasActiveFocus(), qPrintable(QStringLiteral("button %1 has no keys").arg(i)));
            QVERIFY(lqtest::waitForLayout(m_window));
            QVERIFY2(inView(buttons.at(i)), qPrintable(QStringLiteral("button %1 not in view").arg(i)));
        }
        // And back round to the first.
        QTest::keyClick(m_window, Qt::Key_Right);
        QVERIFY(buttons.first()->hasActiveFocus());
        QVERIFY(lqtest::waitForLayout(m_window));
        QVERIFY(inView(buttons.first()));

        // The last two, in view now or once they have the keys, answer a click.
        QQuickItem* settings = buttons.at(11);
        QQuickItem* exit = buttons.at(12);
        QVERIFY(showsIcon(settings, "settings.png"));
        QVERIFY(showsIcon(exit, "exit.png"));
        if (!inView(settings)) {
            for (int i = 0; i < 11; ++i)
                QTest::keyClick(m_window, Qt::Key_Right);
            QVERIFY(lqtest::waitForLayout(m_window));
        }
        QVERIFY(inView(settings));
        click(settings);
        QQuickItem* dialogs = lqtest::findNamed(m_window->contentItem(), QStringLiteral("dialogContainer"));
        QVERIFY(dialogs);
        QVERIFY(lqtest::waitFor([&] { return dialogs->childItems().size() == 1; }, lqtest::scaled(5000),
                                QStringLiteral("the settings dialog to open")));
        QObject* dialogModel = dialogs->childItems().first()->property("dialogModel").value<QObject*>();
        QVERIFY(dialogModel);
        QCOMPARE(dialogModel->metaObject()->className(), "SettingsDialog");
        QTest::keyClick(m_window, Qt::Key_Escape);
        QVERIFY(lqtest::waitFor([&] { return dialogs->childItems().isEmpty(); }, lqtest::scaled(5000),
                                QStringLiteral("the settings dialog to close")));

        QVERIFY(barShown());
        if (!inView(exit)) {
            QTest::keyClick(m_window, Qt::Key_Right);
            QVERIFY(lqtest::waitForLayout(m_window));
        }
        QVERIFY(inView(exit));
        click(exit);
        QVERIFY(lqtest::waitFor([&] { return m_window->property("isMessageDisplayed").toBool(); },
                                lqtest::scaled(5000), QStringLiteral("the exit question")));
        // Escape answers no.
        QTest::keyClick(m_window, Qt::Key_Escape);
        QVERIFY(lqtest::waitFor([&] { return !m_window->property("isMessageDisplayed").toBool(); },
                                lqtest::scaled(5000), QStringLiteral("the exit question to go")));
        m_keepWindow = true;
    }
};

LQ_TEST_MAIN(TestTopBarScale)
#include "tst_topbarscale.moc"
