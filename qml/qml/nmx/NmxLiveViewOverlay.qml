import QtQuick 2.4
import lvfbo 1.0
import "../core"

// The camera's live view over the motion-control screen, with its bottom
// bar, a joystick slider for each motor along an edge of the picture and
// four positioning buttons beside each slider.
Rectangle {
    id: overlayRoot
    objectName: "lvOverlay"
    color: "black"

    property var nmxScreen: null
    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : null
    readonly property real scale: windowStyle ? windowStyle.scaleFactor : 1.0
    readonly property var sliderModel: nmxScreen ? nmxScreen.sliderMotorModel() : null
    readonly property var panModel: nmxScreen ? nmxScreen.panMotorModel() : null
    readonly property var tiltModel: nmxScreen ? nmxScreen.tiltMotorModel() : null
    readonly property bool lvJoystickMoving: lvSlider.moving || lvPan.moving || lvTilt.moving

    onLvJoystickMovingChanged: {
        console.log("joystick moving " + lvJoystickMoving)
        if (nmxScreen)
            nmxScreen.toggleJoystick(lvJoystickMoving)
    }

    LvFbo {
        id: lv
        objectName: "lv"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: bottomDisplay.top
        deviceButtons: overlayRoot.nmxScreen ? overlayRoot.nmxScreen.deviceButtons : null
    }

    DslrBottomDisplay {
        id: bottomDisplay
        objectName: "bottomDisplay"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 5
        height: 42 * overlayRoot.scale
        deviceButtons: overlayRoot.nmxScreen ? overlayRoot.nmxScreen.deviceButtons : null
    }

    NmxJoystickSlider {
        id: lvSlider
        objectName: "lvSlider"
        width: parent.width / 2
        height: 42 * overlayRoot.scale
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: bottomDisplay.top
        anchors.margins: 10
        motor: 1
        screenModel: overlayRoot.nmxScreen
    }
    NmxJoystickSlider {
        id: lvPan
        objectName: "lvPan"
        vertical: true
        width: 42 * overlayRoot.scale
        height: parent.height / 2
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.margins: 10
        motor: 2
        screenModel: overlayRoot.nmxScreen
    }
    NmxJoystickSlider {
        id: lvTilt
        objectName: "lvTilt"
        vertical: true
        width: 42 * overlayRoot.scale
        height: parent.height / 2
        anchors.verticalCenter: parent.verticalCenter
        anchors.right: parent.right
        anchors.margins: 10
        motor: 3
        screenModel: overlayRoot.nmxScreen
    }

    // Start mark, to the start, to the end, end mark: before and after the slider.
    Row {
        anchors.right: lvSlider.left
        anchors.verticalCenter: lvSlider.verticalCenter
        anchors.margins: 5
        spacing: 5
        NmxPositionButton { motorModel: overlayRoot.sliderModel; action: "start_pos" }
        NmxPositionButton { objectName: "sliderStartBtn"; motorModel: overlayRoot.sliderModel; action: "refresh" }
    }
    Row {
        anchors.left: lvSlider.right
        anchors.verticalCenter: lvSlider.verticalCenter
        anchors.margins: 5
        spacing: 5
        NmxPositionButton { objectName: "sliderEndBtn"; motorModel: overlayRoot.sliderModel; action: "move_to_end" }
        NmxPositionButton { motorModel: overlayRoot.sliderModel; action: "end_pos" }
    }
    Column {
        anchors.bottom: lvPan.top
        anchors.horizontalCenter: lvPan.horizontalCenter
        anchors.margins: 5
        spacing: 5
        NmxPositionButton { motorModel: overlayRoot.panModel; action: "start_pos" }
        NmxPositionButton { objectName: "panStartBtn"; motorModel: overlayRoot.panModel; action: "refresh" }
    }
    Column {
        anchors.top: lvPan.bottom
        anchors.horizontalCenter: lvPan.horizontalCenter
        anchors.margins: 5
        spacing: 5
        NmxPositionButton { objectName: "panEndBtn"; motorModel: overlayRoot.panModel; action: "move_to_end" }
        NmxPositionButton { motorModel: overlayRoot.panModel; action: "end_pos" }
    }
    Column {
        anchors.bottom: lvTilt.top
        anchors.horizontalCenter: lvTilt.horizontalCenter
        anchors.margins: 5
        spacing: 5
        NmxPositionButton { motorModel: overlayRoot.tiltModel; action: "start_pos" }
        NmxPositionButton { objectName: "tiltStartBtn"; motorModel: overlayRoot.tiltModel; action: "refresh" }
    }
    Column {
        anchors.top: lvTilt.bottom
        anchors.horizontalCenter: lvTilt.horizontalCenter
        anchors.margins: 5
        spacing: 5
        NmxPositionButton { objectName: "tiltEndBtn"; motorModel: overlayRoot.tiltModel; action: "move_to_end" }
        NmxPositionButton { motorModel: overlayRoot.tiltModel; action: "end_pos" }
    }

    NmxJoystickTimer {
        objectName: "lvJoystickTimer"
        moving: overlayRoot.lvJoystickMoving
        screenModel: overlayRoot.nmxScreen
    }
}
