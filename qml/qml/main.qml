import QtQuick 2.4
import QtQuick.Window 2.2
import screenmanager 1.0

// The application shell: the window itself is the root element, so every
// view reaches the palette, scaleFactor and osType through `windowRoot`.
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

    function displayScreen(model) {
        var component = Qt.createComponent("qrc:/qml/qml/screen/" + model.uiPath)
        if (component.status !== Component.Ready) {
            console.error("screen " + model.uiPath + " failed to load: " + component.errorString())
            return
        }
        var view = component.createObject(screenContainer, { "screenModel": model })
        if (view === null)
            return
        if (activeScreen !== null)
            activeScreen.destroy()
        activeScreen = view
        model.uiLoaded()
    }

    function displayDialog(model) {
        var component = Qt.createComponent("qrc:/qml/qml/dialog/" + model.uiPath)
        if (component.status !== Component.Ready) {
            console.error("dialog " + model.uiPath + " failed to load: " + component.errorString())
            return
        }
        var view = component.createObject(dialogContainer, { "dialogModel": model })
        if (view !== null)
            model.uiLoaded()
    }

    onShowScreen: displayScreen(screen)
    onShowDialog: displayDialog(dialogModel)

    // Closing the window goes through the orderly shutdown: cameras are
    // closed first, then the application quits by itself.
    onClosing: {
        close.accepted = false
        windowRoot.applicationClosing()
    }

    Item {
        id: screenContainer
        anchors.fill: parent
        enabled: !windowRoot.managerVisible && !windowRoot.isMessageDisplayed
    }

    Item {
        id: dialogContainer
        anchors.fill: parent
        z: 2
    }

    Component.onCompleted: {
        windowRoot.screenManagerComplete()
        windowRoot.visible = true
    }
}
