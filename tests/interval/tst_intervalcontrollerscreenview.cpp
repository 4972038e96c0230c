// The interval-controller screen in the application's real window, opened
// with the shell's "IC" button and driven by the mouse: channels dragged onto
// the timeline and the trash, the drop indicator, zoom and scrolling, the
// settings row, the screen during a run, and the timeline's graph clear of
// every control, with its texts whole, at the window's sizes. The channels
// besides the interval are fakes without an acting object, which answer
// readiness by themselves. Any QML warning fails the test.

#include "../qml/layoutcheck.h"
#include "lqtest.h"
#include "shellwindow.h"

#include "interval/intervalchannel.h"
#include "interval/intervalcontroller.h"
#include "interval/intervalcontrollerscreen.h"
#include "interval/intervalframe.h"
#include "interval/intervalmanager.h"
#include "interval/intervaloperator.h"
#include "interval/intervaloperatordialog.h"
#include "shell/screenmanager.h"

#include <QDir>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRegularExpression>

namespace {

// Shared by every test in the process and by the window's screen, so changes made here show in the
// interface, and clicks in the interface show here.
IntervalController* controller()
{
    return IntervalManager::instance()->intervalController();
}

// The first frame, through which the whole program is read and changed.
IntervalFrame* chain()
{
    return controller()->intervalFrame();
}

// Runs pending deleteLater() requests at once, in several passes because destructors may request
// more.
void flushDeferredDeletes()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// An absent item gives an empty string, so a comparison fails with a readable message instead of
// crashing the test.
QString textOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QString();
}

// An absent item gives an invalid colour, which equals neither a named colour nor transparent, so
// it cannot pass for a hidden line.
QColor colorOf(QQuickItem* item)
{
    return item ? item->property("color").value<QColor>() : QColor();
}

} // namespace

class TestIntervalControllerScreenView : public QObject
{
    Q_OBJECT

private:
    // One window is used by all the tests. Loading waits until openScreenSteps() first needs it,
    // and cleanupTestCase() unloads it.
    lqtest::ShellWindow m_shell;
    ScreenManager* m_window = nullptr;
    // Root item of the screen under test. It is null between tests, because each test opens a new
    // screen and the old root is then deleted.
    QQuickItem* m_root = nullptr;
    // Every fake registered by a test, so that cleanup() can take it out of the program and the
    // manager even when the test stopped halfway.
    QList<IntervalChannel*> m_fakes;
    // The window's warning log grows over the whole run. This marks how much of it earlier tests
    // have already answered for.
    int m_warningsSeen = 0;

    // Searches below the screen's root only and also returns hidden items. Lists and editors are
    // looked up from the window's content item instead.
    QQuickItem* named(const char* name) const { return lqtest::findNamed(m_root, QString::fromLatin1(name)); }
    // All items of that name, in the order of the visual tree.
    QList<QQuickItem*> allNamed(const char* name) const
    {
        QList<QQuickItem*> found;
        // The predicate always answers false, so the search never stops at a match and visits the
        // whole tree while collecting.
        lqtest::findItem(m_root, [&](QQuickItem* item) {
            if (item->objectName() == QLatin1String(name) && item->isVisible())
                found << item;
            return false;
        });
        return found;
    }
    // Channel rows share one object name, so the wanted row is picked by its text. Hidden rows do
    // not count.
    QQuickItem* channelName(const QString& name) const
    {
        for (QQuickItem* item : allNamed("channelName"))
            if (textOf(item) == name)
                return item;
        return nullptr;
    }
    // The same lookup among the channels that are offered but not yet in the program.
    QQuickItem* availableName(const QString& name) const
    {
        for (QQuickItem* item : allNamed("availChannelName"))
            if (textOf(item) == name)
                return item;
        return nullptr;
    }
    QStringList programNames() const
    {
        QStringList names;
        for (QQuickItem* item : allNamed("channelName"))
            names << textOf(item);
        return names;
    }
    // Scene coordinates are window coordinates, which is what the simulated mouse events take.
    static QPoint centre(QQuickItem* item)
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    // The scene point of frame `index`'s middle, at mid-height of the timeline.
    QPoint frameCentre(int index) const
    {
        // A frame's left edge is its index times the frame width, less what has been scrolled
        // away. At 6 px a frame and scrolled by 1000 px, frame 300 has its middle at 1800 - 1000 +
        // 3 = 803. A frame scrolled out of view gives a point outside the graph.
        QQuickItem* graph = named("iGraph");
        const double itemWidth = graph->property("itemWidth").toDouble();
        const double x = index * itemWidth - graph->property("xStart").toDouble() + itemWidth / 2;
        return graph->mapToScene(QPointF(x, graph->height() / 2)).toPoint();
    }

    bool laidOut() { return lqtest::waitForLayout(m_window); }

