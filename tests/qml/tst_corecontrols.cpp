// The shared controls of the views: button, camera button, label, progress
// bar, check box, text input, sensor readout and the shared script functions,
// each inside a stand-in window that carries the shell's palette and scale.

#include "qmlharness.h"

#include "shell/dslrbuttonmodel.h"

#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>

using qmlharness::Window;

namespace {

// A 32 x 32 pictogram, opaque `colour` in `shape` and clear elsewhere, saved
// as a file.
QUrl pictogram(const QTemporaryDir& dir, const QString& name, const QRect& shape, const QColor& colour)
{
    QImage image(32, 32, QImage::Format_ARGB32);
    // The pixels of a new QImage are undefined, so the clear part of the pictogram exists only
    // because of this fill.
    image.fill(Qt::transparent);
    // The painter is a temporary and ends with this statement, so painting on the image is
    // finished before it is saved. A named painter would still be active during save().
    QPainter(&image).fillRect(shape, colour);
    const QString path = dir.filePath(name);
    // A failed save comes back as an empty URL, which the caller has to check before it hands the
    // picture to a button.
    return image.save(path) ? QUrl::fromLocalFile(path) : QUrl();
}

// Fonts take whole pixels: the nominal size times the factors, rounded.
int pixelSize(QQuickItem* textItem)
{
    // QFont gives -1 here when its size was set in points, so the comparisons made with this
    // helper also demand that the control sets its font in pixels.
    return textItem->property("font").value<QFont>().pixelSize();
}

} // namespace

// Each test function builds its own Window on the stack, so scale factor, focus flag, platform
// type and the root's key counters start at the values in the harness and nothing carries over
// from one test or data row to the next. The price is a new engine and window for every row.
// Controls are made from QML source through the root's make(), driven with mouse or key events
// sent to the window, and judged by their signals, properties and, for icons, the pixels of the
// window.
class TestCoreControls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void buttonScalesWithWindow_data();
    void buttonScalesWithWindow();
    void disabledButtonEmitsNothing();
    void shortHoldWithRepeatGivesRepeatsAndOneClick();
    void longHoldGivesOneLongClick();
    void enterKey_data();
    void enterKey();
    void touchPlatformsNeverHover_data();
    void touchPlatformsNeverHover();
    void focusLookOnlyWhenFocusIsShown();
    void dslrButtonFollowsModel();
    void iconTakesTheButtonColour_data();
    void iconTakesTheButtonColour();
    void labelScalesAndGreysOut();
    void progressBar_data();
    void progressBar();
    void checkboxOnlyAsks();
    void checkboxKeysActOnRelease();
    void checkboxSize();
    void textInputEnter_data();
    void textInputEnter();
    void textInputFocusSelectsAll();
    void serialSensors();
    void scriptFunctions_data();
    void scriptFunctions();
};

void TestCoreControls::buttonScalesWithWindow_data()
{
    QTest::addColumn<qreal>("fontSize");
    QTest::addColumn<int>("expectedPixels");
    // 13 * 1.5 * 1.2 is 23.4, so 23 pixels are expected. The 1.5 has to match the scale factor the
    // test sets on the root.
    QTest::newRow("nominal 13") << qreal(13) << qRound(13 * 1.5 * 1.2);
    // A nominal size of 0 does not scale to nothing: the caption is expected at 15 pixels under
    // the same factor of 1.5.
    QTest::newRow("nominal 0") << qreal(0) << 15;
}

void TestCoreControls::buttonScalesWithWindow()
{
    QFETCH(qreal, fontSize);
    QFETCH(int, expectedPixels);
    Window w;
    // ready() is false both when the root did not load and when the window was not exposed in
    // time, so after this check root() is not null and the window can take events.
    QVERIFY(w.ready());
    w.root()->setProperty("scaleFactor", 1.5);
    QQuickItem* button = w.make(QStringLiteral("MyButton { text: \"Go\" }"), {{"fontSize", fontSize}});
    QVERIFY(button);
    // 78 is 52 * 1.5. The later check at factor 2 expects 104, which is 52 * 2, so both rest on
    // the same unscaled side of 52.
    QCOMPARE(button->width(), 78.0);
    QCOMPARE(button->height(), 78.0);
    QQuickItem* caption = qmlharness::child(button, "QQuickText");
    QVERIFY(caption);
    QCOMPARE(pixelSize(caption), expectedPixels);
    // The size follows the window's factor when the user changes it.
    w.root()->setProperty("scaleFactor", 2.0);
    // The width is read straight after the factor changes, with no event loop in between: the QML
    // binding is re-evaluated within setProperty().
    QCOMPARE(button->width(), 104.0);
}

void TestCoreControls::disabledButtonEmitsNothing()
{
    Window w;
    QVERIFY(w.ready());
    // Repeat clicks are allowed on purpose. Otherwise the hold below would produce no ticks on an
    // enabled button either, and the check on repeatClick would prove nothing.
    QQuickItem* button = w.make(QStringLiteral("MyButton { enabled: false; allowRepeatClick: true }"));
    QVERIFY(button);
    QCOMPARE(button->state(), QStringLiteral("disabled"));
    QSignalSpy clicked(button, SIGNAL(clicked()));
    QSignalSpy repeat(button, SIGNAL(repeatClick()));
    QSignalSpy dbl(button, SIGNAL(doubleClicked()));
    QTest::mouseClick(&w.window(), Qt::LeftButton, {}, Window::centre(button));
    QTest::mouseDClick(&w.window(), Qt::LeftButton, {}, Window::centre(button));
    QTest::mousePress(&w.window(), Qt::LeftButton, {}, Window::centre(button));
    // At one tick per 100 ms, 250 ms leaves room for two repeat ticks if the disabled button let
    // its timer start.
    QTest::qWait(250);
    QTest::mouseRelease(&w.window(), Qt::LeftButton, {}, Window::centre(button));
    // Counts cannot be negative, so a sum of 0 means that none of the three signals came.
    QCOMPARE(clicked.count() + repeat.count() + dbl.count(), 0);
}

