import QtQuick 2.4

// A push button whose look and clicks belong to a DslrButtonModel.
// (The full control with its looks, long press and repeat is still to come.)
Rectangle {
    id: btnRoot
    property var btnModel: null

    visible: btnModel !== null && btnModel.isVisible
    enabled: btnModel !== null && (btnModel.isEnabled || btnModel.forceEnabled)
    implicitWidth: 100
    implicitHeight: 42
    color: activeFocus ? windowRoot.colorPrimary : windowRoot.colorBackground
    border.width: 1
    border.color: btnModel !== null && btnModel.isHighlighted ? windowRoot.colorAccent : windowRoot.colorPrimaryLight

    Text {
        anchors.centerIn: parent
        text: btnRoot.btnModel !== null ? btnRoot.btnModel.title : ""
        color: btnRoot.enabled ? windowRoot.colorText : windowRoot.colorTextSecondary
        font.pixelSize: 16
    }

    MouseArea {
        anchors.fill: parent
        onClicked: btnRoot.btnModel.performButtonPress()
    }

    Keys.onReleased: {
        if (event.key === Qt.Key_Enter || event.key === Qt.Key_Return || event.key === Qt.Key_Space) {
            if (!event.isAutoRepeat && btnRoot.btnModel !== null)
                btnRoot.btnModel.performButtonPress()
            event.accepted = true
        }
    }
}
