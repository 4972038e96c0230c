import QtQuick 2.4
import screenmanager 1.0
import "../core"

// Picks a folder by browsing: drive roots at the left (Windows only), the
// entries of the current folder in columns, and a panel that names a new
// folder.
DialogBase {
    id: folderDialog

    dialogComponent: Component {
        Item {
            id: folderContent
            objectName: "folderContent"

            readonly property var model: folderDialog.dialogModel
            readonly property real scale: folderDialog.windowStyle.scaleFactor
            readonly property bool showDrives: folderDialog.screenManager !== null
                                               && folderDialog.screenManager.osType === ScreenManager.OS_WINDOWS

            implicitWidth: parent ? parent.screenWidth * 0.7 : 0
            implicitHeight: parent ? parent.screenHeight * 0.7 : 0
            anchors.fill: parent

            readonly property bool adding: model ? model.isAddingFolder : false
            // The panel's field goes with the panel; the keys come back here.
            onAddingChanged: if (!adding) forceActiveFocus()

            function openNewFolderPanel() {
                newFolderName.text = ""
                if (model)
                    model.isAddingFolder = true
                newFolderName.forceActiveFocus()
            }

            MyLabel {
                id: folderCaption
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.margins: 10
                text: "Folder: "
            }

            MyLabel {
                id: folderPath
                objectName: "folderPath"
                anchors.left: folderCaption.right
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 10
                elide: Text.ElideMiddle
                color: folderDialog.windowStyle.colorText
                text: folderContent.model ? folderContent.model.currentFolder : ""
            }

            Flickable {
                id: driveList
                objectName: "driveList"
                anchors.left: parent.left
                anchors.top: folderCaption.bottom
                anchors.bottom: buttonRow.top
                anchors.margins: 10
                width: visible ? folderContent.width * 0.2 : 0
                visible: folderContent.showDrives
                enabled: !(folderContent.model && folderContent.model.isAddingFolder)
                clip: true
                flickableDirection: Flickable.VerticalFlick
                contentHeight: driveColumn.height

                Column {
                    id: driveColumn
                    width: driveList.width
                    spacing: 10

                    Repeater {
                        model: folderContent.model ? folderContent.model.drives : []
                        delegate: MyLabel {
                            width: driveColumn.width
                            text: modelData.name
                            color: driveMouse.containsMouse ? folderDialog.windowStyle.colorAccent : folderDialog.windowStyle.colorText
                            MouseArea {
                                id: driveMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                onClicked: folderContent.model.moveToDrive(modelData.name)
                            }
                        }
                    }
                }
            }

            Flickable {
                id: entryArea
                objectName: "entryArea"
                anchors.left: driveList.right
                anchors.right: parent.right
                anchors.top: folderCaption.bottom
                anchors.bottom: buttonRow.top
                anchors.margins: 10
                enabled: !(folderContent.model && folderContent.model.isAddingFolder)
                clip: true
                flickableDirection: Flickable.HorizontalFlick
                contentWidth: entryFlow.width
                contentHeight: height

                Flow {
                    id: entryFlow
                    height: entryArea.height
                    flow: Flow.TopToBottom
                    spacing: 15 * folderContent.scale

                    Repeater {
                        model: folderContent.model ? folderContent.model.items : []
                        delegate: MyLabel {
                            objectName: "entry:" + modelData.name
                            fontSize: 16
                            width: Math.max(100 * folderContent.scale, contentWidth)
                            text: modelData.name
                            enabled: modelData.isFolder
                            color: entryMouse.containsMouse ? folderDialog.windowStyle.colorAccent : folderDialog.windowStyle.colorText
                            MouseArea {
                                id: entryMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                onClicked: folderContent.model.folderPressed(modelData.name)
                            }
                        }
                    }
                }
            }

            Item {
                id: buttonRow
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 52 * folderContent.scale
                enabled: !(folderContent.model && folderContent.model.isAddingFolder)

                MyButton {
                    id: newFolderButton
                    objectName: "newFolderButton"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 100
                    text: "New folder"
                    onClicked: folderContent.openNewFolderPanel()
                }

                MyButton {
                    id: selectButton
                    objectName: "selectButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 100
                    text: "Select"
                    onClicked: if (folderContent.model) folderContent.model.selectFolder()
                }

                MyButton {
                    id: cancelButton
                    objectName: "cancelButton"
                    anchors.right: selectButton.left
                    anchors.rightMargin: 20
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 100
                    text: "Cancel"
                    onClicked: folderDialog.closeDialog()
                }
            }

            Rectangle {
                anchors.centerIn: newFolderPanel
                width: newFolderPanel.width + 20
                height: newFolderPanel.childrenRect.height + 20
                visible: newFolderPanel.visible
                color: "black"
                border.color: folderDialog.windowStyle.colorPrimaryLight
            }

            Column {
                id: newFolderPanel
                objectName: "newFolderPanel"
                anchors.centerIn: parent
                width: folderContent.width * 0.7
                spacing: 15
                visible: folderContent.model ? folderContent.model.isAddingFolder : false

                MyTextInput {
                    id: newFolderName
                    objectName: "newFolderName"
                    width: parent.width
                    label: "New folder name"
                    showLabel: true
                    onEditFinished: if (folderContent.model) folderContent.model.createNewFolder(text)
                }

                Row {
                    anchors.right: parent.right
                    spacing: 20

                    MyButton {
                        implicitWidth: 100
                        text: "Cancel"
                        onClicked: if (folderContent.model) folderContent.model.isAddingFolder = false
                    }

                    MyButton {
                        objectName: "createFolderButton"
                        implicitWidth: 100
                        text: "Create\nfolder"
                        onClicked: if (folderContent.model) folderContent.model.createNewFolder(newFolderName.text)
                    }
                }
            }

            Keys.onPressed: {
                console.log("Folder key pressed " + event.key)
                if ((event.key === Qt.Key_Escape || event.key === Qt.Key_Back)
                        && model && model.isAddingFolder)
                    event.accepted = true
            }

            Keys.onReleased: {
                console.log("Folder key released " + event.key)
                if ((event.key === Qt.Key_Escape || event.key === Qt.Key_Back)
                        && model && model.isAddingFolder) {
                    event.accepted = true
                    model.isAddingFolder = false
                }
            }

            Component.onCompleted: forceActiveFocus()
        }
    }
}