void TestCoreControls::shortHoldWithRepeatGivesRepeatsAndOneClick()
{
    Window w;
    QVERIFY(w.ready());
    QQuickItem* button = w.make(QStringLiteral("MyButton { allowRepeatClick: true }"));
    QVERIFY(button);
    // A hold that outlasts the mouse area's press-and-hold interval ends
    // without a click, whatever the button does: such a hold is not short.
    // The mouse area says when it counted one.
    QQuickItem* mouseArea = qmlharness::child(button, "QQuickMouseArea");
    QVERIFY(mouseArea);
    QSignalSpy pressAndHold(mouseArea, SIGNAL(pressAndHold(QQuickMouseEvent*)));
    // The signal is looked up by its signature as text. If that did not match, the spy would stay
    // empty and the loop below would take every hold for a short one, so the connection is checked
    // first.
    QVERIFY(pressAndHold.isValid());
    QSignalSpy clicked(button, SIGNAL(clicked()));
    QSignalSpy longClicked(button, SIGNAL(longClicked()));
    QSignalSpy repeat(button, SIGNAL(repeatClick()));
    // A loaded machine may stretch the hold past that interval; then the
    // hold shows the long-hold outcome and the gesture is made again.
    bool shortHold = false;
    for (int attempt = 0; attempt < 5 && !shortHold; ++attempt) {
        // An attempt that turned out too long leaves its ticks in the spies. They are emptied so
        // that the counts below belong to one gesture only.
        clicked.clear();
        longClicked.clear();
        repeat.clear();
        pressAndHold.clear();
        QElapsedTimer held;
        // The clock starts before the press, so the time it shows is never less than the real
        // hold.
        held.start();
        QTest::mousePress(&w.window(), Qt::LeftButton, {}, Window::centre(button));
        // Ticks come every 100 ms; hold for 350 ms, or on a loaded machine
        // until the second tick has arrived, whichever is later.
        QTest::qWait(350);
        QVERIFY(lqtest::waitFor([&] { return repeat.count() >= 2; }, 5000, QStringLiteral("two repeat ticks while held")));
        // Within 400 ms only the ticks at 100, 200 and 300 ms can have come, hence the limit of 3
        // further down. A slower hold may rightly have more, so the limit is applied only when
        // this is true. The time is taken before the release, as that is when ticking ends.
        const bool promptRelease = held.elapsed() < 400;
        QTest::mouseRelease(&w.window(), Qt::LeftButton, {}, Window::centre(button));
        // This is read only after the release, when the hold can no longer turn into a long one.
        shortHold = pressAndHold.isEmpty();
        // With repeat clicks allowed there is no long click, whether the hold was short or
        // outlasted the interval.
        QCOMPARE(longClicked.count(), 0);
        if (!shortHold) {
            // The mouse area gives no click after it has reported a press-and-hold, so a stretched
            // hold must show exactly that before the next attempt.
            QCOMPARE(clicked.count(), 0);
            continue;
        }
        if (promptRelease)
            QVERIFY2(repeat.count() <= 3, qPrintable(QString::number(repeat.count())));
        QCOMPARE(clicked.count(), 1);
    }
    // Without this check five stretched holds would end the loop quietly, and the test would pass
    // without ever having seen the click of a short hold.
    QVERIFY2(shortHold, "every hold outlasted the press-and-hold interval");
    // The timer stops with the release.
    const int ticks = repeat.count();
    // The button is up by now. A timer still running would add two ticks in 250 ms.
    QTest::qWait(250);
    QCOMPARE(repeat.count(), ticks);
}

void TestCoreControls::longHoldGivesOneLongClick()
{
    Window w;
    QVERIFY(w.ready());
    QQuickItem* button = w.make(QStringLiteral("MyButton {}"));
    QVERIFY(button);
    QSignalSpy clicked(button, SIGNAL(clicked()));
    QSignalSpy longClicked(button, SIGNAL(longClicked()));
    QTest::mousePress(&w.window(), Qt::LeftButton, {}, Window::centre(button));
    // The long click has to arrive while the button is still held: the release comes only after
    // this wait. The counts after the release then show that letting go adds neither a second long
    // click nor a plain one.
    QVERIFY(lqtest::waitFor([&] { return longClicked.count() == 1; }, lqtest::scaled(3000), "long click"));
    QTest::mouseRelease(&w.window(), Qt::LeftButton, {}, Window::centre(button));
    QCOMPARE(longClicked.count(), 1);
    QCOMPARE(clicked.count(), 0);
}

