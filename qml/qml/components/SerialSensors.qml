import QtQuick 2.4
import "../core"

// Two temperatures and two voltages of a sensor object; hidden while there
// is none.
Row {
    id: sensorsRoot

    property var sSensors: null

    readonly property bool hasSensors: sSensors !== null && sSensors !== undefined

    spacing: 10
    visible: hasSensors

    MyLabel {
        fontSize: 14
        color: "lightGreen"
        horizontalAlignment: Text.AlignHCenter
        text: sensorsRoot.hasSensors ? sensorsRoot.sSensors.temp1 + "C / " + sensorsRoot.sSensors.temp2 + "C\nTemp" : ""
    }

    MyLabel {
        fontSize: 14
        color: "lightGreen"
        horizontalAlignment: Text.AlignHCenter
        text: sensorsRoot.hasSensors ? sensorsRoot.sSensors.voltage1 + "V / " + sensorsRoot.sSensors.voltage2 + "V\nVoltage" : ""
    }
}
