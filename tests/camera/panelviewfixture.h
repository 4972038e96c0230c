#pragma once
// What the tests of the camera screen's sequence panels share: a shown window
// (the harness stand-in for the application's window, with its palette and
// scale factor) whose QML warnings are collected, a camera made by the test
// with its real engines and button model, the camera screen's model that the
// screen hands to a panel as osdModel, and the panel itself, loaded the way
// the screen's panel loader loads it. Helpers find, click and grab items and
// count the pixels of a colour in an item's area. No Q_OBJECT here: the
// camera folder has no moc step for headers.

#include "lqtest.h"
#include "shellwindow.h"

#include "../automation/fakecamera.h"
#include "../qml/qmlharness.h"

#include "camera/devicescreen.h"
#include "camera/dslrdevicebuttons.h"
#include "core/dslrresourcemanager.h"

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <cfloat>
#include <memory>

namespace panelview {

// The Nikon-like camera of the engine tests, whose shutter list ends with the
// camera's own bulb setting (0xFFFFFFFF) instead of a table entry, and whose
// bulb mode and lens stepping the test sets.
class PanelCamera : public FakeCamera
{
public:
    static constexpr quint32 Bulb = 0xFFFFFFFFu;

    using DslrDeviceBase::setIsBulbModeEnabled;

    void formatPropertyValue(DslrPropertyBase* property, const QVariant& value, double& number,
                             QString& text) const override
    {
        if (property && property->propertyCode() == 0xD100 && value.toUInt() == Bulb) {
            number = DBL_MAX;
            text = QStringLiteral("Bulb");
            return;
        }
        FakeCamera::formatPropertyValue(property, value, number, text);
    }

protected:
    bool initializeDevice() override
    {
        if (!FakeCamera::initializeDevice())
            return false;
        QVariantList positions;
        for (int i = 0; i + 1 < shutterTimes().size(); ++i)
            positions.append(i);
        positions.append(Bulb);
        shutter->setEnumeration(positions, indexOf(1 / 60.0));
        return true;
    }
};

class PanelFixture
{
public:
    // For initTestCase(): the vocabulary and the window.
    bool initWindow()
    {
        if (!DslrResourceManager::instance()->loadProperties())
            return false;
        m_window.reset(new qmlharness::Window);
        if (!m_window->ready())
            return false;
        // The live-view area behind a panel is dimmed to black.
        m_window->window().setColor(Qt::black);
        m_warnings.reset(new lqtest::QmlWarnings(&m_window->engine()));
        return true;
    }
    void closeWindow()
    {
        m_warnings.reset();
        m_window.reset();
    }

    // A new camera with its engines, its button model and the camera screen's
    // model bound to it.
    bool openCamera(bool focusStep = false)
    {
        m_camera.reset(new PanelCamera);
        m_camera->setHasFocusStep(focusStep);
        m_camera->initialize();
        if (!m_camera->isInitialized())
            return false;
        m_buttons.reset(new DslrDeviceButtons(nullptr, m_camera.get()));
        m_screen.reset(new DeviceScreen(nullptr));
        m_screen->setDeviceButtons(m_buttons.get());
        m_screen->setHasDevice(true);
        return true;
    }

    // The panel file of components/ shown on the window as the screen's
    // panel loader shows it: sized to the panel area, then given osdModel.
    QQuickItem* showPanel(const QString& component, int width = 780, int height = 460)
    {
        m_panel = m_window->make(QStringLiteral("%1 { x: 10; y: 10; width: %2; height: %3 }")
                                     .arg(component)
                                     .arg(width)
                                     .arg(height));
        if (!m_panel)
            return nullptr;
        m_panel->setProperty("osdModel", QVariant::fromValue<QObject*>(m_screen.get()));
        m_panel->forceActiveFocus();
        return lqtest::waitForLayout(&m_window->window()) ? m_panel.data() : nullptr;
    }

    // The camera goes as the camera screen lets it go: the screen is unbound
    // first, then the camera's models and the camera are deleted.
    void unplug()
    {
        if (m_screen) {
            m_screen->setDeviceButtons(nullptr);
            m_screen->setHasDevice(false);
        }
        m_buttons.reset();
        m_camera.reset();
    }

    // For cleanup(): the warnings of the test, then everything it made.
    QStringList cleanup()
    {
        const QStringList messages = m_warnings ? m_warnings->messages() : QStringList();
        delete m_panel.data();
        if (m_window)
            lqtest::waitForLayout(&m_window->window());
        unplug();
        m_screen.reset();
        m_warnings.reset(new lqtest::QmlWarnings(&m_window->engine()));
        return messages;
    }

    PanelCamera* camera() const { return m_camera.get(); }
    DslrDeviceButtons* buttons() const { return m_buttons.get(); }
    DeviceScreen* screen() const { return m_screen.get(); }
    QQuickItem* panel() const { return m_panel.data(); }
    qmlharness::Window* window() const { return m_window.get(); }
    QQuickWindow* quickWindow() const { return &m_window->window(); }

    QQuickItem* named(const QString& name) const { return lqtest::findNamed(m_panel, name); }
    bool layout() const { return lqtest::waitForLayout(&m_window->window()); }

    // A left click in the middle of a shown item; false when it is not shown.
    bool click(QQuickItem* item) const
    {
        if (!item || !item->isVisible())
            return false;
        QTest::mouseClick(&m_window->window(), Qt::LeftButton, Qt::NoModifier, qmlharness::Window::centre(item));
        return true;
    }

    QImage grab() const { return m_window->window().grabWindow(); }
    bool saveShot(const QString& fileName) const { return grab().save(lqtest::screenshotPath(fileName)); }

    // The pixels of `image` inside `item` whose channels are each within
    // `tolerance` of `colour`.
    static int countColour(const QImage& image, QQuickItem* item, const QColor& colour, int tolerance = 24)
    {
        if (!item)
            return 0;
        const QRect area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect()
                               .intersected(image.rect());
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (qAbs(c.red() - colour.red()) <= tolerance && qAbs(c.green() - colour.green()) <= tolerance
                    && qAbs(c.blue() - colour.blue()) <= tolerance)
                    ++count;
            }
        }
        return count;
    }

private:
    std::unique_ptr<qmlharness::Window> m_window;
    std::unique_ptr<lqtest::QmlWarnings> m_warnings;
    std::unique_ptr<PanelCamera> m_camera;
    std::unique_ptr<DslrDeviceButtons> m_buttons;
    std::unique_ptr<DeviceScreen> m_screen;
    QPointer<QQuickItem> m_panel;
};

} // namespace panelview
