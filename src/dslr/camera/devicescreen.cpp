/*
 * Keeps the camera screen in step with the active camera. uiLoaded hooks up the device manager and
 * then applies the camera that is already active. From there the before signal drops the button
 * model and empties the lists, and the changed signal fetches the new camera's model from the
 * window and refills them. updateButtonLists reads whatever deviceButtons() returns at that
 * moment, so the model has to be set or cleared before it is called.
 */
#include "devicescreen.h"

#include "automation/dslrlrtimelapse.h"
#include "automation/lrtimelapsescreen.h"
#include "camera/dslrdevicebuttons.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/screenmanager.h"

DeviceScreen::DeviceScreen(ScreenManager* parent)
    : UiScreenBase(parent, QStringLiteral("DeviceScreen.qml"))
{
    // Whoever binds a model, the lists must not outlive it.
    connect(this, &UiBase::deviceButtonsChanged, this, [this] {
        // The signal can fire again for a model that is already connected; the unique connection
        // keeps its destruction from being handled twice.
        if (DslrDeviceButtons* buttons = deviceButtons())
            connect(buttons, &QObject::destroyed, this, &DeviceScreen::onDeviceButtonsDestroyed, Qt::UniqueConnection);
    });
}

void DeviceScreen::setHasDevice(bool hasDevice)
{
    if (m_hasDevice == hasDevice)
        return;
    m_hasDevice = hasDevice;
    emit hasDeviceChanged();
}

QQmlListProperty<DslrButtonModel> DeviceScreen::leftButtons()
{
    // Wraps the member list itself rather than a copy, so the view reads whatever
    // updateButtonLists last put there.
    return QQmlListProperty<DslrButtonModel>(this, &m_leftButtons);
}

QQmlListProperty<DslrButtonModel> DeviceScreen::rightButtons()
{
    return QQmlListProperty<DslrButtonModel>(this, &m_rightButtons);
}

QQmlListProperty<DslrButtonModel> DeviceScreen::lvButtons()
{
    return QQmlListProperty<DslrButtonModel>(this, &m_lvButtons);
}

QQmlListProperty<DslrButtonModel> DeviceScreen::lvFocusButtons()
{
    return QQmlListProperty<DslrButtonModel>(this, &m_lvFocusButtons);
}

QQmlListProperty<DslrButtonModel> DeviceScreen::lvFocusPointButtons()
{
    return QQmlListProperty<DslrButtonModel>(this, &m_lvFocusPointButtons);
}

QStringList DeviceScreen::lvFilters() const
{
    return DslrDeviceButtons::lvFilterTitles();
}

QStringList DeviceScreen::lvColorFilters() const
{
    return DslrDeviceButtons::lvColorFilterTitles();
}

const QList<int>& DeviceScreen::leftButtonTypes()
{
    // The numbers are the types that DslrDeviceButtons gives its buttons: 5 puts the lv.png button
    // first, 3 the camera.png button second.
    static const QList<int> types = {5, 3, 4, 208, 129, 9, 7, 6, 8};
    return types;
}

const QList<int>& DeviceScreen::rightButtonTypes()
{
    static const QList<int> types = {0, 23, 22, 11, 12, 13, 17, 14, 15, 20, 18, 19};
    return types;
}

const QList<int>& DeviceScreen::lvButtonTypes()
{
    static const QList<int> types = {16, 37, 36, 35, 30, 41, 42, 34, 33, 32, 29, 39, 38, 40, 49};
    return types;
}

const QList<int>& DeviceScreen::lvFocusButtonTypes()
{
    // DslrDeviceButtons creates these six only for a camera with focus movement.
    static const QList<int> types = {43, 44, 45, 46, 47, 48};
    return types;
}

const QList<int>& DeviceScreen::lvFocusPointButtonTypes()
{
    static const QList<int> types = {60, 61};
    return types;
}

void DeviceScreen::uiLoaded()
{
    ScreenManager* window = screenManager();
    // Without a window, or with a manager of another type, the screen stays unconnected and shows
    // no camera.
    auto* manager = window ? qobject_cast<DslrDeviceManager*>(window->dslrDeviceManager()) : nullptr;
    if (!manager)
        return;
    connect(manager, SIGNAL(activeDeviceChanged(DslrDeviceBase*)), this, SLOT(onActiveDeviceChanged(DslrDeviceBase*)),
            Qt::UniqueConnection);
    connect(manager, SIGNAL(beforeActiveDeviceChange()), this, SLOT(onBeforeActiveDeviceChange()),
            Qt::UniqueConnection);
    // The signal reports later changes only, so a camera that is already active has to be applied
    // by hand.
    onActiveDeviceChanged(manager->activeDevice());
}

void DeviceScreen::onBeforeActiveDeviceChange()
{
    setDeviceButtons(nullptr);
    // The lists point into the model that is going: empty them with it.
    updateButtonLists();
}

void DeviceScreen::onActiveDeviceChanged(DslrDeviceBase* device)
{
    ScreenManager* window = screenManager();
    if (window)
        window->setManagerVisible(device == nullptr);
    // Automatic LRTimelapse takes over with its own screen; hasDevice and the lists here stay as
    // they were.
    if (device && device->lrTimelapse() && device->lrTimelapse()->isLrtAutoEnabled()) {
        if (window)
            window->openScreen(new LrTimelapseScreen(window));
        return;
    }
    if (device && window) {
        DslrDeviceButtons* buttons = qobject_cast<DslrDeviceButtons*>(window->getDeviceButtons(device->deviceId()));
        setDeviceButtons(buttons);
    }
    // Follows the camera, not the model: it is true even when the window had no button model to
    // give.
    setHasDevice(device != nullptr);
    updateButtonLists();
}

void DeviceScreen::onDeviceButtonsDestroyed()
{
    // The window deleted the model while it was still shown: the lists must
    // not keep pointers to its buttons.
    setDeviceButtons(nullptr);
    // The guard is already clear when this runs, so the setter saw no
    // change: tell the view here.
    emit deviceButtonsChanged();
    updateButtonLists();
}

void DeviceScreen::updateButtonLists()
{
    struct ListOf
    {
        QList<DslrButtonModel*>* list;
        const QList<int>& types;
    };
    const ListOf lists[] = {{&m_leftButtons, leftButtonTypes()},
                            {&m_rightButtons, rightButtonTypes()},
                            {&m_lvButtons, lvButtonTypes()},
                            {&m_lvFocusButtons, lvFocusButtonTypes()},
                            {&m_lvFocusPointButtons, lvFocusPointButtonTypes()}};
    DslrDeviceButtons* buttons = deviceButtons();
    for (const ListOf& entry : lists) {
        // Cleared before the model is tested, so that without a model the lists end up empty
        // instead of stale.
        entry.list->clear();
        if (!buttons)
            continue;
        for (int type : entry.types)
            buttons->collectButton(type, entry.list);
    }
    // Sent after all five lists are filled, so a handler that reads a second list finds it up to
    // date too.
    emit leftButtonsChanged();
    emit rightButtonsChanged();
    emit lvButtonsChanged();
    emit lvFocusButtonsChanged();
    emit lvFocusPointButtonsChanged();
}
