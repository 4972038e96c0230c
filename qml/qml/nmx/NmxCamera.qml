import QtQuick 2.4
import "../core"
import "../core/palette.js" as Palette
import "qrc:/Data/dslr/myFunctions.js" as Mf

// The camera-trigger panel of an NMX controller, bound to one NmxCameraModel:
// how one shot's exposure and the buffer add up to the interval, the trigger,
// focus and delay times, focus with shutter, mirror up, and a shot at once.
// Chosen values are requests; what is shown follows the trigger's read-back.
// Display mode 0 is the motion-control screen, 1 the channel editor (focus,
// delay and the two boxes only), 2 the operator editor (nothing).
Column {
    id: nmxCameraRoot
    objectName: "nmxCamera"

    property var nmxCamera: null
    property var dialogParentScreen: null
    property int displayMode: 0
    property bool allowFolding: false
    property bool isFolded: false
    readonly property bool hasModel: nmxCamera !== null && nmxCamera !== undefined
    readonly property int exposureSum: hasModel ? nmxCamera.triggerTime + nmxCamera.focusTime + nmxCamera.exposureDelay
                                                : 0

    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults
    readonly property real scale: windowStyle.scaleFactor
    readonly property var timeScreenManager: dialogParentScreen ? dialogParentScreen.screenManager : null

    // The focus time and exposure delay are 16-bit values on the controller:
    // a longer choice is sent as the longest one it can hold, not wrapped.
    function wordTime(ms) {
        return Math.max(0, Math.min(65535, Math.floor(ms)))
    }

    spacing: 10
    width: displayMode < 2 ? Math.max(timingGrid.width, timesGrid.width) : 0

    Item {
        objectName: "nmxCameraHeader"
        visible: nmxCameraRoot.displayMode === 0
        width: nmxCameraRoot.width
        height: 42 * nmxCameraRoot.scale

        MyLabel {
            anchors.verticalCenter: parent.verticalCenter
            fontSize: 16
            color: nmxCameraRoot.windowStyle.colorAccent
            text: "Camera"
        }
        Image {
            objectName: "nmxCameraFold"
            anchors.right: parent.right
            width: parent.height
            height: parent.height
            visible: nmxCameraRoot.allowFolding
            source: nmxCameraRoot.isFolded ? "qrc:/images/images/up.png" : "qrc:/images/images/down.png"
        }
        MouseArea {
            anchors.fill: parent
            onClicked: if (nmxCameraRoot.allowFolding) nmxCameraRoot.isFolded = !nmxCameraRoot.isFolded
        }
    }

    Grid {
        id: timingGrid
        objectName: "cameraTimingGrid"
        visible: nmxCameraRoot.displayMode === 0
        columns: 5
        spacing: 5
        horizontalItemAlignment: Grid.AlignHCenter
        verticalItemAlignment: Grid.AlignVCenter

        MyLabel { text: "Exposure" }
        Item { width: 1; height: 1 }
        MyLabel { text: "Buffer" }
        Item { width: 1; height: 1 }
        MyLabel { text: "Interval" }

        MyLabel {
            objectName: "exposureValue"
            color: nmxCameraRoot.windowStyle.colorText
            text: nmxCameraRoot.hasModel ? Mf.timeTxt(nmxCameraRoot.exposureSum, false, true, false) : ""
        }
        MyLabel { text: "+" }
        MyLabel {
            objectName: "bufferValue"
            color: nmxCameraRoot.windowStyle.colorText
            text: nmxCameraRoot.hasModel
                  ? Mf.timeTxt(nmxCameraRoot.nmxCamera.intervalTime - nmxCameraRoot.exposureSum, false, true, false)
                  : ""
        }
        MyLabel { text: "=" }
        MyTimeButton {
            objectName: "intervalTimeButton"
            width: 110 * nmxCameraRoot.scale
            height: 48 * nmxCameraRoot.scale
            showHours: false
            showMilis: true
            simpleMilis: true
            screenManager: nmxCameraRoot.timeScreenManager
            timeInMilis: nmxCameraRoot.hasModel ? nmxCameraRoot.nmxCamera.intervalTime : 0
            onTimeSelected: if (nmxCameraRoot.hasModel) nmxCameraRoot.nmxCamera.intervalTime = ms
        }
    }

    MyButton {
        objectName: "exposeNowButton"
        visible: nmxCameraRoot.displayMode === 0
        anchors.horizontalCenter: parent.horizontalCenter
        implicitWidth: 200
        implicitHeight: 48
        text: "Expose now"
        onClicked: if (nmxCameraRoot.hasModel) nmxCameraRoot.nmxCamera.exposeNow()
    }

    Grid {
        id: timesGrid
        objectName: "cameraTimesGrid"
        visible: nmxCameraRoot.displayMode < 2 && !nmxCameraRoot.isFolded
        columns: nmxCameraRoot.displayMode === 0 ? 3 : 2
        spacing: 5
        horizontalItemAlignment: Grid.AlignHCenter

        MyLabel {
            objectName: "triggerTimeLabel"
            visible: nmxCameraRoot.displayMode === 0
            text: "Trigger time"
        }
        MyLabel { text: "Focus time" }
        MyLabel { text: "Exposure delay" }

        MyTimeButton {
            objectName: "triggerTimeButton"
            visible: nmxCameraRoot.displayMode === 0
            width: 130 * nmxCameraRoot.scale
            height: 48 * nmxCameraRoot.scale
            showHours: false
            showMilis: true
            simpleMilis: false
            screenManager: nmxCameraRoot.timeScreenManager
            timeInMilis: nmxCameraRoot.hasModel ? nmxCameraRoot.nmxCamera.triggerTime : 0
            onTimeSelected: if (nmxCameraRoot.hasModel) nmxCameraRoot.nmxCamera.triggerTime = ms
        }
        MyTimeButton {
            objectName: "focusTimeButton"
            width: 130 * nmxCameraRoot.scale
            height: 48 * nmxCameraRoot.scale
            showHours: false
            showMilis: true
            simpleMilis: false
            screenManager: nmxCameraRoot.timeScreenManager
            timeInMilis: nmxCameraRoot.hasModel ? nmxCameraRoot.nmxCamera.focusTime : 0
            onTimeSelected: if (nmxCameraRoot.hasModel) nmxCameraRoot.nmxCamera.focusTime = nmxCameraRoot.wordTime(ms)
        }
        MyTimeButton {
            objectName: "exposureDelayButton"
            width: 130 * nmxCameraRoot.scale
            height: 48 * nmxCameraRoot.scale
            showHours: false
            showMilis: true
            simpleMilis: false
            screenManager: nmxCameraRoot.timeScreenManager
            timeInMilis: nmxCameraRoot.hasModel ? nmxCameraRoot.nmxCamera.exposureDelay : 0
            onTimeSelected: if (nmxCameraRoot.hasModel) nmxCameraRoot.nmxCamera.exposureDelay = nmxCameraRoot.wordTime(ms)
        }
    }

    Grid {
        objectName: "cameraChecksGrid"
        visible: nmxCameraRoot.displayMode < 2 && !nmxCameraRoot.isFolded
        width: timesGrid.width
        columns: 2
        columnSpacing: 20
        rowSpacing: 5
        horizontalItemAlignment: Grid.AlignHCenter

        MyCheckbox {
            objectName: "focusWShutterCheck"
            text: "Focus with shutter"
            checked: nmxCameraRoot.hasModel && nmxCameraRoot.nmxCamera.focusWShutter
            onClicked: if (nmxCameraRoot.hasModel) nmxCameraRoot.nmxCamera.focusWShutter = !checked
        }
        MyCheckbox {
            objectName: "mirrorUpCheck"
            text: "Mirror up"
            checked: nmxCameraRoot.hasModel && nmxCameraRoot.nmxCamera.mirrorUp
            onClicked: if (nmxCameraRoot.hasModel) nmxCameraRoot.nmxCamera.mirrorUp = !checked
        }
    }
}
