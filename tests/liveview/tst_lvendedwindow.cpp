// Live view that the camera ends, told where the photographer looks: the
// application's real window with a simulated camera on a network link as
// its active camera, live view started with the camera screen's button and
// drawn by the screen's own item. When the camera leaves live view (or
// stays busy past the bound) the picture goes, and the reason stands on the
// camera screen where the picture was, in the status log as well; the
// notice closes by itself, or when live view starts again.

#include "../qml/sentencecheck.h"
#include "camerarun.h"
#include "lqtest.h"
#include "netcamera.h"
#include "shellwindow.h"

#include "camera/devicescreen.h"
#include "camera/dslrdevicebuttons.h"
#include "core/dslrsettings.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "image/dslrimagemanager.h"
#include "shell/screenmanager.h"

#include <QDateTime>
#include <QPointer>
#include <QQuickItem>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <opencv2/core.hpp>

#include <memory>

using namespace lqsim;

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libQt5Widgets.so\nleak:libLLVM\nleak:libxcb-glx\n";
}

namespace {
constexpr quint16 kNikonFrame = 0x9203;
// How long the Sony simulator holds an event request without news: well
// past the moment its stream is refused, well inside the silence rule.
constexpr int kSonyHoldMs = 6000;

enum class Ending { LeftLiveView, StayedBusy };
enum class Then { ClosesByItself, LiveViewAgain };
} // namespace

Q_DECLARE_METATYPE(Ending)
Q_DECLARE_METATYPE(Then)

class TestLvEndedWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void endTold_data();
    void endTold();
    void noticeStaysWhole_data();
    void noticeStaysWhole();

private:
    DeviceScreen* cameraScreen() const
    {
        return m_shell.window() ? qobject_cast<DeviceScreen*>(m_shell.window()->currentScreen()) : nullptr;
    }
    DslrDeviceButtons* buttons() const
    {
        DeviceScreen* screen = cameraScreen();
        return screen ? screen->deviceButtons() : nullptr;
    }
    QQuickItem* item(const QString& name) const
    {
        return m_shell.window() ? lqtest::findNamed(m_shell.window()->contentItem(), name) : nullptr;
    }
    // The notice's text while it is on the screen, empty otherwise.
    QString noticeShown() const
    {
        QQuickItem* notice = item(QStringLiteral("lvEndedNotice"));
        QQuickItem* text = item(QStringLiteral("lvEndedText"));
        if (!notice || !text || !notice->isVisible() || notice->width() <= 0 || notice->height() <= 0)
            return QString();
        return text->property("text").toString();
    }
    QString statusLog() const { return m_shell.window() ? m_shell.window()->statusMessage() : QString(); }
    // The camera screen shows this camera with frames from its live view,
    // started with the screen's button.
    bool showInLiveView(DslrDeviceBase* device);
    // A camera of `kind` shown in live view, then ended by the camera as
    // `ending` says; returns the camera once its notice is on the screen,
    // with the notice's text in `shown`; null (with a failure) otherwise.
    DslrDeviceBase* endLiveViewByCamera(const QString& kind, Ending ending, QString* shown);

    lqtest::ShellWindow m_shell;
    std::unique_ptr<QTemporaryDir> m_dir;
    lqtest::NetCamera m_camera;
};

void TestLvEndedWindow::initTestCase()
{
    qRegisterMetaType<DslrDeviceBase*>("DslrDeviceBase*");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    lqtest::prepareCameraSettings(m_dir->path());
    DslrSettings::instance()->setConnectAll(false);
    DslrSettings::instance()->setConnectionLossAudioNotification(false);
    QVERIFY(DslrImageManager::instance());
    QVERIFY(m_shell.load());
}

void TestLvEndedWindow::cleanupTestCase()
{
    m_shell.unload();
    m_dir.reset();
}

void TestLvEndedWindow::cleanup()
{
    m_camera.thaw();
    if (m_camera.ptp)
        m_camera.ptp->clearFaults();
    DslrDeviceManager* manager = DslrDeviceManager::instance();
    manager->closeAllDevices();
    QVERIFY(lqtest::waitFor([manager] { return manager->devicesCount() == 0; }, lqtest::scaled(20000),
                            QStringLiteral("every camera closed")));
    m_camera.stop();
    if (m_shell.warnings())
        QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join(QLatin1Char('\n'))));
}

bool TestLvEndedWindow::showInLiveView(DslrDeviceBase* device)
{
    const QPointer<DslrDeviceBase> guard(device);
    if (!lqtest::waitFor([this, guard] { return guard && buttons() && buttons()->device() == guard; },
                         lqtest::scaled(20000), QStringLiteral("the camera screen to show the camera")))
        return false;
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    if (!guard->isLiveviewStarted())
        buttons()->startStopLiveView();
    return lqtest::waitFor(
        [guard, before] { return guard && guard->isLiveviewStarted() && guard->lvFrameTime() > before && !guard->lvFrame().empty(); },
        lqtest::scaled(20000), QStringLiteral("frames on the camera screen"));
}

void TestLvEndedWindow::endTold_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<Then>("then");
    QTest::newRow("Nikon, PTP/IP, left live view") << "nikon" << Ending::LeftLiveView << Then::ClosesByItself;
    QTest::newRow("Canon, PTP/IP, left live view") << "canon" << Ending::LeftLiveView << Then::ClosesByItself;
    QTest::newRow("Sony, left live view") << "sony" << Ending::LeftLiveView << Then::ClosesByItself;
    QTest::newRow("Nikon, PTP/IP, stayed busy") << "nikon" << Ending::StayedBusy << Then::ClosesByItself;
    QTest::newRow("Canon, PTP/IP, left live view, started again")
        << "canon" << Ending::LeftLiveView << Then::LiveViewAgain;
}

