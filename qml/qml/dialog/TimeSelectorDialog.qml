import QtQuick 2.4
import "../core"

// The duration dialog: the editor and Set, Cancel and Clear. "Set" reports
// the editor's duration through the model before the dialog closes.
DialogBase {
    id: timeDialog

    dialogComponent: Component {
        Item {
            id: content
            implicitWidth: contentColumn.width + 20
            implicitHeight: contentColumn.height + 20

            Column {
                id: contentColumn
                anchors.centerIn: parent
                spacing: 15

                MyTimeSelector {
                    id: timeSelector
                    objectName: "timeSelector"
                    showHours: timeDialog.dialogModel ? timeDialog.dialogModel.showHours : false
                    showMilis: timeDialog.dialogModel ? timeDialog.dialogModel.showMilis : true
                    simpleMilis: timeDialog.dialogModel ? timeDialog.dialogModel.simpleMilis : false
                    timeInMilis: timeDialog.dialogModel ? timeDialog.dialogModel.timeInMilis : 0
                }

                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 20

                    MyButton {
                        objectName: "setButton"
                        implicitWidth: 80
                        text: "Set"
                        onClicked: {
                            if (timeDialog.dialogModel)
                                timeDialog.dialogModel.setSelectedTime(timeSelector.timeInMilis)
                            timeDialog.closeDialog()
                        }
                    }
                    MyButton {
                        objectName: "cancelButton"
                        implicitWidth: 80
                        text: "Cancel"
                        onClicked: timeDialog.closeDialog()
                    }
                    MyButton {
                        objectName: "clearButton"
                        implicitWidth: 80
                        text: "Clear"
                        onClicked: timeSelector.timeInMilis = 0
                    }
                }
            }
        }
    }
}
