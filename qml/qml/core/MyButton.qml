import QtQuick 2.4
import "palette.js" as Palette

// The push button of the whole interface: an icon or a caption in a framed
// cell that follows the window's scale factor and palette. A tap is a click,
// a hold is a long click, or a stream of repeat clicks with
// allowRepeatClick; Return and Enter do the same from the keyboard.
FocusScope {
    id: myButtonRoot

    // The window, or the palette defaults outside one.
    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults

    property bool showFocus: windowStyle.showFocus
    property bool hasIcon: false
    property alias iconSource: buttonIcon.source
    property bool isChecked: false
    property bool isTransparent: false
    property bool circleButton: false
    property bool showRectangle: true
    property bool showHover: true
    property color buttonColor: windowStyle.colorText
    property color checkedColor: "red"
    // Kept for the views that set it; the button always keeps its own size.
    property bool resizeToFit: false
    property alias text: buttonText.text
    property alias textFormat: buttonText.textFormat
    property alias wrapMode: buttonText.wrapMode
    property alias fontBold: buttonText.font.bold
    property real fontSize: 13
    property bool allowRepeatClick: false
    property alias repeatInterval: repeatTimer.interval
    readonly property bool pressed: buttonMouseArea.pressed
    readonly property bool hovered: buttonMouseArea.containsMouse
    readonly property bool isFocused: activeFocus && showFocus
    property bool isAutoRepeat: false
    property bool isKeyLongClick: false

    signal clicked()
    signal longClicked()
    signal doubleClicked()
    signal repeatClick()

    function updateButton() {
        buttonBackground.update()
        buttonIcon.update()
        buttonImageOverlay.update()
        buttonText.update()
    }

    implicitWidth: 52
    implicitHeight: 52
    width: implicitWidth * windowStyle.scaleFactor
    height: implicitHeight * windowStyle.scaleFactor

    Rectangle {
        id: buttonBackground
        anchors.fill: parent
        color: myButtonRoot.isTransparent ? "black" : myButtonRoot.windowStyle.colorBackground
        opacity: myButtonRoot.isTransparent ? 0.4 : 1.0
        border.width: 1
        border.color: myButtonRoot.windowStyle.colorPrimaryLight
        radius: myButtonRoot.circleButton ? 16 * myButtonRoot.windowStyle.scaleFactor : 0
        visible: myButtonRoot.showRectangle || myButtonRoot.circleButton
    }

    Item {
        id: btnContentRoot
        anchors.centerIn: parent
        width: myButtonRoot.width - 4
        height: myButtonRoot.height - 4

        Image {
            id: buttonIcon
            anchors.fill: parent
            fillMode: Image.PreserveAspectFit
            smooth: true
            visible: myButtonRoot.hasIcon
        }

        IconTint {
            id: buttonImageOverlay
            source: buttonIcon
            color: "transparent"
            visible: buttonIcon.visible && myButtonRoot.showHover
        }

        Text {
            id: buttonText
            // Captions include names of cameras, files and folders: never
            // read as markup (see MyLabel).
            textFormat: Text.PlainText
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            x: myButtonRoot.hasIcon ? buttonIcon.width + 5 : (btnContentRoot.width - width) / 2
            width: text === "" ? 0 : myButtonRoot.width
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            style: Text.Outline
            styleColor: myButtonRoot.windowStyle.colorTextStyle
            color: myButtonRoot.buttonColor
            font.pixelSize: myButtonRoot.fontSize === 0 ? 10 * myButtonRoot.windowStyle.scaleFactor
                                                        : myButtonRoot.fontSize * myButtonRoot.windowStyle.scaleFactor * 1.2
            visible: text !== ""
        }
    }

    MouseArea {
        id: buttonMouseArea
        anchors.fill: parent
        // Touch platforms report a finger that lifted as still hovering.
        hoverEnabled: myButtonRoot.windowStyle.osType === 5 /* OS_ANDROID */ || myButtonRoot.windowStyle.osType === 6 /* OS_IOS */
                      ? false : myButtonRoot.showHover

        onPressed: {
            console.log("button onPressed")
            if (myButtonRoot.allowRepeatClick)
                repeatTimer.start()
            mouse.accepted = true
        }
        onReleased: {
            console.log("button onReleased")
            myButtonRoot.updateButton()
            repeatTimer.stop()
        }
        onClicked: {
            console.log("button onCLicked")
            myButtonRoot.updateButton()
            myButtonRoot.clicked()
        }
        onDoubleClicked: {
            console.log("button onDoubleClicked")
            myButtonRoot.doubleClicked()
        }
        onPressAndHold: {
            console.log("button onPressAndHold")
            if (!myButtonRoot.allowRepeatClick)
                myButtonRoot.longClicked()
        }
        // A button that goes away or is disabled under the finger must not
        // keep repeating.
        onCanceled: repeatTimer.stop()
    }

    Timer {
        id: repeatTimer
        interval: 100
        repeat: true
        triggeredOnStart: false
        onTriggered: myButtonRoot.repeatClick()
    }

    Keys.onPressed: {
        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter) {
            event.accepted = false
            return
        }
        event.accepted = true
        myButtonRoot.isAutoRepeat = event.isAutoRepeat
        if (event.isAutoRepeat) {
            if (myButtonRoot.allowRepeatClick)
                myButtonRoot.repeatClick()
            else
                myButtonRoot.isKeyLongClick = true
        }
    }

    Keys.onReleased: {
        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter) {
            event.accepted = false
            return
        }
        event.accepted = true
        // Some window systems send a release before every repeated press;
        // only the release that ends the hold counts.
        if (event.isAutoRepeat)
            return
        if (myButtonRoot.isAutoRepeat) {
            if (myButtonRoot.isKeyLongClick)
                myButtonRoot.longClicked()
        } else {
            myButtonRoot.clicked()
        }
        myButtonRoot.isAutoRepeat = false
        myButtonRoot.isKeyLongClick = false
    }

    states: [
        State {
            name: "normal"
            when: myButtonRoot.enabled && !myButtonRoot.isChecked && !myButtonRoot.hovered
                  && !myButtonRoot.pressed && !myButtonRoot.isFocused
            PropertyChanges { target: buttonBackground; border.color: myButtonRoot.buttonColor }
            PropertyChanges { target: buttonImageOverlay; color: myButtonRoot.buttonColor }
            PropertyChanges { target: buttonText; color: myButtonRoot.buttonColor }
        },
        State {
            name: "disabled"
            when: !myButtonRoot.enabled
            PropertyChanges { target: buttonBackground; border.color: myButtonRoot.windowStyle.colorTextSecondary }
            PropertyChanges { target: buttonImageOverlay; color: myButtonRoot.windowStyle.colorTextSecondary }
            PropertyChanges { target: buttonText; color: myButtonRoot.windowStyle.colorTextSecondary }
        },
        State {
            name: "checked"
            when: myButtonRoot.enabled && myButtonRoot.isChecked && !myButtonRoot.hovered
                  && !myButtonRoot.pressed && !myButtonRoot.isFocused
            PropertyChanges { target: buttonBackground; border.color: myButtonRoot.buttonColor }
            PropertyChanges { target: buttonImageOverlay; color: myButtonRoot.checkedColor }
            PropertyChanges { target: buttonText; color: myButtonRoot.checkedColor }
        },
        State {
            name: "hovered"
            when: myButtonRoot.enabled && !myButtonRoot.isChecked && myButtonRoot.hovered && !myButtonRoot.isFocused
            PropertyChanges { target: buttonBackground; border.color: myButtonRoot.windowStyle.colorAccent }
            PropertyChanges { target: buttonImageOverlay; color: myButtonRoot.windowStyle.colorAccent }
            PropertyChanges { target: buttonText; color: myButtonRoot.windowStyle.colorAccent }
        },
        State {
            name: "hoveredChecked"
            when: myButtonRoot.enabled && myButtonRoot.isChecked && myButtonRoot.hovered && !myButtonRoot.isFocused
            PropertyChanges { target: buttonBackground; border.color: myButtonRoot.windowStyle.colorAccent }
            PropertyChanges { target: buttonImageOverlay; color: myButtonRoot.checkedColor }
            PropertyChanges { target: buttonText; color: myButtonRoot.checkedColor }
        },
        State {
            name: "focused"
            when: myButtonRoot.enabled && !myButtonRoot.isChecked && myButtonRoot.isFocused
                  && !myButtonRoot.isTransparent
            PropertyChanges { target: buttonBackground; color: myButtonRoot.windowStyle.colorPrimary }
        },
        State {
            name: "focusedTransparent"
            when: myButtonRoot.enabled && !myButtonRoot.isChecked && myButtonRoot.isFocused
                  && myButtonRoot.isTransparent
            PropertyChanges { target: buttonBackground; border.color: myButtonRoot.windowStyle.colorAccent }
            PropertyChanges { target: buttonImageOverlay; color: myButtonRoot.windowStyle.colorAccent }
            PropertyChanges { target: buttonText; color: myButtonRoot.windowStyle.colorAccent }
        },
        State {
            name: "focusedChecked"
            when: myButtonRoot.enabled && myButtonRoot.isChecked && myButtonRoot.isFocused
                  && !myButtonRoot.isTransparent
            PropertyChanges { target: buttonBackground; color: myButtonRoot.windowStyle.colorPrimary }
            PropertyChanges { target: buttonImageOverlay; color: myButtonRoot.checkedColor }
            PropertyChanges { target: buttonText; color: myButtonRoot.checkedColor }
        }
    ]
}