DslrDeviceBase* TestLvEndedWindow::endLiveViewByCamera(const QString& kind, Ending ending, QString* shown)
{
    m_camera.kind = kind;
    if (!m_camera.start())
        return nullptr;
    // The Sony camera's report of the end comes with its next event answer,
    // which it holds for a while: the refused stream is what tells first.
    if (m_camera.sony)
        m_camera.sony->setHoldLimitMs(kSonyHoldMs);
    DslrDeviceBase* device = m_camera.connectDevice();
    if (!device)
        return nullptr;
    lqtest::placeOnWorker(device);
    if (!lqtest::handToManager(DslrDeviceManager::instance(), device) || !showInLiveView(device))
        return nullptr;
    if (!noticeShown().isEmpty()) {
        QTest::qFail("a notice before live view ended", __FILE__, __LINE__);
        return nullptr;
    }
    if (!m_camera.holdEventsFromNow())
        return nullptr;
    if (ending == Ending::LeftLiveView)
        m_camera.endLiveViewQuietly();
    else
        m_camera.ptp->injectFault(SimFault::DeviceBusy, kNikonFrame, -1);

    // Past the bound of a busy camera (some 10 s of requests ever more
    // slowly) with room to spare.
    const QPointer<DslrDeviceBase> guard(device);
    if (!lqtest::waitFor([this, shown] { return !(*shown = noticeShown()).isEmpty(); }, lqtest::scaled(40000),
                         QStringLiteral("the reason on the camera screen")))
        return nullptr;
    return guard.data();
}

void TestLvEndedWindow::endTold()
{
    QFETCH(QString, kind);
    QFETCH(Ending, ending);
    QFETCH(Then, then);
    QString shown;
    DslrDeviceBase* device = endLiveViewByCamera(kind, ending, &shown);
    QVERIFY(device);
    const QPointer<DslrDeviceBase> guard(device);
    QVERIFY(!device->isLiveviewStarted());
    const QString prefix = QStringLiteral("Live view of %1 ended: ").arg(device->productName());
    const QString advice = QStringLiteral(". Press the live-view button to start it again.");
    if (ending == Ending::LeftLiveView) {
        QCOMPARE(shown, prefix + QStringLiteral("the camera is not in live view") + advice);
    } else {
        QVERIFY2(shown.startsWith(prefix + QStringLiteral("no picture came for ")), qPrintable(shown));
        QVERIFY2(shown.endsWith(QStringLiteral(" s; the camera was busy") + advice), qPrintable(shown));
    }
    // The picture it replaces is gone; the status log holds the same line.
    QQuickItem* area = item(QStringLiteral("liveviewArea"));
    QVERIFY(area);
    QVERIFY(!area->isVisible());
    QVERIFY2(statusLog().contains(QStringLiteral("  ") + shown), qPrintable(statusLog()));
    // Told on the screen, not in a box that takes the keys.
    QQuickItem* box = item(QStringLiteral("messageBox"));
    QVERIFY(!box || !box->isVisible() || box->y() < 0);

    if (then == Then::ClosesByItself) {
        QVERIFY(lqtest::waitFor([this] { return noticeShown().isEmpty(); },
                                lqtest::scaled(DslrDeviceButtons::LvEndedNoticeMs + 10000),
                                QStringLiteral("the notice to close by itself")));
    } else {
        if (m_camera.ptp)
            m_camera.ptp->clearFaults();
        QVERIFY(showInLiveView(device));
        // Old news once the picture is back.
        QCOMPARE(noticeShown(), QString());
    }
    QVERIFY(guard);
    // The status log keeps it.
    QVERIFY2(statusLog().contains(QStringLiteral("  ") + shown), qPrintable(statusLog()));
}

// The notice is whole at a window of each size, at the density the run
// has: every word painted inside its plate and the window, under no button.
void TestLvEndedWindow::noticeStaysWhole_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Ending>("ending");
    QTest::newRow("1280x720, left live view") << QSize(1280, 720) << Ending::LeftLiveView;
    QTest::newRow("800x600, left live view") << QSize(800, 600) << Ending::LeftLiveView;
    QTest::newRow("800x600, stayed busy") << QSize(800, 600) << Ending::StayedBusy;
}

void TestLvEndedWindow::noticeStaysWhole()
{
    QFETCH(QSize, size);
    QFETCH(Ending, ending);
    ScreenManager* window = m_shell.window();
    const QSize before = window->size();
    const auto restore = qScopeGuard([&] { window->resize(before); });
    window->resize(size);
    QVERIFY(lqtest::waitFor([&] { return window->contentItem()->width() == size.width(); }, lqtest::scaled(5000),
                            "the window's size"));
    QString shown;
    QVERIFY(endLiveViewByCamera(QStringLiteral("nikon"), ending, &shown));
    QVERIFY(lqtest::waitForLayout(window));
    QVERIFY(window->grabWindow().save(lqtest::screenshotPath(
        QStringLiteral("lv-ended-%1x%2-%3.png")
            .arg(size.width())
            .arg(size.height())
            .arg(ending == Ending::LeftLiveView ? "left" : "busy"))));
    QQuickItem* notice = item(QStringLiteral("lvEndedNotice"));
    const QStringList findings = sentencecheck::whole(item(QStringLiteral("lvEndedText")), window)
        + sentencecheck::boxInside(notice, window);
    QVERIFY2(findings.isEmpty(), qPrintable(shown + '\n' + findings.join('\n')));
}

LQ_TEST_MAIN(TestLvEndedWindow)
#include "tst_lvendedwindow.moc"
