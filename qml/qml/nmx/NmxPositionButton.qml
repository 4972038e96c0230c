import QtQuick 2.4
import "../core"

// One of a motor's four positioning buttons on the live-view overlay; its
// action names its icon. Usable while the motor is there and standing.
MyButton {
    id: positionButton

    property var motorModel: null
    // "start_pos", "refresh", "move_to_end" or "end_pos"
    property string action: ""

    implicitWidth: 42
    implicitHeight: 42
    hasIcon: true
    iconSource: "qrc:/images/images/" + action + ".png"
    enabled: motorModel !== null && !motorModel.isMotorRunning
    onClicked: {
        if (action === "start_pos")
            motorModel.setProgramStartHere()
        else if (action === "refresh")
            motorModel.sendMotorToProgramStart()
        else if (action === "move_to_end")
            motorModel.sendMotorToProgramEnd()
        else if (action === "end_pos")
            motorModel.setProgramEndHere()
    }
}
