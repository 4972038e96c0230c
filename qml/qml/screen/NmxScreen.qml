import QtQuick 2.4
import QtQuick.Layouts 1.1
import lvfbo 1.0
import "../core"
import "../nmx"

// The motion-control screen of one NMX controller: the program, camera and
// motor panels, the supply readout, the program marks and a joystick for
// the three motors. With a camera, the live-view button lays the camera's
// live view over the screen, with a joystick slider for each motor along an
// edge of the picture.
ScreenBase {
    id: nmxScreenRoot

    screenComponent: Component {
        Item {
            id: nmxRoot
            objectName: "nmxRoot"
            anchors.fill: parent
            focus: true

            readonly property var screenModel: nmxScreenRoot.screenModel
            readonly property var windowStyle: nmxScreenRoot.windowStyle
            readonly property real scale: windowStyle.scaleFactor
            readonly property bool separate: screenModel ? screenModel.separateSlider : false
            readonly property bool busy: screenModel ? screenModel.isBusy : false
            readonly property bool joystickMoving: joyMouseArea.pressed || joyReturnAnimation.running
                                                   || slider.moving || panSlider.moving || tiltSlider.moving

            // Escape and Back leave the screen as its close button does, the
            // way they leave the gallery and the other screens.
            Keys.onReleased: {
                if (event.key !== Qt.Key_Escape && event.key !== Qt.Key_Back)
                    return
                event.accepted = true
                if (screenModel)
                    screenModel.closeNmxScreen()
            }

            onJoystickMovingChanged: {
                console.log("joystick moving " + joystickMoving)
                if (screenModel)
                    screenModel.toggleJoystick(joystickMoving)
            }

            MyLabel {
                id: titleLabel
                objectName: "nmxTitle"
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.margins: 10
                // A long controller name wraps rather than running under
                // the buttons or the joystick column beside it.
                width: Math.min(liveViewButton.visible ? liveViewButton.x : closeButton.x, joystickColumn.x) - 20
                wrapMode: Text.WordWrap
                z: 10
                fontSize: 16
                Component.onCompleted: text = nmxRoot.screenModel ? nmxRoot.screenModel.nmxDeviceName() : ""
            }

            MyButton {
                id: closeButton
                objectName: "nmxCloseButton"
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 10
                z: 10
                implicitWidth: 36
                implicitHeight: 36
                hasIcon: true
                iconSource: "qrc:/images/images/close.png"
                circleButton: true
                isTransparent: true
                isChecked: true
                onClicked: nmxRoot.screenModel.closeNmxScreen()
            }

            MyDslrButton {
                id: liveViewButton
                objectName: "nmxLiveViewButton"
                anchors.right: closeButton.left
                anchors.top: parent.top
                anchors.margins: 10
                btnModel: nmxRoot.screenModel ? nmxRoot.screenModel.dslrBtn() : null
            }

            // The program and the motors' panels scroll where the window
            // is too short for them; the mark in the margin on their right
            // says so.
            ScrollMark {
                objectName: "motorsScrollMark"
                flickable: motorsFlickable
                x: motorsFlickable.x + motorsFlickable.width + 4
            }

            Flickable {
                id: motorsFlickable
                anchors.left: parent.left
                anchors.top: titleLabel.bottom
                anchors.bottom: parent.bottom
                anchors.right: joystickColumn.left
                anchors.margins: 10
                clip: true
                flickableDirection: Flickable.VerticalFlick
                contentWidth: width
                contentHeight: motorColumn.height

                Column {
                    id: motorColumn
                    width: motorsFlickable.width
                    spacing: 15

                    Flickable {
                        width: parent.width
                        height: programRow.height
                        clip: true
                        flickableDirection: Flickable.HorizontalFlick
                        contentWidth: programRow.width
                        contentHeight: programRow.height

                        // The panels wrap onto a second line where the
                        // window is too narrow for them side by side: none
                        // is cut by the joystick beside them.
                        Flow {
                            id: programRow
                            width: motorColumn.width
                            spacing: 20
                            NmxProgram {
                                id: nmxProgramPanel
                                nmxScreenModel: nmxRoot.screenModel
                            }
                            Rectangle {
                                width: 2
                                height: nmxProgramPanel.height
                                radius: 5
                                color: nmxRoot.windowStyle.colorPrimaryLight
                            }
                            NmxCamera {
                                allowFolding: false
                                dialogParentScreen: nmxRoot.screenModel
                                nmxCamera: nmxRoot.screenModel ? nmxRoot.screenModel.nmxCameraModel() : null
                                enabled: !nmxRoot.busy
                            }
                        }
                    }

                    Rectangle {
                        width: parent.width
                        height: 2
                        radius: 5
                        color: nmxRoot.windowStyle.colorPrimaryLight
                    }

                    Flickable {
                        width: parent.width
                        height: motorsRow.height
                        clip: true
                        flickableDirection: Flickable.HorizontalFlick
                        contentWidth: motorsRow.width
                        contentHeight: motorsRow.height

                        Flow {
                            id: motorsRow
                            width: motorColumn.width
                            spacing: 10
                            NmxMotor {
                                id: nmxSliderMotor
                                allowFolding: false
                                enabled: !nmxRoot.busy
                                nmxMotor: nmxRoot.screenModel ? nmxRoot.screenModel.sliderMotorModel() : null
                            }
                            Rectangle {
                                width: 2
                                height: nmxSliderMotor.height
                                radius: 5
                                color: nmxRoot.windowStyle.colorPrimaryLight
                            }
                            NmxMotor {
                                id: nmxPanMotor
                                allowFolding: false
                                enabled: !nmxRoot.busy
                                nmxMotor: nmxRoot.screenModel ? nmxRoot.screenModel.panMotorModel() : null
                            }
                            Rectangle {
                                width: 2
                                height: nmxSliderMotor.height
                                radius: 5
                                color: nmxRoot.windowStyle.colorPrimaryLight
                            }
                            NmxMotor {
                                id: nmxTiltMotor
                                allowFolding: false
                                enabled: !nmxRoot.busy
                                nmxMotor: nmxRoot.screenModel ? nmxRoot.screenModel.tiltMotorModel() : null
                            }
                        }
                    }
                }
            }

            GridLayout {
                id: supplyGrid
                objectName: "supplyGrid"
                anchors.right: parent.right
                anchors.bottom: joystickButtons.top
                anchors.margins: 10
                rows: 2
                columns: 4
                rowSpacing: 5
                columnSpacing: 20

                Item { Layout.row: 0; Layout.column: 0; width: 1; height: 1 }
                MyLabel {
                    Layout.row: 0
                    Layout.column: 1
                    Layout.alignment: Qt.AlignHCenter
                    horizontalAlignment: Text.AlignHCenter
                    text: "Enable\nupdate"
                }
                MyLabel {
                    Layout.row: 0
                    Layout.column: 2
                    Layout.alignment: Qt.AlignHCenter
                    text: "Voltage"
                }
                MyLabel {
                    Layout.row: 0
                    Layout.column: 3
                    Layout.alignment: Qt.AlignHCenter
                    text: "Current"
                }
                MyCheckbox {
                    objectName: "updateVoltageCheck"
                    Layout.row: 1
                    Layout.column: 1
                    Layout.alignment: Qt.AlignHCenter | Qt.AlignVCenter
                    checked: nmxRoot.screenModel ? nmxRoot.screenModel.updateVoltage : false
                    onClicked: nmxRoot.screenModel.updateVoltage = !nmxRoot.screenModel.updateVoltage
                }
                MyLabel {
                    objectName: "voltageValue"
                    Layout.row: 1
                    Layout.column: 2
                    Layout.alignment: Qt.AlignHCenter
                    color: nmxRoot.windowStyle.colorText
                    text: (nmxRoot.screenModel ? nmxRoot.screenModel.voltage : 0).toFixed(2)
                }
                MyLabel {
                    objectName: "currentValue"
                    Layout.row: 1
                    Layout.column: 3
                    Layout.alignment: Qt.AlignHCenter
                    color: nmxRoot.windowStyle.colorText
                    text: (nmxRoot.screenModel ? nmxRoot.screenModel.current : 0).toFixed(2)
                }
            }

            GridLayout {
                id: joystickButtons
                objectName: "joystickButtons"
                anchors.right: parent.right
                anchors.bottom: joystickColumn.top
                anchors.margins: 10
                // Never narrower than its four buttons.
                width: Math.max(joystickColumn.width, implicitWidth)
                rows: 1
                columnSpacing: 5
                enabled: !nmxRoot.busy

                MyButton {
                    objectName: "programStartButton"
                    Layout.preferredWidth: 42 * nmxRoot.scale
                    Layout.preferredHeight: 42 * nmxRoot.scale
                    hasIcon: true
                    iconSource: "qrc:/images/images/start_pos.png"
                    onClicked: nmxRoot.screenModel.setProgramStart()
                }
                MyButton {
                    objectName: "motorsToStartButton"
                    Layout.preferredWidth: 42 * nmxRoot.scale
                    Layout.preferredHeight: 42 * nmxRoot.scale
                    hasIcon: true
                    iconSource: "qrc:/images/images/refresh.png"
                    onClicked: nmxRoot.screenModel.sendMotorsToStart()
                }
                MyButton {
                    objectName: "programEndButton"
                    Layout.preferredWidth: 42 * nmxRoot.scale
                    Layout.preferredHeight: 42 * nmxRoot.scale
                    hasIcon: true
                    iconSource: "qrc:/images/images/end_pos.png"
                    onClicked: nmxRoot.screenModel.setProgramEnd()
                }
                MyButton {
                    objectName: "separateSliderButton"
                    Layout.preferredWidth: 42 * nmxRoot.scale
                    Layout.preferredHeight: 42 * nmxRoot.scale
                    text: "3A"
                    isChecked: nmxRoot.separate
                    onClicked: nmxRoot.screenModel.separateSlider = !nmxRoot.screenModel.separateSlider
                }
            }

            Column {
                id: joystickColumn
                objectName: "joystickColumn"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.rightMargin: 20
                anchors.bottomMargin: 20
                // The pad keeps its size in points, not half the window, on
                // a denser display: the rows above it grow with the text, and
                // the column must stay below the screen's buttons.
                width: nmxRoot.height / 2 / Math.max(1, nmxRoot.scale)
                spacing: nmxRoot.separate ? 20 : 10
                enabled: !nmxRoot.busy

                Rectangle {
                    id: joystickPad
                    objectName: "joystickPad"
                    visible: !nmxRoot.separate
                    width: parent.width
                    height: width
                    color: "black"
                    border.width: 2
                    border.color: nmxRoot.windowStyle.colorPrimaryLight
                    radius: 32

                    property real horOffset: 0
                    property real vertOffset: 0
                    readonly property real distanceBound: width * 0.5 - joyThumb.width * 0.5

                    function percent(offset) {
                        var p = offset / distanceBound * 100
                        return Math.abs(p) < 1 ? 0 : p
                    }
                    onHorOffsetChanged: {
                        if (Math.abs(horOffset) <= distanceBound && nmxRoot.screenModel)
                            nmxRoot.screenModel.moveMotor(2, percent(horOffset))
                    }
                    onVertOffsetChanged: {
                        if (Math.abs(vertOffset) <= distanceBound && nmxRoot.screenModel)
                            nmxRoot.screenModel.moveMotor(3, percent(vertOffset))
                    }

                    Rectangle {
                        id: joyThumb
                        objectName: "joyThumb"
                        width: 42 * nmxRoot.scale
                        height: width
                        radius: 32
                        border.width: 2
                        border.color: nmxRoot.windowStyle.colorPrimaryLight
                        color: nmxRoot.windowStyle.colorBackground
                        x: (joystickPad.width - width) / 2 + joystickPad.horOffset
                        y: (joystickPad.height - height) / 2 + joystickPad.vertOffset
                    }

                    MouseArea {
                        id: joyMouseArea
                        objectName: "joyMouseArea"
                        anchors.fill: parent
                        readonly property int mcx: Math.floor(mouseX - width * 0.5)
                        readonly property int mcy: Math.floor(mouseY - height * 0.5)
                        readonly property real distanceBound: joystickPad.distanceBound

                        function limit(v) {
                            return Math.max(-distanceBound, Math.min(distanceBound, v))
                        }
                        onPressed: joyReturnAnimation.stop()
                        onPositionChanged: {
                            joystickPad.horOffset = limit(mcx)
                            joystickPad.vertOffset = limit(mcy)
                        }
                        onReleased: joyReturnAnimation.restart()
                        onCanceled: joyReturnAnimation.restart()
                    }

                    ParallelAnimation {
                        id: joyReturnAnimation
                        NumberAnimation {
                            target: joystickPad
                            property: "horOffset"
                            to: 0
                            duration: 200
                            easing.type: Easing.OutSine
                        }
                        NumberAnimation {
                            target: joystickPad
                            property: "vertOffset"
                            to: 0
                            duration: 200
                            easing.type: Easing.OutSine
                        }
                    }
                }

                MyLabel {
                    visible: nmxRoot.separate
                    color: nmxRoot.windowStyle.colorAccent
                    fontSize: 16
                    text: "Slider"
                }
                NmxJoystickSlider {
                    id: slider
                    objectName: "slider"
                    width: parent.width
                    height: 42 * nmxRoot.scale
                    motor: 1
                    screenModel: nmxRoot.screenModel
                }
                MyLabel {
                    visible: nmxRoot.separate
                    color: nmxRoot.windowStyle.colorAccent
                    fontSize: 16
                    text: "Pan"
                }
                NmxJoystickSlider {
                    id: panSlider
                    objectName: "panSlider"
                    visible: nmxRoot.separate
                    width: parent.width
                    height: 42 * nmxRoot.scale
                    motor: 2
                    screenModel: nmxRoot.screenModel
                }
                MyLabel {
                    visible: nmxRoot.separate
                    color: nmxRoot.windowStyle.colorAccent
                    fontSize: 16
                    text: "Tilt"
                }
                NmxJoystickSlider {
                    id: tiltSlider
                    objectName: "tiltSlider"
                    visible: nmxRoot.separate
                    width: parent.width
                    height: 42 * nmxRoot.scale
                    motor: 3
                    screenModel: nmxRoot.screenModel
                }
            }

            NmxJoystickTimer {
                objectName: "joystickTimer"
                moving: nmxRoot.joystickMoving
                screenModel: nmxRoot.screenModel
            }

            Timer {
                id: voltageTimer
                objectName: "voltageTimer"
                interval: 800
                repeat: true
                triggeredOnStart: true
                running: nmxRoot.screenModel ? nmxRoot.screenModel.updateVoltage : false
                onTriggered: nmxRoot.screenModel.updateVoltageAndCurrent()
            }

            Loader {
                id: overlayLoader
                objectName: "lvOverlayLoader"
                anchors.fill: parent
                z: 5
                active: nmxRoot.screenModel ? nmxRoot.screenModel.isDslrActive : false
                sourceComponent: NmxLiveViewOverlay {
                    nmxScreen: nmxRoot.screenModel
                }
            }

            Component.onCompleted: console.log("NMX Screen completed")
            Component.onDestruction: console.log("NMX Screen destroyed")
        }
    }
}
