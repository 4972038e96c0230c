/*
 * Runs the application's real window against a simulated USB camera and gives tests the means to
 * operate it and look at the result. load() comes first, then plug(), which returns once the
 * camera is open and bound to the screen; unload() unplugs whatever is left. The lookups for the
 * device, screen, buttons and items search afresh on each call and give null when there is nothing
 * to find, so they can be polled inside waitFor(). The camera's operation log shows what the
 * window's actions sent to it.
 */
#include "windowcamera.h"

#include "camerarun.h"
#include "lqtest.h"

#include "camera/devicescreen.h"
#include "camera/dslrdevicebuttons.h"
#include "core/dslrsettings.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrdevicemanager.h"
#include "shell/screenmanager.h"

#include <QKeyEvent>
#include <QQuickItem>

using namespace lqsim;

// Every test of the window reports the same leaks, none of them ours: the
// system bus's and the window system's libraries keep what they allocate
// until the process ends. The sanitizer asks for this list by name, so the
// fixture that loads the window answers for every test that uses it.
extern "C" const char* __lsan_default_suppressions()
{
    // Each entry is matched against the frames of a leak's stack, so a leak is hidden as soon as
    // one of its frames lies in a library named here. Keep the patterns narrow.
    return "leak:libdbus-1.so\nleak:libQt5Widgets.so\nleak:libLLVM\nleak:libxcb-glx\n";
}

