import QtQuick 2.4
import QtGraphicalEffects 1.0
import "../core"
import "qrc:/Data/dslr/myFunctions.js" as Mf

// The device-manager layer over every screen: the window's top buttons, the
// open cameras, the connection log and the version label.
FocusScope {
    id: overlayRoot
    objectName: "screenManagerOverlay"
    anchors.fill: parent
    focus: windowRoot.managerVisible

    property int focusedBtnIndex: 0
    readonly property var deviceManager: screenManager ? screenManager.dslrDeviceManager() : null
    readonly property int devicesCount: deviceManager ? deviceManager.devicesCount : 0
    readonly property bool hasActive: deviceManager ? deviceManager.hasActiveDevice : false

    // The top buttons are 52 scaled, and the bar keeps clear of the strips
    // along the window's sides where the camera screen has its columns of
    // buttons (52 scaled wide, 5 from the edge, with a scroll mark beside
    // them): over them the bar's end buttons would lie on the columns' first
    // ones. Between the columns the row wraps into two rows, and more where
    // two rows of 52 do not fit. The scale factor that suits the screens may
    // be far too large for the bar (at 4.0 two rows would not fit across a
    // 1280-pixel-wide window): then the buttons take no more room than lets
    // two rows fit, down to 52 pixels. Where not even a few buttons fit
    // between the columns, as in a very narrow window, the row stays one
    // row across the window (inside a margin of 10 on each side) and flicks
    // sideways instead.
    readonly property int topButtonCount: screenManager ? screenManager.topButtons.length : 0
    readonly property real topButtonSpacing: 10
    readonly property real topBarSideRoom: 52 * windowRoot.scaleFactor + 15
    readonly property real topBarRoom: width - 2 * topBarSideRoom
    function buttonsPerRow(size, room) {
        return Math.max(1, Math.floor((room + topButtonSpacing) / (size + topButtonSpacing)))
    }
    readonly property bool topBarWraps: buttonsPerRow(Math.min(52 * windowRoot.scaleFactor, 52), topBarRoom) >= 4
    readonly property real topButtonSize: {
        var scaled = 52 * windowRoot.scaleFactor
        var n = Math.max(1, topButtonCount)
        if (!topBarWraps) {
            var across = Math.floor((width - 20 - (n - 1) * topButtonSpacing) / n)
            return Math.max(Math.min(scaled, across), Math.min(scaled, 52))
        }
        if (Math.ceil(n / buttonsPerRow(scaled, topBarRoom)) <= 2)
            return scaled
        var half = Math.ceil(n / 2)
        var twoRows = Math.floor((topBarRoom - (half - 1) * topButtonSpacing) / half)
        return Math.max(Math.min(scaled, twoRows), Math.min(scaled, 52))
    }
    // As many to a row as fit between the columns, the rows made even.
    readonly property int topButtonColumns: {
        var n = Math.max(1, topButtonCount)
        if (!topBarWraps)
            return n
        var rows = Math.ceil(n / Math.min(n, buttonsPerRow(topButtonSize, topBarRoom)))
        return Math.ceil(n / rows)
    }
    // The same size as the buttons' own implicit size, which they scale.
    readonly property real topButtonImplicitSize: windowRoot.scaleFactor > 0 ? topButtonSize / windowRoot.scaleFactor : 52

    // What the first screen shows stands in place at once: sliding the top
    // bar and the version in as the program starts only keeps its first
    // screen from being complete for that long. From the first turn of the
    // event loop on, they slide in and out whenever shown and hidden.
    property bool slides: false
    Component.onCompleted: Qt.callLater(function() { overlayRoot.slides = true })

    // Scrolls the bar, when it flicks, so that the button with the keys is in
    // view.
    function showTopButton(button) {
        var left = managerRowScope.x + button.x
        var right = left + button.width
        if (left < managerFlickable.contentX)
            managerFlickable.contentX = left
        else if (right > managerFlickable.contentX + managerFlickable.width)
            managerFlickable.contentX = right - managerFlickable.width
    }

    function dismiss() {
        if (windowRoot.managerVisible && hasActive)
            windowRoot.managerVisible = false
    }

    onActiveFocusChanged: console.log("manager overlay got focus " + activeFocus)
    Keys.onReleased: {
        console.log("manager overlay key " + event.key)
        if (event.key === Qt.Key_Back) {
            event.accepted = true
            screenManager.askExit()
        } else if (event.key === Qt.Key_Escape) {
            event.accepted = true
            dismiss()
        }
    }

    MouseArea {
        objectName: "backgroundArea"
        anchors.fill: parent
        enabled: windowRoot.managerVisible && !hasDialog
        onClicked: overlayRoot.dismiss()
    }

    Timer {
        id: managerVisibleTimer
        interval: 10000
        repeat: false
        running: windowRoot.managerVisible
        onTriggered: console.log("Timer triggered")
    }

    Connections {
        target: windowRoot
        function onManagerVisibleChanged() { if (windowRoot.managerVisible) managerVisibleTimer.restart() }
        // When a message ends the shell hands the focus to the screen, which
        // takes no input while the overlay covers it: the overlay's keys
        // would go nowhere. Take the focus back once that hand-over is done.
        function onIsMessageDisplayedChanged() {
            if (!windowRoot.isMessageDisplayed)
                Qt.callLater(overlayRoot.takeFocusBack)
        }
    }

    function takeFocusBack() {
        if (windowRoot.managerVisible && !hasDialog && !windowRoot.isMessageDisplayed)
            overlayRoot.forceActiveFocus()
    }

    MyButton {
        id: statusBtn
        objectName: "statusBtn"
        anchors.left: statusRect.right
        anchors.leftMargin: 10
        anchors.verticalCenter: statusRect.verticalCenter
        implicitWidth: 25
        implicitHeight: statusRect.height / 3 / windowRoot.scaleFactor
        visible: windowRoot.managerVisible
        text: windowRoot.statusVisible ? "<\n<" : ">\n>"
        onClicked: windowRoot.statusVisible = !windowRoot.statusVisible
    }

    Rectangle {
        id: statusRect
        objectName: "statusRect"
        anchors.left: parent.left
        anchors.leftMargin: -width
        anchors.top: managerFlickable.bottom
        anchors.topMargin: 10
        anchors.bottom: devicesFlickable.visible ? devicesFlickable.top : parent.bottom
        anchors.bottomMargin: 10
        width: parent.width / 2
        visible: false
        color: "black"
        opacity: 0.8
        border.width: 1
        border.color: colorPrimaryLight
        state: windowRoot.statusVisible && windowRoot.managerVisible ? "visible" : ""
        states: State {
            name: "visible"
            PropertyChanges { target: statusRect; visible: true; anchors.leftMargin: 10 }
        }
        transitions: [
            Transition {
                to: "visible"
                enabled: overlayRoot.slides
                SequentialAnimation {
                    PropertyAction { target: statusRect; property: "visible" }
                    NumberAnimation { properties: "anchors.leftMargin"; duration: 300; easing.type: Easing.InOutQuad }
                }
            },
            Transition {
                from: "visible"
                SequentialAnimation {
                    NumberAnimation { properties: "anchors.leftMargin"; duration: 300; easing.type: Easing.InOutQuad }
                    PropertyAction { target: statusRect; property: "visible" }
                }
            }
        ]

        Item {
            id: topLine
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 42 * windowRoot.scaleFactor
            MyLabel {
                anchors.left: parent.left
                anchors.leftMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: "Connection info"
                fontSize: 16
                color: windowRoot.colorAccent
            }
            MyButton {
                objectName: "clearButton"
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 64
                implicitHeight: 36
                text: "Clear"
                onClicked: screenManager.clearStatusLog()
            }
        }

        Flickable {
            id: statusFlickable
            objectName: "statusFlickable"
            anchors.fill: parent
            anchors.topMargin: topLine.height + 5
            anchors.margins: 5
            flickableDirection: Flickable.VerticalFlick
            clip: true
            contentWidth: width
            contentHeight: logText.height

            // The log rests at its end, the newest line in view, whatever
            // changes: a line added, the oldest dropped from a full log (the
            // height then stays), the panel made shorter by the camera bar.
            // A user who scrolled up to read is left where he is until he
            // scrolls back down to the end.
            property bool followsEnd: true
            readonly property real endY: Math.max(0, contentHeight - height)
            function showEnd() {
                // A log that fits (a cleared one) has no place to scroll to.
                if (contentHeight <= height)
                    followsEnd = true
                if (followsEnd && !moving)
                    contentY = endY
            }
            // Only the user moves the view: where he leaves it says whether
            // it follows the log.
            onContentYChanged: if (moving) followsEnd = contentY >= endY - 1
            onMovementEnded: followsEnd = contentY >= endY - 1
            // Once more when the change is through: the view clamps its
            // position to its bounds after telling of a new size, and a
            // panel that shrinks step by step (the camera bar sliding in)
            // would keep the end it had one step before.
            function showEndNowAndLater() {
                showEnd()
                endAgain.restart()
            }
            onContentHeightChanged: showEndNowAndLater()
            onHeightChanged: showEndNowAndLater()
            Timer {
                id: endAgain
                interval: 0
                onTriggered: statusFlickable.showEnd()
            }

            MyLabel {
                id: logText
                objectName: "logText"
                width: statusFlickable.width
                fontSize: 14
                wrapMode: Text.WordWrap
                text: screenManager.statusMessage
                onTextChanged: statusFlickable.showEnd()
            }
        }

        // A log longer than the panel (a short one, under a top bar of two
        // rows) says that it scrolls.
        ScrollMark {
            objectName: "statusScrollMark"
            flickable: statusFlickable
            x: statusFlickable.x + statusFlickable.width - width + 3
        }
    }

    Flickable {
        id: managerFlickable
        objectName: "managerFlickable"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: -height
        height: managerRow.height
        width: Math.min(managerRow.width + 30 * windowRoot.scaleFactor, parent.width)
        visible: false
        flickableDirection: Flickable.HorizontalFlick
        clip: true
        contentWidth: managerRow.width
        enabled: !hasDialog
        state: windowRoot.managerVisible ? "visible" : ""
        states: State {
            name: "visible"
            PropertyChanges { target: managerFlickable; visible: true; anchors.topMargin: 10 }
        }
        transitions: [
            Transition {
                to: "visible"
                enabled: overlayRoot.slides
                SequentialAnimation {
                    PropertyAction { target: managerFlickable; property: "visible" }
                    NumberAnimation { properties: "anchors.topMargin"; duration: 300; easing.type: Easing.InOutQuad }
                }
            },
            Transition {
                from: "visible"
                SequentialAnimation {
                    NumberAnimation { properties: "anchors.topMargin"; duration: 300; easing.type: Easing.InOutQuad }
                    PropertyAction { target: managerFlickable; property: "visible" }
                }
            }
        ]

        FocusScope {
            id: managerRowScope
            width: managerRow.width
            height: managerFlickable.height
            focus: true
            x: (managerFlickable.width - managerRow.width) / 2 > 0 ? (managerFlickable.width - managerRow.width) / 2 : 0
            onActiveFocusChanged: console.log("managerRow active focus changed " + activeFocus)
            KeyNavigation.down: deviceItemsScope

            Grid {
                id: managerRow
                objectName: "managerRow"
                columns: overlayRoot.topButtonColumns
                spacing: overlayRoot.topButtonSpacing
                Repeater {
                    model: screenManager.topButtons
                    delegate: MyButton {
                        id: topButton
                        implicitHeight: overlayRoot.topButtonImplicitSize
                        implicitWidth: overlayRoot.topButtonImplicitSize
                        // The caption shrinks with a button made smaller to fit.
                        fontSize: 13 * overlayRoot.topButtonImplicitSize / 52
                        hasIcon: !modelData.isTextual
                        iconSource: modelData.isTextual ? "" : modelData.iconPath
                        text: modelData.isTextual ? modelData.title : ""
                        focus: index === overlayRoot.focusedBtnIndex
                        onClicked: modelData.performButtonPress()
                        onLongClicked: modelData.performButtonLongPress()
                        onActiveFocusChanged: {
                            console.log("button active focus changed " + activeFocus + " index " + index)
                            if (activeFocus)
                                overlayRoot.showTopButton(topButton)
                        }
                        Keys.onReleased: {
                            console.log("button key pressed " + event.key)
                            if (index !== overlayRoot.focusedBtnIndex)
                                return
                            var n = screenManager.topButtons.length
                            if (event.key === Qt.Key_Left || event.key === Qt.Key_F3) {
                                overlayRoot.focusedBtnIndex = overlayRoot.focusedBtnIndex <= 0 ? n - 1 : overlayRoot.focusedBtnIndex - 1
                                event.accepted = true
                            } else if (event.key === Qt.Key_Right || event.key === Qt.Key_F4) {
                                overlayRoot.focusedBtnIndex = overlayRoot.focusedBtnIndex >= n - 1 ? 0 : overlayRoot.focusedBtnIndex + 1
                                event.accepted = true
                            }
                        }
                    }
                }
            }
        }
    }

    Flickable {
        id: devicesFlickable
        objectName: "devicesFlickable"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: -height
        height: deviceItemsRow.height
        width: Math.min(deviceItemsRow.width, parent.width)
        visible: false
        flickableDirection: Flickable.HorizontalFlick
        clip: true
        contentWidth: deviceItemsRow.width
        enabled: !hasDialog
        state: windowRoot.managerVisible && overlayRoot.devicesCount > 0 ? "visible" : ""
        states: State {
            name: "visible"
            // Above the camera screen's bottom strip (42 high, 5 from the
            // edge), whose exposure scale the tiles would otherwise cover.
            PropertyChanges { target: devicesFlickable; visible: true; anchors.bottomMargin: 10 + 47 * windowRoot.scaleFactor }
        }
        transitions: [
            Transition {
                to: "visible"
                enabled: overlayRoot.slides
                SequentialAnimation {
                    PropertyAction { target: devicesFlickable; property: "visible" }
                    NumberAnimation { properties: "anchors.bottomMargin"; duration: 300; easing.type: Easing.InOutQuad }
                }
            },
            Transition {
                from: "visible"
                SequentialAnimation {
                    NumberAnimation { properties: "anchors.bottomMargin"; duration: 300; easing.type: Easing.InOutQuad }
                    PropertyAction { target: devicesFlickable; property: "visible" }
                }
            }
        ]

        FocusScope {
            id: deviceItemsScope
            width: deviceItemsRow.width
            height: deviceItemsRow.height
            onActiveFocusChanged: console.log("deviceItemRow active focus changed " + activeFocus)
            KeyNavigation.up: managerRowScope

            Row {
                id: deviceItemsRow
                objectName: "deviceItemsRow"
                spacing: 5
                Repeater {
                    model: overlayRoot.deviceManager ? overlayRoot.deviceManager.devices : null
                    delegate: Item {
                        id: imgRect
                        objectName: "deviceTile"
                        width: deviceItem.width + 20
                        height: deviceItem.height + 20
                        Rectangle { anchors.fill: parent; anchors.margins: 2; color: "black"; opacity: 0.1 }
                        Rectangle {
                            objectName: "activeFrame"
                            anchors.fill: parent
                            color: "transparent"
                            border.width: 2
                            border.color: colorPrimaryLight
                            visible: modelData.isActiveDevice
                        }
                        Item {
                            id: deviceItem
                            anchors.centerIn: parent
                            width: childrenRect.width
                            height: childrenRect.height
                            onActiveFocusChanged: console.log("device item active focus changed " + activeFocus)
                            readonly property color nameColor: modelData.isProxyDevice ? "red"
                                : (modelData.isActiveDevice ? windowRoot.colorText : windowRoot.colorPrimaryLight)
                            MyButton {
                                id: deviceCloseButton
                                objectName: "deviceCloseButton"
                                anchors.verticalCenter: infoRow.verticalCenter
                                hasIcon: true
                                iconSource: "qrc:/images/images/closedevice.png"
                                onClicked: overlayRoot.deviceManager.closeDevice(modelData)
                            }
                            Row {
                                id: infoRow
                                objectName: "infoRow"
                                anchors.left: deviceCloseButton.right
                                anchors.leftMargin: 5
                                anchors.top: parent.top
                                spacing: 5
                                Item {
                                    width: 52 * windowRoot.scaleFactor
                                    height: 52 * windowRoot.scaleFactor
                                    Image {
                                        id: typeIcon
                                        objectName: "typeIcon"
                                        anchors.fill: parent
                                        smooth: true
                                        fillMode: Image.PreserveAspectFit
                                        source: Mf.getDeviceTypeIcon(modelData.communicatorType)
                                        visible: !modelData.isProxyDevice
                                    }
                                    ColorOverlay {
                                        objectName: "proxyOverlay"
                                        anchors.fill: typeIcon
                                        source: typeIcon
                                        color: "red"
                                        visible: modelData.isProxyDevice
                                    }
                                }
                                Column {
                                    anchors.verticalCenter: parent.verticalCenter
                                    MyLabel { objectName: "vendorName"; text: modelData.vendorName; color: deviceItem.nameColor }
                                    MyLabel { objectName: "productName"; text: modelData.productName; color: deviceItem.nameColor }
                                }
                            }
                            MouseArea {
                                objectName: "infoArea"
                                anchors.fill: infoRow
                                onClicked: {
                                    windowRoot.managerVisible = false
                                    overlayRoot.deviceManager.switchToDevice(modelData)
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    SerialSensors {
        id: serialSensorsComp
        anchors.left: parent.left
        anchors.leftMargin: 5
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 10
        sSensors: screenManager.serialSensors()
        visible: windowRoot.managerVisible && overlayRoot.devicesCount === 0 && sSensors !== null
    }

    MyLabel {
        id: versionLabel
        objectName: "versionLabel"
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.bottom: parent.bottom
        anchors.bottomMargin: -paintedHeight
        visible: false
        fontSize: 16
        textFormat: Text.StyledText
        linkColor: windowRoot.colorAccent
        text: screenManager.versionInfo()
        onLinkActivated: Qt.openUrlExternally(link)
        state: windowRoot.managerVisible && overlayRoot.devicesCount === 0 ? "visible" : ""
        states: State {
            name: "visible"
            PropertyChanges { target: versionLabel; visible: true; anchors.bottomMargin: 10 }
        }
        transitions: [
            Transition {
                to: "visible"
                enabled: overlayRoot.slides
                SequentialAnimation {
                    PropertyAction { target: versionLabel; property: "visible" }
                    NumberAnimation { properties: "anchors.bottomMargin"; duration: 300 }
                }
            },
            Transition {
                from: "visible"
                SequentialAnimation {
                    NumberAnimation { properties: "anchors.bottomMargin"; duration: 300 }
                    PropertyAction { target: versionLabel; property: "visible" }
                }
            }
        ]
    }
}
