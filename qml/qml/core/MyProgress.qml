import QtQuick 2.4
import "palette.js" as Palette

// A progress bar with its percentage. The bar grows from the middle outwards
// and is not clamped: callers pass what their model reports.
Item {
    id: progressRoot

    property int progress: 0
    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults

    implicitHeight: 32
    height: implicitHeight * windowStyle.scaleFactor

    Rectangle {
        anchors.fill: parent
        color: "black"
        opacity: 0.7
    }

    Rectangle {
        id: progressFrame
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: progressRoot.windowStyle.colorPrimaryLight

        Rectangle {
            id: progressBar
            anchors.centerIn: parent
            // A negative width draws nothing, which is the look wanted for
            // an unknown progress.
            width: progressFrame.width * progressRoot.progress / 100
            height: progressFrame.height - 6
            color: progressRoot.windowStyle.colorPrimaryLight
            clip: true
        }

        MyLabel {
            id: progressText
            anchors.centerIn: parent
            fontSize: 9
            text: progressRoot.progress < 0 ? "" : progressRoot.progress + " %"
        }
    }
}
