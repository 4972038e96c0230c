// The camera screen in the application's real window with simulated cameras
// on the USB testbed: a plugged camera fills both columns with its buttons in
// order, every icon they name is a resource, the strip shows the camera's
// values in words, and unplugging it parks the columns and brings back the
// device-manager overlay. A picture of the window is kept per camera under
// screenshots/. Runs under umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "shellwindow.h"
#include "signallog.h"

#include "camera/devicescreen.h"
#include "camera/dslrdevicebuttons.h"
#include "core/dslrsettings.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrdevicemanager.h"
#include "shell/buttoncategory.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/screenmanager.h"

#include "simcamera.h"
#include "simusbdevice.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>

using namespace lqsim;

// Loading the window pulls in the platform's D-Bus plugin and the software GL
// driver, which keep a few allocations until exit; they are not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libQt5Widgets.so\nleak:libLLVM\nleak:libxcb-glx\n";
}

namespace {

QList<int> typesOf(const QList<DslrButtonModel*>& buttons)
{
    QList<int> types;
    for (DslrButtonModel* btn : buttons)
        types << btn->buttonType();
    return types;
}

QList<QQuickItem*> allItems(QQuickItem* root)
{
    QList<QQuickItem*> items;
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children)
        items << child << allItems(child);
    return items;
}

// The button models the camera buttons below root show, in item order.
QList<DslrButtonModel*> shownButtons(QQuickItem* root)
{
    QList<DslrButtonModel*> buttons;
    for (QQuickItem* item : allItems(root)) {
        if (auto* model = qobject_cast<DslrButtonModel*>(qvariant_cast<QObject*>(item->property("btnModel"))))
            buttons << model;
    }
    return buttons;
}

// The button types no vendor set makes: the common and the live-view ones.
QSet<int> commonTypes()
{
    QSet<int> types{3, 4, 8, 9, 5, 7, 0, 11, 22, 12, 13, 17, 14, 15, 19, 18, 24, 21, 23, 20, 100, 101, 102, 103, 104,
                    107, 108, 109, 115, 26, 28, 30, 32, 33, 49, 36, 34, 35, 37, 38, 29, 39, 40, 41, 42, 16,
                    43, 44, 45, 46, 47, 48, 60, 61};
    for (int i = 0; i <= 10; ++i)
        types << DslrDeviceButtons::FilterButtonBase + i;
    for (int i = 0; i <= 11; ++i)
        types << DslrDeviceButtons::ColorFilterButtonBase + i;
    return types;
}

SimPersonality personality(const QString& name)
{
    if (name == QLatin1String("nikon"))
        return SimPersonality::nikon(0x0430);
    SimPersonality p = SimPersonality::generic();
    // A PTP camera of a maker with a driver but no button set of its own,
    // or of a maker no driver serves.
    p.usbVendorId = name == QLatin1String("generic") ? 0x04DA : 0x1D6B;
    return p;
}

} // namespace

class TestCameraScreenUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::ShellWindow m_shell;

    QQuickItem* screenItem(const char* name) const
    {
        return lqtest::findNamed(m_shell.window()->contentItem(), QString::fromLatin1(name));
    }
    DeviceScreen* cameraScreen() const { return qobject_cast<DeviceScreen*>(m_shell.window()->currentScreen()); }
    void saveScreenshot(const QString& name)
    {
        QVERIFY(m_shell.window()->grabWindow().save(lqtest::screenshotPath(QStringLiteral("camera-%1.png").arg(name))));
    }
    // The columns and the strip have finished sliding in (or out).
    bool settled(bool shown)
    {
        QQuickItem* left = screenItem("leftColumn");
        QQuickItem* right = screenItem("rightColumn");
        if (!left || !right)
            return false;
        if (!shown)
            return left->x() + left->width() <= 0 && right->x() >= m_shell.window()->width();
        return left->x() >= 5 && right->x() + right->width() <= m_shell.window()->width() - 5;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(SimUsbDevice::inMockEnvironment(), "run this test under umockdev-wrapper");
        qRegisterMetaType<DslrDeviceBase*>("DslrDeviceBase*");
        DslrSettings::instance()->setConnectAll(false);
        QVERIFY(m_shell.load());
        QVERIFY(cameraScreen());
        QVERIFY(m_shell.window()->managerVisible());
        saveScreenshot(QStringLiteral("none"));
    }

    void cleanupTestCase()
    {
        m_shell.unload();
    }

    void pluggedCameraFillsScreen_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("opens");
        QTest::newRow("Nikon D7100") << "nikon" << true;
        QTest::newRow("PTP camera without button set (0x04DA)") << "generic" << true;
        QTest::newRow("maker without driver (0x1D6B)") << "nodriver" << false;
    }

    void pluggedCameraFillsScreen()
    {
        QFETCH(QString, name);
        QFETCH(bool, opens);

        SimCamera camera(personality(name));
        SimUsbDevice usb(&camera);
        QString error;
        QVERIFY2(usb.start(&error), qPrintable(error));
        DslrDeviceManager* manager = DslrDeviceManager::instance();
        DslrDeviceDiscovery* discovery = manager->discovery();
        QVERIFY(lqtest::waitFor([&] { return discovery->isInitialized(); }, lqtest::scaled(5000), "discovery ready"));
        lqtest::SignalLog lists(discovery, &DslrDeviceDiscovery::deviceList);
        manager->discoverUsb();
        QVERIFY(lqtest::waitFor([&] { return !lists.isEmpty(); }, lqtest::scaled(10000), "the USB list"));

        if (!opens) {
            // Nothing to open: the list is done and no camera comes.
            QVERIFY(lqtest::waitFor([&] { return discovery->pendingTransportCount() == 0; }, lqtest::scaled(10000),
                                    "the search to end"));
            QCOMPARE(manager->devicesCount(), 0);
            DeviceScreen* screen = cameraScreen();
            QVERIFY(screen && !screen->hasDevice());
            QVERIFY(screen->leftButtonList().isEmpty());
            QVERIFY(m_shell.window()->managerVisible());
            QVERIFY(settled(false));
            QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join('\n')));
            return;
        }

        QVERIFY(lqtest::waitFor([&] { return manager->hasActiveDevice(); }, lqtest::scaled(20000), "the camera to open"));
        DslrDeviceBase* device = manager->activeDevice();
        DeviceScreen* screen = cameraScreen();
        QVERIFY(screen);
        QVERIFY(lqtest::waitFor([&] { return screen->hasDevice() && screen->deviceButtons(); }, lqtest::scaled(5000),
                                "the screen to bind the camera"));
        QVERIFY(!m_shell.window()->managerVisible());
        DslrDeviceButtons* buttons = screen->deviceButtons();
        QCOMPARE(buttons->device(), device);

        // Both columns list the model's buttons in order.
        QVERIFY(lqtest::waitFor([&] { return settled(true); }, lqtest::scaled(5000), "the columns to slide in"));
        QCOMPARE(typesOf(shownButtons(screenItem("leftColumn"))), typesOf(screen->leftButtonList()));
        QCOMPARE(typesOf(shownButtons(screenItem("rightColumn"))), typesOf(screen->rightButtonList()));
        QCOMPARE(typesOf(screen->rightButtonList()).mid(0, 9), (QList<int>{0, 23, 22, 11, 12, 13, 17, 14, 15}));
        if (name == QLatin1String("nikon"))
            QCOMPARE(typesOf(screen->leftButtonList()), (QList<int>{5, 3, 4, 129, 9, 7, 6, 8}));
        else
            QCOMPARE(typesOf(screen->leftButtonList()).mid(0, 3), (QList<int>{5, 3, 4}));

        // Every icon a button names is a resource.
        for (DslrButtonModel* btn : buttons->buttonList()) {
            if (btn->isTextual())
                continue;
            const QString icon = btn->iconPath();
            QVERIFY2(icon.startsWith(QLatin1String("qrc:/")) && QFile::exists(icon.mid(3)),
                     qPrintable(QStringLiteral("button %1: %2").arg(btn->buttonType()).arg(icon)));
        }

        // The strip shows what the model holds for each role, in words (the
        // exposure values over their captions); the remaining-images button
        // shows the camera's own text.
        const QList<QPair<const char*, QString>> roles = {
            {"shutterBtn", QStringLiteral("Shutter")}, {"apertureBtn", QStringLiteral("fNumber")},
            {"isoBtn", QStringLiteral("ISO")}, {"expCompBtn", QStringLiteral("+ / -")}, {"wbBtn", QString()},
            {"focalLengthBtn", QStringLiteral("mm")}, {"batteryBtn", QString()}, {"remainingFreeBtn", QString()}};
        for (const auto& slot : roles) {
            QQuickItem* item = screenItem(slot.first);
            QVERIFY2(item, slot.first);
            auto* shown = qobject_cast<DslrButtonModel*>(qvariant_cast<QObject*>(item->property("btnModel")));
            if (!shown)
                continue;
            if (!slot.second.isEmpty())
                QCOMPARE(item->property("text").toString(),
                         shown->title().toHtmlEscaped() + QStringLiteral("<br><font size=\"1\">%1</font>").arg(slot.second));
            else if (shown->isTextual())
                QCOMPARE(item->property("text").toString(), shown->title());
        }
        QQuickItem* remaining = screenItem("remainingFreeBtn");
        QCOMPARE(qvariant_cast<QObject*>(remaining->property("btnModel")), static_cast<QObject*>(buttons->remainingFreeBtn()));
        QCOMPARE(remaining->property("text").toString(), device->remainingFreeImages());
        if (name == QLatin1String("nikon")) {
            // Property buttons show the camera's values in the vocabulary's words.
            QCOMPARE(buttons->getDslrButton(129)->title(), QStringLiteral("Off"));
            QVERIFY(!device->remainingFreeImages().isEmpty());
            QCOMPARE(buttons->getDslrButton(169)->title(), QStringLiteral("Off"));
            // Every category of the properties panel holds buttons.
            for (int id : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12})
                QVERIFY2(!buttons->getCategory(id)->buttonList().isEmpty(), qPrintable(QString::number(id)));
            QVERIFY(!buttons->hasButton(323));
        } else {
            // A camera without a button set: the common buttons only.
            for (DslrButtonModel* btn : buttons->buttonList())
                QVERIFY2(commonTypes().contains(btn->buttonType()), qPrintable(QString::number(btn->buttonType())));
        }
        // No audio input on this machine: no audio trigger.
        QVERIFY(!buttons->hasButton(24));
        saveScreenshot(name);

        // Unplugged: the camera goes, the columns park, the overlay returns.
        QPointer<DslrDeviceButtons> guard(buttons);
        QVERIFY(usb.unplug());
        QVERIFY(lqtest::waitForCamerasGone(manager));
        QVERIFY(lqtest::waitFor([&] { return !screen->hasDevice(); }, lqtest::scaled(5000), "the screen to let go"));
        QVERIFY(!screen->deviceButtons());
        QVERIFY(screen->leftButtonList().isEmpty());
        QVERIFY(m_shell.window()->managerVisible());
        QVERIFY(lqtest::waitFor([&] { return settled(false); }, lqtest::scaled(5000), "the columns to park"));
        QVERIFY(lqtest::waitFor([&] { return !guard; }, lqtest::scaled(5000), "the camera's model to go"));
        QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join('\n')));
    }
};

LQ_TEST_MAIN(TestCameraScreenUsb)
#include "tst_camerascreenusb.moc"
