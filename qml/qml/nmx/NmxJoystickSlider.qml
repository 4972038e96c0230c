import QtQuick 2.4
import "../core/palette.js" as Palette

// A spring-loaded joystick along one axis: dragging the handle away from the
// middle of the track sends the motor a speed in percent of the way to the
// end (right or down positive), releasing lets it glide back to the middle,
// sending the falling values on the way. Positions in the last half handle
// at either end send nothing.
Item {
    id: sliderRoot

    property var screenModel: null
    property int motor: 1
    property bool vertical: false
    readonly property bool moving: handleMouse.pressed || returnAnimation.running
    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults
    readonly property real handleSize: 42 * windowStyle.scaleFactor
    readonly property real length: vertical ? height : width
    readonly property int centerX: Math.floor(length / 2 - handleSize / 2)
    // The handle's near edge along the axis.
    property real position: centerX

    implicitWidth: vertical ? handleSize : 200
    implicitHeight: vertical ? 200 : handleSize

    // Every drag or return step; a layout change of the track moves the
    // handle without a command.
    onPositionChanged: {
        if (!moving)
            return
        var val = position - centerX
        if (Math.abs(val) > centerX || centerX <= 0)
            return
        var p = val / centerX * 100
        if (Math.abs(p) < 1)
            p = 0
        if (screenModel)
            screenModel.moveMotor(motor, p)
    }
    onCenterXChanged: if (!moving) position = centerX

    Rectangle {
        objectName: "joystickTrack"
        x: sliderRoot.vertical ? (parent.width - width) / 2 : 0
        y: sliderRoot.vertical ? 0 : (parent.height - height) / 2
        width: sliderRoot.vertical ? 5 : parent.width
        height: sliderRoot.vertical ? parent.height : 5
        color: sliderRoot.windowStyle.colorBackground
        border.width: 1
        border.color: sliderRoot.windowStyle.colorPrimaryLight
    }

    Rectangle {
        id: handle
        objectName: "joystickHandle"
        width: sliderRoot.handleSize
        height: sliderRoot.handleSize
        radius: 32
        border.width: 2
        border.color: sliderRoot.windowStyle.colorPrimaryLight
        color: sliderRoot.windowStyle.colorBackground
        x: sliderRoot.vertical ? (parent.width - width) / 2 + 2 : sliderRoot.position
        y: sliderRoot.vertical ? sliderRoot.position : (parent.height - height) / 2 + 2

        MouseArea {
            id: handleMouse
            objectName: "joystickHandleMouse"
            anchors.fill: parent
            property real pressAt: 0
            property real startPosition: 0

            function along(mouse) {
                var p = mapToItem(sliderRoot, mouse.x, mouse.y)
                return sliderRoot.vertical ? p.y : p.x
            }

            onPressed: {
                returnAnimation.stop()
                pressAt = along(mouse)
                startPosition = sliderRoot.position
            }
            onPositionChanged: {
                var half = sliderRoot.handleSize / 2
                var next = startPosition + along(mouse) - pressAt
                sliderRoot.position = Math.max(-half, Math.min(sliderRoot.length - half, next))
            }
            onReleased: returnAnimation.restart()
            onCanceled: returnAnimation.restart()
        }
    }

    NumberAnimation {
        id: returnAnimation
        target: sliderRoot
        property: "position"
        to: sliderRoot.centerX
        duration: 200
        easing.type: Easing.OutSine
    }
}
