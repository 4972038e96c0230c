// The real window reaches a Wi-Fi camera the way a user does: a long press
// on the Nikon Wi-Fi button asks "Enter Nikon IP address", Ok with
// 127.0.0.1 connects to the simulated D7100 on the PTP/IP port, and the
// camera's tile shows in the device bar. With LQ_SCREENSHOT_DIR set, the
// window is saved there as ptpip-nikon-wifi.png.

#include "camerarun.h"
#include "lqtest.h"
#include "shellwindow.h"
#include "simcamera.h"
#include "simptpipserver.h"

#include "core/dslrsettings.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "shell/screenmanager.h"

#include <QDir>
#include <QQuickItem>
#include <QTemporaryDir>

using namespace lqsim;

class TestPtpIpWindow : public QObject
{
    Q_OBJECT
private slots:
    void nikonWifiButtonShowsCameraTile();

private:
    // The first item whose property `name` holds a text containing `part`.
    static QQuickItem* withText(QQuickItem* root, const char* name, const QString& part)
    {
        return lqtest::findItem(root, [&](QQuickItem* item) {
            return item->isVisible() && item->property(name).toString().contains(part);
        });
    }
    static QQuickItem* buttonWithIcon(QQuickItem* root, const QString& icon)
    {
        // The top bar's buttons show their model's icon.
        return lqtest::findItem(root, [&](QQuickItem* item) {
            return item->isVisible() && item->property("iconSource").toString().contains(icon);
        });
    }
    static QPoint centreOf(QQuickItem* item)
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
};

void TestPtpIpWindow::nikonWifiButtonShowsCameraTile()
{
    QTemporaryDir saveDir;
    QVERIFY(saveDir.isValid());
    lqtest::prepareCameraSettings(saveDir.path());
    DslrSettings::instance()->setLastWifiIp(QStringLiteral("127.0.0.1"));

    SimCamera camera(SimPersonality::nikon(0x0430));
    camera.addJpeg(QStringLiteral("DSC_0001.JPG"), 1600, 1066, 5);
    SimPtpIpServer server(&camera);
    QVERIFY2(server.start(PtpCommunicatorPtpIp::DefaultPort), "port 15740 is taken");

    lqtest::ShellWindow shell;
    QVERIFY(shell.load());
    ScreenManager* window = shell.window();
    QQuickItem* root = window->contentItem();

    QQuickItem* wifi = nullptr;
    QVERIFY(lqtest::waitFor([&] { return (wifi = buttonWithIcon(root, QStringLiteral("wifi_nikon"))) != nullptr; },
                            lqtest::scaled(5000), "the Nikon Wi-Fi button"));
    QVERIFY(lqtest::waitForLayout(window));
    // The top bar slides in: press only once the button stands still, or a
    // slow machine presses where its neighbour is by then.
    QPoint at = centreOf(wifi);
    int still = 0;
    QVERIFY(lqtest::waitFor([&] {
        const QPoint now = centreOf(wifi);
        still = now == at ? still + 1 : 0;
        at = now;
        return still >= 5;
    }, lqtest::scaled(10000), "the Nikon Wi-Fi button to stand still"));
    // Held until the address message shows: a long press. Other tests'
    // windows share the virtual display, and one that takes the activation
    // meanwhile cancels the press (a window that loses it lets go of the
    // mouse, so the hold never ends in a long press): the press is made on
    // the active window, and made again when the window lost the activation
    // before the message came.
    QQuickItem* ipEdit = nullptr;
    for (int attempt = 0; attempt < 5 && !ipEdit; ++attempt) {
        QVERIFY(lqtest::waitFor([&] {
            if (!window->isActive())
                window->requestActivate();
            return window->isActive();
        }, lqtest::scaled(5000), "the window's activation"));
        bool deactivated = false;
        const QMetaObject::Connection watch = QObject::connect(window, &QWindow::activeChanged, window, [&] {
            if (!window->isActive())
                deactivated = true;
        });
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at);
        const bool ended = lqtest::waitFor([&] {
            ipEdit = lqtest::findNamed(root, QStringLiteral("ipEdit"));
            return ipEdit || deactivated;
        }, lqtest::scaled(10000), "the address message");
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at);
        QObject::disconnect(watch);
        QVERIFY(ended);
    }
    QVERIFY2(ipEdit, "the window lost the activation during every long press");
    QVERIFY(withText(root, "text", QStringLiteral("Enter Nikon IP address")));
    QCOMPARE(ipEdit->property("text").toString(), QStringLiteral("127.0.0.1"));
    QQuickItem* ok = nullptr;
    QVERIFY(lqtest::waitFor([&] {
        ok = lqtest::findItem(root, [](QQuickItem* item) {
            return item->isVisible() && item->property("btnModel").value<QObject*>()
                && item->property("text").toString() == QLatin1String("Ok");
        });
        return ok != nullptr;
    }, lqtest::scaled(5000), "the Ok button"));
    QVERIFY(lqtest::waitForLayout(window));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(ok));

    auto* manager = qobject_cast<DslrDeviceManager*>(window->dslrDeviceManager());
    QVERIFY(manager);
    QVERIFY(lqtest::waitFor([&] { return manager->devicesCount() == 1; }, lqtest::scaled(60000), "the camera to open"));
    QCOMPARE(server.initialisedSessions(), 1);
    // The camera screen comes up for the new camera; the user brings the
    // device bar back to see the tile.
    window->setManagerVisible(true);
    QQuickItem* tile = nullptr;
    QVERIFY(lqtest::waitFor([&] {
        tile = lqtest::findItem(root, [](QQuickItem* item) {
            return item->objectName() == QLatin1String("deviceTile") && item->isVisible();
        });
        return tile && withText(tile, "text", QStringLiteral("D7100"));
    }, lqtest::scaled(10000), "the D7100 tile"));
    QVERIFY(lqtest::waitForLayout(window));
    const QString dir = qEnvironmentVariable("LQ_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        QVERIFY(window->grabWindow().save(QDir(dir).filePath(QStringLiteral("ptpip-nikon-wifi.png"))));
    }
    shell.unload();
    QVERIFY(lqtest::waitFor([&] { return server.openConnections() == 0; }, lqtest::scaled(30000),
                            "the camera's connections closed"));
}

LQ_TEST_MAIN(TestPtpIpWindow)
#include "tst_ptpipwindow.moc"
