import QtQuick 2.4
import screenmanager 1.0
import "palette.js" as Palette

// Root of every dialog view: the frame with its title bar and close button,
// the dialog's own content sized to what it asks for within the layer, and
// Escape/Back closing while the model allows it. Only the top dialog of its
// layer takes input.
FocusScope {
    id: dialogRoot

    property var dialogModel: null
    property ScreenBase screen: null
    property ScreenManager screenManager: dialogModel ? dialogModel.screenManager : null
    property Component dialogComponent: null
    property int desiredWidth: dialogLoader.item ? dialogLoader.item.implicitWidth : 0
    property int desiredHeight: dialogLoader.item ? dialogLoader.item.implicitHeight : 0
    // Set once closeDialog() has run, so that a second request in the same
    // turn (close button and the model together) reports nothing twice.
    property bool isClosing: false

    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults
    readonly property bool allowClose: dialogModel ? dialogModel.allowClose : true

    signal dialogClosed()

    function closeDialog() {
        if (isClosing)
            return
        isClosing = true
        dialogClosed()
        dialogRoot.destroy()
    }

    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    enabled: screen ? screen.isTop(dialogRoot)
                    : (typeof windowRoot !== "undefined" && windowRoot ? windowRoot.isTop(dialogRoot) : true)

    Rectangle {
        id: dialogRect
        objectName: "dialogRect"
        anchors.centerIn: parent
        // Never narrower than the title bar: the title, the close button,
        // their margins and a gap between them.
        width: Math.max(Math.min(dialogRoot.width - 20, dialogRoot.desiredWidth),
                        titleText.contentWidth + closeButton.width + 2 * 3 + 2 * 10 + 10)
        height: Math.min(dialogRoot.height - 30, dialogRoot.desiredHeight + dialogTitleRect.height + 10)
        // Opaque: the window behind (the connection log, a live picture)
        // must not read through the dialog's own text.
        color: "black"
        border.width: 1
        border.color: dialogRoot.windowStyle.colorPrimaryLight

        Rectangle {
            id: dialogShadow
            z: -1
            x: 5
            y: 5
            width: dialogRect.width
            height: dialogRect.height
            opacity: 0.8
            color: Qt.darker(dialogRoot.windowStyle.colorPrimaryDark)
            border.color: Qt.darker(dialogRoot.windowStyle.colorDivider)
            radius: dialogRect.radius + 2
        }
    }

    Rectangle {
        id: dialogTitleRect
        objectName: "dialogTitleRect"
        anchors.left: dialogRect.left
        anchors.top: dialogRect.top
        anchors.right: dialogRect.right
        anchors.margins: 3
        height: Math.max(titleText.contentHeight, closeButton.height) + 20
        color: "transparent"

        MyLabel {
            id: titleText
            objectName: "titleText"
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            fontSize: 14
            text: dialogRoot.dialogModel ? dialogRoot.dialogModel.dialogTitle : ""
        }

        MyButton {
            id: closeButton
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 36
            implicitHeight: implicitWidth
            iconSource: "qrc:/images/images/close.png"
            hasIcon: true
            circleButton: true
            isTransparent: true
            isChecked: true
            enabled: dialogRoot.allowClose
            onClicked: dialogRoot.closeDialog()
        }
    }

    Rectangle {
        id: horLine
        anchors.top: dialogTitleRect.bottom
        anchors.left: dialogRect.left
        anchors.right: dialogRect.right
        anchors.margins: 1
        height: 2
        color: dialogRoot.windowStyle.colorDivider
    }

    Loader {
        id: dialogLoader
        anchors.top: horLine.bottom
        anchors.bottom: dialogRect.bottom
        anchors.left: dialogRect.left
        anchors.right: dialogRect.right
        anchors.margins: 10
        focus: true
        sourceComponent: dialogRoot.dialogComponent
        property real screenWidth: dialogRoot.width
        property real screenHeight: dialogRoot.height
    }

    Keys.onPressed: {
        console.log("dialog Pressed: " + event.key)
        event.accepted = false
    }

    Keys.onReleased: {
        console.log("dialog Released: " + event.key)
        if (event.key === Qt.Key_Back || event.key === Qt.Key_Escape) {
            console.log("back releaseed")
            event.accepted = true
            if (dialogRoot.allowClose)
                dialogRoot.closeDialog()
        } else {
            event.accepted = false
        }
    }

    onActiveFocusChanged: console.log((dialogModel ? dialogModel.dialogTitle : "") + " Active focus changed: " + activeFocus)

    Component.onCompleted: {
        console.log("DialogBase component loaded " + screen)
        if (!dialogModel)
            return
        dialogModel.uiLoaded()
        dialogModel.doCloseDialog.connect(closeDialog)
    }

    Component.onDestruction: {
        console.log("DialogBase destroyed")
        if (!dialogModel)
            return
        dialogModel.doCloseDialog.disconnect(closeDialog)
        dialogModel.dialogIsClosing()
        dialogModel.onDialogDestroyed()
    }
}