    // Waits for the layout before taking the centre, since an item that is still moving would be
    // missed. A failed check in here returns only from this helper.
    void click(QQuickItem* target)
    {
        QVERIFY(target);
        QVERIFY(laidOut());
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centre(target));
    }
    // Clicks at the same place again; for a button that stays where it is.
    void clickAgain(QQuickItem* target, int times)
    {
        // The position is computed once and no layout is awaited between clicks, so the button
        // must not move away from under it.
        const QPoint at = centre(target);
        for (int i = 0; i < times; ++i) {
            QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, at);
            QCoreApplication::processEvents();
        }
    }

    // Presses at `from` and moves the mouse there in steps, past the drag
    // threshold, so that a drag is running over `to` when this returns.
    void pressAndMove(QPoint from, QPoint to)
    {
        QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, from);
        const int steps = 16;
        for (int i = 1; i <= steps; ++i) {
            // Multiplying before dividing makes the last step land exactly on the target. Over 160
            // px the pointer moves 10 px at a time, and events are processed after each step so
            // that the drag can follow.
            QTest::mouseMove(m_window, from + (to - from) * i / steps);
            QCoreApplication::processEvents();
        }
    }
    // Two moves, the first ending 3 px short, so that the last one is a real change of position
    // even if the pointer was already there. The button pressed earlier stays down.
    void moveTo(QPoint to)
    {
        QTest::mouseMove(m_window, to - QPoint(3, 0));
        QTest::mouseMove(m_window, to);
        QCoreApplication::processEvents();
    }
    // Waits for the layout after the drop, because a drop can change the rows, the markers and the
    // trash icon that the caller checks next.
    void release(QPoint at)
    {
        QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier, at);
        QVERIFY(laidOut());
    }

    // A fake channel that may join the program.
    IntervalChannel* addFake(const QString& name)
    {
        // Registering only makes the channel available; a test that wants it in the program adds
        // it to the chain as well. The acting object is null.
        IntervalChannel* channel =
            IntervalManager::instance()->registerChannel(name, IntervalChannel::IC_NMX_MOTOR, nullptr, 0, true);
        m_fakes << channel;
        return channel;
    }
    IntervalOperator* addOperatorAt(int channel, int frame, qint64 target)
    {
        // Makes an operator without the editor. Channel and frame have to be set before
        // applyOperatorEdit(), which decides whether it may join; a refused one is deleted here
        // and null is returned.
        auto* op = new IntervalOperator(chain());
        op->setTargetChannel(channel);
        op->setTargetFrame(chain()->frameAt(uint(frame)));
        if (!chain()->applyOperatorEdit(op, 5000, 0, target)) {
            delete op;
            return nullptr;
        }
        return op;
    }

    // QVERIFY can only return from a function without a result, so the steps live in a void
    // function and this wrapper turns their outcome into a bool that the tests can check.
    bool openScreen()
    {
        openScreenSteps();
        return !QTest::currentTestFailed();
    }
    // One window serves the whole test: each test opens a new screen from
    // the device-manager bar, as a user does.
    void openScreenSteps()
    {
        if (!m_window) {
            QVERIFY(m_shell.load());
            m_window = m_shell.window();
        }
        // The previous test's screen may still be in the tree. It is remembered so that the wait
        // below does not take it for the new one.
        QPointer<QQuickItem> previous = lqtest::findNamed(m_window->contentItem(), QStringLiteral("icUiRoot"));
        m_window->setManagerVisible(true);
        QVERIFY(laidOut());
        QQuickItem* managerRow = lqtest::findNamed(m_window->contentItem(), QStringLiteral("managerRow"));
        QVERIFY(managerRow);
        // Other items may show the same text, so the match also asks for the hasIcon property, and
        // only items inside the manager row are searched.
        QQuickItem* icButton = lqtest::findItem(managerRow, [](QQuickItem* item) {
            return item->property("hasIcon").isValid() && textOf(item) == QLatin1String("IC");
        });
        QVERIFY(icButton);
        click(icButton);
        // First the old root must be gone, and only then is the name looked up. Otherwise m_root
        // could point at an item about to be deleted.
        QVERIFY(lqtest::waitFor([&] {
            if (previous)
                return false;
            m_root = lqtest::findNamed(m_window->contentItem(), QStringLiteral("icUiRoot"));
            return m_root && m_root->isVisible();
        }, lqtest::scaled(5000), "the interval-controller screen"));
        QVERIFY(!m_window->managerVisible());
        QVERIFY(laidOut());
    }

