// The audio-capture dialog with its view in a window under Xvfb: the strip's
// seven buttons and their first texts, the bars the view builds from the
// trigger, the limits dragged with the mouse, "Clear", the listening and
// camera buttons, and a camera closed while the dialog is open.

#include "dialogview.h"
#include "lqtest.h"

#include "audio/audiocapture.h"
#include "audio/audiocapturedialog.h"
#include "audio/frequencybins.h"
#include "audio/audiobar.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "device/dslrdevicesettings.h"
#include "shell/dslrbuttonmodel.h"

#include <QThread>

// The platform's D-Bus plugin and the software GL driver keep a few
// allocations until exit; they are not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libQt5Widgets.so\nleak:libLLVM\nleak:libxcb-glx\n";
}

namespace {

class IdleCamera : public DslrDeviceBase
{
    Q_OBJECT
public:
    IdleCamera()
        : DslrDeviceBase(nullptr)
    {
        setVendorName(QStringLiteral("Maker"));
        setProductName(QStringLiteral("Cam"));
    }

protected:
    bool initializeDevice() override { return true; }
};

QList<int> typesOf(const QList<DslrButtonModel*>& buttons)
{
    QList<int> types;
    for (DslrButtonModel* btn : buttons)
        types << btn->buttonType();
    return types;
}

QStringList titlesOf(const QList<DslrButtonModel*>& buttons)
{
    QStringList titles;
    for (DslrButtonModel* btn : buttons)
        titles << (btn->isTextual() ? btn->title() : btn->iconPath().section('/', -1));
    return titles;
}

} // namespace

