import QtQuick 2.4

// While a joystick control moves and the controller reports joystick mode,
// refreshes the motors' joystick speeds every 800 ms.
Timer {
    id: joystickTimer

    property var screenModel: null
    property bool moving: false

    interval: 800
    repeat: true
    triggeredOnStart: false
    running: moving && screenModel !== null && screenModel.isJoystickModeEnabled
    onRunningChanged: console.log("joystick timer running " + running)
    onTriggered: if (screenModel) screenModel.updateJoystickPosition()
}
