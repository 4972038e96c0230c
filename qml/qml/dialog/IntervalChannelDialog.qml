import QtQuick 2.4
import "../core"

// The channel editor: for now the two buttons that end it, "Cancel" and
// "Save"; both report the value to the screen, which applies it on "Save"
// only. The editors of the channel kinds come later.
DialogBase {
    id: chDialogBase

    dialogComponent: Component {
        Item {
            id: chDialogRoot
            readonly property var model: chDialogBase.dialogModel

            implicitWidth: chColumn.childrenRect.width + 30
            implicitHeight: chColumn.childrenRect.height + 30

            Column {
                id: chColumn
                anchors.centerIn: parent
                spacing: 15

                Row {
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
