import QtQuick 2.4
import QtQuick.Window 2.2
import screenmanager 1.0
import dslrbuttonmodel 1.0
import "core" as UiCore
import "qrc:/Data/dslr/myFunctions.js" as Mf

// The application shell. The window itself is the root element, so every
// view reaches the palette, scaleFactor and osType through `windowRoot`.
// Layers, back to front: screen, device-manager overlay, window dialogs,
// message.
ScreenManager {
    id: windowRoot

    color: colorPrimaryDark
    visible: false
    title: "qLumenquarters"

    property var activeScreen: null
    property color colorBackground: "#222222"
    property color colorPrimaryDark: "#455A64"
    property color colorPrimary: "#607D8B"
    property color colorPrimaryLight: "#CFD8DC"
    property color colorAccent: "#FF9800"
    property color colorText: "#ffffff"
    property color colorTextPrimary: "#212121"
    property color colorTextSecondary: "#727272"
    property color colorTextStyle: "black"
    property color colorDivider: "#B6B6B6"
    property color colorChecked: "red"
    property color colorDisabled: "silver"
    property bool showFocus: osType === ScreenManager.OS_UNDERWATER
    property bool hasDialog: dialogContainer.children.length > 0
    property var displayedMessage: null
    property bool isMessageDisplayed: false

    function displayScreen(screen) {
        console.log("displayScreen " + screen.uiPath)
        if (activeScreen) {
            console.log("close active screen")
            activeScreen.closeScreen()
            activeScreen = null
        }
        var component = Qt.createComponent("qrc:/qml/qml/screen/" + screen.uiPath)
        if (component.status === Component.Ready)
            activeScreen = component.createObject(screenContainer, { "screenModel": screen })
        else
            console.warn("error: " + component.errorString())
        if (activeScreen && !managerVisible)
            activeScreen.forceActiveFocus()
    }

    function displayDialog(dialogModel) {
        console.log("Display dialog")
        var component = Qt.createComponent("qrc:/qml/qml/dialog/" + dialogModel.uiPath)
        if (component.status === Component.Error) {
            console.warn("Error creating dialog component: " + component.errorString())
            return null
        }
        var dialog = component.createObject(dialogContainer, { "dialogModel": dialogModel, "screen": null })
        if (dialog === null) {
            console.warn("Error creating dialog component: " + component.errorString())
            return null
        }
        console.log("dialog created")
        dialog.dialogClosed.connect(function() { changeDialogFocus(dialog) })
        dialog.forceActiveFocus()
        return dialog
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
        if (n > 1)
            dialogContainer.children[n - 2].forceActiveFocus()
        else if (activeScreen)
            activeScreen.forceActiveFocus()
    }

    // The keys go to what is on top: the newest window dialog (the overlay
    // takes no input while one is open), else the manager overlay, else the
    // screen.
    function focusTopLayer() {
        if (hasDialog) {
            dialogContainer.children[dialogContainer.children.length - 1].forceActiveFocus()
            console.log("dialog focus")
        } else if (managerVisible) {
            managerOverlayLoader.forceActiveFocus()
            console.log("manager focus")
        } else if (activeScreen) {
            activeScreen.forceActiveFocus()
            console.log("screen focus")
        }
    }

    // What takes the keys now: the message, else the newest window dialog
    // that is not closing, else, while the overlay is away, the newest
    // dialog of the screen; null when the overlay or the screen itself does.
    function topLayerItem() {
        if (isMessageDisplayed)
            return messageRoot
        for (var i = dialogContainer.children.length - 1; i >= 0; --i) {
            if (!dialogContainer.children[i].isClosing)
                return dialogContainer.children[i]
        }
        if (!managerVisible && activeScreen)
            return activeScreen.topDialog()
        return null
    }

    // Parts of a screen take the focus for themselves when something
    // changes under a dialog (a panel that opens after a capture of an
    // interval run, the manual-focus row): the layer on top gets it back at
    // once, so that Escape still reaches it.
    Connections {
        target: windowRoot
        function onActiveFocusItemChanged() {
            var top = windowRoot.topLayerItem()
            var focused = windowRoot.activeFocusItem
            if (!top || !focused)
                return
            for (var item = focused; item; item = item.parent) {
                if (item === top)
                    return
            }
            top.forceActiveFocus()
        }
    }

    function messageClosing() {
        isMessageDisplayed = false
        displayedMessage = null
        focusTopLayer()
    }

    function appClosing(close) {
        close.accepted = false
        windowRoot.applicationClosing()
    }

    onShowScreen: displayScreen(screen)
    onShowDialog: {
        console.log("showDialog")
        displayDialog(dialogModel)
    }
    onDoDisplayMessage: {
        if (displayedMessage)
            displayedMessage.messageClosing.disconnect(messageClosing)
        displayedMessage = message
        message.messageClosing.connect(messageClosing)
        isMessageDisplayed = true
        messageRoot.forceActiveFocus()
    }
    onManagerVisibleChanged: focusTopLayer()

    Item {
        id: screenContainer
        anchors.fill: parent
        z: 0
        enabled: !windowRoot.managerVisible && !windowRoot.isMessageDisplayed
    }

    Loader {
        id: managerOverlayLoader
        anchors.fill: parent
        z: 0
        active: true
        focus: true
        enabled: !windowRoot.isMessageDisplayed && windowRoot.managerVisible && !windowRoot.hasDialog
        source: "qrc:/qml/qml/components/ScreenManagerOverlay.qml"
        property ScreenManager screenManager: windowRoot
        onEnabledChanged: if (enabled) forceActiveFocus()
        onActiveFocusChanged: console.log("managerOverlayLoader active focus changed " + activeFocus)
    }

    FocusScope {
        anchors.fill: parent
        z: 5
        enabled: !windowRoot.isMessageDisplayed
        Item {
            id: dialogContainer
            objectName: "dialogContainer"
            anchors.fill: parent
        }
    }

    FocusScope {
        id: messageRoot
        anchors.fill: parent
        z: 6

        property bool lastPressAutoRepeat: false

        // Qt Quick timers count on the animation clock, which advances one
        // frame interval per rendered frame: without vsync (a virtual or
        // remote display) it runs ahead, with slow frames it falls behind.
        // So the timer only ticks, and the wall clock decides when the
        // message's time is up.
        Timer {
            id: messageTimer
            readonly property var message: windowRoot.displayedMessage
            property double shownAt: 0
            repeat: true
            interval: message ? Math.max(1, Math.min(50, message.timeout)) : 50
            running: windowRoot.isMessageDisplayed && message !== null && message.canCancel && message.timeout !== 0
            onMessageChanged: shownAt = Date.now()
            onRunningChanged: if (running) shownAt = Date.now()
            onTriggered: {
                if (message && Date.now() - shownAt >= message.timeout) {
                    stop()
                    message.cancelMessage()
                }
            }
        }

        MouseArea {
            anchors.fill: parent
            enabled: messageItem.state === "visible" && windowRoot.displayedMessage !== null
                     && windowRoot.displayedMessage.canCancel
            onClicked: windowRoot.displayedMessage.cancelMessage()
        }

        Keys.onPressed: {
            if (event.key === Qt.Key_Enter || event.key === Qt.Key_Return) {
                event.accepted = true
                lastPressAutoRepeat = event.isAutoRepeat
            }
        }
        Keys.onReleased: {
            console.log("message key released " + event.key)
            if (event.key === Qt.Key_Back || event.key === Qt.Key_Escape) {
                event.accepted = true
                if (windowRoot.displayedMessage && windowRoot.displayedMessage.canCancel)
                    windowRoot.displayedMessage.cancelMessage()
            } else if (event.key === Qt.Key_Enter || event.key === Qt.Key_Return) {
                event.accepted = true
                // X11 sends a release before every repeated press: only the
                // final release of a held key counts, and it answers nothing.
                if (event.isAutoRepeat)
                    return
                if (!lastPressAutoRepeat && windowRoot.displayedMessage)
                    windowRoot.displayedMessage.acceptMessage()
                lastPressAutoRepeat = false
            }
        }

        Item {
            id: messageItem
            objectName: "messageBox"
            // Whether the box has come to rest where it is shown.
            readonly property bool inPlace: state === "visible" && !messageSlide.running && y >= 0
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            anchors.topMargin: -height
            width: parent.width * 0.5
            height: messageColumn.height + 30
            state: windowRoot.isMessageDisplayed ? "visible" : ""

            states: State {
                name: "visible"
                PropertyChanges { target: messageItem; anchors.topMargin: 15 }
            }
            transitions: Transition {
                id: messageSlide
                NumberAnimation { properties: "anchors.topMargin"; duration: 300; easing.type: Easing.InOutQuad }
            }

            // Opaque, as the dialogs are: grid cells, log lines and icons
            // behind the box must not read through its question.
            Rectangle {
                objectName: "messageBody"
                anchors.fill: parent
                color: "black"
                border.width: 1
                border.color: windowRoot.colorPrimaryLight
            }

            Loader {
                id: messageSound
                objectName: "messageSound"
                active: windowRoot.isMessageDisplayed && windowRoot.displayedMessage !== null
                        && windowRoot.displayedMessage.playSound
                source: "qrc:/qml/qml/components/MessageSound.qml"
            }

            Column {
                id: messageColumn
                anchors.centerIn: parent
                spacing: 30

                Loader {
                    id: messageUiLoader
                    active: windowRoot.isMessageDisplayed
                    focus: true
                    anchors.horizontalCenter: parent.horizontalCenter
                    source: windowRoot.displayedMessage ? "qrc:/qml/qml/messageui/" + windowRoot.displayedMessage.messageUi : ""
                    property var messageData: windowRoot.displayedMessage
                    onActiveFocusChanged: console.log("messagUi activeFocus " + activeFocus)
                }

                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 20
                    Repeater {
                        model: windowRoot.displayedMessage ? windowRoot.displayedMessage.buttons : []
                        delegate: UiCore.MyDslrButton {
                            btnModel: modelData
                            implicitWidth: 100
                            implicitHeight: 42
                            focus: true
                        }
                    }
                }
            }
        }
    }

    Component.onCompleted: {
        console.log("windowRoot completed")
        windowRoot.screenManagerComplete()
        windowRoot.closing.connect(appClosing)
        windowRoot.visible = true
    }
    Component.onDestruction: console.log("windows destroyed")
}