void TestCoreControls::enterKey_data()
{
    QTest::addColumn<bool>("allowRepeat");
    QTest::addColumn<QString>("sequence"); // P/p press, R/r release; upper case = auto-repeated
    QTest::addColumn<int>("clicks");
    QTest::addColumn<int>("longClicks");
    QTest::addColumn<int>("repeats");
    QTest::addColumn<int>("key");

    QTest::newRow("short press") << false << "pr" << 1 << 0 << 0 << int(Qt::Key_Return);
    QTest::newRow("short press, keypad") << false << "pr" << 1 << 0 << 0 << int(Qt::Key_Enter);
    // Three repeated presses still make a single long click, and the final release adds no click.
    // The numbers in a row stand in the order clicks, long clicks, repeats.
    QTest::newRow("held, repeats as presses") << false << "pPPPr" << 0 << 1 << 0 << int(Qt::Key_Return);
    // X11 sends a release before every repeated press.
    QTest::newRow("held, repeats as press pairs") << false << "pRPRPr" << 0 << 1 << 0 << int(Qt::Key_Enter);
    QTest::newRow("held with repeat") << true << "pPPPr" << 0 << 0 << 3 << int(Qt::Key_Return);
    // Only the repeated presses count as ticks: "pRPRPr" holds two of them and gives 2, where
    // "pPPPr" above holds three and gives 3. The repeated releases in between must not end the
    // hold.
    QTest::newRow("held with repeat, pairs") << true << "pRPRPr" << 0 << 0 << 2 << int(Qt::Key_Return);
    QTest::newRow("two short presses") << false << "prpr" << 2 << 0 << 0 << int(Qt::Key_Enter);
    // The first gesture is held and gives the long click, the second is short and gives the click.
    // This shows that the real release clears what the button remembers of a hold.
    QTest::newRow("held, then short") << false << "pPrpr" << 1 << 1 << 0 << int(Qt::Key_Return);
}

void TestCoreControls::enterKey()
{
    QFETCH(bool, allowRepeat);
    QFETCH(QString, sequence);
    QFETCH(int, clicks);
    QFETCH(int, longClicks);
    QFETCH(int, repeats);
    QFETCH(int, key);

    Window w;
    QVERIFY(w.ready());
    QQuickItem* button = w.make(QStringLiteral("MyButton {}"), {{"allowRepeatClick", allowRepeat}});
    QVERIFY(button);
    // The harness gives the focus to the root, and the window delivers keys to the item with
    // active focus. Without this call the events would go past the button into the root's
    // counters.
    button->forceActiveFocus();
    QVERIFY(button->hasActiveFocus());
    QSignalSpy clicked(button, SIGNAL(clicked()));
    QSignalSpy longClicked(button, SIGNAL(longClicked()));
    QSignalSpy repeat(button, SIGNAL(repeatClick()));
    for (const QChar c : sequence) {
        // One letter carries both facts: its lower-case form picks press or release, its case sets
        // the auto-repeat flag. So "pR" sends a real press and then a repeated release.
        w.key(c.toLower() == 'p' ? QEvent::KeyPress : QEvent::KeyRelease, key, c.isUpper());
    }
    QCOMPARE(clicked.count(), clicks);
    QCOMPARE(longClicked.count(), longClicks);
    QCOMPARE(repeat.count(), repeats);
    // Return and Enter stay with the button; other keys go on to the parent.
    QCOMPARE(w.root()->property("unhandledReleases").toInt(), 0);
    w.tap(Qt::Key_Space);
    // The counter has run since the window was made, so a value of exactly 1 also shows that none
    // of the Return or Enter presses above reached the root.
    QCOMPARE(w.root()->property("unhandledPresses").toInt(), 1);
    QCOMPARE(w.root()->property("unhandledReleases").toInt(), 1);
}

void TestCoreControls::touchPlatformsNeverHover_data()
{
    QTest::addColumn<int>("osType");
    QTest::addColumn<bool>("hovers");
    QTest::newRow("linux") << 1 << true;
    QTest::newRow("android") << 5 << false;
    QTest::newRow("ios") << 6 << false;
}

void TestCoreControls::touchPlatformsNeverHover()
{
    QFETCH(int, osType);
    QFETCH(bool, hovers);
    Window w;
    QVERIFY(w.ready());
    w.root()->setProperty("osType", osType);
    QQuickItem* button = w.make(QStringLiteral("MyButton { x: 100; y: 100 }"));
    QVERIFY(button);
    // The pointer is first put outside the button, which starts at (100, 100), so that the next
    // move really enters it.
    QTest::mouseMove(&w.window(), QPoint(10, 10));
    QTest::mouseMove(&w.window(), Window::centre(button));
    if (hovers)
        QVERIFY(lqtest::waitFor([&] { return button->state() == QLatin1String("hovered"); }, 2000, "hover look"));
    else {
        // An absent hover look cannot be waited for. The pause gives a late hover event the time
        // to be handled before the state is read.
        QTest::qWait(50);
        QCOMPARE(button->property("hovered").toBool(), false);
        QCOMPARE(button->state(), QStringLiteral("normal"));
    }
}

