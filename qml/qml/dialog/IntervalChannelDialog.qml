import QtQuick 2.4
import "../core"

// The editor of one channel's starting value: the editor of the channel's
// kind (interval, NMX motor, NMX camera, camera) above "Cancel" and "Save".
// Both report the edited value; the screen applies it on "Save" only.
DialogBase {
    id: chDialogBase

    dialogComponent: Component {
        Item {
            id: chDialogRoot
            objectName: "chDialogRoot"
            readonly property var model: chDialogBase.dialogModel
            property var editorComponent: null
            property var editorObject: null

            implicitWidth: chColumn.childrenRect.width + 30
            implicitHeight: chColumn.childrenRect.height + 30

            function createEditor(file, label) {
                var path = "qrc:/qml/qml/interval/" + file
                console.log("operator UI path " + path)
                editorComponent = Qt.createComponent(path)
                if (editorComponent.status !== Component.Ready) {
                    console.log("component error: " + editorComponent.errorString())
                    return
                }
                editorObject = editorComponent.createObject(editorHolder, {
                    "dModel": model,
                    "label": label,
                    "targetValue": model.channelValue,
                    "targetChannel": model.channel,
                    "firstFrame": model.first,
                    "dialogMode": 1
                })
                if (!editorObject)
                    return
                editorObject.targetValueChanged.connect(function() {
                    if (chDialogRoot.model && chDialogRoot.editorObject)
                        chDialogRoot.model.channelValue = chDialogRoot.editorObject.targetValue
                })
            }

            function createEditorUI() {
                if (!model || !model.first)
                    return
                console.log("First is set " + model.first)
                var channel = model.first.channels[model.channel]
                if (!channel)
                    return
                console.log("target channel " + channel.channelName)
                switch (channel.channelType) {
                case 0: createEditor("IntervalOperatorUI.qml", "Starting interval"); break
                case 1: createEditor("IntervalNmxMotorUI.qml", "NMX Motor starting position"); break
                case 2: createEditor("IntervalNmxCameraUI.qml", "NMX camera settings"); break
                case 3: createEditor("IntervalDslrUI.qml", "DSLR settings"); break
                }
            }

            Component.onCompleted: createEditorUI()

            Column {
                id: chColumn
                anchors.centerIn: parent
                anchors.margins: 10
                spacing: 15

                Item {
                    id: editorHolder
                    objectName: "editorHolder"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: childrenRect.width
                    height: childrenRect.height
                }

                Rectangle {
                    width: Math.max(chButtons.width, editorHolder.width)
                    height: 1
                    color: chDialogBase.windowStyle.colorDivider
                }

                Row {
                    id: chButtons
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 10

                    MyButton {
                        objectName: "cancelButton"
                        implicitWidth: 100
                        text: "Cancel"
                        onClicked: if (chDialogRoot.model) chDialogRoot.model.editorClosed(true)
                    }

                    MyButton {
                        objectName: "saveButton"
                        implicitWidth: 100
                        text: "Save"
                        onClicked: if (chDialogRoot.model) chDialogRoot.model.editorClosed(false)
                    }
                }
            }
        }
    }
}
