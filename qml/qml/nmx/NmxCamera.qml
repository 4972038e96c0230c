import QtQuick 2.4
import "../core"

// The camera-trigger panel of an NMX controller, bound to one
// NmxCameraModel. For now it shows the trigger's interval only.
Item {
    id: nmxCameraRoot
    objectName: "nmxCamera"

    property var nmxCamera: null
    property var dialogParentScreen: null
    property int displayMode: 0
    property bool allowFolding: false
    property bool isFolded: false
    readonly property int exposureSum: nmxCamera
                                       ? nmxCamera.triggerTime + nmxCamera.focusTime + nmxCamera.exposureDelay : 0

    implicitWidth: cameraColumn.width + 20
    implicitHeight: cameraColumn.height + 20

    Column {
        id: cameraColumn
        x: 10
        y: 10
        spacing: 5

        MyLabel {
            fontSize: 16
            text: "Camera"
        }
        MyLabel {
            objectName: "cameraIntervalLabel"
            text: nmxCameraRoot.nmxCamera ? "Interval: " + nmxCameraRoot.nmxCamera.intervalTime + " ms" : ""
        }
    }
}