void TestCoreControls::focusLookOnlyWhenFocusIsShown()
{
    Window w;
    QVERIFY(w.ready());
    QQuickItem* plain = w.make(QStringLiteral("MyButton {}"));
    QQuickItem* checked = w.make(QStringLiteral("MyButton { isChecked: true; isTransparent: true }"));
    QVERIFY(plain && checked);
    plain->forceActiveFocus();
    QCOMPARE(plain->state(), QStringLiteral("normal"));
    // The focus itself does not move here: the button already has it, and the flag alone switches
    // its look from normal to focused.
    w.root()->setProperty("showFocus", true);
    QCOMPARE(plain->state(), QStringLiteral("focused"));
    // Focused, checked and transparent at once has no look of its own.
    checked->forceActiveFocus();
    QCOMPARE(checked->state(), QString());
    // Making the other button active took the focus from this one, so its look goes back although
    // the flag is still set.
    QCOMPARE(plain->state(), QStringLiteral("normal"));
}

void TestCoreControls::dslrButtonFollowsModel()
{
    Window w;
    QVERIFY(w.ready());
    QPointer<DslrButtonModel> model(DslrButtonModel::createTextButton(7, QStringLiteral("Shoot"), nullptr));
    QQuickItem* button = w.make(QStringLiteral("MyDslrButton {}"), {{"btnModel", QVariant::fromValue<QObject*>(model)}});
    QVERIFY(button);
    QCOMPARE(button->property("text").toString(), QStringLiteral("Shoot"));
    QCOMPARE(button->property("hasIcon").toBool(), false);
    QVERIFY(button->isVisible());

    // The same model turns from a text button into an icon button while the button is showing it.
    // The text must go as the icon comes, so both properties are checked again, not only the new
    // one.
    model->setIsTextual(false);
    model->setIconPath(QStringLiteral("qrc:/images/images/usb.png"));
    QCOMPARE(button->property("text").toString(), QString());
    QCOMPARE(button->property("hasIcon").toBool(), true);
    QCOMPARE(button->property("iconSource").toUrl(), QUrl(QStringLiteral("qrc:/images/images/usb.png")));

    QSignalSpy pressed(model.data(), SIGNAL(buttonPressed(DslrButtonModel*)));
    // A double click must reach the model as one buttonPressed, not two.
    QTest::mouseDClick(&w.window(), Qt::LeftButton, {}, Window::centre(button));
    QCOMPARE(pressed.count(), 1);

    model->setIsEnabled(false);
    QCOMPARE(button->isEnabled(), false);
    model->setIsVisible(false);
    QCOMPARE(button->isVisible(), false);

    // Without a model the button is hidden and disabled.
    button->setProperty("btnModel", QVariant::fromValue<QObject*>(nullptr));
    QCOMPARE(button->isVisible(), false);
    QCOMPARE(button->isEnabled(), false);
    // The test deletes the model itself, and only after the button has been given a null model, so
    // no binding is left looking at it. Through the QPointer this would be a delete of null if the
    // model were already gone.
    delete model.data();
}

void TestCoreControls::iconTakesTheButtonColour_data()
{
    QTest::addColumn<QString>("buttonColour");
    QTest::addColumn<bool>("showHover");
    QTest::addColumn<QColor>("expected");
    // The pictograms are black: painted in the button's colour they show
    // that colour, only where they are opaque.
    QTest::newRow("red") << QStringLiteral("red") << true << QColor(Qt::red);
    QTest::newRow("green") << QStringLiteral("#00ff00") << true << QColor(Qt::green);
    // Without the hover look the pictogram is drawn as it is.
    QTest::newRow("as drawn") << QStringLiteral("red") << false << QColor(Qt::black);
}

// Several icons share Qt Quick's texture atlas; each button must paint its
// own pictogram, in its own shape, from its part of that texture.
void TestCoreControls::iconTakesTheButtonColour()
{
    QFETCH(QString, buttonColour);
    QFETCH(bool, showHover);
    QFETCH(QColor, expected);
    // Declared before the window and therefore destroyed after it: the picture files stay on disk
    // for as long as a button may load them.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The two shapes are clear in different halves, so each button has one point that must be
    // painted and one that must not. A button that painted the whole square or a wrong part of a
    // shared texture would colour a point that should stay background.
    const QUrl leftHalf = pictogram(dir, QStringLiteral("left.png"), QRect(0, 0, 16, 32), Qt::black);
    const QUrl topHalf = pictogram(dir, QStringLiteral("top.png"), QRect(0, 0, 32, 16), Qt::black);
    QVERIFY(!leftHalf.isEmpty() && !topHalf.isEmpty());

    Window w;
    QVERIFY(w.ready());
    const QString source = QStringLiteral("MyButton { hasIcon: true; buttonColor: \"%1\" }").arg(buttonColour);
    QQuickItem* left = w.make(source, {{"iconSource", leftHalf}, {"x", 10}, {"y", 10}, {"showHover", showHover}});
    QQuickItem* top = w.make(source, {{"iconSource", topHalf}, {"x", 100}, {"y", 10}, {"showHover", showHover}});
    QVERIFY(left && top);
    QCOMPARE(left->state(), QStringLiteral("normal"));

    const QColor background = w.root()->property("colorBackground").value<QColor>();
    // The icon fills the button but for a margin of 2, so its quarters lie
    // at a quarter and three quarters of the button's width and height.
    const auto at = [](QQuickItem* button, qreal fx, qreal fy) {
        // For a button of 52 the icon spans 2 to 50. The point at a quarter is 13, which is about
        // pixel 7 of the 32 in the pictogram, and the one at three quarters is 39, about pixel 25.
        // Both are well away from the edge between opaque and clear at 16, where smoothing mixes
        // the colours.
        return button->mapToScene(QPointF(button->width() * fx, button->height() * fy)).toPoint();
    };
    const auto near = [](const QColor& a, const QColor& b) {
        // A tolerance of 8 per channel allows for blending and rounding, yet still tells black
        // from the background #222222, whose channels are 34. The "as drawn" row depends on that
        // difference.
        return qAbs(a.red() - b.red()) <= 8 && qAbs(a.green() - b.green()) <= 8 && qAbs(a.blue() - b.blue()) <= 8;
    };
    QImage picture;
    const bool drawn = lqtest::waitFor(
        [&] {
            // The first frames may come before the icon is drawn, so the window is grabbed again
            // on each try. The picture lives outside the lambda, and all the checks below look at
            // the last frame grabbed.
            picture = w.window().grabWindow();
            return !picture.isNull() && near(picture.pixelColor(at(left, 0.25, 0.5)), expected);
        },
        lqtest::scaled(5000), "the first icon drawn");
    QVERIFY2(drawn, qPrintable(picture.pixelColor(at(left, 0.25, 0.5)).name()));
    QVERIFY2(near(picture.pixelColor(at(left, 0.75, 0.5)), background),
             qPrintable(picture.pixelColor(at(left, 0.75, 0.5)).name()));
    QVERIFY2(near(picture.pixelColor(at(top, 0.5, 0.25)), expected),
             qPrintable(picture.pixelColor(at(top, 0.5, 0.25)).name()));
    QVERIFY2(near(picture.pixelColor(at(top, 0.5, 0.75)), background),
             qPrintable(picture.pixelColor(at(top, 0.5, 0.75)).name()));
}

