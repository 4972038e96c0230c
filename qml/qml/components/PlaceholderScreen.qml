import QtQuick 2.4

// A screen view that shows only its title, for screens whose own view is not
// written yet. It keeps the whole bargain of a screen view with its model:
// uiLoaded() when complete, closing on doCloseScreen, dialogs the model opens
// shown in its own layer, and onScreenDestroyed() when it goes, so the model
// is deleted with its view. A null model shows the title and calls nothing.
Rectangle {
    id: screenRoot

    property var screenModel: null
    property string title: ""

    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    color: "#222222"

    function closeScreen() {
        console.log("close screen")
        screenRoot.destroy()
    }

    function isTop(dialog) {
        var n = dialogContainer.children.length
        return n > 0 && dialogContainer.children[n - 1] === dialog
    }

    function changeDialogFocus(dialog) {
        if (!isTop(dialog))
            return
        var n = dialogContainer.children.length
        if (n > 1)
            dialogContainer.children[n - 2].forceActiveFocus()
        else
            screenRoot.forceActiveFocus()
    }

    function displayDialog(dialogModel) {
        var component = Qt.createComponent("qrc:/qml/qml/dialog/" + dialogModel.uiPath)
        if (component.status === Component.Error) {
            console.log("Error creating dialog component: " + component.errorString())
            return null
        }
        var dialog = component.createObject(dialogContainer, { "dialogModel": dialogModel, "screen": screenRoot })
        if (dialog === null) {
            console.log("Error creating dialog component: " + component.errorString())
            return null
        }
        dialog.dialogClosed.connect(function() { changeDialogFocus(dialog) })
        dialog.forceActiveFocus()
        return dialog
    }

    Text {
        anchors.centerIn: parent
        text: screenRoot.title
        color: "#CFD8DC"
        font.pixelSize: 24
    }

    Item {
        id: dialogContainer
        anchors.fill: parent
    }

    Component.onCompleted: {
        if (!screenModel)
            return
        screenModel.showDialog.connect(displayDialog)
        screenModel.doCloseScreen.connect(closeScreen)
        screenModel.uiLoaded()
    }

    Component.onDestruction: {
        if (screenModel)
            screenModel.onScreenDestroyed()
    }
}
