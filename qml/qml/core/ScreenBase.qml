import QtQuick 2.4
import "palette.js" as Palette

// Root of every screen view. It binds the screen model, loads the screen's
// own content and keeps a dialog layer of its own above it; while that layer
// holds a dialog the content takes no input.
Rectangle {
    id: screenRoot

    property var screenModel: null
    property Component screenComponent
    // The window, or the palette defaults outside one.
    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults

    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    color: "black"

    function closeScreen() {
        console.log("close screen")
        screenRoot.destroy()
    }

    function displayDialog(dialogModel) {
        if (!dialogModel)
            return null
        var component = Qt.createComponent("qrc:/qml/qml/dialog/" + dialogModel.uiPath)
        if (component.status === Component.Error) {
            console.warn("Error creating dialog component: " + component.errorString())
            return null
        }
        var dialog = component.createObject(dialogContainer, { "dialogModel": dialogModel, "screen": screenRoot })
        if (dialog === null) {
            console.warn("Error creating dialog component: " + component.errorString())
            return null
        }
        dialog.dialogClosed.connect(function() { screenRoot.changeDialogFocus(dialog) })
        dialog.forceActiveFocus()
        return dialog
    }

    // The newest dialog of the screen's layer that is not closing, null
    // while it holds none.
    function topDialog() {
        for (var i = dialogContainer.children.length - 1; i >= 0; --i) {
            if (!dialogContainer.children[i].isClosing)
                return dialogContainer.children[i]
        }
        return null
    }

    function isTop(dialog) {
        var n = dialogContainer.children.length
        return n > 0 && dialogContainer.children[n - 1] === dialog
    }

    function changeDialogFocus(dialog) {
        console.log("ChangeDialogFocus " + dialog)
        if (!isTop(dialog))
            return
        var n = dialogContainer.children.length
        if (n > 1) {
            dialogContainer.children[n - 2].forceActiveFocus()
        } else {
            // The closing view is destroyed only later; take it out of the
            // layer now so that the content is enabled again and can take
            // the focus.
            dialog.parent = null
            screenRoot.forceActiveFocus()
        }
    }

    // Focus given to the screen as a whole ends in its content.
    onActiveFocusChanged: {
        console.log("Screen Active focus changed: " + activeFocus)
        // Only on gaining it: forcing it back on a loss would take the focus
        // away from whatever the user moved it to.
        if (activeFocus)
            screenLoader.forceActiveFocus()
    }

    FocusScope {
        id: screenFocusScope
        anchors.fill: parent
        focus: true
        onActiveFocusChanged: console.log("screenFocusScrope active focus changed " + activeFocus)

        Loader {
            id: screenLoader
            anchors.fill: parent
            focus: true
            enabled: dialogContainer.children.length === 0
            sourceComponent: screenRoot.screenComponent
        }

        Item {
            id: dialogContainer
            anchors.fill: parent
        }
    }

    Component.onCompleted: {
        console.log("ScreenBase completed " + screenModel)
        if (!screenModel)
            return
        screenModel.showDialog.connect(displayDialog)
        screenModel.doCloseScreen.connect(closeScreen)
        screenModel.uiLoaded()
    }

    Component.onDestruction: {
        console.log("ScreenBase destroyed")
        if (!screenModel)
            return
        // The model lives on until its deferred deletion; what it emits then
        // must not reach a view that is gone.
        screenModel.showDialog.disconnect(displayDialog)
        screenModel.doCloseScreen.disconnect(closeScreen)
        screenModel.onScreenDestroyed()
    }
}
