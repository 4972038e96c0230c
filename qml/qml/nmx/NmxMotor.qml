import QtQuick 2.4
import "../core"

// The panel of one NMX motor, bound to one NmxMotorModel. For now it shows
// the motor's name and position only.
Item {
    id: nmxMotorRoot
    objectName: "nmxMotorPanel"

    property var nmxMotor: null
    property alias joystickVisible: joystickRow.visible
    property int displayMode: 0
    property bool allowFolding: false
    property bool isFolded: false

    implicitWidth: Math.max(motorColumn.width + 20, 200)
    implicitHeight: motorColumn.height + 20

    Column {
        id: motorColumn
        x: 10
        y: 10
        spacing: 5

        MyLabel {
            fontSize: 16
            text: nmxMotorRoot.nmxMotor ? nmxMotorRoot.nmxMotor.motorName() : ""
        }
        MyLabel {
            objectName: "motorPositionLabel"
            text: nmxMotorRoot.nmxMotor ? "Position: " + nmxMotorRoot.nmxMotor.motorPosition : ""
        }
        Item {
            id: joystickRow
            visible: false
            width: 1
            height: 1
        }
    }
}
