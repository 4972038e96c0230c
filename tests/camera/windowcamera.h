#pragma once
// The application's real window with a simulated camera on the USB testbed
// as its active camera, for the tests of the camera screen's panels: the
// window loaded once, a camera plugged and unplugged per test, keys sent as a
// keyboard sends them, the camera's operation log read by operation code,
// and a picture of the window kept under screenshots/. Runs under
// umockdev-wrapper.

#include "shellwindow.h"

#include "simcamera.h"
#include "simusbdevice.h"

#include <QPointer>
#include <QTemporaryDir>

#include <memory>

class DeviceScreen;
class DslrDeviceBase;
class DslrDeviceButtons;
class QQuickItem;
class ScreenManager;

namespace lqtest {

class WindowCamera
{
public:
    WindowCamera() = default;
    WindowCamera(const WindowCamera&) = delete;
    WindowCamera& operator=(const WindowCamera&) = delete;

    // For initTestCase(): false (with a failure) outside umockdev-wrapper or
    // when the window does not load. Pictures go to a folder of the test.
    bool load();
    // For cleanupTestCase(): unplugs what is left and closes the window.
    bool unload();

    // Plugs a simulated camera and waits until the manager made it the
    // active camera, the camera screen shows it and the device-manager
    // overlay has slid away.
    bool plug(const lqsim::SimPersonality& personality);
    // Unplugs the camera and waits until the manager let it go; true when
    // no camera was plugged.
    bool unplug();

    ScreenManager* window() const { return m_shell.window(); }
    DeviceScreen* cameraScreen() const;
    DslrDeviceButtons* buttons() const;
    // The manager's active camera, null without one.
    DslrDeviceBase* device() const;
    lqsim::SimCamera* camera() const { return m_camera.get(); }
    QString saveFolder() const { return m_saveDir.path(); }

    // The first item of the window with this object name.
    QQuickItem* item(const QString& name) const;
    // The loaded panel of the camera screen, null while none is shown.
    QQuickItem* panel() const;
    // Sets the camera model's osdMode and waits until the panel's view is
    // loaded and laid out (or gone, for 0).
    bool showPanel(int osdMode);

    // A key pressed and released as a keyboard sends it to the window.
    void tap(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void release(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // A left click at the centre of the item.
    bool click(QQuickItem* item);

    // The log index from which writesOf counts.
    int logSize() const;
    // The property codes written with SetDevicePropValue from `from` on.
    QList<quint32> writesSince(int from) const;
    // The operations with this code from `from` on.
    int countSince(int from, quint16 code) const;

    // The engine's warnings since the load, empty when there were none.
    QStringList warnings() const;
    // True when the engine reported none; otherwise records a failure that
    // lists them.
    bool noWarnings() const;
    // Every item at or below `root` with this object name, depth first.
    static QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& objectName);
    // Saves a picture of the window as screenshots/`fileName`.
    bool grab(const QString& fileName) const;
    QImage grabImage() const;

private:
    ShellWindow m_shell;
    std::unique_ptr<lqsim::SimCamera> m_camera;
    std::unique_ptr<lqsim::SimUsbDevice> m_usb;
    QTemporaryDir m_saveDir;
};

} // namespace lqtest
