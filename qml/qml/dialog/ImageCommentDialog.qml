import QtQuick 2.4
import "../core"

// The texts the camera writes into its pictures: comment, artist and
// copyright notice, with the switches that enable the comment and the notice
// where the camera has them. Every edit goes straight into the model; only
// "Save" writes to the camera (and closes), every other way out writes nothing.
DialogBase {
    id: commentDialog

    readonly property real uiScale: windowStyle.scaleFactor
    readonly property var model: dialogModel

    dialogComponent: Component {
        FocusScope {
            id: commentRoot
            objectName: "commentDialogContent"
            implicitWidth: commentColumn.width + 40
            implicitHeight: commentColumn.height + 40
            focus: true

            // Focus to the first of these that is shown; none shown keeps it.
            function focusFirstShown(items) {
                for (var i = 0; i < items.length; ++i) {
                    if (items[i].visible) {
                        items[i].forceActiveFocus()
                        return
                    }
                }
            }

            Column {
                id: commentColumn
                anchors.centerIn: parent
                anchors.margins: 5
                spacing: 15

                MyTextInput {
                    id: commentEdit
                    objectName: "commentEdit"
                    width: 300 * commentDialog.uiScale
                    showLabel: true
                    label: "Comment"
                    visible: commentDialog.model !== null && commentDialog.model.hasComment
                    maxLength: commentDialog.model ? commentDialog.model.commentLength : 0
                    text: commentDialog.model ? commentDialog.model.comment : ""
                    focus: visible
                    Keys.onTabPressed: commentRoot.focusFirstShown([artistEdit, copyrightEdit, btnCancel])
                    Binding { target: commentDialog.model; property: "comment"; value: commentEdit.text; when: commentDialog.model !== null }
                }

                MyCheckbox {
                    id: enableCommentChk
                    objectName: "enableCommentChk"
                    text: "Enable Comment"
                    focus: false
                    visible: commentDialog.model !== null && commentDialog.model.hasComment && commentDialog.model.showEnableComment
                    checked: commentDialog.model ? commentDialog.model.enableComment : false
                    onClicked: commentDialog.model.enableComment = !commentDialog.model.enableComment
                }

                MyTextInput {
                    id: artistEdit
                    objectName: "artistEdit"
                    width: 300 * commentDialog.uiScale
                    showLabel: true
                    label: "Artist"
                    visible: commentDialog.model !== null && commentDialog.model.hasArtist
                    maxLength: commentDialog.model ? commentDialog.model.artistLength : 0
                    text: commentDialog.model ? commentDialog.model.artist : ""
                    Keys.onTabPressed: commentRoot.focusFirstShown([copyrightEdit, btnCancel])
                    Binding { target: commentDialog.model; property: "artist"; value: artistEdit.text; when: commentDialog.model !== null }
                }

                MyTextInput {
                    id: copyrightEdit
                    objectName: "copyrightEdit"
                    width: 300 * commentDialog.uiScale
                    showLabel: true
                    label: "Copyright"
                    visible: commentDialog.model !== null && commentDialog.model.hasCopyright
                    maxLength: commentDialog.model ? commentDialog.model.copyrightLength : 0
                    text: commentDialog.model ? commentDialog.model.copyright : ""
                    Keys.onTabPressed: btnCancel.forceActiveFocus()
                    Binding { target: commentDialog.model; property: "copyright"; value: copyrightEdit.text; when: commentDialog.model !== null }
                }

                MyCheckbox {
                    id: enableCopyrightChk
                    objectName: "enableCopyrightChk"
                    text: "Enable Copyright"
                    focus: false
                    visible: commentDialog.model !== null && commentDialog.model.hasCopyright && commentDialog.model.showEnableCopyright
                    checked: commentDialog.model ? commentDialog.model.enableCopyright : false
                    onClicked: commentDialog.model.enableCopyright = !commentDialog.model.enableCopyright
                }

                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 10

                    MyButton {
                        id: btnCancel
                        objectName: "btnCancel"
                        width: 100
                        text: "Cancel"
                        focus: !commentEdit.visible
                        onClicked: commentDialog.closeDialog()
                        Keys.onTabPressed: btnSave.forceActiveFocus()
                        Keys.onUpPressed: if (enableCopyrightChk.visible) enableCopyrightChk.forceActiveFocus()
                        Keys.onLeftPressed: {}
                    }

                    MyButton {
                        id: btnSave
                        objectName: "btnSave"
                        width: 100
                        text: "Save"
                        onClicked: {
                            if (commentDialog.model)
                                commentDialog.model.saveComment()
                            commentDialog.closeDialog()
                        }
                        Keys.onTabPressed: if (commentEdit.visible) commentEdit.forceActiveFocus()
                        Keys.onUpPressed: if (enableCopyrightChk.visible) enableCopyrightChk.forceActiveFocus()
                        Keys.onRightPressed: {}
                    }
                }
            }
        }
    }
}
