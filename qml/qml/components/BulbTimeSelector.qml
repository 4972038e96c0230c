import QtQuick 2.4
import "../core"
import "../core/palette.js" as Palette

// A framed panel for picking a duration in milliseconds: a title, the time
// editor and the buttons that confirm, cancel and clear. It holds no model;
// its user sets the texts and the starting time and answers the signals.
// The confirmed time is always the editor's, edits included: a starting
// time is copied into the editor only when it changes, so setting the time
// it already holds does not undo the user's edit.
Item {
    id: selectorRoot

    property int timeInMs: 0
    property string titleLabel: "Bulb Time"
    property string captureBtnTitle: "Capture"
    property string clearBtnTitle: "Clear"
    property bool clearBtnVisible: true

    // The longest time the editor shows without its hours field; a longer
    // one would show only its minutes and below, and confirming it would
    // send that remainder.
    readonly property int longestTime: ((59 * 60) + 59) * 1000 + 999
    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults

    signal captureClicked(int selectedTime)
    signal cancelClicked()
    signal clearClicked()

    // A time below zero (or one that wrapped on its way in) starts the
    // editor at zero, a longer one at the longest it holds.
    function inRange(ms) {
        return Math.max(0, Math.min(ms, longestTime))
    }

    width: bulbTimeColumn.width + 30
    height: bulbTimeColumn.height + 30

    onTimeInMsChanged: timeSelector.timeInMilis = inRange(timeInMs)
    Component.onCompleted: timeSelector.timeInMilis = inRange(timeInMs)

    Rectangle {
        objectName: "selectorBackground"
        anchors.fill: parent
        color: "black"
        opacity: 0.7
        border.width: 1
        border.color: selectorRoot.windowStyle.colorPrimaryLight
    }

    Column {
        id: bulbTimeColumn
        objectName: "bulbTimeColumn"
        anchors.centerIn: parent
        spacing: 10

        MyLabel {
            objectName: "selectorTitle"
            fontSize: 14
            text: selectorRoot.titleLabel
        }

        // The editor is the widest line of the column.
        Rectangle {
            width: timeSelector.width
            height: 1
            color: selectorRoot.windowStyle.colorDivider
        }

        MyTimeSelector {
            id: timeSelector
            objectName: "timeSelector"
            timeInMilis: 0
        }

        Rectangle {
            width: timeSelector.width
            height: 1
            color: selectorRoot.windowStyle.colorDivider
        }

        Row {
            objectName: "selectorButtons"
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 20

            MyButton {
                objectName: "selectorCapture"
                implicitWidth: 80
                implicitHeight: 42
                text: selectorRoot.captureBtnTitle
                onClicked: selectorRoot.captureClicked(selectorRoot.inRange(timeSelector.timeInMilis))
            }
            MyButton {
                objectName: "selectorCancel"
                implicitWidth: 80
                implicitHeight: 42
                text: "Cancel"
                onClicked: selectorRoot.cancelClicked()
            }
            MyButton {
                objectName: "selectorClear"
                implicitWidth: 80
                implicitHeight: 42
                text: selectorRoot.clearBtnTitle
                visible: selectorRoot.clearBtnVisible
                onClicked: selectorRoot.clearClicked()
            }
        }
    }
}
