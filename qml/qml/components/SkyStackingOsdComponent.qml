import QtQuick 2.4
import "../core"
import "../core/palette.js" as Palette

// The sky-stacking panel over the camera screen's live-view area: the
// switch, add, profile and 600-rule buttons, then one line per row of the
// camera's sky-stacking engine. A frame row sets its frame count, shutter
// speed, ISO and delay (and its bulb time while its shutter is the bulb
// setting); a pause row only its pause time. The camera screen hands the
// panel its model as osdModel; a camera that goes while the panel is shown
// leaves it empty, every binding falling back to nothing.
FocusScope {
    id: skyRoot

    property var osdModel: null

    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults
    readonly property real uiScale: windowStyle.scaleFactor
    readonly property var skyStack: osdModel && osdModel.deviceButtons ? osdModel.deviceButtons.skyStackingModel() : null

    component Caption: MyLabel {
        fontSize: 10
        color: skyRoot.windowStyle.colorPrimaryLight
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    }

    Column {
        id: topColumn
        objectName: "topColumn"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 10
        spacing: 10

        MyLabel {
            objectName: "panelTitle"
            text: "Sky stacking"
            fontSize: 16
            color: skyRoot.windowStyle.colorPrimaryLight
        }

        Row {
            spacing: 15

            MyDslrButton {
                id: skyStackEnabledBtn
                objectName: "skyStackEnabledBtn"
                btnModel: skyRoot.skyStack ? skyRoot.skyStack.skyStackBtn() : null
                KeyNavigation.right: skyStackAdddBtn
            }
            MyDslrButton {
                id: skyStackAdddBtn
                objectName: "skyStackAdddBtn"
                focus: true
                btnModel: skyRoot.skyStack ? skyRoot.skyStack.addBtn() : null
                KeyNavigation.right: skyStackProfiledBtn
            }
            MyDslrButton {
                id: skyStackProfiledBtn
                objectName: "skyStackProfiledBtn"
                btnModel: skyRoot.skyStack ? skyRoot.skyStack.profileBtn() : null
                KeyNavigation.right: skyStackRule600dBtn
            }
            MyDslrButton {
                id: skyStackRule600dBtn
                objectName: "skyStackRule600dBtn"
                btnModel: skyRoot.skyStack ? skyRoot.skyStack.rule600Btn() : null
                KeyNavigation.right: skyStackEnabledBtn
            }
        }
    }

    Flickable {
        id: itemsFlickable
        objectName: "itemsFlickable"
        anchors.top: topColumn.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 10
        contentWidth: width
        contentHeight: itemsColum.height
        flickableDirection: Flickable.VerticalFlick
        clip: true

        Column {
            id: itemsColum
            objectName: "itemsColum"
            width: itemsFlickable.width
            spacing: 10

            Repeater {
                model: skyRoot.skyStack ? skyRoot.skyStack.items : []

                // One row of the engine.
                Flickable {
                    id: rowFlickable
                    objectName: "skyRow" + index

                    readonly property var row: modelData ? modelData : null
                    readonly property bool isPause: row ? row.isPauseItem : false
                    readonly property bool isFrame: row !== null && !isPause

                    width: itemsColum.width
                    height: 52 * skyRoot.uiScale
                    contentWidth: itemRow.width
                    contentHeight: height
                    flickableDirection: Flickable.HorizontalFlick
                    clip: true

                    Row {
                        id: itemRow
                        height: rowFlickable.height
                        spacing: 10

                        MyCheckbox {
                            objectName: "itemPauseChk"
                            focus: false
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Pause"
                            checked: rowFlickable.isPause
                            visible: rowFlickable.row !== null
                            onClicked: {
                                if (rowFlickable.row)
                                    rowFlickable.row.isPauseItem = !checked
                            }
                        }
                        Caption {
                            objectName: "frameCountLabel"
                            text: "Frame\ncount"
                            visible: rowFlickable.isFrame
                        }
                        MyButton {
                            objectName: "countDownBtn"
                            text: "-"
                            allowRepeatClick: true
                            visible: rowFlickable.isFrame
                            onClicked: if (rowFlickable.row) rowFlickable.row.incDecCount(-1)
                            onRepeatClick: if (rowFlickable.row) rowFlickable.row.incDecCount(-1)
                        }
                        MyTextInput {
                            id: frameCountInput
                            objectName: "frameCountInput"
                            width: 60 * skyRoot.uiScale
                            height: 52 * skyRoot.uiScale
                            inputMethodHints: Qt.ImhDigitsOnly
                            inputMask: "000"
                            visible: rowFlickable.isFrame
                            text: rowFlickable.row ? rowFlickable.row.countText : ""
                            // Every edit goes to the row; a text the row does
                            // not take as a count (an emptied field) leaves
                            // the count as it was.
                            onTextChanged: {
                                if (rowFlickable.row && text !== rowFlickable.row.countText)
                                    rowFlickable.row.countText = text
                            }
                        }
                        MyButton {
                            objectName: "countUpBtn"
                            text: "+"
                            allowRepeatClick: true
                            visible: rowFlickable.isFrame
                            onClicked: if (rowFlickable.row) rowFlickable.row.incDecCount(1)
                            onRepeatClick: if (rowFlickable.row) rowFlickable.row.incDecCount(1)
                        }
                        Caption {
                            text: "Shutter\nspeed"
                            visible: rowFlickable.isFrame
                        }
                        MyDslrButton {
                            objectName: "shutterBtn"
                            btnModel: rowFlickable.row ? rowFlickable.row.shutterBtn() : null
                            visible: rowFlickable.isFrame && btnModel !== null && btnModel.isVisible
                        }
                        Caption {
                            objectName: "bulbTimeLabel"
                            text: rowFlickable.isPause ? "Pause\ntime" : "Bulb\ntime"
                            visible: bulbTimeSelector.visible
                        }
                        MyTimeButton {
                            id: bulbTimeSelector
                            objectName: "bulbTimeSelector"
                            showHours: false
                            showMilis: true
                            width: 100 * skyRoot.uiScale
                            height: itemRow.height
                            visible: rowFlickable.row !== null && (rowFlickable.isPause || rowFlickable.row.isBulbCapture)
                            screenManager: rowFlickable.row ? rowFlickable.row.screenManager : null
                            timeInMilis: rowFlickable.row ? rowFlickable.row.bulbTime : 0
                            onSelectedTimeChanged: {
                                if (rowFlickable.row && rowFlickable.row.bulbTime !== selectedTime)
                                    rowFlickable.row.bulbTime = selectedTime
                            }
                        }
                        Caption {
                            text: "ISO"
                            visible: rowFlickable.isFrame
                        }
                        MyDslrButton {
                            objectName: "isoBtn"
                            btnModel: rowFlickable.row ? rowFlickable.row.isoBtn() : null
                            visible: rowFlickable.isFrame && btnModel !== null && btnModel.isVisible
                        }
                        Caption {
                            text: "Delay"
                            visible: rowFlickable.isFrame
                        }
                        MyTimeButton {
                            objectName: "delayTimeSelector"
                            showHours: false
                            showMilis: true
                            width: 100 * skyRoot.uiScale
                            height: itemRow.height
                            visible: rowFlickable.isFrame
                            screenManager: rowFlickable.row ? rowFlickable.row.screenManager : null
                            timeInMilis: rowFlickable.row ? rowFlickable.row.delay : 0
                            onSelectedTimeChanged: {
                                if (rowFlickable.row && rowFlickable.row.delay !== selectedTime)
                                    rowFlickable.row.delay = selectedTime
                            }
                        }
                        MyButton {
                            objectName: "removeBtn"
                            hasIcon: true
                            iconSource: "qrc:/images/images/closedevice.png"
                            visible: rowFlickable.row !== null
                            onClicked: {
                                // The list is rebuilt at once and this line
                                // with it: the call comes last.
                                var row = rowFlickable.row
                                if (skyRoot.skyStack && row)
                                    skyRoot.skyStack.removeItem(row)
                            }
                        }
                    }
                }
            }
        }
    }
}
