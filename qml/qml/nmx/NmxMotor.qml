import QtQuick 2.4
import "../core"
import "../core/palette.js" as Palette
import "qrc:/Data/dslr/myFunctions.js" as Mf

// The panel of one NMX motor, bound to one NmxMotorModel: positioning
// buttons, the motion profile with its four handles, easing, microstep,
// sleep and direction, the positions and, where the host asks for it, a
// joystick. Everything is a request to the model; what is shown follows the
// motor's read-back. Display mode 0 is the motion-control screen, 1 the
// channel editor (no positioning, graph or easing), 2 the operator editor
// (title, positions and joystick only).
Column {
    id: nmxMotorRoot
    objectName: "nmxMotorPanel"

    property var nmxMotor: null
    property alias joystickVisible: joystickRow.visible
    property int displayMode: 0
    property bool allowFolding: false
    property bool isFolded: false

    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults
    readonly property real scale: windowStyle.scaleFactor
    readonly property bool hasModel: nmxMotor !== null && nmxMotor !== undefined
    readonly property bool canPosition: hasModel && !nmxMotor.isMotorRunning
    // The graph is as wide as the panel, up to 450; three panels side by
    // side leave room for the screen's joystick pad.
    readonly property real panelWidth: Math.min(width, 450 * scale)
    readonly property int handleSize: Math.floor(30 * scale)
    readonly property int handleHalf: Math.floor(handleSize / 2)

    // Step E: plain step counts in SMS mode, a time otherwise.
    function valueText(value) {
        if (!hasModel)
            return ""
        if (nmxMotor.programMode() === 0)
            return "" + value
        return Mf.timeTxt(value, false, true, true)
    }

    spacing: 5
    width: 330 * scale

    Item {
        id: header
        objectName: "nmxMotorHeader"
        width: parent.width
        height: 42 * nmxMotorRoot.scale

        MyLabel {
            objectName: "nmxMotorTitle"
            anchors.verticalCenter: parent.verticalCenter
            fontSize: 16
            color: nmxMotorRoot.windowStyle.colorAccent
            text: nmxMotorRoot.hasModel ? nmxMotorRoot.nmxMotor.motorName() : "NMX Motor"
        }
        Image {
            objectName: "nmxMotorFold"
            anchors.right: parent.right
            width: parent.height
            height: parent.height
            visible: nmxMotorRoot.allowFolding
            source: nmxMotorRoot.isFolded ? "qrc:/images/images/up.png" : "qrc:/images/images/down.png"
            MouseArea {
                anchors.fill: parent
                onClicked: if (nmxMotorRoot.allowFolding) nmxMotorRoot.isFolded = !nmxMotorRoot.isFolded
            }
        }
    }

    Row {
        objectName: "motorMoveRow"
        visible: nmxMotorRoot.displayMode === 0
        height: 42 * nmxMotorRoot.scale
        spacing: 15

        MyButton {
            objectName: "motorStartHereButton"
            implicitWidth: 42
            implicitHeight: 42
            hasIcon: true
            iconSource: "qrc:/images/images/start_pos.png"
            enabled: nmxMotorRoot.canPosition
            onClicked: nmxMotorRoot.nmxMotor.setProgramStartHere()
        }
        MyButton {
            objectName: "motorToStartButton"
            implicitWidth: 42
            implicitHeight: 42
            hasIcon: true
            iconSource: "qrc:/images/images/refresh.png"
            enabled: nmxMotorRoot.canPosition
            onClicked: nmxMotorRoot.nmxMotor.sendMotorToProgramStart()
        }
        MyButton {
            objectName: "motorStopButton"
            implicitWidth: 42
            implicitHeight: 42
            hasIcon: true
            iconSource: "qrc:/images/images/video_stop.png"
            onClicked: if (nmxMotorRoot.hasModel) nmxMotorRoot.nmxMotor.stopMotorNow()
        }
        MyButton {
            objectName: "motorToEndButton"
            implicitWidth: 42
            implicitHeight: 42
            hasIcon: true
            iconSource: "qrc:/images/images/move_to_end.png"
            enabled: nmxMotorRoot.canPosition
            onClicked: nmxMotorRoot.nmxMotor.sendMotorToProgramEnd()
        }
        MyButton {
            objectName: "motorEndHereButton"
            implicitWidth: 42
            implicitHeight: 42
            hasIcon: true
            iconSource: "qrc:/images/images/end_pos.png"
            enabled: nmxMotorRoot.canPosition
            onClicked: nmxMotorRoot.nmxMotor.setProgramEndHere()
        }
    }

    NmxMotorProfile {
        id: profile
        panel: nmxMotorRoot
        visible: nmxMotorRoot.displayMode === 0 && !nmxMotorRoot.isFolded
    }

    Flickable {
        id: buttonStrip
        objectName: "motorButtonStrip"
        visible: nmxMotorRoot.displayMode < 2 && !nmxMotorRoot.isFolded
        width: nmxMotorRoot.panelWidth
        height: visible ? 42 * nmxMotorRoot.scale : 0
        clip: true
        flickableDirection: Flickable.HorizontalFlick
        contentWidth: stripRow.width
        contentHeight: height

        Row {
            id: stripRow
            spacing: 5
            height: parent.height

            Repeater {
                model: nmxMotorRoot.displayMode === 0 ? [1, 2, 3] : []
                MyButton {
                    objectName: "easingButton" + modelData
                    implicitWidth: 42
                    implicitHeight: 42
                    hasIcon: true
                    isTransparent: true
                    iconSource: "qrc:/images/images/"
                                + ["linear_graph", "quad_graph", "quad_inv_graph"][modelData - 1] + ".png"
                    isChecked: nmxMotorRoot.hasModel && nmxMotorRoot.nmxMotor.easingMode === modelData
                    onClicked: if (nmxMotorRoot.hasModel) nmxMotorRoot.nmxMotor.easingMode = modelData
                }
            }
            Item {
                width: nmxMotorRoot.displayMode === 0 ? 10 - stripRow.spacing : 0
                height: 1
                visible: nmxMotorRoot.displayMode === 0
            }
            Repeater {
                model: [4, 8, 16]
                MyButton {
                    objectName: "microstepButton" + modelData
                    implicitWidth: 42
                    implicitHeight: 42
                    isTransparent: true
                    text: "" + modelData
                    isChecked: nmxMotorRoot.hasModel && nmxMotorRoot.nmxMotor.microstepValue === modelData
                    onClicked: if (nmxMotorRoot.hasModel) nmxMotorRoot.nmxMotor.microstepValue = modelData
                }
            }
            Item {
                width: 10 - stripRow.spacing
                height: 1
            }
            MyButton {
                objectName: "motorSleepButton"
                implicitWidth: 42
                implicitHeight: 42
                hasIcon: true
                isTransparent: true
                iconSource: "qrc:/images/images/power.png"
                isChecked: nmxMotorRoot.hasModel && nmxMotorRoot.nmxMotor.motorSleep
                onClicked: if (nmxMotorRoot.hasModel) nmxMotorRoot.nmxMotor.motorSleep = !isChecked
            }
            MyButton {
                objectName: "motorDirectionButton"
                implicitWidth: 42
                implicitHeight: 42
                hasIcon: true
                isTransparent: true
                iconSource: "qrc:/images/images/invert.png"
                isChecked: nmxMotorRoot.hasModel && nmxMotorRoot.nmxMotor.direction !== 0
                onClicked: if (nmxMotorRoot.hasModel) nmxMotorRoot.nmxMotor.direction = isChecked ? 0 : 1
            }
        }
    }

    // A panel narrower than the strip scrolls it sideways; the mark below
    // says so. It sits in a holder as wide as the strip, so the mark's own
    // width never feeds back into the panel's.
    Item {
        width: buttonStrip.width
        height: stripMark.height
        visible: stripMark.needed
        ScrollMark {
            id: stripMark
            objectName: "motorButtonStripScrollMark"
            flickable: buttonStrip
            horizontal: true
        }
    }

    Grid {
        objectName: "motorPositionGrid"
        columns: 3
        spacing: 5
        width: nmxMotorRoot.panelWidth
        readonly property real cellWidth: (width - 2 * spacing) / 3

        Repeater {
            model: ["Current", "Start", "End"]
            MyLabel {
                width: parent.cellWidth
                horizontalAlignment: Text.AlignHCenter
                text: modelData
            }
        }
        MyLabel {
            objectName: "motorCurrentValue"
            width: parent.cellWidth
            horizontalAlignment: Text.AlignHCenter
            color: nmxMotorRoot.windowStyle.colorText
            text: nmxMotorRoot.hasModel ? "" + nmxMotorRoot.nmxMotor.motorPosition : ""
        }
        MyLabel {
            objectName: "motorStartValue"
            width: parent.cellWidth
            horizontalAlignment: Text.AlignHCenter
            color: nmxMotorRoot.windowStyle.colorText
            text: nmxMotorRoot.hasModel ? "" + nmxMotorRoot.nmxMotor.programStartPosition : ""
        }
        MyLabel {
            objectName: "motorEndValue"
            width: parent.cellWidth
            horizontalAlignment: Text.AlignHCenter
            color: nmxMotorRoot.windowStyle.colorText
            text: nmxMotorRoot.hasModel ? "" + nmxMotorRoot.nmxMotor.programEndPosition : ""
        }
    }

    NmxMotorJoystick {
        id: joystickRow
        visible: false
        width: nmxMotorRoot.width
        nmxMotor: nmxMotorRoot.hasModel ? nmxMotorRoot.nmxMotor : null
    }
}
