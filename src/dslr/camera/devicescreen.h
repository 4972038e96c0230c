/*
 * Declares the model that offers the active camera's buttons to the view and to C++ code. Each of
 * the five lists can be read in two ways, as a QML list property and as a const QList reference,
 * and both look at the same member. A change of camera passes through the two public device slots
 * into updateButtonLists, which refills the lists and announces them together.
 */
#pragma once

#include "shell/uiscreenbase.h"

#include <QList>
#include <QQmlListProperty>
#include <QStringList>

class DslrButtonModel;
class DslrDeviceBase;
class ScreenManager;

// The model of the camera screen ("DeviceScreen.qml"). It owns no buttons: it
// follows the device manager's active camera, takes that camera's button
// model from the window as its deviceButtons and publishes five fixed-order
// lists of that model's buttons for the view's columns and rows.
class DeviceScreen : public UiScreenBase
{
    Q_OBJECT
    Q_PROPERTY(bool hasDevice READ hasDevice WRITE setHasDevice NOTIFY hasDeviceChanged)
    Q_PROPERTY(QQmlListProperty<DslrButtonModel> leftButtons READ leftButtons NOTIFY leftButtonsChanged)
    Q_PROPERTY(QQmlListProperty<DslrButtonModel> rightButtons READ rightButtons NOTIFY rightButtonsChanged)
    Q_PROPERTY(QQmlListProperty<DslrButtonModel> lvButtons READ lvButtons NOTIFY lvButtonsChanged)
    Q_PROPERTY(QQmlListProperty<DslrButtonModel> lvFocusButtons READ lvFocusButtons NOTIFY lvFocusButtonsChanged)
    Q_PROPERTY(QQmlListProperty<DslrButtonModel> lvFocusPointButtons READ lvFocusPointButtons NOTIFY lvFocusPointButtonsChanged)
    Q_PROPERTY(QStringList lvFilters READ lvFilters NOTIFY lvFiltersChanged)
    Q_PROPERTY(QStringList lvColorFilters READ lvColorFilters NOTIFY lvColorFiltersChanged)

public:
    explicit DeviceScreen(ScreenManager* parent);

    int screenType() const override { return SCREEN_DEVICE; }

    bool hasDevice() const { return m_hasDevice; }
    // Signals only on a real change.
    void setHasDevice(bool hasDevice);

    QQmlListProperty<DslrButtonModel> leftButtons();
    QQmlListProperty<DslrButtonModel> rightButtons();
    QQmlListProperty<DslrButtonModel> lvButtons();
    QQmlListProperty<DslrButtonModel> lvFocusButtons();
    QQmlListProperty<DslrButtonModel> lvFocusPointButtons();
    // A reference to the live list: the next updateButtonLists clears it, so take a copy before
    // doing anything that may change the camera.
    const QList<DslrButtonModel*>& leftButtonList() const { return m_leftButtons; }
    const QList<DslrButtonModel*>& rightButtonList() const { return m_rightButtons; }
    const QList<DslrButtonModel*>& lvButtonList() const { return m_lvButtons; }
    const QList<DslrButtonModel*>& lvFocusButtonList() const { return m_lvFocusButtons; }
    const QList<DslrButtonModel*>& lvFocusPointButtonList() const { return m_lvFocusPointButtons; }
    QStringList lvFilters() const;
    QStringList lvColorFilters() const;

    // Connects to the device manager; until it has run the screen does not follow the active
    // camera.
    void uiLoaded() override;
    // Call it after deviceButtons has changed, since it collects from the model set at that time.
    void updateButtonLists();

    // The button types of each list, in display order.
    static const QList<int>& leftButtonTypes();
    static const QList<int>& rightButtonTypes();
    static const QList<int>& lvButtonTypes();
    static const QList<int>& lvFocusButtonTypes();
    static const QList<int>& lvFocusPointButtonTypes();

public Q_SLOTS:
    void onBeforeActiveDeviceChange();
    // A null device means that no camera is active; the window's manager view is then shown.
    void onActiveDeviceChanged(DslrDeviceBase* device);

Q_SIGNALS:
    void hasDeviceChanged();
    void leftButtonsChanged();
    void rightButtonsChanged();
    void lvButtonsChanged();
    void lvFocusButtonsChanged();
    void lvFocusPointButtonsChanged();
    void lvFiltersChanged();
    void lvColorFiltersChanged();

private Q_SLOTS:
    // Runs when the button model dies, at which point its buttons must no longer be reachable from
    // the lists.
    void onDeviceButtonsDestroyed();

private:
    // Borrowed pointers in all five lists: the lists are cleared, but the buttons are not deleted
    // here.
    QList<DslrButtonModel*> m_leftButtons;
    QList<DslrButtonModel*> m_rightButtons;
    QList<DslrButtonModel*> m_lvButtons;
    QList<DslrButtonModel*> m_lvFocusButtons;
    QList<DslrButtonModel*> m_lvFocusPointButtons;
    bool m_hasDevice = false;
};
