import QtQuick 2.4
import nmxmotorgraph 1.0
import "../core"

// The motion-profile area of a motor panel: the painted profile, its four
// handles and the four values. A handle only asks: on release the graph
// writes the motor's value, and the handle settles where the motor's
// read-back puts its fraction.
Item {
    id: profileRoot
    objectName: "motorGraphArea"

    property var panel: null
    readonly property var nmxMotor: panel ? panel.nmxMotor : null
    readonly property int handleSize: panel ? panel.handleSize : 30
    readonly property int handleHalf: panel ? panel.handleHalf : 15

    width: panel ? Math.min(panel.width, panel.panelWidth) : 0
    height: visible ? 0.4 * width : 0
    enabled: nmxMotor !== null && nmxMotor !== undefined && nmxMotor.travelValue !== 0

    NmxMotorGraph {
        id: motorGraph
        objectName: "motorGraph"
        anchors.fill: parent
        anchors.margins: profileRoot.handleHalf
        nmxMotorModel: profileRoot.nmxMotor ? profileRoot.nmxMotor : null
        // The graph itself waits for the motor's next change; the panel
        // shows the motor's profile from the start.
        onNmxMotorModelChanged: updateValues()
        Component.onCompleted: updateValues()

        function fractionOf(handle) {
            return (handle.x + profileRoot.handleHalf) / width
        }

        NmxProfileHandle {
            id: leadInHandle
            objectName: "motorLeadInHandle"
            color: "green"
            size: profileRoot.handleSize
            onBottom: true
            fraction: motorGraph.leadIn
            minimumX: -profileRoot.handleHalf
            maximumX: accelHandle.x
            onDropped: motorGraph.changeLeadIn(motorGraph.fractionOf(leadInHandle))
        }
        NmxProfileHandle {
            id: accelHandle
            objectName: "motorAccelHandle"
            color: "green"
            size: profileRoot.handleSize
            fraction: motorGraph.accel
            minimumX: leadInHandle.x
            maximumX: decelHandle.x - size
            onDropped: motorGraph.changeAccel(motorGraph.fractionOf(accelHandle))
        }
        NmxProfileHandle {
            id: decelHandle
            objectName: "motorDecelHandle"
            color: "red"
            size: profileRoot.handleSize
            fraction: motorGraph.decel
            minimumX: accelHandle.x + size
            maximumX: leadOutHandle.x
            onDropped: motorGraph.changeDecel(motorGraph.fractionOf(decelHandle))
        }
        NmxProfileHandle {
            id: leadOutHandle
            objectName: "motorLeadOutHandle"
            color: "red"
            size: profileRoot.handleSize
            onBottom: true
            fraction: motorGraph.leadOut
            minimumX: decelHandle.x
            maximumX: motorGraph.width - profileRoot.handleHalf
            onDropped: motorGraph.changeLeadOut(motorGraph.fractionOf(leadOutHandle))
        }
    }

    Grid {
        objectName: "startValues"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.leftMargin: profileRoot.handleSize
        anchors.topMargin: profileRoot.handleSize
        columns: 2
        columnSpacing: 10
        rowSpacing: 5

        MyLabel { fontSize: 10; text: "LeadIn" }
        MyLabel {
            objectName: "leadInValue"
            fontSize: 10
            color: windowStyle.colorText
            text: profileRoot.nmxMotor ? profileRoot.panel.valueText(profileRoot.nmxMotor.leadinValue) : ""
        }
        MyLabel { fontSize: 10; text: "Accel" }
        MyLabel {
            objectName: "accelValue"
            fontSize: 10
            color: windowStyle.colorText
            text: profileRoot.nmxMotor ? profileRoot.panel.valueText(profileRoot.nmxMotor.programAccel) : ""
        }
    }

    Grid {
        objectName: "endValues"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: profileRoot.handleSize
        anchors.bottomMargin: profileRoot.handleSize
        columns: 2
        columnSpacing: 10
        rowSpacing: 5

        MyLabel { fontSize: 10; text: "LeadOut" }
        MyLabel {
            objectName: "leadOutValue"
            fontSize: 10
            color: windowStyle.colorText
            text: profileRoot.nmxMotor ? profileRoot.panel.valueText(profileRoot.nmxMotor.leadoutValue) : ""
        }
        MyLabel { fontSize: 10; text: "Decel" }
        MyLabel {
            objectName: "decelValue"
            fontSize: 10
            color: windowStyle.colorText
            text: profileRoot.nmxMotor ? profileRoot.panel.valueText(profileRoot.nmxMotor.programDecel) : ""
        }
    }
}
