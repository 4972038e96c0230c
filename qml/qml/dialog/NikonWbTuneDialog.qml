import QtQuick 2.4
import "../core"

// White-balance fine tune: first a strip with one icon button per fine-tune
// setting the camera has; a click opens a 13 x 13 grid over the colour field
// (green-magenta downwards, blue-amber to the right) with the camera's value
// marked. The marker moves with the arrows (it stops at the edges) or by a
// click on a cell; "Set" writes the cell in the camera's coding, "Cancel"
// writes nothing. Only this view turns cells into camera values and back.
DialogBase {
    id: wbTuneDialog

    readonly property real uiScale: windowStyle.scaleFactor

    // Products that code a cell as row * 100 + column * 2; every other one
    // takes the cell index itself.
    function usesHundredsCoding(productId) {
        return [0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043F, 0x0440, 0x0441]
               .indexOf(productId) >= 0
    }

    function hex(value, digits) {
        var text = value.toString(16)
        while (text.length < digits)
            text = "0" + text
        return text
    }

    // The pictogram of a fine-tune setting: the white-balance mode it tunes,
    // or the preset number.
    function iconFor(buttonType) {
        var modes = [0x0002, 0x0006, 0x0005, 0x0004, 0x0007, 0x8010, 0x8011, 0x8012]
        if (buttonType >= 0 && buttonType <= 7)
            return "qrc:/images/images/0x04b05005/0x" + hex(modes[buttonType], 8) + ".png"
        if (buttonType >= 10 && buttonType <= 15)
            return "qrc:/images/images/0x04b0d01f/0x" + hex(buttonType - 9, 8) + ".png"
        return ""
    }

    dialogComponent: Component {
        FocusScope {
            id: wbRoot
            objectName: "wbTuneContent"
            implicitWidth: colorCubeRoot.width + 40
            implicitHeight: colorCubeRoot.height + buttonFlickable.height + 30
            focus: true

            Flickable {
                id: buttonFlickable
                objectName: "buttonFlickable"
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.leftMargin: 5
                anchors.topMargin: 5
                anchors.rightMargin: 5
                height: colorCubeRoot.tuneBtnModel ? 0 : 52 * wbTuneDialog.uiScale
                visible: colorCubeRoot.tuneBtnModel === null
                enabled: colorCubeRoot.tuneBtnModel === null
                flickableDirection: Flickable.HorizontalFlick
                clip: true
                contentWidth: tuneButtonRow.width
                contentHeight: height

                Row {
                    id: tuneButtonRow
                    spacing: 5
                    height: buttonFlickable.height

                    Repeater {
                        model: wbTuneDialog.dialogModel ? wbTuneDialog.dialogModel.buttons : []
                        delegate: MyButton {
                            objectName: "tuneBtn" + index
                            hasIcon: true
                            iconSource: wbTuneDialog.iconFor(modelData.buttonType)
                            width: tuneButtonRow.height
                            height: tuneButtonRow.height
                            onClicked: colorCubeRoot.tuneBtnModel = modelData
                        }
                    }
                }
            }

            Flickable {
                id: gridFlickable
                objectName: "gridFlickable"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: buttonFlickable.bottom
                anchors.bottom: parent.bottom
                clip: true
                enabled: colorCubeRoot.tuneBtnModel !== null
                contentWidth: colorCubeRoot.width
                contentHeight: colorCubeRoot.height

                FocusScope {
                    id: colorCubeRoot
                    objectName: "colorCubeRoot"

                    property var tuneBtnModel: null
                    property int propValue: -1
                    property string abText: ""
                    property string gmText: ""
                    readonly property bool tuning: tuneBtnModel !== null
                    readonly property real arrowSize: 48 * wbTuneDialog.uiScale

                    width: setBtn.x + setBtn.width + 5
                    height: colorDown.y + colorDown.height + 5

                    // The cell of a camera value; a value that lies outside
                    // the grid is pulled to its nearest edge.
                    function cellOf(value) {
                        var v = Number(value)
                        if (!isFinite(v))
                            v = 0
                        v = Math.floor(v)
                        var row, column
                        if (wbTuneDialog.usesHundredsCoding(wbTuneDialog.dialogModel.productId())) {
                            row = Math.floor(v / 100)
                            column = Math.floor((v - row * 100) / 2)
                        } else {
                            row = Math.floor(v / 13)
                            column = v - row * 13
                        }
                        row = Math.max(0, Math.min(12, row))
                        column = Math.max(0, Math.min(12, column))
                        return row * 13 + column
                    }

                    function moveUp() { if (propValue >= 13) propValue -= 13 }
                    function moveDown() { if (propValue < 156) propValue += 13 }
                    function moveLeft() { if (propValue % 13 !== 0) propValue -= 1 }
                    function moveRight() { if ((propValue + 1) % 13 !== 0) propValue += 1 }

                    function setValue() {
                        var row = Math.floor(propValue / 13)
                        var column = propValue % 13
                        if (wbTuneDialog.usesHundredsCoding(wbTuneDialog.dialogModel.productId()))
                            wbTuneDialog.dialogModel.nikonSetWbTuneValue(tuneBtnModel, row * 100 + column * 2)
                        else
                            wbTuneDialog.dialogModel.nikonSetWbTuneValue(tuneBtnModel, propValue)
                        tuneBtnModel = null
                    }

                    onTuneBtnModelChanged: {
                        if (tuneBtnModel) {
                            propValue = cellOf(tuneBtnModel.propertyValue)
                            colorCubeRoot.forceActiveFocus()
                        } else {
                            propValue = -1
                            wbRoot.forceActiveFocus()
                        }
                    }

                    onPropValueChanged: {
                        if (propValue === -1)
                            return
                        var row = Math.floor(propValue / 13)
                        var column = propValue % 13
                        gmText = row < 6 ? "G " + (6 - row) : (row === 6 ? "0" : "M " + (row - 6))
                        abText = column < 6 ? "B " + (6 - column) : (column === 6 ? "0" : "A " + (column - 6))
                    }

                    MyLabel {
                        id: propTitle
                        objectName: "propTitle"
                        anchors.left: parent.left
                        anchors.top: parent.top
                        anchors.margins: 5
                        fontSize: 14
                        visible: colorCubeRoot.tuning
                        height: visible ? contentHeight : 0
                        textFormat: Text.PlainText
                        text: colorCubeRoot.tuneBtnModel ? colorCubeRoot.tuneBtnModel.dialogTitle : ""
                    }

                    MyButton {
                        id: colorUp
                        objectName: "colorUp"
                        anchors.top: propTitle.bottom
                        anchors.topMargin: 5
                        anchors.horizontalCenter: colorImg.horizontalCenter
                        width: colorCubeRoot.arrowSize
                        height: colorCubeRoot.tuning ? colorCubeRoot.arrowSize : 0
                        visible: colorCubeRoot.tuning
                        hasIcon: true
                        iconSource: "qrc:/images/images/up.png"
                        showRectangle: false
                        allowRepeatClick: true
                        onClicked: colorCubeRoot.moveUp()
                        onRepeatClick: colorCubeRoot.moveUp()
                    }

                    MyLabel {
                        id: abLabel
                        objectName: "abLabel"
                        anchors.left: parent.left
                        anchors.leftMargin: 5
                        anchors.verticalCenter: colorUp.verticalCenter
                        visible: colorCubeRoot.tuning
                        text: "A-B: " + colorCubeRoot.abText
                    }

                    MyLabel {
                        id: gmLabel
                        objectName: "gmLabel"
                        anchors.right: colorRight.right
                        anchors.rightMargin: 5
                        anchors.verticalCenter: colorUp.verticalCenter
                        visible: colorCubeRoot.tuning
                        text: "G-M: " + colorCubeRoot.gmText
                    }

                    MyButton {
                        id: colorLeft
                        objectName: "colorLeft"
                        anchors.left: parent.left
                        anchors.leftMargin: 5
                        anchors.verticalCenter: colorImg.verticalCenter
                        width: colorCubeRoot.tuning ? colorCubeRoot.arrowSize : 0
                        height: colorCubeRoot.arrowSize
                        visible: colorCubeRoot.tuning
                        hasIcon: true
                        iconSource: "qrc:/images/images/focus_left_1.png"
                        showRectangle: false
                        allowRepeatClick: true
                        onClicked: colorCubeRoot.moveLeft()
                        onRepeatClick: colorCubeRoot.moveLeft()
                    }

                    Image {
                        id: colorImg
                        objectName: "colorImg"
                        anchors.left: colorLeft.right
                        anchors.top: colorUp.bottom
                        anchors.margins: 5
                        width: 400 * wbTuneDialog.uiScale
                        height: width
                        source: "qrc:/images/images/WbFineTuneBack.jpg"
                        fillMode: Image.Stretch

                        Repeater {
                            model: 169
                            delegate: Item {
                                readonly property int row: Math.floor(index / 13)
                                readonly property int column: index % 13
                                readonly property bool selected: colorCubeRoot.propValue === index
                                objectName: "cell" + index
                                x: 5 + column * (colorImg.width - 10) / 13
                                y: 5 + row * (colorImg.height - 10) / 13
                                width: Math.floor((colorImg.width - 10) / 13 + 0.5) - 5
                                height: Math.floor((colorImg.height - 10) / 13 + 0.5) - 5

                                Rectangle {
                                    anchors.fill: parent
                                    anchors.margins: 3
                                    border.width: 1
                                    border.color: "white"
                                    color: parent.selected ? "white" : "transparent"
                                    opacity: parent.selected ? 0.8 : 0.5
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: colorCubeRoot.propValue = index
                                }
                            }
                        }
                    }

                    MyButton {
                        id: colorDown
                        objectName: "colorDown"
                        anchors.top: colorImg.bottom
                        anchors.topMargin: 5
                        anchors.horizontalCenter: colorImg.horizontalCenter
                        width: colorCubeRoot.arrowSize
                        height: colorCubeRoot.tuning ? colorCubeRoot.arrowSize : 0
                        visible: colorCubeRoot.tuning
                        hasIcon: true
                        iconSource: "qrc:/images/images/down.png"
                        showRectangle: false
                        allowRepeatClick: true
                        onClicked: colorCubeRoot.moveDown()
                        onRepeatClick: colorCubeRoot.moveDown()
                    }

                    MyButton {
                        id: colorRight
                        objectName: "colorRight"
                        anchors.left: colorImg.right
                        anchors.leftMargin: 5
                        anchors.verticalCenter: colorImg.verticalCenter
                        width: colorCubeRoot.tuning ? colorCubeRoot.arrowSize : 0
                        height: colorCubeRoot.arrowSize
                        visible: colorCubeRoot.tuning
                        hasIcon: true
                        iconSource: "qrc:/images/images/focus_right_1.png"
                        showRectangle: false
                        allowRepeatClick: true
                        onClicked: colorCubeRoot.moveRight()
                        onRepeatClick: colorCubeRoot.moveRight()
                    }

                    MyButton {
                        id: setBtn
                        objectName: "setBtn"
                        anchors.left: colorRight.right
                        anchors.leftMargin: 15
                        anchors.bottom: colorDown.bottom
                        anchors.bottomMargin: 5
                        width: colorCubeRoot.tuning ? 80 : 0
                        height: 48
                        visible: colorCubeRoot.tuning
                        text: "Set"
                        onClicked: colorCubeRoot.setValue()
                    }

                    MyButton {
                        id: cancelBtn
                        objectName: "cancelBtn"
                        anchors.left: colorRight.right
                        anchors.leftMargin: 15
                        anchors.bottom: setBtn.top
                        anchors.bottomMargin: 15
                        width: colorCubeRoot.tuning ? 80 : 0
                        height: 48
                        visible: colorCubeRoot.tuning
                        text: "Cancel"
                        onClicked: colorCubeRoot.tuneBtnModel = null
                    }
                }
            }
        }
    }
}
