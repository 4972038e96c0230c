import QtQuick 2.4
import "palette.js" as Palette

// A check box that never changes its own value: a click or Enter only asks
// for the new value through clicked(newValue); the user writes its model and
// the model's value comes back through the binding on `checked`.
FocusScope {
    id: chkRoot

    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults

    property bool checked: false
    property alias text: chkText.text
    readonly property alias containsMouse: chkMouseArea.containsMouse
    property bool showFocus: windowStyle.showFocus
    readonly property bool isFocused: showFocus && activeFocus

    signal clicked(bool newValue)

    function sendClickedSignal() {
        clicked(!checked)
    }

    focus: true
    width: chkBox.width + chkText.contentWidth + 10
    height: Math.max(chkBox.height, chkText.contentHeight) + 10

    Rectangle {
        id: chkBox
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: 28 * chkRoot.windowStyle.scaleFactor
        implicitHeight: 28 * chkRoot.windowStyle.scaleFactor
        color: "black"
        radius: 3
        border.width: 2
        border.color: chkRoot.windowStyle.colorPrimaryLight

        Rectangle {
            id: chkMark
            anchors.fill: parent
            anchors.margins: 4 * chkRoot.windowStyle.scaleFactor
            radius: 1
            border.color: "black"
            color: chkRoot.windowStyle.colorPrimaryLight
            visible: chkRoot.checked
        }
    }

    MyLabel {
        id: chkText
        anchors.left: chkBox.right
        anchors.leftMargin: visible ? 10 : 0
        anchors.verticalCenter: parent.verticalCenter
        fontSize: 11
        color: chkRoot.windowStyle.colorText
        visible: text !== ""
    }

    MouseArea {
        id: chkMouseArea
        anchors.fill: parent
        hoverEnabled: true
        onClicked: chkRoot.sendClickedSignal()
    }

    Keys.onReleased: {
        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter) {
            event.accepted = false
            return
        }
        event.accepted = true
        // A held key answers once, on the release that ends the hold.
        if (!event.isAutoRepeat)
            sendClickedSignal()
    }

    onActiveFocusChanged: console.log("chkRoot active focus changed " + activeFocus)

    states: [
        State {
            name: "normal"
            when: chkRoot.enabled && !chkRoot.isFocused && !chkRoot.containsMouse
            PropertyChanges { target: chkText; color: chkRoot.windowStyle.colorText }
            PropertyChanges { target: chkBox; border.color: chkRoot.windowStyle.colorPrimaryLight }
            PropertyChanges { target: chkMark; color: chkRoot.windowStyle.colorPrimaryLight }
        },
        State {
            name: "disabled"
            when: !chkRoot.enabled
            PropertyChanges { target: chkText; color: chkRoot.windowStyle.colorDisabled }
            PropertyChanges { target: chkBox; border.color: chkRoot.windowStyle.colorDisabled }
            PropertyChanges { target: chkMark; color: chkRoot.windowStyle.colorDisabled }
        },
        State {
            name: "hovered"
            when: chkRoot.enabled && !chkRoot.isFocused && chkRoot.containsMouse
            PropertyChanges { target: chkText; color: chkRoot.windowStyle.colorAccent }
            PropertyChanges { target: chkBox; border.color: chkRoot.windowStyle.colorAccent }
            PropertyChanges { target: chkMark; color: chkRoot.windowStyle.colorAccent }
        },
        State {
            name: "focused"
            when: chkRoot.enabled && chkRoot.isFocused
            PropertyChanges { target: chkText; color: chkRoot.windowStyle.colorPrimary }
            PropertyChanges { target: chkBox; border.color: chkRoot.windowStyle.colorPrimary }
            PropertyChanges { target: chkMark; color: chkRoot.windowStyle.colorPrimary }
        }
    ]
}
