import QtQuick 2.4
import "../core"

// The profile dialog: a "New profile" button or the name entry, and one row
// per stored profile that applies it on click, overwrites it with "Save" and
// deletes it with the bin.
DialogBase {
    id: profileDialog

    dialogComponent: Component {
        Item {
            id: content
            implicitWidth: (parent && parent.screenWidth ? parent.screenWidth : 800) / 2
            implicitHeight: 500

            Column {
                id: topColumn
                anchors.fill: parent
                anchors.margins: 10
                spacing: 5

                MyButton {
                    objectName: "newProfileButton"
                    implicitWidth: 100
                    text: "New profile"
                    visible: profileDialog.dialogModel ? !profileDialog.dialogModel.isAddingProfile : false
                    onClicked: profileDialog.dialogModel.addProfile()
                }

                Item {
                    id: nameRow
                    width: parent.width
                    height: 72 * profileDialog.windowStyle.scaleFactor
                    visible: profileDialog.dialogModel ? profileDialog.dialogModel.isAddingProfile : false

                    MyTextInput {
                        id: nameInput
                        objectName: "profileNameInput"
                        anchors.left: parent.left
                        anchors.right: saveNewButton.left
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        label: "Profile name"
                        showLabel: true
                        text: profileDialog.dialogModel ? profileDialog.dialogModel.profileName : ""
                        onTextChanged: if (profileDialog.dialogModel) profileDialog.dialogModel.profileName = text
                    }
                    MyButton {
                        id: saveNewButton
                        objectName: "saveNewButton"
                        anchors.right: cancelNewButton.left
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        implicitWidth: 100
                        text: "Save"
                        onClicked: profileDialog.dialogModel.createNewProfile()
                    }
                    MyButton {
                        id: cancelNewButton
                        objectName: "cancelNewButton"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        implicitWidth: 100
                        text: "Cancel"
                        onClicked: profileDialog.dialogModel.isAddingProfile = false
                    }
                }

                Flickable {
                    id: profileList
                    objectName: "profileList"
                    width: parent.width
                    height: topColumn.height - y
                    contentHeight: rowColumn.height
                    flickableDirection: Flickable.VerticalFlick
                    clip: true

                    Column {
                        id: rowColumn
                        width: parent.width
                        spacing: 5

                        Repeater {
                            objectName: "profileRows"
                            model: profileDialog.dialogModel ? profileDialog.dialogModel.profileNames : []

                            Item {
                                id: profileRow
                                objectName: "profileRow" + index
                                width: rowColumn.width
                                height: 64 * profileDialog.windowStyle.scaleFactor

                                MouseArea {
                                    id: rowArea
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    onClicked: profileDialog.dialogModel.loadProfile(index)
                                }
                                Rectangle {
                                    anchors.fill: parent
                                    color: "transparent"
                                    border.width: 1
                                    border.color: profileDialog.windowStyle.colorPrimaryLight
                                    visible: rowArea.containsMouse
                                }
                                MyLabel {
                                    anchors.left: parent.left
                                    anchors.leftMargin: 5
                                    anchors.right: rowSaveButton.left
                                    anchors.verticalCenter: parent.verticalCenter
                                    elide: Text.ElideRight
                                    text: modelData
                                }
                                MyButton {
                                    id: rowSaveButton
                                    objectName: "saveButton" + index
                                    anchors.right: deleteButton.left
                                    anchors.rightMargin: 10
                                    anchors.verticalCenter: parent.verticalCenter
                                    implicitWidth: 100
                                    text: "Save"
                                    onClicked: profileDialog.dialogModel.saveProfile(index)
                                }
                                MyButton {
                                    id: deleteButton
                                    objectName: "deleteButton" + index
                                    anchors.right: parent.right
                                    anchors.rightMargin: 5
                                    anchors.verticalCenter: parent.verticalCenter
                                    hasIcon: true
                                    iconSource: "qrc:/images/images/delete.png"
                                    onClicked: profileDialog.dialogModel.deleteProfile(index)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
