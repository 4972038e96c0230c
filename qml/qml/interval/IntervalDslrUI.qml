import QtQuick 2.4
import "../core"

// A camera channel's editor: the camera's own interval options (in the
// channel editor only) and, while the camera is in bulb mode, the bulb time
// that is the channel's value.
IntervalEditorBase {
    id: icDslrUiRoot

    readonly property var chModel: dModel ? dModel.channelModel : null

    width: dslrColumn.childrenRect.width
    height: dslrColumn.childrenRect.height

    Column {
        id: dslrColumn
        spacing: 10

        MyCheckbox {
            objectName: "chkEnableCapture"
            text: "Enable capture"
            visible: icDslrUiRoot.dialogMode < 2
            checked: icDslrUiRoot.chModel ? icDslrUiRoot.chModel.icPerformCapture : false
            onClicked: if (icDslrUiRoot.chModel) icDslrUiRoot.chModel.icPerformCapture = newValue
        }

        MyCheckbox {
            objectName: "chkCaptureNotification"
            text: "Enable capture complete notification"
            visible: icDslrUiRoot.dialogMode < 2
            checked: icDslrUiRoot.chModel ? icDslrUiRoot.chModel.icNotifyCaptureComplete : false
            onClicked: if (icDslrUiRoot.chModel) icDslrUiRoot.chModel.icNotifyCaptureComplete = newValue
        }

        MyLabel {
            objectName: "bulbTimeLabel"
            text: qsTr("Bulb time")
            visible: icDslrUiRoot.chModel ? icDslrUiRoot.chModel.isBulbModeEnabled : false
        }

        MyTimeButton {
            id: targetBulbTimeBnt
            objectName: "targetBulbTimeBnt"
            visible: icDslrUiRoot.chModel ? icDslrUiRoot.chModel.isBulbModeEnabled : false
            showHours: false
            showMilis: true
            simpleMilis: false
            width: 130 * icDslrUiRoot.editorScale
            height: 52 * icDslrUiRoot.editorScale
            screenManager: icDslrUiRoot.dModel ? icDslrUiRoot.dModel.screenManager : null
            timeInMilis: icDslrUiRoot.targetValue
            Component.onCompleted: icDslrUiRoot.targetValue = Qt.binding(function() {
                return targetBulbTimeBnt.selectedTime
            })
        }
    }

    Component.onCompleted: console.log("chmodel " + chModel)
}
