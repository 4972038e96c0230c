import QtQuick 2.4
import "../core/palette.js" as Palette

// A motor panel's spring-loaded joystick: dragging the knob away from the
// middle of the track asks the motor for a speed in percent of the way to the
// end, releasing lets it glide back to the middle, asking for the falling
// speeds on the way. The four pixels of overshoot at either end ask nothing.
// While the knob moves and the controller is in joystick mode the motor's
// continuous speed is refreshed every 300 ms.
Item {
    id: joystickRoot
    objectName: "nmxMotorJoystick"

    property var nmxMotor: null
    // The knob starts at rest in the middle; otherwise at the left end.
    property bool autoGoToStart: true
    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults
    readonly property int centerX: Math.floor(width / 2 - handler.width / 2)
    readonly property bool joystickMoving: handlerMouse.pressed || returnAnimation.running
    property alias knob: handler

    height: visible ? 42 * windowStyle.scaleFactor : 0

    onJoystickMovingChanged: {
        console.log("joystick moving " + joystickMoving)
        if (nmxMotor)
            nmxMotor.toggleJoystick(joystickMoving)
    }
    onCenterXChanged: if (autoGoToStart && !joystickMoving) handler.x = centerX

    Rectangle {
        objectName: "joystickTrack"
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 5
        color: joystickRoot.windowStyle.colorBackground
        border.width: 1
        border.color: joystickRoot.windowStyle.colorPrimaryLight
    }

    Rectangle {
        id: handler
        objectName: "handler"
        width: 32 * joystickRoot.windowStyle.scaleFactor
        height: width
        radius: width / 2
        x: joystickRoot.autoGoToStart ? joystickRoot.centerX : -4
        y: (joystickRoot.height - height) / 2 + 2
        border.width: 2
        border.color: joystickRoot.windowStyle.colorPrimaryLight
        color: joystickRoot.windowStyle.colorBackground

        // Every drag or return step; a position in the overshoot asks nothing.
        onXChanged: {
            var v = x - joystickRoot.centerX
            if (joystickRoot.centerX <= 0 || Math.abs(v) > joystickRoot.centerX)
                return
            var p = v / joystickRoot.centerX * 100
            if (Math.abs(p) < 1)
                p = 0
            if (joystickRoot.nmxMotor)
                joystickRoot.nmxMotor.joystickValue = p
        }

        MouseArea {
            id: handlerMouse
            objectName: "handlerMouse"
            anchors.fill: parent
            drag.target: handler
            drag.axis: Drag.XAxis
            drag.minimumX: -4
            drag.maximumX: joystickRoot.width - handler.width + 4
            drag.threshold: 0
            // Inside a flickable screen the drag stays the knob's.
            preventStealing: true
            onPressed: returnAnimation.stop()
            onReleased: returnAnimation.restart()
            onCanceled: returnAnimation.restart()
        }
    }

    NumberAnimation {
        id: returnAnimation
        target: handler
        property: "x"
        to: joystickRoot.centerX
        duration: 200
        easing.type: Easing.OutSine
    }

    Timer {
        id: joystickTimer
        interval: 300
        repeat: true
        triggeredOnStart: false
        running: joystickRoot.joystickMoving && joystickRoot.nmxMotor !== null
                 && joystickRoot.nmxMotor.joystickModeEnabled
        onRunningChanged: console.log("joystick timer running " + running)
        onTriggered: if (joystickRoot.nmxMotor) joystickRoot.nmxMotor.updateJoystickContinuousValue()
    }
}