namespace lqtest {

bool WindowCamera::load()
{
    // qFail() records the failure but does not leave the function, hence the explicit return here
    // and in the other methods.
    if (!SimUsbDevice::inMockEnvironment()) {
        QTest::qFail("run this test under umockdev-wrapper", __FILE__, __LINE__);
        return false;
    }
    qRegisterMetaType<DslrDeviceBase*>("DslrDeviceBase*");
    if (!m_saveDir.isValid()) {
        QTest::qFail("no folder for the pictures", __FILE__, __LINE__);
        return false;
    }
    // The settings are in place before the window loads, so it starts with the test's save folder
    // and not the user's.
    prepareCameraSettings(m_saveDir.path());
    DslrSettings::instance()->setConnectAll(false);
    return m_shell.load();
}

bool WindowCamera::unload()
{
    // The camera goes while the application is still loaded to notice it. The shell is unloaded
    // even when that fails, and the failure is reported afterwards.
    const bool gone = unplug();
    m_shell.unload();
    return gone;
}

bool WindowCamera::plug(const SimPersonality& personality)
{
    // The USB device works on a bare pointer to the camera, so the camera is made first and must
    // outlive it. Call unplug() before plugging in another one.
    m_camera.reset(new SimCamera(personality));
    m_usb.reset(new SimUsbDevice(m_camera.get()));
    QString error;
    if (!m_usb->start(&error)) {
        QTest::qFail(qPrintable(QStringLiteral("simulated camera did not start: ") + error), __FILE__, __LINE__);
        return false;
    }
    DslrDeviceManager* manager = DslrDeviceManager::instance();
    DslrDeviceDiscovery* discovery = manager->discovery();
    // The search is started only after discovery is ready. Each stage then has its own wait and
    // message, so a timeout tells how far the camera got.
    if (!waitFor([&] { return discovery->isInitialized(); }, scaled(5000), QStringLiteral("discovery ready")))
        return false;
    manager->discoverUsb();
    if (!waitFor([&] { return manager->hasActiveDevice(); }, scaled(20000), QStringLiteral("the camera to open")))
        return false;
    if (!waitFor([&] { return buttons() != nullptr; }, scaled(5000), QStringLiteral("the screen to bind the camera")))
        return false;
    // The device-manager overlay slides away once the camera is open; the
    // panels are looked at without it.
    return waitFor([&] {
        // An overlay part that does not exist counts as gone, just like a hidden one.
        for (const char* name : {"statusRect", "managerFlickable"}) {
            QQuickItem* part = item(QLatin1String(name));
            if (part && part->isVisible())
                return false;
        }
        return true;
    }, scaled(5000), QStringLiteral("the device-manager overlay to slide away"));
}

bool WindowCamera::unplug()
{
    // Nothing plugged in counts as success, so unload() may follow a test that has already
    // unplugged the camera.
    if (!m_usb)
        return true;
    const bool gone = m_usb->unplug() && waitForCamerasGone(DslrDeviceManager::instance());
    // Only the USB side is dropped; the simulated camera stays, so its operation log can still be
    // read.
    m_usb.reset();
    return gone;
}

DslrDeviceBase* WindowCamera::device() const
{
    return DslrDeviceManager::instance()->activeDevice();
}

// Null also while another screen, such as the gallery, is the current one; buttons() is then null
// too.
DeviceScreen* WindowCamera::cameraScreen() const
{
    return window() ? qobject_cast<DeviceScreen*>(window()->currentScreen()) : nullptr;
}

DslrDeviceButtons* WindowCamera::buttons() const
{
    DeviceScreen* screen = cameraScreen();
    return screen ? screen->deviceButtons() : nullptr;
}

QQuickItem* WindowCamera::item(const QString& name) const
{
    return window() ? findNamed(window()->contentItem(), name) : nullptr;
}

QQuickItem* WindowCamera::panel() const
{
    QQuickItem* loader = item(QStringLiteral("panelLoader"));
    return loader ? qvariant_cast<QQuickItem*>(loader->property("item")) : nullptr;
}

bool WindowCamera::showPanel(int osdMode)
{
    DslrDeviceButtons* model = buttons();
    if (!model) {
        QTest::qFail("no camera shown", __FILE__, __LINE__);
        return false;
    }
    model->setOsdMode(osdMode);
    // Mode 0 means no panel: the wait then ends when the panel is gone, and for any other mode
    // when one is loaded.
    if (!waitFor([&] { return (panel() != nullptr) == (osdMode != 0); }, scaled(5000),
                 QStringLiteral("the panel of mode %1").arg(osdMode)))
        return false;
    return waitForLayout(window());
}

void WindowCamera::press(int key, Qt::KeyboardModifiers modifiers)
{
    // sendEvent() hands the event straight to the window and returns after it has been handled, so
    // the effect of the key can be checked right away unless the application defers it.
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QGuiApplication::sendEvent(window(), &event);
}

void WindowCamera::release(int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent event(QEvent::KeyRelease, key, modifiers);
    QGuiApplication::sendEvent(window(), &event);
}

void WindowCamera::tap(int key, Qt::KeyboardModifiers modifiers)
{
    press(key, modifiers);
    release(key, modifiers);
}

bool WindowCamera::click(QQuickItem* target)
{
    // The null check lets callers pass the result of item() directly. Layout is settled before the
    // centre is worked out, as an item still moving would be missed.
    if (!target || !target->isVisible() || !waitForLayout(window())) {
        QTest::qFail("nothing shown to click", __FILE__, __LINE__);
        return false;
    }
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return waitForLayout(window());
}

// Taken before an action, the size serves as the starting mark for writesSince() and countSince():
// with a mark of 5 and 8 records now, they look at records 5, 6 and 7.
int WindowCamera::logSize() const
{
    return m_camera ? m_camera->operationLog().size() : 0;
}

QList<quint32> WindowCamera::writesSince(int from) const
{
    QList<quint32> codes;
    if (!m_camera)
        return codes;
    const QVector<SimOpRecord> log = m_camera->operationLog();
    for (int i = from; i < log.size(); ++i) {
        // Keeps the first parameter of each 0x1016 record, in log order and with repeats. The
        // empty check comes first because first() needs at least one element.
        if (log.at(i).code == 0x1016 && !log.at(i).params.isEmpty())
            codes << log.at(i).params.first();
    }
    return codes;
}

int WindowCamera::countSince(int from, quint16 code) const
{
    int n = 0;
    if (!m_camera)
        return n;
    const QVector<SimOpRecord> log = m_camera->operationLog();
    for (int i = from; i < log.size(); ++i) {
        if (log.at(i).code == code)
            ++n;
    }
    return n;
}

QStringList WindowCamera::warnings() const
{
    return m_shell.warnings() ? m_shell.warnings()->messages() : QStringList();
}

bool WindowCamera::noWarnings() const
{
    const QStringList messages = warnings();
    if (messages.isEmpty())
        return true;
    QTest::qFail(qPrintable(messages.join(QLatin1Char('\n'))), __FILE__, __LINE__);
    return false;
}

// Walks the visual tree depth first, a match before its own descendants, and goes on below a
// match, so nested items of the same name are found too. The root itself is not tested.
QList<QQuickItem*> WindowCamera::itemsNamed(QQuickItem* root, const QString& objectName)
{
    QList<QQuickItem*> found;
    if (!root)
        return found;
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children) {
        if (child->objectName() == objectName)
            found << child;
        found << itemsNamed(child, objectName);
    }
    return found;
}

QImage WindowCamera::grabImage() const
{
    return window() ? window()->grabWindow() : QImage();
}

// Without a window the image is null and save() returns false, so the caller learns that no
// picture was written.
bool WindowCamera::grab(const QString& fileName) const
{
    return grabImage().save(screenshotPath(fileName));
}

} // namespace lqtest