void TestCoreControls::labelScalesAndGreysOut()
{
    Window w;
    QVERIFY(w.ready());
    w.root()->setProperty("scaleFactor", 2.0);
    // The label sits inside an item so that the item can be disabled in its place: in Qt Quick a
    // child of a disabled item is disabled too. The alias lets the test reach the label.
    QQuickItem* holder = w.make(QStringLiteral("Item { property alias label: l; MyLabel { id: l; fontSize: 14; color: \"yellow\"; text: \"T\" } }"));
    QVERIFY(holder);
    auto* label = holder->property("label").value<QQuickItem*>();
    QVERIFY(label);
    // 14 * 2 * 1.2 is 33.6, so 34 pixels; at factor 1 below, 16.8 gives 17.
    QCOMPARE(pixelSize(label), qRound(14 * 2 * 1.2));
    w.root()->setProperty("scaleFactor", 1.0);
    QCOMPARE(pixelSize(label), qRound(14 * 1.2));
    holder->setEnabled(false);
    // This is the root's colorTextSecondary. The yellow expected again further down shows that
    // greying out does not overwrite the colour the label was given.
    QCOMPARE(label->property("color").value<QColor>(), QColor("#727272"));
    holder->setEnabled(true);
    QCOMPARE(label->property("color").value<QColor>(), QColor("yellow"));
}

void TestCoreControls::progressBar_data()
{
    QTest::addColumn<int>("progress");
    QTest::addColumn<qreal>("barWidth");
    QTest::addColumn<QString>("caption");
    QTest::newRow("none") << 0 << 0.0 << "0 %";
    QTest::newRow("half") << 50 << 100.0 << "50 %";
    QTest::newRow("full") << 100 << 200.0 << "100 %";
    // The width is the plain percentage of the bar's 200 and is not limited: -5 gives -10 and 120
    // gives 240. Only the caption treats a negative value apart and stays empty.
    QTest::newRow("unknown") << -5 << -10.0 << "";
    QTest::newRow("over") << 120 << 240.0 << "120 %";
}

void TestCoreControls::progressBar()
{
    QFETCH(int, progress);
    QFETCH(qreal, barWidth);
    QFETCH(QString, caption);
    Window w;
    QVERIFY(w.ready());
    w.root()->setProperty("scaleFactor", 1.5);
    QQuickItem* bar = w.make(QStringLiteral("MyProgress { width: 200 }"), {{"progress", progress}});
    QVERIFY(bar);
    // 48 is 32 * 1.5. The height follows the scale factor, while the width of 200 is the one given
    // above.
    QCOMPARE(bar->height(), 48.0);
    QQuickItem* caption_ = qmlharness::child(bar, "QQuickText");
    QVERIFY(caption_);
    QCOMPARE(caption_->property("text").toString(), caption);
    QQuickItem* fill = nullptr;
    for (QQuickItem* item : bar->findChildren<QQuickItem*>()) {
        // The fill is recognised as the item that clips its children. The loop does not stop at a
        // match, so with several such items the last would be taken.
        if (item->clip())
            fill = item;
    }
    QVERIFY(fill);
    // Together with the check on the middle below this fixes x as well: a fill of 240 has to start
    // at -20, since -20 + 120 is 100, and one of -10 has to start at 105, since 105 - 5 is 100.
    QCOMPARE(fill->width(), barWidth);
    QCOMPARE(fill->height(), 42.0);
    // Centred: it grows to both sides from the middle.
    QCOMPARE(fill->x() + fill->width() / 2, 100.0);
}

