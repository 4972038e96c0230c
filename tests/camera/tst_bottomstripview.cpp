// The bottom strip in a shown window over a camera made by the test: the
// exposure scale measured in the pixels it draws (ticks, arrowhead, colours
// of the enabled and the disabled strip), the strip without a camera, the
// live-view buttons that shrink away so the readouts sit at the right edge,
// a value title shown as text and never as markup, and the row that flicks
// when it does not fit. Pictures of the strip go to screenshots/strip-*.png.

#include "lqtest.h"

#include "../qml/qmlharness.h"
#include "shellwindow.h"
#include "camerafakes.h"

#include "camera/dslrdevicebuttons.h"
#include "core/dslrresourcemanager.h"
#include "shell/dslrbuttonmodel.h"

#include <QPointer>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QRegularExpression>

#include <cmath>
#include <memory>

using namespace camtest;

namespace {

bool near(QRgb pixel, QColor colour, int tolerance = 24)
{
    return qAbs(qRed(pixel) - colour.red()) <= tolerance && qAbs(qGreen(pixel) - colour.green()) <= tolerance
           && qAbs(qBlue(pixel) - colour.blue()) <= tolerance;
}

bool painted(const QImage& image, int x, int y)
{
    return x >= 0 && y >= 0 && x < image.width() && y < image.height() && qAlpha(image.pixel(x, y)) > 160;
}

// What the item draws on its own, on a transparent ground, in its own pixels.
QImage grab(QQuickItem* item)
{
    QSharedPointer<QQuickItemGrabResult> result = item->grabToImage();
    if (!result)
        return QImage();
    bool ready = false;
    QObject::connect(result.data(), &QQuickItemGrabResult::ready, [&] { ready = true; });
    // The grab is taken when the window draws its next frame; a window that
    // was just resized may let a requested frame go, so ask again while waiting.
    if (!lqtest::waitFor([&] {
            if (!ready && item->window())
                item->window()->update();
            return ready;
        }, lqtest::scaled(15000), QStringLiteral("the grab")))
        return QImage();
    return result->image().convertToFormat(QImage::Format_ARGB32);
}

// The runs of painted pixels along the tick row from just beside the centre
// mark outwards (s = +1 right, -1 left), up to `end` pixels from the centre.
int tickRuns(const QImage& image, int xCenter, int y, int s, int end)
{
    int runs = 0;
    bool inRun = false;
    for (int offset = 4; offset < end; ++offset) {
        const bool on = painted(image, xCenter + s * offset - (s < 0 ? 1 : 0), y);
        if (on && !inRun)
            ++runs;
        inRun = on;
    }
    return runs;
}

} // namespace