class TestAudioCaptureDialog : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<qmlharness::Window> m_window;
    std::unique_ptr<lqtest::QmlWarnings> m_warnings;
    QPointer<AudioCaptureDialog> m_model;
    QPointer<QQuickItem> m_view;
    QThread* m_cameraThread = nullptr;

    AudioCapture* trigger() const { return DslrDeviceManager::instance()->audioCapture(); }
    DslrButtonModel* button(int type) const { return m_model->getDslrButton(type); }
    QQuickItem* area() const { return audiotest::named(m_view, QStringLiteral("spectrumArea")); }

    bool open()
    {
        m_model = new AudioCaptureDialog(nullptr);
        m_view = audiotest::showDialog(*m_window, m_model);
        return m_view && lqtest::waitForLayout(&m_window->window());
    }

    // A point of the spectrum area in window coordinates.
    QPoint inArea(double x, double y) const
    {
        return area()->mapToScene(QPointF(x, y)).toPoint();
    }
    double slotWidth() const { return (area()->width() - 10) / trigger()->barList().size(); }

    void drag(const QList<QPoint>& points)
    {
        QTest::mousePress(&m_window->window(), Qt::LeftButton, Qt::NoModifier, points.first());
        for (const QPoint& p : points.mid(1))
            QTest::mouseMove(&m_window->window(), p);
        QTest::mouseRelease(&m_window->window(), Qt::LeftButton, Qt::NoModifier, points.last());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(DslrDeviceManager::instance()->audioCapture());
        m_window = std::make_unique<qmlharness::Window>();
        QVERIFY(m_window->ready());
        m_warnings = std::make_unique<lqtest::QmlWarnings>(&m_window->engine());
        m_cameraThread = new QThread;
        m_cameraThread->setObjectName(QStringLiteral("dslr device worker"));
        m_cameraThread->start();
    }

    void cleanup()
    {
        if (m_view)
            QMetaObject::invokeMethod(m_view, "closeDialog");
        QVERIFY(lqtest::waitFor([&] { return !m_model; }, lqtest::scaled(5000), "the dialog to go"));
        QVERIFY2(m_warnings->isEmpty(), qPrintable(m_warnings->messages().join('\n')));
        trigger()->clearLimits();
        trigger()->setSpectrumNumBands(64);
    }

    void cleanupTestCase()
    {
        DslrDeviceManager::instance()->closeAllDevices();
        lqtest::waitFor([&] { return DslrDeviceManager::instance()->devicesCount() == 0; }, lqtest::scaled(5000),
                        "the cameras to close");
        m_cameraThread->quit();
        m_cameraThread->wait();
        delete m_cameraThread;
        m_warnings.reset();
        m_window.reset();
    }

    void opensWithTheDefaults()
    {
        QVERIFY(open());
        QCOMPARE(m_model->dialogTitle(), QStringLiteral("Audio initiated capture"));
        QCOMPARE(m_model->uiPath(), QStringLiteral("AudioCaptureDialog.qml"));
        QCOMPARE(typesOf(m_model->topButtonList()), (QList<int>{0, 6, 5, 1, 2, 3, 4}));
        QCOMPARE(titlesOf(m_model->topButtonList()),
                 (QStringList{"microphone.png", "camera.png", "Clear", "64", "0.0", "10000.0", "Off"}));
        QCOMPARE(button(1)->dialogTitle(), QStringLiteral("Spectrum bars number"));
        QCOMPARE(button(2)->dialogTitle(), QStringLiteral("Spectrum low frequency"));
        QCOMPARE(button(3)->dialogTitle(), QStringLiteral("Spectrum high frequency"));
        QCOMPARE(button(4)->dialogTitle(), QStringLiteral("Spectrum window function"));
        QCOMPARE(button(2)->propertyDisplayValues().size(), 14);
        QVERIFY(!button(0)->isChecked());
        QVERIFY(!button(6)->isChecked());

        // The strip shows the buttons; the area 64 bars without limit lines.
        QVERIFY(audiotest::named(m_view, QStringLiteral("audioButton6")));
        const QList<QQuickItem*> bars = audiotest::barItems(m_view);
        QCOMPARE(bars.size(), 64);
        for (QQuickItem* bar : bars)
            QVERIFY(!audiotest::named(bar, QStringLiteral("limitLine"))->isVisible());
        QCOMPARE(bars.at(10)->x(), slotWidth() * 10 + 5);
        audiotest::saveScreenshot(*m_window, QStringLiteral("defaults"));
    }

    // A level follows its bar; red once it reaches a limit.
    void barsShowLevels()
    {
        QVERIFY(open());
        FrequencySpectrum s(4096);
        s[2].frequencyHz = 2000.0;
        s[2].strength = 0.8;
        s[3].frequencyHz = 5000.0;
        s[3].strength = 0.4;
        trigger()->barList().at(32)->setLimit(0.3);
        trigger()->spectrumChanged(s);
        const QList<QQuickItem*> bars = audiotest::barItems(m_view);
        QQuickItem* level = audiotest::named(bars.at(12), QStringLiteral("level"));
        QVERIFY(std::abs(level->height() - (0.8 * bars.at(12)->height() - 5)) < 0.5);
        QCOMPARE(level->property("color").value<QColor>(), QColor("green"));
        QCOMPARE(audiotest::named(bars.at(32), QStringLiteral("level"))->property("color").value<QColor>(),
                 QColor("red"));
        QVERIFY(audiotest::named(bars.at(12), QStringLiteral("peak"))->isVisible());
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        audiotest::saveScreenshot(*m_window, QStringLiteral("levels"));
        // Back to 0: the level falls.
        trigger()->spectrumChanged(FrequencySpectrum(4096));
        QVERIFY(lqtest::waitFor([&] { return level->height() == 0.0; }, lqtest::scaled(3000), "the level to fall"));
    }

    // "16" rebuilds the view with 16 bars that keep the first limits.
    void sixteenBarsKeepTheFirstLimits()
    {
        QVERIFY(open());
        for (int i = 0; i < 64; ++i)
            trigger()->barList().at(i)->setLimit((i + 1) / 100.0);
        button(1)->setDslrPropertyValue(0);
        QCOMPARE(button(1)->title(), QStringLiteral("16"));
        QCOMPARE(trigger()->spectrumNumBands(), 16);
        const QList<QQuickItem*> bars = audiotest::barItems(m_view);
        QCOMPARE(bars.size(), 16);
        for (int i = 0; i < 16; ++i) {
            QCOMPARE(bars.at(i)->property("limit").toDouble(), (i + 1) / 100.0);
            QVERIFY(audiotest::named(bars.at(i), QStringLiteral("limitLine"))->isVisible());
        }
        // The other lists reach the trigger too; a range the trigger refuses
        // leaves it as it was.
        button(4)->setDslrPropertyValue(1);
        QCOMPARE(trigger()->windowFunction(), 1);
        button(2)->setDslrPropertyValue(13);    // 44100 Hz, above the high end
        QCOMPARE(trigger()->spectrumLowFreq(), 0.0);
        button(3)->setDslrPropertyValue(12);    // 22050 Hz
        QCOMPARE(trigger()->spectrumHighFreq(), 22050.0);
        button(3)->setDslrPropertyValue(10);
        button(4)->setDslrPropertyValue(0);
    }

    // Drags set the limits of the bars swept: about 1 from the top edge,
    // 0.5 from the middle, above 1 and below 0 outside the area.
    void dragsSetLimits_data()
    {
        QTest::addColumn<double>("fromTop");   // share of the area's height
        QTest::addColumn<double>("limit");
        QTest::addColumn<bool>("lineShown");
        QTest::newRow("top edge") << 0.0 << 1.0 << true;
        QTest::newRow("middle") << 0.5 << 0.5 << true;
        QTest::newRow("above the area") << -0.2 << 1.2 << true;
        QTest::newRow("below the area") << 1.3 << -0.3 << false;
    }

    void dragsSetLimits()
    {
        QFETCH(double, fromTop);
        QFETCH(double, limit);
        QFETCH(bool, lineShown);
        QVERIFY(open());
        const double h = area()->height();
        const double w = slotWidth();
        // Press inside over bar 3, sweep to bar 6 at the row's height.
        const double y = fromTop * h + (fromTop <= 0.0 ? 1 : 0);
        drag({inArea(3.5 * w, h / 2), inArea(3.5 * w, y), inArea(4.5 * w, y), inArea(5.5 * w, y), inArea(6.5 * w, y)});
        const QList<SpectrumBar*> bars = trigger()->barList();
        for (int i = 4; i <= 6; ++i)
            QVERIFY2(std::abs(bars.at(i)->limit() - limit) < 0.02, qPrintable(QString::number(bars.at(i)->limit())));
        QCOMPARE(bars.at(2)->limit(), 0.0);
        QCOMPARE(bars.at(7)->limit(), 0.0);
        QCOMPARE(audiotest::named(audiotest::barItems(m_view).at(5), QStringLiteral("limitLine"))->isVisible(), lineShown);
        if (limit < 0) {
            // Any level is at or above a limit below 0: shown red, though
            // the trigger never fires for such a bar.
            QCOMPARE(audiotest::named(audiotest::barItems(m_view).at(5), QStringLiteral("level"))
                         ->property("color")
                         .value<QColor>(),
                     QColor("red"));
        }
        // Pressing again replaces the limits of the bars swept.
        drag({inArea(5.5 * w, h * 0.75), inArea(5.5 * w, h * 0.75)});
        QVERIFY(std::abs(bars.at(5)->limit() - 0.25) < 0.02);
        // Left of the area or past the last slot: nothing changes.
        drag({inArea(-3, h / 2), inArea(2 * w, h / 2)});
        drag({inArea(area()->width() - 2, h / 2)});
        QCOMPARE(bars.at(0)->limit(), 0.0);
        QCOMPARE(bars.at(63)->limit(), 0.0);
    }

    void clearRemovesEveryLimit()
    {
        QVERIFY(open());
        for (SpectrumBar* bar : trigger()->barList())
            bar->setLimit(0.4);
        button(5)->performButtonPress();
        for (SpectrumBar* bar : trigger()->barList())
            QCOMPARE(bar->limit(), 0.0);
        for (QQuickItem* bar : audiotest::barItems(m_view))
            QVERIFY(!audiotest::named(bar, QStringLiteral("limitLine"))->isVisible());
    }

    // The microphone button shows the input's state as it reports it; with
    // no input here a press starts nothing.
    void microphoneButtonFollowsTheInput()
    {
        QVERIFY(open());
        if (!trigger()->isInitialized()) {
            button(0)->performButtonPress();
            QVERIFY(!trigger()->isStarted());
            QVERIFY(!button(0)->isChecked());
        }
        trigger()->onAudioStateChanged(QAudio::ActiveState);
        QVERIFY(button(0)->isChecked());
        trigger()->onAudioStateChanged(QAudio::StoppedState);
        QVERIFY(!button(0)->isChecked());
    }

    // The camera button toggles the option of the camera active at
    // construction; once that camera is gone it does nothing.
    void cameraButton()
    {
        // Without a camera: unchecked, and a press does nothing.
        QVERIFY(open());
        button(6)->performButtonPress();
        QVERIFY(!button(6)->isChecked());
        QMetaObject::invokeMethod(m_view, "closeDialog");
        QVERIFY(lqtest::waitFor([&] { return !m_model; }, lqtest::scaled(5000), "the dialog to go"));

        DslrDeviceManager* manager = DslrDeviceManager::instance();
        auto* camera = new IdleCamera;
        camera->moveToThread(m_cameraThread);
        QPointer<QObject> guard(camera);
        manager->onDslrDeviceCraeted(camera);
        QVERIFY(lqtest::waitFor([&] { return manager->activeDevice() == camera; }, lqtest::scaled(5000),
                                "the camera to open"));
        QVERIFY(open());
        QCOMPARE(m_model->camera(), camera);
        QVERIFY(!button(6)->isChecked());
        button(6)->performButtonPress();
        QVERIFY(button(6)->isChecked());
        QVERIFY(camera->deviceSettings()->audioCaptureEnabled());
        button(6)->performButtonPress();
        QVERIFY(!button(6)->isChecked());
        QVERIFY(!camera->deviceSettings()->audioCaptureEnabled());

        // The camera closes while the dialog is open.
        manager->closeAllDevices();
        // isNull(), not a cast: the camera may be in its destructor on its
        // own thread right now.
        QVERIFY(lqtest::waitFor([&] { return guard.isNull(); }, lqtest::scaled(5000), "the camera to go"));
        QVERIFY(!m_model->camera());
        button(6)->performButtonPress();
        QVERIFY(!button(6)->isChecked());
    }
};

LQ_TEST_MAIN(TestAudioCaptureDialog)
#include "tst_audiocapturedialog.moc"
