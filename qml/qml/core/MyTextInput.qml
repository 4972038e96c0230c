import QtQuick 2.4
import "palette.js" as Palette

// A single-line text field in a frame with an optional caption above it.
// Enter or Return confirms with editFinished(); what counts as valid input
// is for the user to test.
FocusScope {
    id: textInputRoot

    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults

    property alias text: textInput.text
    property alias label: textLabel.text
    property bool showLabel: false
    property alias maxLength: textInput.maximumLength
    property alias validator: textInput.validator
    property alias inputMask: textInput.inputMask
    property alias inputMethodHints: textInput.inputMethodHints
    property alias textHorizontalAlignment: textInput.horizontalAlignment
    property alias displayText: textInput.displayText
    property alias readOnly: textInput.readOnly
    property alias textColor: textInput.color
    property alias textFont: textInput.font
    property alias fontSize: textInput.font.pointSize
    property bool isAutoRepeat: false

    signal editFinished()

    anchors.margins: 5
    height: textLabel.contentHeight + 10 + 36 * windowStyle.scaleFactor

    // Focus that reaches the control by key navigation or from its user
    // goes on to the field with the whole text selected, so typing replaces
    // it; a press in the field focuses the field itself and selects nothing.
    onActiveFocusChanged: {
        if (activeFocus && !textInput.activeFocus) {
            textInput.forceActiveFocus()
            textInput.selectAll()
        }
    }

    MyLabel {
        id: textLabel
        anchors.left: parent.left
        anchors.top: parent.top
        height: visible ? contentHeight : 0
        visible: textInputRoot.showLabel
        color: textInput.activeFocus ? textInputRoot.windowStyle.colorAccent : textInputRoot.windowStyle.colorPrimaryLight
    }

    Rectangle {
        id: textFrame
        anchors.top: textLabel.bottom
        anchors.topMargin: 2
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        color: "black"
        border.color: textInputRoot.windowStyle.colorPrimaryLight
        radius: 0

        TextInput {
            id: textInput
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 5
            anchors.rightMargin: 5
            anchors.verticalCenter: parent.verticalCenter
            color: textInputRoot.windowStyle.colorText
            selectionColor: textInputRoot.windowStyle.colorAccent
            font.pixelSize: 14 * textInputRoot.windowStyle.scaleFactor * 1.2
            horizontalAlignment: TextInput.AlignLeft
            wrapMode: TextInput.NoWrap
            clip: true
            autoScroll: true
            selectByMouse: true
            mouseSelectionMode: TextInput.SelectCharacters
            onActiveFocusChanged: if (!activeFocus) Qt.inputMethod.hide()
        }
    }

    MouseArea {
        id: hoverArea
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
    }

    Keys.onPressed: {
        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter) {
            event.accepted = false
            return
        }
        event.accepted = true
        isAutoRepeat = event.isAutoRepeat
    }

    Keys.onReleased: {
        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter) {
            event.accepted = false
            return
        }
        event.accepted = true
        // Some window systems send a release before every repeated press;
        // such a release neither confirms nor ends the hold.
        if (event.isAutoRepeat)
            return
        if (!isAutoRepeat) {
            Qt.inputMethod.hide()
            editFinished()
        }
        isAutoRepeat = false
    }

    Component.onDestruction: Qt.inputMethod.hide()

    states: [
        State {
            name: "editHover"
            when: hoverArea.containsMouse && !textInput.activeFocus
            PropertyChanges { target: textFrame; border.color: textInputRoot.windowStyle.colorAccent }
        },
        State {
            name: "editEdit"
            when: textInput.activeFocus
            PropertyChanges { target: textFrame; border.color: textInputRoot.windowStyle.colorPrimaryLight; color: textInputRoot.windowStyle.colorBackground }
        },
        State {
            name: "disabled"
            when: !textInputRoot.enabled
            PropertyChanges { target: textFrame; border.color: textInputRoot.windowStyle.colorTextSecondary }
        }
    ]
}
