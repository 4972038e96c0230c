import QtQuick 2.4
import "../core"

// A framed panel for picking a duration in milliseconds: a title, the time
// editor and the buttons that confirm, cancel and clear. It holds no model;
// its user sets the texts and the starting time and answers the signals.
Rectangle {
    id: selectorRoot

    property int timeInMs: 0
    property string titleLabel: ""
    property string captureBtnTitle: ""

    signal captureClicked(int selectedTime)
    signal cancelClicked()
    signal clearClicked()

    implicitWidth: Math.max(column.width, 200) + 20
    implicitHeight: column.height + 20
    width: implicitWidth
    height: implicitHeight
    color: "black"
    opacity: 0.9
    border.width: 1
    border.color: "#CFD8DC"

    Column {
        id: column
        anchors.centerIn: parent
        spacing: 10

        MyLabel {
            objectName: "selectorTitle"
            fontSize: 16
            text: selectorRoot.titleLabel
        }

        MyTimeSelector {
            id: timeSelector
            timeInMilis: selectorRoot.timeInMs
        }

        Row {
            spacing: 10
            MyButton {
                objectName: "selectorCapture"
                implicitWidth: 96
                implicitHeight: 42
                text: selectorRoot.captureBtnTitle
                onClicked: selectorRoot.captureClicked(timeSelector.timeInMilis)
            }
            MyButton {
                implicitWidth: 96
                implicitHeight: 42
                text: "Cancel"
                onClicked: selectorRoot.cancelClicked()
            }
            MyButton {
                implicitWidth: 96
                implicitHeight: 42
                text: "Clear"
                onClicked: selectorRoot.clearClicked()
            }
        }
    }
}