void TestCoreControls::checkboxOnlyAsks()
{
    Window w;
    QVERIFY(w.ready());
    QQuickItem* box = w.make(QStringLiteral("MyCheckbox { text: \"Sound\" }"));
    QVERIFY(box);
    QSignalSpy clicked(box, SIGNAL(clicked(bool)));
    QTest::mouseClick(&w.window(), Qt::LeftButton, {}, Window::centre(box));
    QCOMPARE(clicked.count(), 1);
    // The signal carries the value the user asks for, the opposite of the present one. The
    // property itself stays false until the owner of the box sets it, a part the test plays below.
    QCOMPARE(clicked.at(0).at(0).toBool(), true);
    QCOMPARE(box->property("checked").toBool(), false);
    box->setProperty("checked", true);
    QTest::mouseClick(&w.window(), Qt::LeftButton, {}, Window::centre(box));
    QCOMPARE(clicked.at(1).at(0).toBool(), false);
    // Disabled under the mouse it looks disabled, not hovered.
    QTest::mouseMove(&w.window(), Window::centre(box));
    // The pointer still rests on the box when it is disabled, so the disabled and the hovered look
    // both apply and the first has to win.
    box->setEnabled(false);
    QCOMPARE(box->state(), QStringLiteral("disabled"));
}

void TestCoreControls::checkboxKeysActOnRelease()
{
    Window w;
    QVERIFY(w.ready());
    QQuickItem* box = w.make(QStringLiteral("MyCheckbox {}"));
    QVERIFY(box);
    box->forceActiveFocus();
    QSignalSpy clicked(box, SIGNAL(clicked(bool)));
    w.key(QEvent::KeyPress, Qt::Key_Return);
    QCOMPARE(clicked.count(), 0);
    // The check box lets the press travel on to its parent and takes only the release, hence one
    // unhandled press here and no unhandled release below.
    QCOMPARE(w.root()->property("unhandledPresses").toInt(), 1);
    w.key(QEvent::KeyRelease, Qt::Key_Return);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(w.root()->property("unhandledReleases").toInt(), 0);
    w.tap(Qt::Key_Enter);
    QCOMPARE(clicked.count(), 2);
    // A held key answers once, when it is let go.
    w.key(QEvent::KeyPress, Qt::Key_Enter);
    // The repeated release in the middle of the hold must not count as letting go. The total goes
    // from 2 to 3, not to 4.
    w.key(QEvent::KeyRelease, Qt::Key_Enter, true);
    w.key(QEvent::KeyPress, Qt::Key_Enter, true);
    w.key(QEvent::KeyRelease, Qt::Key_Enter);
    QCOMPARE(clicked.count(), 3);
    // Without a drawn focus the look stays normal.
    QCOMPARE(box->state(), QStringLiteral("normal"));
}

void TestCoreControls::checkboxSize()
{
    Window w;
    QVERIFY(w.ready());
    w.root()->setProperty("scaleFactor", 1.5);
    QQuickItem* box = w.make(QStringLiteral("MyCheckbox {}"));
    QVERIFY(box);
    // 28 * 1.5 + 10 is 52 on both sides while there is no caption.
    QCOMPARE(box->width(), 28 * 1.5 + 10);
    QCOMPARE(box->height(), 28 * 1.5 + 10);
    box->setProperty("text", QStringLiteral("Caption"));
    QQuickItem* caption = qmlharness::child(box, "QQuickText");
    QVERIFY(caption && caption->isVisible());
    QCOMPARE(caption->x(), 28 * 1.5 + 10);
    // The caption starts at 52 and the box is 42 + contentWidth + 10 wide, so the box ends exactly
    // where the painted text does.
    QCOMPARE(box->width(), 28 * 1.5 + caption->property("contentWidth").toReal() + 10);
}

void TestCoreControls::textInputEnter_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<int>("finished");
    QTest::newRow("short press") << "pr" << 1;
    QTest::newRow("held, repeats as presses") << "pPPr" << 0;
    QTest::newRow("held, repeats as press pairs") << "pRPRPr" << 0;
    // The held gesture finishes nothing and the short one after it finishes once, so the release
    // has to reset the memory of the hold.
    QTest::newRow("held then short") << "pPrpr" << 1;
}

void TestCoreControls::textInputEnter()
{
    QFETCH(QString, sequence);
    QFETCH(int, finished);
    Window w;
    QVERIFY(w.ready());
    QQuickItem* input = w.make(QStringLiteral("MyTextInput { width: 200; text: \"abc\" }"));
    QVERIFY(input);
    input->forceActiveFocus();
    QSignalSpy edit(input, SIGNAL(editFinished()));
    for (const QChar c : sequence)
        w.key(c.toLower() == 'p' ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Return, c.isUpper());
    QCOMPARE(edit.count(), finished);
    // The two counters only grow, so a sum of 0 means that both presses and releases of Return
    // stayed with the input, repeated ones included. The check box above differs: it lets presses
    // through.
    QCOMPARE(w.root()->property("unhandledPresses").toInt() + w.root()->property("unhandledReleases").toInt(), 0);
}