class TestBottomStripView : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<qmlharness::Window> m_window;
    std::unique_ptr<FakeCamera> m_camera;
    std::unique_ptr<DslrDeviceButtons> m_buttons;
    QPointer<QQuickItem> m_strip;
    std::unique_ptr<lqtest::QmlWarnings> m_warnings;

    QQuickItem* named(const char* name) const { return lqtest::findNamed(m_strip, QLatin1String(name)); }

    // A strip of this width along the window's bottom, over the camera's
    // button model or none.
    bool showStrip(int width, bool withCamera)
    {
        m_window->window().resize(width + 10, 120);
        m_window->root()->setWidth(width + 10);
        m_window->root()->setHeight(120);
        const QVariant buttons = withCamera ? QVariant::fromValue<QObject*>(m_buttons.get()) : QVariant::fromValue<QObject*>(nullptr);
        m_strip = m_window->make(QStringLiteral("DslrBottomDisplay { x: 5; y: 60; height: 42 }"),
                                 {{QStringLiteral("deviceButtons"), buttons},
                                  {QStringLiteral("width"), width},
                                  {QStringLiteral("showLvBtnSwitch"), true},
                                  {QStringLiteral("showLvFullScreenBtn"), true}});
        return m_strip && lqtest::waitForLayout(&m_window->window());
    }
    void setEv(double ev) { QMetaObject::invokeMethod(m_buttons.get(), "onDeviceEvValueChanged", Q_ARG(double, ev)); }
    void setLiveview(bool on) { QMetaObject::invokeMethod(m_buttons.get(), "onIsLiveviewStartedChanged", Q_ARG(bool, on)); }
    void checkNoWarnings() const
    {
        QVERIFY2(m_warnings->isEmpty(), qPrintable(m_warnings->messages().join('\n')));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(DslrResourceManager::instance()->loadProperties());
        m_window.reset(new qmlharness::Window);
        QVERIFY(m_window->ready());
        m_warnings.reset(new lqtest::QmlWarnings(&m_window->engine()));
    }

    void cleanupTestCase()
    {
        m_warnings.reset();
        m_window.reset();
    }

    void init()
    {
        m_camera.reset(new FakeCamera(0x04B0, CapLiveview));
        m_camera->addRoleProperties();
        m_camera->initialize();
        m_buttons.reset(new DslrDeviceButtons(nullptr, m_camera.get()));
    }

    void cleanup()
    {
        checkNoWarnings();
        delete m_strip.data();
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        m_buttons.reset();
        m_camera.reset();
    }

    void scaleByPixels_data()
    {
        QTest::addColumn<int>("stripWidth");
        QTest::addColumn<double>("ev");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("scaleWidth");
        // Ticks seen beside the centre; with an arrowhead, those that start
        // before it (the last tick may lie wholly beneath it).
        QTest::addColumn<int>("ticks");
        QTest::addColumn<int>("arrow");
        QTest::addColumn<QString>("text");
        QTest::newRow("200 px at +1.5 EV: nine ticks") << 2000 << 1.5 << true << 200 << 9 << 0 << "1.50 EV";
        QTest::newRow("100 px at -2.95 EV: seven ticks") << 900 << -2.95 << true << 100 << 7 << 0 << "-2.95 EV";
        QTest::newRow("100 px at -3 EV: the ticks and a left arrow") << 900 << -3.0 << true << 100 << 6 << -1 << "-3.00 EV";
        QTest::newRow("100 px at +5 EV: drawn as +3") << 900 << 5.0 << true << 100 << 6 << 1 << "5.00 EV";
        QTest::newRow("0.1 EV with ds 10: nothing") << 900 << 0.1 << true << 100 << 0 << 0 << "0.10 EV";
        QTest::newRow("0 EV: the centre mark only") << 2000 << 0.0 << true << 200 << 0 << 0 << "0.00 EV";
        QTest::newRow("disabled: grey") << 2000 << 1.5 << false << 200 << 9 << 0 << "1.50 EV";
    }

    void scaleByPixels()
    {
        QFETCH(int, stripWidth);
        QFETCH(double, ev);
        QFETCH(bool, enabled);
        QFETCH(int, scaleWidth);
        QFETCH(int, ticks);
        QFETCH(int, arrow);
        QFETCH(QString, text);

        QVERIFY(showStrip(stripWidth, true));
        m_strip->setEnabled(enabled);
        setEv(ev);
        QQuickItem* scale = named("exposureIndicator");
        QVERIFY(scale);
        QCOMPARE(int(scale->width()), scaleWidth);
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        QCOMPARE(named("evTxt")->property("text").toString(), text);
        QCOMPARE(named("evTxt")->opacity(), 1.0);

        const QImage image = grab(scale);
        QCOMPARE(image.width(), scaleWidth);
        const int xCenter = scaleWidth / 2;
        const int yCenter = int(image.height() / 2);
        const double ds = (xCenter - 20) / 3.0;
        const int s = ev < 0 ? -1 : 1;
        const int end = arrow != 0 ? int(3 * ds - 4) : int(3 * ds + 12);
        QCOMPARE(tickRuns(image, xCenter, yCenter + 6, s, end), ticks);
        // Nothing at all on the other side of the centre.
        QCOMPARE(tickRuns(image, xCenter, yCenter + 6, -s, int(3 * ds + 12)), 0);
        // The arrowhead's point lies past the end of the scale.
        const int tipOffset = int(3 * ds + 5);
        QCOMPARE(painted(image, xCenter + s * tipOffset, yCenter + 6), arrow != 0);
        QVERIFY(!painted(image, xCenter - s * tipOffset, yCenter + 6));
        // The centre mark reaches from above the middle to 6 px above the bottom.
        QVERIFY(painted(image, xCenter, yCenter));
        QVERIFY(painted(image, xCenter, image.height() - 8));
        QVERIFY(!painted(image, xCenter, image.height() - 3));

        // The colours carry the state: marks and their outlines, below the labels.
        const QColor fill = enabled ? QColor("lightgreen") : QColor("#727272");
        const QColor outline = enabled ? QColor("darkgreen") : QColor("darkgrey");
        const QColor otherFill = enabled ? QColor("#727272") : QColor("lightgreen");
        const QColor otherOutline = enabled ? QColor("darkgrey") : QColor("darkgreen");
        bool seenFill = false, seenOutline = false, seenOther = false;
        for (int y = yCenter; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (qAlpha(pixel) < 40)
                    continue;
                seenFill = seenFill || near(pixel, fill, 12);
                seenOutline = seenOutline || near(pixel, outline, 12);
                seenOther = seenOther || near(pixel, otherFill, 12) || near(pixel, otherOutline, 12);
            }
        }
        QVERIFY(seenFill);
        QVERIFY(seenOutline);
        QVERIFY(!seenOther);

        const QString name = QStringLiteral("strip-%1").arg(QString::fromLatin1(QTest::currentDataTag()))
                                 .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
        QVERIFY(grab(m_strip).save(lqtest::screenshotPath(name + QStringLiteral(".png"))));
        QVERIFY(image.save(lqtest::screenshotPath(name + QStringLiteral("-scale.png"))));
    }

    void fiveDrawsWhatThreeDraws()
    {
        QVERIFY(showStrip(900, true));
        QQuickItem* scale = named("exposureIndicator");
        setEv(3.0);
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        const QImage three = grab(scale);
        setEv(5.0);
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        const QImage five = grab(scale);
        QCOMPARE(named("evTxt")->property("text").toString(), QStringLiteral("5.00 EV"));
        // Below the labels the two pictures are the same.
        const int yCenter = three.height() / 2;
        QCOMPARE(three.copy(0, yCenter, three.width(), three.height() - yCenter),
                 five.copy(0, yCenter, five.width(), five.height() - yCenter));
    }

    void scaleRepaintsOnlyOnChange()
    {
        QVERIFY(showStrip(900, true));
        QQuickItem* scale = named("exposureIndicator");
        QSignalSpy paints(scale, SIGNAL(painted()));
        setEv(1.0);
        QVERIFY(lqtest::waitFor([&] { return paints.count() == 1; }, lqtest::scaled(5000), QStringLiteral("a paint")));
        // The same value again, and frames that other items ask for: no paint.
        setEv(1.0);
        for (int i = 0; i < 5; ++i) {
            m_window->window().update();
            QVERIFY(lqtest::waitForLayout(&m_window->window()));
        }
        QCOMPARE(paints.count(), 1);
        m_strip->setEnabled(false);
        QVERIFY(lqtest::waitFor([&] { return paints.count() == 2; }, lqtest::scaled(5000), QStringLiteral("a paint")));
    }

    void withoutCameraEverythingHides()
    {
        QVERIFY(showStrip(900, false));
        QCOMPARE(named("evTxt")->property("text").toString(), QStringLiteral("0.00 EV"));
        for (const char* name : {"shutterBtn", "apertureBtn", "isoBtn", "expCompBtn", "wbBtn", "focalLengthBtn",
                                 "lvUiSwitchBtn", "lvFullScreenSwitchBtn", "batteryBtn", "remainingFreeBtn"}) {
            QQuickItem* btn = named(name);
            QVERIFY2(btn, name);
            QVERIFY2(!btn->isVisible(), name);
            QVERIFY2(btn->property("text").toString().isEmpty(), name);
        }
        QVERIFY(!named("serialSensors")->isVisible());
        const QImage image = grab(named("exposureIndicator"));
        QCOMPARE(tickRuns(image, 50, image.height() / 2 + 6, 1, 45), 0);
        QCOMPARE(tickRuns(image, 50, image.height() / 2 + 6, -1, 45), 0);
        QVERIFY(grab(m_strip).save(lqtest::screenshotPath(QStringLiteral("strip-no-camera.png"))));
    }

    void rowShowsCaptionsAndReadoutsSitRight()
    {
        QVERIFY(showStrip(2000, true));
        QCOMPARE(named("shutterBtn")->property("text").toString(),
                 m_buttons->shutterBtn()->title() + QStringLiteral("<br><font size=\"1\">Shutter</font>"));
        QVERIFY(named("shutterBtn")->isVisible());
        QCOMPARE(named("focalLengthBtn")->property("text").toString(),
                 m_buttons->focalLengthBtn()->title() + QStringLiteral("<br><font size=\"1\">mm</font>"));

        QQuickItem* battery = named("batteryBtn");
        QQuickItem* lvSwitch = named("lvUiSwitchBtn");
        QQuickItem* fullScreen = named("lvFullScreenSwitchBtn");
        QVERIFY(battery->isVisible() && named("remainingFreeBtn")->isVisible());
        // Live view off: both live-view buttons take no width.
        QVERIFY(!lvSwitch->isVisible() && !fullScreen->isVisible());
        QCOMPARE(lvSwitch->width(), 0.0);
        QCOMPARE(battery->x() + battery->width(), m_strip->width());

        setLiveview(true);
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        QVERIFY(lvSwitch->isVisible() && fullScreen->isVisible());
        QCOMPARE(lvSwitch->width(), m_strip->height());
        QCOMPARE(battery->x() + battery->width(), m_strip->width() - 2 * m_strip->height());
        QCOMPARE(named("remainingFreeBtn")->x() + named("remainingFreeBtn")->width(), battery->x());
        QVERIFY(grab(m_strip).save(lqtest::screenshotPath(QStringLiteral("strip-liveview.png"))));

        setLiveview(false);
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        QCOMPARE(battery->x() + battery->width(), m_strip->width());
    }

    void valueTitleIsText()
    {
        QVERIFY(showStrip(2000, true));
        m_buttons->shutterBtn()->setTitle(QStringLiteral("<img src=\"http://127.0.0.1:9/x.png\">1/<b>250</b> & \"x\""));
        QCOMPARE(named("shutterBtn")->property("text").toString(),
                 QStringLiteral("&lt;img src=&quot;http://127.0.0.1:9/x.png&quot;&gt;1/&lt;b&gt;250&lt;/b&gt; &amp; &quot;x&quot;"
                                "<br><font size=\"1\">Shutter</font>"));
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        QVERIFY(grab(m_strip).save(lqtest::screenshotPath(QStringLiteral("strip-markup-title.png"))));
    }

    // In a narrow strip the exposure scale leaves the middle for the
    // readouts' side, so the buttons keep what room there is, and the row
    // that still does not fit flicks.
    void rowFlicksWhenNarrow()
    {
        QVERIFY(showStrip(400, true));
        QQuickItem* flickable = named("leftFlickable");
        QQuickItem* scale = named("exposureIndicator");
        QQuickItem* remaining = named("remainingFreeBtn");
        QVERIFY(flickable->clip());
        QVERIFY2(flickable->width() > 150.0, qPrintable(QString::number(flickable->width())));
        QCOMPARE(scale->x() + scale->width() + 10, remaining->x());
        QCOMPARE(flickable->width(), scale->x());
        QVERIFY(flickable->property("contentWidth").toDouble() > flickable->width());
    }
};

LQ_TEST_MAIN(TestBottomStripView)
#include "tst_bottomstripview.moc"
