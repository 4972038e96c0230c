import QtQuick 2.4
import "../core"

// The capture-busy overlay: what the camera is busy with. For now it names
// the activity; its stop, cancel and continue controls come with the
// sequences they control.
Rectangle {
    id: busyRoot

    property var deviceButtons: null

    readonly property string busyText: {
        if (!deviceButtons)
            return ""
        if (deviceButtons.isBulbCapturing)
            return "Bulb capture"
        if (deviceButtons.isPerformingContinuousCapture)
            return "Continuous capture"
        if (deviceButtons.isPerformingMirrorUp)
            return "Mirror up"
        if (deviceButtons.inCaptureDelay)
            return "Capture delay"
        if (deviceButtons.isPerformingCustBkt)
            return "Custom bracketing"
        if (deviceButtons.isPerformingSkyStacking)
            return "Sky stacking"
        if (deviceButtons.isPerformingFocusStacking)
            return "Focus stacking"
        if (deviceButtons.isDownloadingImage)
            return "Downloading image"
        if (deviceButtons.isCapturing)
            return "Capturing"
        return "Busy"
    }

    implicitHeight: busyLabel.height + 20
    color: "black"
    opacity: 0.8
    border.width: 1
    border.color: "#CFD8DC"

    MyLabel {
        id: busyLabel
        objectName: "busyText"
        anchors.centerIn: parent
        fontSize: 16
        text: busyRoot.busyText
    }
}
