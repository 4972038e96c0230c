import QtQuick 2.4
import "../core"

// The audio trigger's dialog: a strip of buttons (listen, capture on sound,
// clear limits, bars, range, window) over the spectrum bars. Each bar shows
// its level, a falling peak marker and its trigger limit; dragging over the
// area sets the limits bar by bar.
DialogBase {
    id: audioDialogRoot

    dialogComponent: Component {
        Item {
            id: frame
            objectName: "audioCaptureFrame"

            property var audioCapture: audioDialogRoot.dialogModel ? audioDialogRoot.dialogModel.audioCapture() : null
            property var spectrumBars: audioCapture ? audioCapture.spectrumBars : []
            readonly property real scaleFactor: audioDialogRoot.windowStyle.scaleFactor

            implicitWidth: 0.7 * screenWidth
            implicitHeight: 0.8 * screenHeight
            anchors.fill: parent
            anchors.margins: 5

            onSpectrumBarsChanged: spectrumArea.rebuildBars()

            Flickable {
                id: buttonStrip
                objectName: "audioButtonStrip"
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                height: 52 * frame.scaleFactor
                clip: true
                flickableDirection: Flickable.HorizontalFlick
                contentWidth: buttonRow.width
                contentHeight: height

                Row {
                    id: buttonRow
                    spacing: 5
                    onActiveFocusChanged: {
                        if (activeFocus && buttonRepeater.count > 0)
                            buttonRepeater.itemAt(0).forceActiveFocus()
                    }

                    Repeater {
                        id: buttonRepeater
                        model: audioDialogRoot.dialogModel ? audioDialogRoot.dialogModel.topButtons : []
                        delegate: MyDslrButton {
                            objectName: "audioButton" + index
                            implicitWidth: 72
                            implicitHeight: buttonStrip.height
                            btnModel: modelData
                        }
                    }
                }
            }

            Rectangle {
                id: spectrumArea
                objectName: "spectrumArea"
                anchors.top: buttonStrip.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 15
                color: "transparent"
                border.width: 1
                border.color: audioDialogRoot.windowStyle.colorPrimaryLight
                clip: true

                readonly property int barCount: frame.spectrumBars ? frame.spectrumBars.length : 0
                readonly property real slotWidth: barCount > 0 ? (width - 10) / barCount : 0

                function rebuildBars() {
                    // destroy() takes effect later; taken out of the
                    // container now, an old bar never shows beside the new.
                    for (var i = barContainer.children.length - 1; i >= 0; --i) {
                        var old = barContainer.children[i]
                        old.parent = null
                        old.destroy()
                    }
                    if (!frame.spectrumBars)
                        return
                    for (var j = 0; j < frame.spectrumBars.length; ++j)
                        barComponent.createObject(barContainer, { spectrumBar: frame.spectrumBars[j], index: j })
                }

                MouseArea {
                    id: limitArea
                    objectName: "limitArea"
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton

                    function setLimitAt(x, y) {
                        if (spectrumArea.slotWidth <= 0 || !frame.spectrumBars)
                            return
                        var index = Math.floor(x / spectrumArea.slotWidth)
                        if (index >= 0 && index < spectrumArea.barCount)
                            frame.spectrumBars[index].limit = 1.0 - y / height
                    }

                    onPressed: setLimitAt(mouse.x, mouse.y)
                    onPositionChanged: if (pressed) setLimitAt(mouse.x, mouse.y)
                }

                Item {
                    id: barContainer
                    objectName: "barContainer"
                    anchors.fill: parent
                }

                Component {
                    id: barComponent

                    Item {
                        id: barItem
                        property var spectrumBar: null
                        property int index: 0
                        readonly property real value: spectrumBar ? spectrumBar.value : 0
                        readonly property real limit: spectrumBar ? spectrumBar.limit : 0
                        readonly property bool cliped: spectrumBar ? spectrumBar.cliped : false

                        objectName: "spectrumBar" + index
                        x: spectrumArea.slotWidth * index + 5
                        y: 5
                        width: spectrumArea.slotWidth - 2
                        height: spectrumArea.height - 10

                        onValueChanged: {
                            levelFall.stop()
                            peakFall.stop()
                            if (value > 0) {
                                level.height = value * height - 5
                                peak.y = level.y - 5
                            } else {
                                levelFall.start()
                                peakFall.start()
                            }
                        }

                        Rectangle {
                            id: level
                            objectName: "level"
                            width: parent.width
                            height: 0
                            y: parent.height - height
                            radius: 4
                            color: barItem.value >= barItem.limit && barItem.limit !== 0
                                   ? "red"
                                   : (barItem.cliped ? audioDialogRoot.windowStyle.colorAccent : "green")
                        }

                        Rectangle {
                            id: peak
                            objectName: "peak"
                            width: parent.width
                            height: 5
                            y: parent.height
                            radius: 4
                            color: "red"
                            visible: y < parent.height
                        }

                        Rectangle {
                            id: limitLine
                            objectName: "limitLine"
                            width: parent.width
                            height: 5
                            y: parent.height - barItem.limit * parent.height
                            radius: 4
                            color: "blue"
                            opacity: 0.7
                            visible: barItem.limit > 0
                        }

                        NumberAnimation {
                            id: levelFall
                            target: level
                            property: "height"
                            to: 0
                            duration: 100
                            easing.type: Easing.InQuad
                        }

                        NumberAnimation {
                            id: peakFall
                            target: peak
                            property: "y"
                            to: barItem.height
                            duration: 400
                            easing.type: Easing.InCirc
                        }
                    }
                }
            }
        }
    }
}
