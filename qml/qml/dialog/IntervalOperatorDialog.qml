import QtQuick 2.4
import "../core"

// The operator editor: for now the operator's frame and channel and the two
// buttons that end it, "Cancel" and "Save"; both report the values to the
// screen, which applies them on "Save" only. The duration, easing and
// channel editors come later.
DialogBase {
    id: opDialogRoot

    dialogComponent: Component {
        Item {
            id: opDialogContent
            readonly property var model: opDialogRoot.dialogModel
            readonly property var frame: model ? model.targetFrame : null
            readonly property var channel: model && model.firstFrame && model.intervalOperator
                                           ? model.firstFrame.channels[model.intervalOperator.targetChannel] : null

            implicitWidth: opColumn.childrenRect.width + 30
            implicitHeight: opColumn.childrenRect.height + 30

            Column {
                id: opColumn
                anchors.centerIn: parent
                spacing: 10

                MyLabel {
                    objectName: "operatorFrameText"
                    text: "Target frame " + (opDialogContent.frame ? opDialogContent.frame.frameNumber() : "")
                }

                MyLabel {
                    objectName: "operatorChannelText"
                    text: "Target channel " + (opDialogContent.channel ? opDialogContent.channel.channelName : "")
                }

                Row {
                    spacing: 10

                    MyButton {
                        objectName: "cancelButton"
                        implicitWidth: 100
                        text: "Cancel"
                        onClicked: if (opDialogContent.model) opDialogContent.model.closeEditor(true)
                    }

                    MyButton {
                        objectName: "saveButton"
                        implicitWidth: 100
                        text: "Save"
                        onClicked: if (opDialogContent.model) opDialogContent.model.closeEditor(false)
                    }
                }
            }
        }
    }
}