void TestCoreControls::textInputFocusSelectsAll()
{
    Window w;
    QVERIFY(w.ready());
    w.root()->setProperty("scaleFactor", 1.5);
    QQuickItem* input = w.make(QStringLiteral("MyTextInput { width: 200; text: \"12\"; showLabel: true; label: \"Counter\" }"));
    QVERIFY(input);
    QQuickItem* field = qmlharness::child(input, "QQuickTextInput");
    QQuickItem* caption = qmlharness::child(input, "QQuickText");
    QVERIFY(field && caption);
    // The parts are the caption's own text height, a gap of 10 and a field of 36 * 1.5, which is
    // 54. Of these only the field is scaled here by a visible factor.
    QCOMPARE(input->height(), caption->property("contentHeight").toReal() + 10 + 36 * 1.5);
    input->forceActiveFocus();
    // The focus was given to the outer control, which has to pass it on to the text field inside,
    // or typed keys would never reach the text.
    QVERIFY(field->hasActiveFocus());
    QCOMPARE(field->property("selectedText").toString(), QStringLiteral("12"));
    QCOMPARE(caption->property("color").value<QColor>(), QColor("#FF9800"));
    // With "12" fully selected the typed digit replaces it and leaves "7". Without the selection
    // the digit would be added to the old text.
    QTest::keyClick(&w.window(), Qt::Key_7);
    QCOMPARE(input->property("text").toString(), QStringLiteral("7"));
}

void TestCoreControls::serialSensors()
{
    Window w;
    QVERIFY(w.ready());
    QQuickItem* readout = w.make(QStringLiteral("SerialSensors {}"));
    QVERIFY(readout);
    QCOMPARE(readout->isVisible(), false);
    QVariant made;
    // The root's make() is called directly because the result is a plain QtObject. Window::make()
    // casts its result to QQuickItem and would return null for it.
    QMetaObject::invokeMethod(w.root(), "make", Q_RETURN_ARG(QVariant, made),
                              Q_ARG(QVariant, QStringLiteral("QtObject { property real temp1: 21.5; property real temp2: 30; property real voltage1: 12.1; property real voltage2: 5 }")),
                              Q_ARG(QVariant, QVariantMap()));
    QObject* sensors = made.value<QObject*>();
    QVERIFY(sensors);
    readout->setProperty("sSensors", QVariant::fromValue(sensors));
    QVERIFY(readout->isVisible());
    QStringList texts;
    for (QQuickItem* item : readout->childItems())
        texts << item->property("text").toString();
    // Whole numbers appear without decimals: 30 and 5 are real properties, yet they read "30C" and
    // "5V". The order is that of the child items.
    QCOMPARE(texts, QStringList({"21.5C / 30C\nTemp", "12.1V / 5V\nVoltage"}));
    readout->setProperty("sSensors", QVariant::fromValue<QObject*>(nullptr));
    QCOMPARE(readout->isVisible(), false);
    for (QQuickItem* item : readout->childItems())
        QCOMPARE(item->property("text").toString(), QString());
}

void TestCoreControls::scriptFunctions_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QVariant>("expected");
    // 3723456 is 3600000 + 120000 + 3000 + 456 milliseconds, so each unit has a digit of its own
    // and a mix-up shows in the text.
    const int h1m2s3ms456 = 3723456;
    auto row = [](const QString& call, const QVariant& expected) { QTest::newRow(qPrintable(call)) << call << expected; };

    row(QStringLiteral("toTime(%1, true, true, false)").arg(h1m2s3ms456), QStringLiteral("1h : 2m : 3s. 456"));
    // With the fourth argument true only the tenths remain: 456 ms becomes 4, cut and not rounded
    // to 5.
    row(QStringLiteral("toTime(%1, true, true, true)").arg(h1m2s3ms456), QStringLiteral("1h : 2m : 3s. 4"));
    // Leaving out the hours drops them and does not add them to the minutes: the text says 2m, not
    // 62m.
    row(QStringLiteral("toTime(%1, false, true, true)").arg(h1m2s3ms456), QStringLiteral("2m : 3s. 4"));
    row(QStringLiteral("toTime(65000, false, false)"), QStringLiteral("1m : 5s"));
    row(QStringLiteral("toTime(%1, true)").arg(h1m2s3ms456), QStringLiteral("1h : 2m : 3s"));
    // 90061000 ms is 25 h 1 min 1 s. The hours start again after 24, so the day is lost and 1h
    // remains.
    row(QStringLiteral("toTime(90061000, true)"), QStringLiteral("1h : 1m : 1s"));
    row(QStringLiteral("toTime(5400000)"), QStringLiteral("30m : 0s"));
    row(QStringLiteral("toTime(1500.5, false, true)"), QStringLiteral("0m : 1s. 500.5"));
    row(QStringLiteral("timeTxt(%1, true, true)").arg(h1m2s3ms456), QStringLiteral("1:2:3.456"));
    row(QStringLiteral("timeTxt(65000, false, false)"), QStringLiteral("1:5"));
    row(QStringLiteral("timeTxt(0, true, true)"), QStringLiteral("0:0:0.0"));
    // Milliseconds are not padded with zeros, so ".5" means 5 ms here. In the next row the same
    // ".5" stands for 500 ms, as the fourth argument asks for tenths.
    row(QStringLiteral("timeTxt(65005, false, true)"), QStringLiteral("1:5.5"));
    row(QStringLiteral("timeTxt(500, false, true, true)"), QStringLiteral("0:0.5"));
    row(QStringLiteral("timeTxt(90061000, true)"), QStringLiteral("1:1:1"));
    // The sign is carried by each part on its own, so -1500 ms shows a minus before the seconds
    // and another before the milliseconds.
    row(QStringLiteral("timeTxt(-1500, false, true)"), QStringLiteral("0:-1.-500"));
    // timeTxt rounds a fraction of a millisecond, 500.6 to 501, while toTime above keeps 500.5 as
    // it is.
    row(QStringLiteral("timeTxt(1500.6, false, true)"), QStringLiteral("0:1.501"));
    row(QStringLiteral("getDeviceTypeIcon(3)"), QStringLiteral("qrc:/images/images/usb.png"));
    row(QStringLiteral("getDeviceTypeIcon(1)"), QStringLiteral("qrc:/images/images/network.png"));
    row(QStringLiteral("getDeviceTypeIcon(2)"), QStringLiteral("qrc:/images/images/wifi.png"));
    row(QStringLiteral("getDeviceTypeIcon(4)"), QStringLiteral("qrc:/images/images/wifi.png"));
    // The number given as text does not match the 3 that stands for the USB icon and gets the same
    // icon as the unlisted type 4.
    row(QStringLiteral("getDeviceTypeIcon(\"3\")"), QStringLiteral("qrc:/images/images/wifi.png"));
    row(QStringLiteral("getMocoTypeIcon(1)"), QStringLiteral("qrc:/images/images/bluetooth.png"));
    row(QStringLiteral("getMocoTypeIcon(0)"), QStringLiteral("qrc:/images/images/serial.png"));
    row(QStringLiteral("getMocoDeviceTypeIcon(1)"), QStringLiteral("qrc:/images/images/nmx_icon.png"));
    row(QStringLiteral("getMocoDeviceTypeIcon(0)"), QStringLiteral("qrc:/images/images/serial.png"));
    // Items 0 to 4 of `some`: only 1 and 3 can take focus; `none` has all
    // five hidden or disabled, `empty` has none.
    row(QStringLiteral("focusItem(5, 1, some)"), 1);
    // The second argument is the direction of the search. Going back from -1 wraps round to 4,
    // which cannot take focus, and ends at 3. An item that can take focus is its own answer, as
    // the rows starting at 1 and 3 show.
    row(QStringLiteral("focusItem(-1, -1, some)"), 3);
    // Direction 0 looks forward from the given index, so 2 leads to 3. From -1, as the next row
    // shows, it finds nothing and gives -1.
    row(QStringLiteral("focusItem(2, 0, some)"), 3);
    row(QStringLiteral("focusItem(-1, 0, some)"), -1);
    row(QStringLiteral("focusItem(1, -1, some)"), 1);
    row(QStringLiteral("focusItem(3, 1, some)"), 3);
    row(QStringLiteral("focusItem(3, 0, some)"), 3);
    row(QStringLiteral("focusItem(2, -1, some)"), 1);
    // Item 4 cannot take focus, so the search wraps to 0, passes it by and stops at 1.
    row(QStringLiteral("focusItem(4, 1, some)"), 1);
    row(QStringLiteral("focusItem(0, 1, empty)"), -1);
    row(QStringLiteral("focusItem(0, 1, none)"), -1);
}

