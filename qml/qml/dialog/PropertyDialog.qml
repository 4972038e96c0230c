import QtQuick 2.4
import QtGraphicalEffects 1.0
import "../core"

// The value list of one list button: one row per entry with the selected one
// marked, a keyboard focus that Up/F3 and Down/F4 move round the list, and a
// click or Return/Enter that hands the entry's index to the button and
// closes. While open, the highlight follows the button's selection (a value
// the camera reports moves it and scrolls it into view).
DialogBase {
    id: propertyDialogRoot

    readonly property var button: dialogModel ? dialogModel.button : null

    dialogComponent: Component {
        Item {
            id: content
            objectName: "propertyDialogContent"

            readonly property real scaleFactor: propertyDialogRoot.windowStyle.scaleFactor
            readonly property var button: propertyDialogRoot.button
            readonly property var entries: button ? button.propertyDisplayValues : []
            readonly property int entryCount: entries ? entries.length : 0
            readonly property int selectedIndex: button ? button.itemIndex : -1
            readonly property bool textual: button ? button.isTextual : true
            // The row the keys move; -1 before the first key when nothing is selected.
            property int focusedIndex: -1
            // The button whose itemIndexChanged is connected to followSelection.
            property var followedButton: null
            // True until the first key or camera change: while the dialog is
            // laid out (its size follows its content) the selected entry is
            // brought into view again from the top at every new size.
            property bool settling: true

            // Moves the content so that the entry lies wholly in the visible
            // window, to the end of the content when the entry is in its
            // last window-height.
            function scrollIntoView(index) {
                if (entryCount <= 0 || index < 0 || index >= entryCount)
                    return
                if (entryList.height <= 0 || entryList.contentHeight <= 0)
                    return
                var contentHeight = entryList.contentHeight
                var h = contentHeight / entryCount
                var y = index * h
                // The visible window in content coordinates: what the visible
                // area's position and ratio say, read from the list itself,
                // which is up to date while the column is still being laid out.
                var top = entryList.contentY - entryList.originY
                var windowHeight = Math.min(entryList.height, contentHeight)
                if (y >= top && y + h <= top + windowHeight)
                    return
                entryList.contentY = y >= contentHeight - windowHeight ? contentHeight - windowHeight : y
            }

            function followSelection(btn, index) {
                settling = false
                scrollIntoView(index)
                focusedIndex = index
            }

            function showSelection() {
                entryList.contentY = entryList.originY
                scrollIntoView(focusedIndex)
            }

            function stopFollowing() {
                if (followedButton)
                    followedButton.itemIndexChanged.disconnect(followSelection)
                followedButton = null
            }

            function moveFocus(step) {
                if (entryCount <= 0)
                    return
                settling = false
                var next = focusedIndex + step
                if (step < 0 && focusedIndex <= 0)
                    next = entryCount - 1
                else if (step > 0 && focusedIndex >= entryCount - 1)
                    next = 0
                focusedIndex = next
                scrollIntoView(next)
            }

            function choose(index) {
                stopFollowing()
                if (button && index >= 0 && index < entryCount)
                    button.setDslrPropertyValue(index)
                propertyDialogRoot.closeDialog()
            }

            implicitWidth: entryColumn.width + scrollBar.width + 40
            implicitHeight: entryColumn.height + 40 * scaleFactor

            Flickable {
                id: entryList
                objectName: "propertyEntryList"
                anchors.fill: parent
                anchors.margins: 10
                anchors.rightMargin: 10 + scrollBar.width
                flickableDirection: Flickable.VerticalFlick
                clip: true
                contentWidth: entryColumn.width
                contentHeight: entryColumn.height

                onHeightChanged: if (content.settling) content.showSelection()
                onContentHeightChanged: if (content.settling) content.showSelection()

                Column {
                    id: entryColumn
                    spacing: 5

                    Repeater {
                        model: content.entries
                        delegate: Item {
                            id: entryRow
                            objectName: "propertyEntry" + index

                            readonly property string entryTitle: modelData && modelData.title ? modelData.title : ""
                            readonly property string entryIcon: modelData && modelData.icon ? modelData.icon : ""
                            readonly property bool isSelected: index === content.selectedIndex
                            readonly property bool isFocused: index === content.focusedIndex
                                                              && propertyDialogRoot.windowStyle.showFocus
                            readonly property bool isHovered: isFocused || rowMouse.containsMouse
                            // What a row says and whether it is the chosen one, for
                            // whoever reads the rows (the window's tests among them).
                            readonly property string text: entryTitle
                            readonly property bool isChecked: isSelected

                            signal clicked()

                            width: Math.max(300 * content.scaleFactor, iconBox.width + titleLabel.paintedWidth + 30)
                            height: 52 * content.scaleFactor
                            state: isSelected ? (isHovered ? "selectedhovered" : "selected")
                                              : (isHovered ? "hovered" : "normal")

                            onClicked: content.choose(index)

                            Rectangle {
                                id: entryFrame
                                objectName: "entryFrame"
                                anchors.fill: parent
                                anchors.margins: 2
                                color: "black"
                                opacity: 0.7
                                border.width: 1
                                radius: 4
                                visible: false
                            }

                            Item {
                                id: iconBox
                                anchors.left: parent.left
                                anchors.top: parent.top
                                anchors.bottom: parent.bottom
                                anchors.margins: 3
                                width: content.textual ? 0 : height
                                visible: !content.textual

                                Image {
                                    id: entryImage
                                    objectName: "entryIcon"
                                    anchors.fill: parent
                                    fillMode: Image.PreserveAspectFit
                                    smooth: true
                                    source: content.textual ? "" : entryRow.entryIcon
                                    visible: !entryRow.isSelected
                                }
                                ColorOverlay {
                                    objectName: "entryIconTint"
                                    anchors.fill: entryImage
                                    source: entryImage
                                    color: propertyDialogRoot.windowStyle.colorAccent
                                    cached: false
                                    visible: entryRow.isSelected
                                }
                            }

                            MyLabel {
                                id: titleLabel
                                objectName: "entryTitle"
                                anchors.left: iconBox.right
                                anchors.margins: 3
                                anchors.verticalCenter: parent.verticalCenter
                                fontSize: 16
                                text: entryRow.entryTitle
                                color: propertyDialogRoot.windowStyle.colorText
                            }

                            MouseArea {
                                id: rowMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                onClicked: entryRow.clicked()
                            }

                            states: [
                                State {
                                    name: "normal"
                                    PropertyChanges { target: titleLabel; color: propertyDialogRoot.windowStyle.colorText }
                                    PropertyChanges { target: entryFrame; visible: false }
                                },
                                State {
                                    name: "selected"
                                    PropertyChanges { target: titleLabel; color: propertyDialogRoot.windowStyle.colorAccent }
                                    PropertyChanges {
                                        target: entryFrame
                                        visible: true
                                        border.color: propertyDialogRoot.windowStyle.colorAccent
                                    }
                                },
                                State {
                                    name: "hovered"
                                    PropertyChanges { target: titleLabel; color: propertyDialogRoot.windowStyle.colorPrimaryLight }
                                    PropertyChanges {
                                        target: entryFrame
                                        visible: true
                                        border.color: propertyDialogRoot.windowStyle.colorPrimaryLight
                                    }
                                },
                                State {
                                    name: "selectedhovered"
                                    PropertyChanges { target: titleLabel; color: propertyDialogRoot.windowStyle.colorAccent }
                                    PropertyChanges {
                                        target: entryFrame
                                        visible: true
                                        border.color: propertyDialogRoot.windowStyle.colorPrimaryLight
                                    }
                                }
                            ]
                        }
                    }
                }
            }

            Rectangle {
                id: scrollBar
                objectName: "propertyScrollBar"
                anchors.right: parent.right
                width: 2
                y: entryList.y + Math.max(0, entryList.visibleArea.yPosition * entryList.height)
                height: entryList.visibleArea.heightRatio * entryList.height
                color: propertyDialogRoot.windowStyle.colorAccent
            }

            Keys.onReleased: {
                if (event.key === Qt.Key_Up || event.key === Qt.Key_F3) {
                    event.accepted = true
                    moveFocus(-1)
                } else if (event.key === Qt.Key_Down || event.key === Qt.Key_F4) {
                    event.accepted = true
                    moveFocus(1)
                } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    event.accepted = true
                    if (focusedIndex >= 0 && focusedIndex < entryCount)
                        choose(focusedIndex)
                } else {
                    event.accepted = false
                }
            }

            onActiveFocusChanged: console.log("propertyDialogRoot active focus " + activeFocus)

            Component.onCompleted: {
                forceActiveFocus()
                if (button) {
                    followedButton = button
                    button.itemIndexChanged.connect(followSelection)
                }
                focusedIndex = selectedIndex
                showSelection()
            }

            Component.onDestruction: {
                // A button deleted first left nothing to disconnect.
                if (followedButton && propertyDialogRoot.button)
                    stopFollowing()
            }
        }
    }
}
