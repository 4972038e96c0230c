import QtQuick 2.4

// A dialog view that shows only its model's title and a close button, for
// dialogs whose own view is not written yet. It keeps the whole bargain of a
// dialog view with its model: uiLoaded() when complete, closing on
// doCloseDialog, Escape and Back only while allowClose, and dialogIsClosing()
// then onDialogDestroyed() when it goes. A null model shows an empty frame.
FocusScope {
    id: dialogRoot

    property var dialogModel: null
    property var screen: null
    property bool closing: false

    signal dialogClosed()

    width: parent ? parent.width : 0
    height: parent ? parent.height : 0

    function closeDialog() {
        if (closing)
            return
        closing = true
        dialogClosed()
        dialogRoot.destroy()
    }

    Rectangle {
        anchors.centerIn: parent
        width: Math.min(dialogRoot.width - 20, Math.max(titleText.contentWidth + closeButton.width + 40, 300))
        height: Math.min(dialogRoot.height - 30, titleText.contentHeight + 60)
        color: "black"
        opacity: 0.85
        border.width: 1
        border.color: "#CFD8DC"

        Text {
            id: titleText
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            text: dialogRoot.dialogModel ? dialogRoot.dialogModel.dialogTitle : ""
            color: "#CFD8DC"
            font.pixelSize: 17
        }

        Rectangle {
            id: closeButton
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            width: 36
            height: 36
            radius: 18
            color: "transparent"
            border.width: 1
            border.color: enabled ? "#CFD8DC" : "silver"
            enabled: dialogRoot.dialogModel ? dialogRoot.dialogModel.allowClose : true

            Text {
                anchors.centerIn: parent
                text: "\u00d7"
                color: closeButton.enabled ? "#ffffff" : "silver"
                font.pixelSize: 20
            }

            MouseArea {
                anchors.fill: parent
                onClicked: dialogRoot.closeDialog()
            }
        }
    }

    Keys.onReleased: {
        if (event.key === Qt.Key_Back || event.key === Qt.Key_Escape) {
            event.accepted = true
            if (!dialogModel || dialogModel.allowClose)
                closeDialog()
        }
    }

    Component.onCompleted: {
        if (!dialogModel)
            return
        dialogModel.uiLoaded()
        dialogModel.doCloseDialog.connect(closeDialog)
    }

    Component.onDestruction: {
        if (!dialogModel)
            return
        dialogModel.dialogIsClosing()
        dialogModel.onDialogDestroyed()
    }
}
