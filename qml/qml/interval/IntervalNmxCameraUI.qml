import QtQuick 2.4
import "../core"
import "../nmx"

// The editor of an NMX controller's camera-trigger channel: its value is the
// trigger time, picked as a duration. Below it the trigger's own panel in the
// dialog's mode (in the channel editor the focus and delay times and the two
// boxes; in the operator editor nothing) and, in the channel editor only,
// whether the trigger reports each capture's end to the program.
IntervalEditorBase {
    id: icNmxCameraUiRoot

    readonly property var chModel: dModel ? dModel.channelModel : null

    width: nmxCameraColumn.childrenRect.width
    height: nmxCameraColumn.childrenRect.height

    Column {
        id: nmxCameraColumn
        objectName: "nmxCameraColumn"
        anchors.centerIn: parent
        spacing: 15

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 5

            MyLabel {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Trigger time")
            }
            MyTimeButton {
                id: targetBulbTimeBnt
                objectName: "targetBulbTimeBnt"
                showHours: false
                showMilis: true
                simpleMilis: false
                width: 130 * icNmxCameraUiRoot.editorScale
                height: 52 * icNmxCameraUiRoot.editorScale
                screenManager: icNmxCameraUiRoot.dModel ? icNmxCameraUiRoot.dModel.screenManager : null
                timeInMilis: icNmxCameraUiRoot.targetValue
                Component.onCompleted: icNmxCameraUiRoot.targetValue = Qt.binding(function() {
                    return targetBulbTimeBnt.selectedTime
                })
            }
        }

        NmxCamera {
            objectName: "editorNmxCamera"
            anchors.horizontalCenter: parent.horizontalCenter
            nmxCamera: icNmxCameraUiRoot.chModel
            dialogParentScreen: icNmxCameraUiRoot.dModel
            displayMode: icNmxCameraUiRoot.dialogMode
        }

        MyCheckbox {
            objectName: "chkNmxCaptureNotification"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Enable capture complete notification")
            visible: icNmxCameraUiRoot.dialogMode < 2
            checked: icNmxCameraUiRoot.chModel ? icNmxCameraUiRoot.chModel.icNotifyCaptureComplete : false
            onClicked: if (icNmxCameraUiRoot.chModel) icNmxCameraUiRoot.chModel.icNotifyCaptureComplete = newValue
        }
    }
}