private Q_SLOTS:
    void cleanupTestCase()
    {
        m_shell.unload();
        m_window = nullptr;
    }

    void cleanup()
    {
        // A paused run still counts as started, so this also ends a run that a test left paused.
        if (controller()->isStarted() || controller()->isBusy())
            controller()->stopTimer();
        // The program is shared with the run's workers, so it is not reset until none of them is
        // alive.
        QVERIFY(lqtest::waitFor([] { return controller()->liveWorkerCount() == 0; }, lqtest::scaled(10000),
                                "the run to end"));
        // Only the messages added since the last test are taken. They are judged at the very end,
        // so that a warning does not keep the shared state from being restored.
        const QStringList warnings =
            m_shell.warnings() ? m_shell.warnings()->messages().mid(m_warningsSeen) : QStringList();
        m_warningsSeen += warnings.size();
        m_root = nullptr;
        if (m_window)
            m_window->resize(1280, 720);
        // A fake leaves the program before it is unregistered. Tests may have dragged it out
        // already or never added it, hence the position check.
        for (IntervalChannel* channel : m_fakes) {
            if (chain()->channelPosition(channel) >= 0)
                chain()->removeChannel(channel);
            IntervalManager::instance()->unregisterChannel(channel);
        }
        m_fakes.clear();
        for (QObject* op : chain()->operators())
            chain()->removeOperator(qobject_cast<IntervalOperator*>(op));
        chain()->setChannelValue(0, IntervalFrame::DefaultInterval);
        chain()->setDuration(IntervalFrame::DefaultDuration);
        controller()->setTargetFps(IntervalController::DefaultTargetFps);
        controller()->setCaptureFinishedEvent(false);
        flushDeferredDeletes();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    // Loaded on its own, the view keeps the bargain every screen view keeps
    // with the shell: no warnings with or without a model, the title shown,
    // closing on request, and the model deleted with the view.
    void viewKeepsBargainWithModel()
    {
        // An engine of its own, apart from the shell's, so the warnings collected here come from
        // this view alone.
        QQmlEngine engine;
        lqtest::QmlWarnings warnings(&engine);
        QPointer<IntervalControllerScreen> model(new IntervalControllerScreen(nullptr));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/qml/screen/IntervalControllerScreen.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        // Creation is split in two so that screenModel is already set when the component
        // completes; otherwise the view would first come up without a model.
        QObject* object = component.beginCreate(engine.rootContext());
        object->setProperty("screenModel", QVariant::fromValue<QObject*>(model));
        component.completeCreate();
        // Made from script in the shell, a view may destroy() itself.
        QQmlEngine::setObjectOwnership(object, QQmlEngine::JavaScriptOwnership);
        QQuickItem container;
        container.setSize(QSizeF(800, 480));
        QPointer<QQuickItem> view(qobject_cast<QQuickItem*>(object));
        QVERIFY(view);
        // Both parents are needed: the QObject parent owns the view, and the parent item places it
        // in a visual tree.
        view->setParent(&container);
        view->setParentItem(&container);
        QVERIFY(lqtest::findItem(view, [](QQuickItem* item) { return textOf(item) == "Interval controller"; }));

        QSignalSpy closed(view.data(), SIGNAL(destroyed()));
        // The request starts at the model, the view destroys itself in answer, and the model must
        // go with it. One flush has to be enough for both.
        model->closeScreen();
        flushDeferredDeletes();
        QCOMPARE(closed.count(), 1);
        QVERIFY2(!model, "the model outlived its view");
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.messages().join('\n')));
    }

    // Without a model nobody can ask the view to close, so its own closeScreen function is called.
    // Script ownership is set here too, because destroy() is refused for objects that script does
    // not own.
    void viewLoadsWithoutModel()
    {
        QQmlEngine engine;
        lqtest::QmlWarnings warnings(&engine);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/qml/screen/IntervalControllerScreen.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        QObject container;
        QPointer<QObject> view(component.create());
        QVERIFY(view);
        view->setParent(&container);
        QQmlEngine::setObjectOwnership(view, QQmlEngine::JavaScriptOwnership);
        QVERIFY(QMetaObject::invokeMethod(view.data(), "closeScreen"));
        flushDeferredDeletes();
        QVERIFY(!view);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.messages().join('\n')));
    }

    void showsTheProgramAndItsTotalFrames_data()
    {
        QTest::addColumn<quint64>("duration");
        QTest::addColumn<QString>("total");
        QTest::newRow("default chain") << quint64(IntervalFrame::DefaultDuration) << "600";
        // At the default interval of 1000, a duration of 249000 has 249 steps between frames. The
        // chain then has 250 frames, and the text shows the last frame's number.
        QTest::newRow("250 frames") << quint64(249000) << "249";
    }
    void showsTheProgramAndItsTotalFrames()
    {
        QFETCH(quint64, duration);
        QFETCH(QString, total);
        // Set before the screen opens, so the first values shown are those of the row.
        chain()->setDuration(duration);
        QVERIFY(openScreen());
        QVERIFY(named("icLabel"));
        QCOMPARE(textOf(named("icLabel")), QStringLiteral("Interval controller"));
        QCOMPARE(programNames(), QStringList({"Interval"}));
        QCOMPARE(textOf(named("totalFramesText")), total);
        QCOMPARE(textOf(named("fpsButton")), QStringLiteral("25"));
        QCOMPARE(textOf(named("startButton")), QStringLiteral("Start timer"));
        QCOMPARE(textOf(named("pauseButton")), QStringLiteral("Pause"));
        QVERIFY(named("startButton")->isEnabled());
        QVERIFY(!named("pauseButton")->isEnabled());
        QVERIFY(!named("stopButton")->isEnabled());
        QVERIFY(!named("nextIntervalLabel")->isVisible());
        QVERIFY(!named("activeRect")->isVisible());
        QVERIFY(!named("trashIcon")->isVisible());
        // The duration button edits the chain both ways.
        QCOMPARE(named("targetDurationBtn")->property("timeInMilis").toULongLong(), duration);
        // Setting the property does what picking a time does: it has to reach the chain and come
        // back as a new total, 120000 / 1000 = 120.
        named("targetDurationBtn")->setProperty("selectedTime", 120000);
        QCOMPARE(chain()->duration(), quint64(120000));
        QVERIFY(laidOut());
        QCOMPARE(textOf(named("totalFramesText")), QStringLiteral("120"));
        // The capture-finished time shows only with the event switched on.
        QVERIFY(!named("captureFinishedTimeBtn")->isVisible());
        click(named("chkCaptureFinished"));
        QVERIFY(controller()->captureFinishedEvent());
        QVERIFY(named("captureFinishedTimeBtn")->isVisible());
    }

    void fpsButtonListsTheRates()
    {
        QVERIFY(openScreen());
        // The entries are numbered from 0, so entry 2 is 29 and entry 1, checked at first, is the
        // default 25. The list opens outside the screen's root, hence the lookups from the content
        // item.
        click(named("fpsButton"));
        QQuickItem* entry = nullptr;
        QVERIFY(lqtest::waitFor([&] {
            entry = lqtest::findNamed(m_window->contentItem(), QStringLiteral("propertyEntry2"));
            return entry && entry->isVisible();
        }, lqtest::scaled(3000), "the list of rates"));
        QCOMPARE(textOf(lqtest::findNamed(m_window->contentItem(), QStringLiteral("titleText"))),
                 QStringLiteral("Target FPS"));
        QVERIFY(lqtest::findNamed(m_window->contentItem(), QStringLiteral("propertyEntry1"))->property("isChecked").toBool());
        QCOMPARE(textOf(entry), QStringLiteral("29"));
        click(entry);
        QCOMPARE(controller()->targetFps(), 29);
        QCOMPARE(textOf(named("fpsButton")), QStringLiteral("29"));
        // The list has to leave the tree entirely and not merely hide.
        QVERIFY(lqtest::waitFor([&] { return !lqtest::findNamed(m_window->contentItem(), QStringLiteral("propertyEntry2")); },
                                lqtest::scaled(3000), "the list to close"));
    }

    void channelsDroppedOnTheTrash_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("namesAfter");
        // The interval channel is what spaces the frames, so dropping it on the trash has no
        // effect, while any other channel leaves.
        QTest::newRow("the interval channel stays") << "Interval" << QStringList({"Interval", "Slider"});
        QTest::newRow("channel 1 goes") << "Slider" << QStringList({"Interval"});
    }
    void channelsDroppedOnTheTrash()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, namesAfter);
        QVERIFY(chain()->addChannel(addFake(QStringLiteral("Slider"))));
        QVERIFY(openScreen());
        QCOMPARE(programNames(), QStringList({"Interval", "Slider"}));

        const QPoint from = centre(channelName(name));
        // The trash icon appears only while a drag is running, so its place is unknown at first. A
        // short drag of 60 px brings it up, and the pointer then goes on to it.
        pressAndMove(from, from + QPoint(0, 60));
        QVERIFY(m_root->property("channelDragActive").toBool());
        QQuickItem* trash = named("trashIcon");
        QVERIFY(trash && trash->isVisible());
        QVERIFY(laidOut());
        // The tile's hot spot is 16 px up and left of the pointer.
        const QPoint onTrash = centre(trash);
        moveTo(onTrash);
        release(onTrash);
        QVERIFY(!m_root->property("channelDragActive").toBool());
        QVERIFY(!named("trashIcon")->isVisible());
        // The rows are rebuilt after the drop, possibly a moment later, so the names are waited
        // for before the chain's own count is compared.
        QVERIFY(lqtest::waitFor([&] { return programNames() == namesAfter; }, lqtest::scaled(3000), "the channel rows"));
        QCOMPARE(chain()->channelCount(), namesAfter.size());
    }

    void channelOverItsOperatorShowsOrangeredAndDropsNothing()
    {
        IntervalChannel* slider = addFake(QStringLiteral("Slider"));
        QVERIFY(chain()->addChannel(slider));
        QVERIFY(openScreen());
        // Added while the screen is open, so its marker also shows that the view follows changes
        // of the program.
        QPointer<IntervalOperator> op = addOperatorAt(1, 100, 400);
        QVERIFY(op);
        // A duration of 5000 at an interval of 1000 spans five frame steps from frame 100, so
        // frame 102 lies inside the operator.
        QVERIFY(chain()->frameHasOperator(102, 1));
        QVERIFY(laidOut());
        // The marker shows after the chain's change.
        QCOMPARE(allNamed("operatorRect").size(), 1);

        const QPoint from = centre(channelName(QStringLiteral("Slider")));
        // The tile is judged by its hot spot, 16 px up and left of the pointer, so the pointer
        // goes that much further to put the hot spot on frame 102.
        const QPoint target = frameCentre(102) + QPoint(16, 16);
        pressAndMove(from, target);
        QVERIFY(laidOut());
        QCOMPARE(named("dropItem")->property("dropIndex").toInt(), 102);
        QVERIFY(!named("dropItem")->property("acceptOperator").toBool());
        QCOMPARE(colorOf(named("frameRect")), QColor("orangered"));
        QCOMPARE(colorOf(named("dropFrameLabel")), QColor("orangered"));
        QCOMPARE(textOf(named("dropFrameLabel")), QStringLiteral("Frame: 102"));
        // Shooting time is the frame number times the interval: 102 seconds, shown as 1 minute 42.
        QCOMPARE(textOf(named("dropTimeLabel")), QStringLiteral("Time: 0:1:42"));
        // Frame 102 at 25 frames per second is 4.08 s into the movie.
        QCOMPARE(textOf(named("dropMovieTimeLabel")), QStringLiteral("Time: 0:0:4.80"));
        // Taken while the button is still down, since the indicator disappears with the release.
        QVERIFY(m_window->grabWindow().save(lqtest::screenshotPath(QStringLiteral("ic-drop-indicator.png"))));
        release(target);
        QCOMPARE(colorOf(named("frameRect")), QColor(Qt::transparent));
        QCOMPARE(chain()->operators().size(), 1);
        QVERIFY(op);
        // A refused drop must leave no trace: no new operator, no editor model under the screen
        // and no editor in the window.
        QVERIFY(!qobject_cast<IntervalControllerScreen*>(m_window->currentScreen())
                     ->findChild<IntervalOperatorDialog*>());
        QVERIFY(!lqtest::findNamed(m_window->contentItem(), QStringLiteral("saveButton")));

        // Over a free frame the same drag is green and opens the editor.
        const QPoint free = frameCentre(20) + QPoint(16, 16);
        // The start point can be used again, because the refused drop moved no row.
        pressAndMove(from, free);
        QVERIFY(laidOut());
        QVERIFY(named("dropItem")->property("acceptOperator").toBool());
        QCOMPARE(colorOf(named("frameRect")), QColor("lightgreen"));
        release(free);
        QQuickItem* save = nullptr;
        QVERIFY(lqtest::waitFor([&] {
            save = lqtest::findNamed(m_window->contentItem(), QStringLiteral("saveButton"));
            return save && save->isVisible();
        }, lqtest::scaled(3000), "the operator editor"));
        QCOMPARE(textOf(lqtest::findNamed(m_window->contentItem(), QStringLiteral("operatorFrameText"))),
                 QStringLiteral("20"));
        click(lqtest::findNamed(m_window->contentItem(), QStringLiteral("cancelButton")));
        QVERIFY(lqtest::waitFor([&] { return !lqtest::findNamed(m_window->contentItem(), QStringLiteral("saveButton")); },
                                lqtest::scaled(3000), "the editor to close"));
        flushDeferredDeletes();
        // The cancelled editor takes its new operator with it, leaving the one made at the start.
        QCOMPARE(chain()->operators().size(), 1);
    }

    void operatorsMoveAndGoByDrag_data()
    {
        QTest::addColumn<bool>("toTrash");
        QTest::newRow("onto a free frame") << false;
        QTest::newRow("onto the trash") << true;
    }
    void operatorsMoveAndGoByDrag()
    {
        QFETCH(bool, toTrash);
        QVERIFY(chain()->addChannel(addFake(QStringLiteral("Slider"))));
        QVERIFY(openScreen());
        QPointer<IntervalOperator> op = addOperatorAt(1, 20, 400);
        QVERIFY(op);
        QVERIFY(laidOut());
        // value(0) gives null for an empty list where an index would assert, so a missing marker
        // fails the next check properly.
        QQuickItem* marker = allNamed("operatorRect").value(0);
        QVERIFY(marker);
        const QPoint from = centre(marker);
        // The marker's hot spot is 2 px up and left of the pointer.
        const QPoint onFrame = frameCentre(300) + QPoint(2, 2);
        pressAndMove(from, onFrame);
        QVERIFY(m_root->property("operatorDragActive").toBool());
        QVERIFY(named("trashIcon")->isVisible());
        QVERIFY(laidOut());
        QPoint at = onFrame;
        // Read while the marker is over the timeline; for the trash row the pointer moves on
        // afterwards and this number is not used.
        int dropIndex = named("dropItem")->property("dropIndex").toInt();
        QVERIFY(named("dropItem")->property("acceptOperator").toBool());
        if (toTrash) {
            at = centre(named("trashIcon"));
            moveTo(at);
        }
        release(at);
        QVERIFY(!m_root->property("operatorDragActive").toBool());
        flushDeferredDeletes();
        if (toTrash) {
            QVERIFY(!op);
            QCOMPARE(chain()->operators().size(), 0);
        } else {
            QVERIFY(op);
            QCOMPARE(int(op->targetFrame()->frameNumber()), dropIndex);
            // In the default chain a frame is only about 2 px wide, so rounding the pointer to
            // whole pixels may land one frame beside 300. The operator must match the index the
            // indicator showed exactly.
            QVERIFY(qAbs(dropIndex - 300) <= 1);
        }
        QVERIFY(lqtest::waitFor([&] { return allNamed("operatorRect").size() == (toTrash ? 0 : 1); },
                                lqtest::scaled(3000), "the markers"));
    }

    void pastTheChainTheShootingTimeIsEmpty()
    {
        QVERIFY(chain()->addChannel(addFake(QStringLiteral("Slider"))));
        QVERIFY(openScreen());
        // Scrolled past the end, as an overshoot leaves it for a moment.
        QQuickItem* flickable = named("graphFlickable");
        // Moves the content by its full width, so the whole program lies left of the view and
        // every point of the graph is past the last frame.
        flickable->setProperty("contentX", flickable->property("contentWidth").toDouble());
        QVERIFY(laidOut());
        const QPoint from = centre(channelName(QStringLiteral("Slider")));
        const QPoint target = centre(named("iGraph"));
        pressAndMove(from, target);
        QVERIFY(laidOut());
        // Such an index has no frame behind it. The indicator must show an empty time in the
        // refusing colour, and the drop must open no editor.
        QVERIFY(named("dropItem")->property("dropIndex").toInt() >= chain()->frameCount());
        QCOMPARE(textOf(named("dropTimeLabel")), QStringLiteral("Time: "));
        QCOMPARE(colorOf(named("dropTimeLabel")), QColor("orangered"));
        release(target);
        QCOMPARE(chain()->operators().size(), 0);
        QVERIFY(!lqtest::findNamed(m_window->contentItem(), QStringLiteral("saveButton")));
    }

    void availableChannelJoinsByDrag()
    {
        // Registered but not added to the chain, which is what puts it in the list of available
        // channels.
        addFake(QStringLiteral("Dolly"));
        QVERIFY(openScreen());
        QVERIFY(lqtest::waitFor([&] { return availableName(QStringLiteral("Dolly")); }, lqtest::scaled(3000),
                                "the available channel"));
        const QPoint from = centre(availableName(QStringLiteral("Dolly")));
        const QPoint target = centre(named("iGraph")) + QPoint(26, 26);
        pressAndMove(from, target);
        QVERIFY(laidOut());
        // No line or labels for a channel that joins.
        QCOMPARE(colorOf(named("frameRect")), QColor(Qt::transparent));
        QCOMPARE(colorOf(named("dropFrameLabel")), QColor(Qt::transparent));
        QVERIFY(!named("trashIcon")->isVisible());
        release(target);
        // The channel joins at the end of the program, wherever on the timeline it was dropped,
        // and no operator editor opens for it.
        QVERIFY(lqtest::waitFor([&] { return programNames() == QStringList({"Interval", "Dolly"}); },
                                lqtest::scaled(3000), "the new program channel"));
        // A channel is offered only while it is outside the program, so its row in the other list
        // has to be gone.
        QVERIFY(!availableName(QStringLiteral("Dolly")));
        QVERIFY(!lqtest::findNamed(m_window->contentItem(), QStringLiteral("saveButton")));
    }

    void zoomStopsAtOneAndTen()
    {
        QVERIFY(openScreen());
        QQuickItem* zoomText = named("zoomText");
        // The zoom is already 1, so this click must not take it to 0.
        click(named("zoomOutButton"));
        QCOMPARE(m_root->property("zoom").toInt(), 1);
        // The row moves the button by the width of one digit at 10 at most.
        click(named("zoomInButton"));
        // The first click reached 2 and eleven more would give 13, so the zoom has to stop at 10
        // on the way.
        clickAgain(named("zoomInButton"), 11);
        QCOMPARE(m_root->property("zoom").toInt(), 10);
        QCOMPARE(textOf(zoomText), QStringLiteral("10"));
        click(named("zoomOutButton"));
        QCOMPARE(textOf(zoomText), QStringLiteral("9"));
    }

    // The graph paints its own texts (the channels' values at the first
    // and last frames shown and where operators start and end, "1000" of the
    // interval among them, and the time scale) anywhere over its area: at
    // the window's default size and at 800 x 600 no control lies on it,
    // where it would hide them, and every text lies whole on it, where its
    // edge would cut it.
    void timelineKeepsClearOfItsControls_data() { layoutcheck::addWindowSizes(); }
    void timelineKeepsClearOfItsControls()
    {
        QFETCH(QSize, size);
        QVERIFY(openScreen());
        // Resized after opening, so the layout is tested as it adapts. The default size is put
        // back by cleanup().
        m_window->resize(size);
        QVERIFY(lqtest::waitFor([&] { return m_root->size() == QSizeF(size); }, lqtest::scaled(5000),
                                "the screen at its size"));
        QVERIFY(laidOut());
        QVERIFY(m_window->grabWindow().save(
            lqtest::screenshotPath(QStringLiteral("ic-timeline-%1x%2.png").arg(size.width()).arg(size.height()))));
        QQuickItem* graph = named("iGraph");
        QVERIFY(graph);
        const QRectF graphRect = layoutcheck::sceneRect(graph);
        const QRectF windowRect(0, 0, m_window->width(), m_window->height());
        QList<QQuickItem*> controls;
        layoutcheck::collect(m_root, controls);
        QStringList findings;
        for (QQuickItem* control : qAsConst(controls)) {
            // The part of a control that counts is what remains after clipping by its ancestors
            // and the window, and then only where it meets the graph. An empty rectangle means no
            // contact.
            const QRectF on = layoutcheck::sceneRect(control) & layoutcheck::clipRect(control, windowRect) & graphRect;
            // An overlap of up to a pixel in either direction is taken for touching edges or
            // rounding.
            if (on.width() > 1 && on.height() > 1)
                findings << QStringLiteral("%1 lies on the graph, over the values it draws")
                                .arg(layoutcheck::describe(control));
        }
        auto* painted = qobject_cast<QQuickPaintedItem*>(graph);
        QVERIFY(painted);
        findings << layoutcheck::paintedTextsCut(painted);
        findings << layoutcheck::paintedTextsOverlap(painted);
        // All findings are gathered first, so one failure lists every control and text concerned.
        QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
    }

    void framesWidthAndScrolling_data()
    {
        QTest::addColumn<quint64>("duration");
        QTest::addColumn<int>("zoomIns");
        QTest::addColumn<double>("itemWidth");
        // Two clicks from zoom 1 give zoom 3. A width of 0 in the table means that the frames are
        // expected to share the whole timeline evenly.
        QTest::addColumn<bool>("scrolls");
        // 10 frames fill the timeline; 1000 frames at zoom 3 take 6 px each.
        QTest::newRow("10 frames at zoom 1") << quint64(9000) << 0 << 0.0 << false;
        // 999000 / 1000 + 1 gives 1000 frames, and at 6 px each they need 6000 px, far more than
        // the window is wide. That is what makes the handle appear.
        QTest::newRow("1000 frames at zoom 3") << quint64(999000) << 2 << 6.0 << true;
        // 601 frames at 2 px fit the window: no handle.
        QTest::newRow("default chain at zoom 1") << quint64(IntervalFrame::DefaultDuration) << 0 << 0.0 << false;
    }
    void framesWidthAndScrolling()
    {
        QFETCH(quint64, duration);
        QFETCH(int, zoomIns);
        QFETCH(double, itemWidth);
        QFETCH(bool, scrolls);
        chain()->setDuration(duration);
        QVERIFY(openScreen());
        if (zoomIns > 0) {
            // The first click waits for the layout, and the rest repeat at the same place.
            click(named("zoomInButton"));
            clickAgain(named("zoomInButton"), zoomIns - 1);
        }
        QVERIFY(laidOut());
        QQuickItem* graph = named("iGraph");
        QQuickItem* graphItem = named("graphItem");
        const int frames = chain()->frameCount();
        QCOMPARE(m_root->property("frames").toInt(), frames);
        // When the chain fits, its frames are stretched to fill the width; otherwise the fixed
        // width from the table applies.
        const double expected = itemWidth > 0 ? itemWidth : graphItem->width() / frames;
        QCOMPARE(graph->property("itemWidth").toDouble(), expected);
        QQuickItem* handle = named("scrollHandle");
        QQuickItem* bar = named("scrollbar");
        QCOMPARE(bar->height(), 10.0);
        // The rows without scrolling end here, as everything below needs the handle.
        if (!scrolls) {
            QVERIFY(!lqtest::findNamed(m_root, QStringLiteral("scrollHandle"))->isVisible());
            return;
        }
        QVERIFY(handle && handle->isVisible());
        // The graph covers only the visible stretch, not the whole 6000 px of content. xStart then
        // says where in the content that stretch begins.
        QCOMPARE(graph->property("xWidth").toDouble(), named("graphFlickable")->width());
        // Hovering the handle grows the bar; leaving it shrinks it again.
        moveTo(centre(handle));
        QVERIFY(lqtest::waitFor([&] { return bar->height() == 20.0; }, lqtest::scaled(3000), "the bar to grow"));
        moveTo(centre(named("zoomText")));
        QVERIFY(lqtest::waitFor([&] { return bar->height() == 10.0; }, lqtest::scaled(3000), "the bar to shrink"));
        // Dragging the handle scrolls the timeline, and the graph follows.
        const QPoint from = centre(handle);
        // The handle moves over the window's width while the content is several times as wide, so
        // 300 px of handle scroll well over 1000 px of timeline.
        pressAndMove(from, from + QPoint(300, 0));
        // Checked before the release: the bar has to stay grown while the handle is held.
        QCOMPARE(bar->height(), 20.0);
        release(from + QPoint(300, 0));
        const double xStart = graph->property("xStart").toDouble();
        QVERIFY2(xStart > 1000, qPrintable(QString::number(xStart)));
        QCOMPARE(named("graphFlickable")->property("contentX").toDouble(), xStart);
        // The handle follows the timeline again once let go.
        named("graphFlickable")->setProperty("contentX", 0);
        QVERIFY(laidOut());
        QCOMPARE(handle->x(), 0.0);
    }

    void duringARunEditingIsOff()
    {
        // 51 frames 100 ms apart: the current frame crosses the whole timeline
        // in five seconds of running.
        chain()->setDuration(5000);
        chain()->setChannelValue(0, 100);
        IntervalChannel* slider = addFake(QStringLiteral("Slider"));
        QVERIFY(chain()->addChannel(slider));
        QVERIFY(openScreen());
        // Its marker is there to be clicked and dragged during the run, which must leave it on
        // frame 10.
        QPointer<IntervalOperator> op = addOperatorAt(1, 10, 300);
        QVERIFY(op);
        QVERIFY(laidOut());
        QQuickItem* marker = allNamed("operatorRect").value(0);
        QVERIFY(marker);

        click(named("startButton"));
        // The click only asks for the run; whether it has begun is read from the controller.
        QVERIFY(lqtest::waitFor([] { return controller()->isStarted(); }, lqtest::scaled(5000), "the run to start"));
        QVERIFY(laidOut());
        QVERIFY(!named("startButton")->isEnabled());
        QVERIFY(named("pauseButton")->isEnabled());
        QVERIFY(named("stopButton")->isEnabled());
        QVERIFY(named("nextIntervalLabel")->isVisible());
        QVERIFY(named("activeRect")->isVisible());
        QVERIFY(!named("targetDurationBtn")->isEnabled());

        // Paused at once: the run holds its frame while the clicks and drags
        // below take their time, however slow the machine, and is still a run.
        click(named("pauseButton"));
        QVERIFY(controller()->isPaused());
        // Pausing does not end a run, so everything that is locked during one must stay locked
        // now.
        QVERIFY(controller()->isStarted());
        QCOMPARE(textOf(named("pauseButton")), QStringLiteral("Resume"));

        // Names and markers neither open editors nor start drags.
        click(channelName(QStringLiteral("Slider")));
        click(marker);
        QVERIFY(!lqtest::findNamed(m_window->contentItem(), QStringLiteral("saveButton")));
        const QPoint markerAt = centre(marker);
        // A distance of 80 px is well past the drag threshold, so a drag would have begun if the
        // marker allowed it.
        pressAndMove(markerAt, markerAt + QPoint(80, 0));
        QVERIFY(!m_root->property("operatorDragActive").toBool());
        release(markerAt + QPoint(80, 0));
        pressAndMove(centre(channelName(QStringLiteral("Slider"))), frameCentre(30));
        QVERIFY(!m_root->property("channelDragActive").toBool());
        release(frameCentre(30));
        QCOMPARE(op->targetFrame(), chain()->frameAt(10));
        QVERIFY(!named("targetDurationBtn")->isEnabled());

        // The marker's labels stand right of it, and left of it once it is
        // near the right edge; every position it takes is looked at.
        QQuickItem* labels = named("activeLabels");
        QQuickItem* active = named("activeRect");
        QQuickItem* graphItem = named("graphItem");
        bool sawRight = false;
        bool sawLeft = false;
        // Called at each movement of the marker or its labels. Both flags only ever go from false
        // to true, so a call made between the two movements does no harm.
        auto look = [&] {
            if (!active->isVisible() || textOf(named("activeFrameLabel")).isEmpty())
                return;
            // With labels 120 px wide on a graph of 1000 px, a marker at 900 would need 1020, so
            // the labels must stand at -125, their width and a gap of 5 left of it. At 800 they
            // fit and stand at 5.
            if (active->x() + labels->width() > graphItem->width())
                sawLeft = sawLeft || labels->x() == -labels->width() - 5;
            else
                sawRight = sawRight || labels->x() == 5;
        };
        // Both signals are needed: the marker may move while the labels stay, and the labels may
        // switch sides after the marker has moved.
        connect(labels, &QQuickItem::xChanged, this, look);
        connect(active, &QQuickItem::xChanged, this, look);
        // The paused marker sends no signal, so its present position is looked at once by hand.
        look();

        click(named("pauseButton"));
        QVERIFY(!controller()->isPaused());
        QCOMPARE(textOf(named("pauseButton")), QStringLiteral("Pause"));

        // Remaining time as minutes:seconds.tenths.
        const QRegularExpression tenths(QStringLiteral("^\\d+:\\d+\\.\\d$"));
        // The pattern takes texts such as 0:00.1: minutes, seconds and exactly one digit of
        // tenths.
        QVERIFY(lqtest::waitFor([&] { return tenths.match(textOf(named("nextIntervalText"))).hasMatch(); },
                                lqtest::scaled(3000), "the remaining time"));
        QVERIFY(textOf(named("activeFrameLabel")).startsWith(QLatin1String("Frame: ")));
        QVERIFY(textOf(named("activeTimeLabel")).startsWith(QLatin1String("Time: ")));
        QVERIFY(m_window->grabWindow().save(lqtest::screenshotPath(QStringLiteral("ic-run.png"))));

        // Also ends when the run does, so a marker that never reached the edge fails at the
        // sawLeft check rather than by waiting out the time.
        QVERIFY(lqtest::waitFor([&] { return sawLeft || !controller()->isStarted(); }, lqtest::scaled(20000),
                                "the marker near the right edge"));
        // The run may have finished by itself meanwhile, and then the stop button has nothing to
        // stop.
        if (controller()->isStarted())
            click(named("stopButton"));
        QVERIFY(lqtest::waitFor([] { return !controller()->isStarted(); }, lqtest::scaled(5000), "the run to stop"));
        // The lambda refers to local variables of this function, so it must not stay connected
        // after they are gone.
        disconnect(labels, nullptr, this, nullptr);
        disconnect(active, nullptr, this, nullptr);
        QVERIFY(sawRight);
        QVERIFY(sawLeft);
        QVERIFY(laidOut());
        QVERIFY(named("startButton")->isEnabled());
        QVERIFY(!named("activeRect")->isVisible());
    }

    // The close button, and Escape or Back as they leave every other
    // screen.
    void closeButtonReturnsToTheCameraScreen_data()
    {
        QTest::addColumn<int>("key");
        // Key 0 stands for a click on the close button instead of a key press.
        QTest::newRow("close button") << 0;
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        QTest::newRow("Back") << int(Qt::Key_Back);
    }
    void closeButtonReturnsToTheCameraScreen()
    {
        QFETCH(int, key);
        QVERIFY(openScreen());
        // Watches the model itself: leaving the screen has to delete it, not just hide its view.
        QPointer<UiScreenBase> model = m_window->currentScreen();
        QVERIFY(qobject_cast<IntervalControllerScreen*>(model));
        if (key) {
            QTest::keyClick(m_window, Qt::Key(key));
        } else {
            click(named("closeButton"));
        }
        QVERIFY(lqtest::waitFor([&] { return !model; }, lqtest::scaled(5000), "the screen model to go"));
        // The path names the view that the shell shows for its current screen, so this proves
        // which screen came back.
        QCOMPARE(m_window->currentScreen()->uiPath(), QStringLiteral("DeviceScreen.qml"));
    }
};

LQ_TEST_MAIN(TestIntervalControllerScreenView)
#include "tst_intervalcontrollerscreenview.moc"