void TestCoreControls::scriptFunctions()
{
    QFETCH(QString, call);
    QFETCH(QVariant, expected);
    Window w;
    QVERIFY(w.ready());
    // The formatters trace to the console; that is expected.
    QQuickItem* host = w.make(QStringLiteral(R"(
        Item {
            property alias some: some
            property alias none: none
            property alias empty: empty
            property var result
            Repeater { id: some; model: [0, 1, 2, 3, 4]; Item { enabled: index === 1 || index === 3 } }
            Repeater { id: none; model: [0, 1, 2, 3, 4]; Item { enabled: index !== 2; visible: index === 2 } }
            Repeater { id: empty; model: [] ; Item {} }
        })"));
    QVERIFY(host);
    QQmlComponent evaluator(&w.engine());
    // The call is pasted into a binding of a small QML object, so the functions run as they would
    // in a view. The three lists become local variables under the names the rows use.
    evaluator.setData(QStringLiteral("import QtQuick 2.4\nimport \"qrc:/Data/dslr/myFunctions.js\" as Mf\n"
                                     "QtObject { property var host; property var value: {"
                                     " var some = host.some, none = host.none, empty = host.empty;"
                                     " return Mf.%1 } }").arg(call).toUtf8(),
                      QUrl(QStringLiteral("qrc:/harness/Evaluator.qml")));
    QVERIFY2(evaluator.isReady(), qPrintable(evaluator.errorString()));
    // Creation is split in two because the binding reads host: it is evaluated in
    // completeCreate(), after host has been set. A plain create() would evaluate it with host
    // undefined, and reading host.some would throw.
    QScopedPointer<QObject> object(evaluator.beginCreate(w.engine().rootContext()));
    object->setProperty("host", QVariant::fromValue<QObject*>(host));
    evaluator.completeCreate();
    QVariant value = object->property("value");
    // A var property may reach C++ wrapped in a QJSValue. It is unwrapped first, since toInt() and
    // toString() below need the plain value.
    if (value.userType() == qMetaTypeId<QJSValue>())
        value = value.value<QJSValue>().toVariant();
    // Script numbers may arrive as int or double, so the focus results are compared as int and not
    // by type. An undefined result would read as 0, which no row expects, so it cannot pass by
    // accident.
    if (expected.type() == QVariant::Int)
        QCOMPARE(value.toInt(), expected.toInt());
    else
        QCOMPARE(value.toString(), expected.toString());
}

// The test class is declared in this source file, so the moc output has to be included after it,
// as on the next line. Without that its meta-object would be missing when the program is linked.
LQ_TEST_MAIN(TestCoreControls)
#include "tst_corecontrols.moc"
