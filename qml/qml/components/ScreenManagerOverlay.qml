import QtQuick 2.4

// The device-manager overlay: top bar with the window's buttons and the
// version label. (The camera tiles and the status panel are still to come.)
FocusScope {
    id: overlayRoot
    anchors.fill: parent

    property var sm: parent ? parent.screenManager : null

    Rectangle {
        id: topBar
        visible: windowRoot.managerVisible
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 60 * windowRoot.scaleFactor
        color: windowRoot.colorPrimaryDark
        opacity: 0.9
    }

    Text {
        id: versionLabel
        visible: windowRoot.managerVisible
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 10
        text: windowRoot.versionInfo()
        color: windowRoot.colorText
        font.pixelSize: 16
    }
}
