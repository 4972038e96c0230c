import QtQuick 2.4
import "../core"
import "../nmx"

// The editor of an NMX motor's channel. The user drives the motor with the
// panel's joystick and controls; from the panel's creation on, the editor's
// value is the motor's live position. The two buttons take the motor to the
// channel's values: in the channel editor to its first and last frame; in
// the operator editor to where the operator's ramp begins (remembering where
// the user had driven it) and to the target the editor opened with, or back
// to the remembered position when that target is the ramp's start.
// Everything is disabled while the motor runs.
IntervalEditorBase {
    id: nmxMotorEditorRoot

    property int lastMotorPos: 0
    property int motorEndPos: 0
    readonly property var chModel: dModel ? dModel.channelModel : null

    function rampStartValue() {
        return targetFrame ? targetFrame.channelValue(targetChannel) : 0
    }
    function moveTo(pos) {
        console.log("Move motor to pos " + pos)
        if (chModel)
            chModel.moveMotor(pos)
    }
    function toStart() {
        console.log("Current value " + targetValue)
        var pos
        if (!targetFrame) {
            pos = firstFrame ? firstFrame.channelValue(targetChannel) : 0
        } else {
            if (targetValue !== rampStartValue())
                lastMotorPos = targetValue
            pos = rampStartValue()
        }
        moveTo(pos)
    }
    function toEnd() {
        console.log("Current value " + targetValue)
        var pos
        if (!targetFrame) {
            var last = firstFrame ? firstFrame.last : null
            pos = last ? last.channelValue(targetChannel) : 0
        } else {
            pos = motorEndPos !== rampStartValue() ? motorEndPos : lastMotorPos
        }
        moveTo(pos)
    }

    width: nmxMotorColumn.childrenRect.width
    height: nmxMotorColumn.childrenRect.height

    Column {
        id: nmxMotorColumn
        objectName: "nmxMotorColumn"
        anchors.left: parent.left
        anchors.top: parent.top
        spacing: 10
        enabled: !(nmxMotorEditorRoot.chModel && nmxMotorEditorRoot.chModel.isMotorRunning)

        NmxMotor {
            objectName: "editorNmxMotor"
            displayMode: nmxMotorEditorRoot.dialogMode
            joystickVisible: true
            nmxMotor: nmxMotorEditorRoot.chModel
            Component.onCompleted: {
                console.log("current targetValue " + nmxMotorEditorRoot.targetValue)
                nmxMotorEditorRoot.motorEndPos = nmxMotorEditorRoot.targetValue
                nmxMotorEditorRoot.targetValue = Qt.binding(function() {
                    return nmxMotorEditorRoot.chModel ? nmxMotorEditorRoot.chModel.motorPosition : 0
                })
                nmxMotorEditorRoot.lastMotorPos = nmxMotorEditorRoot.targetValue
            }
        }

        Row {
            id: motorButtonRow
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10
            height: 52 * nmxMotorEditorRoot.editorScale

            MyButton {
                objectName: "motorToFirstButton"
                width: motorButtonRow.height
                height: motorButtonRow.height
                hasIcon: true
                iconSource: "qrc:/images/images/refresh.png"
                onClicked: nmxMotorEditorRoot.toStart()
            }
            MyButton {
                objectName: "motorToLastButton"
                width: motorButtonRow.height
                height: motorButtonRow.height
                hasIcon: true
                iconSource: "qrc:/images/images/move_to_end.png"
                onClicked: nmxMotorEditorRoot.toEnd()
            }
        }
    }
}
