import QtQuick 2.4
import "../core"
import "../core/palette.js" as Palette
import "qrc:/Data/dslr/myFunctions.js" as Mf

// The capture-busy overlay: one section per busy state of the camera, in a
// fixed order, each with the stop, cancel or continue buttons that end it.
// Sections that hold at the same time stack; a section that does not hold
// takes no room. The running times refresh every 100 ms, and only while
// their line is shown: a hidden section never asks the camera anything.
Item {
    id: busyStatus

    property var deviceButtons: null

    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults
    readonly property real uiScale: windowStyle.scaleFactor
    readonly property var bktModel: deviceButtons ? deviceButtons.custBracketingModel() : null
    readonly property var imgProgress: deviceButtons ? deviceButtons.imgProgress : null

    height: busyColumn.height + 30

    Column {
        id: busyColumn
        objectName: "busyColumn"
        width: busyStatus.width
        spacing: 10

        // 0. A sequence step waiting for the save folder: the way on. Its
        // sequence's own section below offers the stop.
        Item {
            id: sequenceHeldItem
            objectName: "sequenceHeldItem"
            width: busyColumn.width
            height: sequenceHeldItemContent.height + 30
            visible: busyStatus.deviceButtons !== null && busyStatus.deviceButtons.isSequenceHeld === true

            // Behind the content: black, see-through, framed.
            Rectangle {
                anchors.fill: parent
                color: "black"
                opacity: 0.7
                border.width: 1
                border.color: busyStatus.windowStyle.colorPrimaryLight
            }

            Column {
                id: sequenceHeldItemContent
                anchors.centerIn: parent
                spacing: 5

                MyLabel {
                    id: sequenceHeldLabel
                    objectName: "sequenceHeldLabel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    // The reason is a sentence: on a narrow or dense window
                    // it wraps inside the panel rather than run past it.
                    width: Math.min(implicitWidth, busyColumn.width - 20)
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    fontSize: 15
                    // Only a failure met names pictures that could not be
                    // saved; a folder that cannot take the next one has
                    // lost nothing yet.
                    text: busyStatus.deviceButtons && busyStatus.deviceButtons.sequenceHeldReason
                          ? "Paused: " + busyStatus.deviceButtons.sequenceHeldReason
                          : "Paused for the save folder"
                }
                MyButton {
                    id: goOnHeldBtn
                    objectName: "goOnHeldBtn"
                    anchors.horizontalCenter: parent.horizontalCenter
                    fontSize: 14
                    text: "Go on"
                    width: Math.max(sequenceHeldLabel.width, 100 * busyStatus.uiScale)
                    height: 36 * busyStatus.uiScale
                    onClicked: busyStatus.deviceButtons.goOnWithHeldSequence()
                }
            }
        }

        // 1. A capture.
        Item {
            id: inCaptureItem
            objectName: "inCaptureItem"
            width: busyColumn.width
            height: captureBusyLabel.contentHeight + 20
            visible: busyStatus.deviceButtons !== null && busyStatus.deviceButtons.isCapturing

            // Behind the content: black, see-through, framed.
            Rectangle {
                anchors.fill: parent
                color: "black"
                opacity: 0.7
                border.width: 1
                border.color: busyStatus.windowStyle.colorPrimaryLight
            }

            MyLabel {
                id: captureBusyLabel
                objectName: "captureBusyLabel"
                anchors.centerIn: parent
                fontSize: 15
                text: busyStatus.deviceButtons && busyStatus.deviceButtons.isBulbCapturing
                      ? "Bulb Capture in progress" : "Capture in progress"
            }
        }

        // 2. A continuous capture.
        Item {
            id: continuousCaptureItem
            objectName: "continuousCaptureItem"
            width: busyColumn.width
            height: continuousCaptureItemContent.height + 20
            visible: busyStatus.deviceButtons !== null && (busyStatus.deviceButtons.isPerformingContinuousCapture)

            // Behind the content: black, see-through, framed.
            Rectangle {
                anchors.fill: parent
                color: "black"
                opacity: 0.7
                border.width: 1
                border.color: busyStatus.windowStyle.colorPrimaryLight
            }

            Column {
                id: continuousCaptureItemContent
                anchors.centerIn: parent
                spacing: 10

                MyLabel {
                    id: continuousCaptureLabel
                    objectName: "continuousCaptureLabel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    horizontalAlignment: Text.AlignHCenter
                    fontSize: 15
                    text: "Continuous Capture in progress"
                }
                MyButton {
                    id: stopContinuousBtn
                    objectName: "stopContinuousBtn"
                    anchors.horizontalCenter: parent.horizontalCenter
                    fontSize: 14
                    text: "Stop"
                    width: Math.max(continuousCaptureLabel.width, 100 * busyStatus.uiScale)
                    height: 36 * busyStatus.uiScale
                    onClicked: busyStatus.deviceButtons.stopContinuousCapture()
                }
            }
        }

        // 3. A bulb exposure and its running time.
        Item {
            id: inBulbCaptureItem
            objectName: "inBulbCaptureItem"
            width: busyColumn.width
            height: inBulbCaptureItemContent.height + 30
            visible: busyStatus.deviceButtons !== null && (busyStatus.deviceButtons.isBulbCapturing)

            // Behind the content: black, see-through, framed.
            Rectangle {
                anchors.fill: parent
                color: "black"
                opacity: 0.7
                border.width: 1
                border.color: busyStatus.windowStyle.colorPrimaryLight
            }

            Column {
                id: inBulbCaptureItemContent
                anchors.centerIn: parent
                spacing: 5

                MyLabel {
                    id: bulbTimeLabel
                    objectName: "bulbTimeLabel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    horizontalAlignment: Text.AlignHCenter
                    fontSize: 15
                    text: "BULB time:"
                }
                MyButton {
                    id: stopBulbBtn
                    objectName: "stopBulbBtn"
                    anchors.horizontalCenter: parent.horizontalCenter
                    fontSize: 14
                    text: "Stop"
                    width: Math.max(bulbTimeLabel.width, 100 * busyStatus.uiScale)
                    height: 36 * busyStatus.uiScale
                    onClicked: busyStatus.deviceButtons.stopBulbCapture()
                }
                Timer {
                    objectName: "bulbTimer"
                    interval: 100
                    repeat: true
                    triggeredOnStart: false
                    running: inBulbCaptureItem.visible
                    onTriggered: if (busyStatus.deviceButtons)
                                     bulbTimeLabel.text = "Bulb time: " + Mf.toTime(busyStatus.deviceButtons.bulbElapsedTime(), false, true, true)
                }
            }
        }

        // 4. Mirror up, waiting for the shot.
        Item {
            id: inMirrorUpItem
            objectName: "inMirrorUpItem"
            width: busyColumn.width
            height: inMirrorUpItemContent.height + 30
            visible: busyStatus.deviceButtons !== null && (busyStatus.deviceButtons.isPerformingMirrorUp)

            // Behind the content: black, see-through, framed.
            Rectangle {
                anchors.fill: parent
                color: "black"
                opacity: 0.7
                border.width: 1
                border.color: busyStatus.windowStyle.colorPrimaryLight
            }

            Column {
                id: inMirrorUpItemContent
                anchors.centerIn: parent
                spacing: 10

                MyLabel {
                    id: mirrorUpLabel
                    objectName: "mirrorUpLabel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    horizontalAlignment: Text.AlignHCenter
                    fontSize: 15
                    text: "Mirror up capture"
                }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 10

                MyButton {
                    id: mirrorUpCaptureBtn
                    objectName: "mirrorUpCaptureBtn"
                    fontSize: 14
                    text: "Capture"
                    width: 100 * busyStatus.uiScale
                    height: 52 * busyStatus.uiScale
                    onClicked: busyStatus.deviceButtons.continueMirrorUpCapture()
                }
                MyButton {
                    id: mirrorUpCancelBtn
                    objectName: "mirrorUpCancelBtn"
                    fontSize: 14
                    text: "Cancel"
                    width: 100 * busyStatus.uiScale
                    height: 52 * busyStatus.uiScale
                    onClicked: busyStatus.deviceButtons.cancelMirrorUpCapture()
                }
                }
            }
        }

        // 5. The capture delay counting down.
        Item {
            id: inCaptureDelayItem
            objectName: "inCaptureDelayItem"
            width: busyColumn.width
            height: inCaptureDelayItemContent.height + 30
            visible: busyStatus.deviceButtons !== null && (busyStatus.deviceButtons.inCaptureDelay)

            // Behind the content: black, see-through, framed.
            Rectangle {
                anchors.fill: parent
                color: "black"
                opacity: 0.7
                border.width: 1
                border.color: busyStatus.windowStyle.colorPrimaryLight
            }

            Column {
                id: inCaptureDelayItemContent
                anchors.centerIn: parent
                spacing: 5

                MyLabel {
                    id: captureDelayBusyLabel
                    objectName: "captureDelayBusyLabel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    horizontalAlignment: Text.AlignHCenter
                    fontSize: 15
                    text: "Capture delay: "
                }
                MyButton {
                    id: cancelDelayBtn
                    objectName: "cancelDelayBtn"
                    anchors.horizontalCenter: parent.horizontalCenter
                    fontSize: 14
                    text: "Cancel"
                    width: Math.max(captureDelayBusyLabel.width, 100 * busyStatus.uiScale)
                    height: 36 * busyStatus.uiScale
                    onClicked: busyStatus.deviceButtons.cancelCaptureDelay()
                }
                Timer {
                    objectName: "captureDelayTimer"
                    interval: 100
                    repeat: true
                    triggeredOnStart: false
                    running: inCaptureDelayItem.visible
                    onTriggered: if (busyStatus.deviceButtons)
                                     captureDelayBusyLabel.text = "Capture delay: " + Mf.toTime(busyStatus.deviceButtons.captureDelayRemainTime(), false, true, true)
                }
            }
        }

        // 6. Custom bracketing: the step and its value.
        Item {
            id: isPerformingCustBktItem
            objectName: "isPerformingCustBktItem"
            width: busyColumn.width
            height: isPerformingCustBktItemContent.height + 30
            visible: busyStatus.deviceButtons !== null && (busyStatus.deviceButtons.isPerformingCustBkt)

            // Behind the content: black, see-through, framed.
            Rectangle {
                anchors.fill: parent
                color: "black"
                opacity: 0.7
                border.width: 1
                border.color: busyStatus.windowStyle.colorPrimaryLight
            }

            Column {
                id: isPerformingCustBktItemContent
                anchors.centerIn: parent
                spacing: 5

                MyLabel {
                    id: isPerformingCustBktLabel
                    objectName: "isPerformingCustBktLabel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    horizontalAlignment: Text.AlignHCenter
                    fontSize: 15
                    text: busyStatus.deviceButtons && busyStatus.deviceButtons.isPerformingCustBkt && busyStatus.bktModel
                          ? "Custom bracketing " + (busyStatus.bktModel.currentIndex + 1) + " / " + busyStatus.bktModel.count
                            + " ( " + busyStatus.bktModel.currentOrderValue() + " )"
                          : ""
                }
                // The wait before the next step, counted down.
                MyLabel {
                    id: bktDelayLabel
                    objectName: "bktDelayLabel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    fontSize: 14
                    visible: busyStatus.bktModel !== null && busyStatus.bktModel.isStepDelayed
                    text: "Delay: "

                    Timer {
                        objectName: "bktDelayTimer"
                        interval: 100
                        repeat: true
                        triggeredOnStart: true
                        running: bktDelayLabel.visible
                        onTriggered: if (busyStatus.bktModel)
                                         bktDelayLabel.text = "Delay: " + Mf.toTime(busyStatus.bktModel.stepDelayRemainTime(), false, true, true)
                    }
                }
                MyButton {
                    id: stopBktBtn
                    objectName: "stopBktBtn"
                    anchors.horizontalCenter: parent.horizontalCenter
                    fontSize: 14
                    text: "Stop"
                    width: Math.max(isPerformingCustBktLabel.width, 100 * busyStatus.uiScale)
                    height: 36 * busyStatus.uiScale
                    onClicked: if (busyStatus.bktModel) busyStatus.bktModel.stopCustBkt()
                }
            }
        }

        // 7. Sky stacking: the row, the shots of the row or the pause left.
        Item {
            id: skyBusyItem
            objectName: "skyBusyItem"
            readonly property var skyModel: busyStatus.deviceButtons ? busyStatus.deviceButtons.skyStackingModel() : null
            width: busyColumn.width
            height: skyBusyItemContent.height + 30
            visible: busyStatus.deviceButtons !== null && busyStatus.deviceButtons.isPerformingSkyStacking
                     && skyModel !== null && skyModel.isStarted

            // Behind the content: black, see-through, framed.
            Rectangle {
                anchors.fill: parent
                color: "black"
                opacity: 0.7
                border.width: 1
                border.color: busyStatus.windowStyle.colorPrimaryLight
            }

            Column {
                id: skyBusyItemContent
                anchors.centerIn: parent
                spacing: 5

                MyLabel {
                    id: skyTitleLabel
                    objectName: "skyTitleLabel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    horizontalAlignment: Text.AlignHCenter
                    fontSize: 15
                    text: "Sky Stacking"
                }
                MyLabel {
                    id: skyItemLabel
                    objectName: "skyItemLabel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    fontSize: 14
                    // Reading the rows ties the count to their changes.
                    text: skyBusyItem.skyModel && skyBusyItem.skyModel.items !== undefined
                          ? "Item " + skyBusyItem.skyModel.currentItem + " / " + skyBusyItem.skyModel.itemsCount() : ""
                }
                MyLabel {
                    id: skyCountLabel
                    objectName: "skyCountLabel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    fontSize: 14
                    visible: !skyPauseLabel.visible
                    text: skyBusyItem.skyModel
                          ? "Count " + skyBusyItem.skyModel.currentCount + " / " + skyBusyItem.skyModel.currentItemCount : ""
                }
                MyLabel {
                    id: skyPauseLabel
                    objectName: "skyPauseLabel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    fontSize: 14
                    visible: skyBusyItem.skyModel !== null && skyBusyItem.skyModel.isPauseTimerStarted
                    text: "Pause remain"

                    Timer {
                        objectName: "skyPauseTimer"
                        interval: 100
                        repeat: true
                        triggeredOnStart: true
                        running: skyPauseLabel.visible
                        onTriggered: if (skyBusyItem.skyModel)
                                         skyPauseLabel.text = "Pause remain: " + Mf.toTime(skyBusyItem.skyModel.pauseRemain(), true, true, true)
                    }
                }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 20

                    MyButton {
                        id: skyPauseBtn
                        objectName: "skyPauseBtn"
                        fontSize: 14
                        text: skyPauseLabel.visible ? "Resume" : "Pause"
                        width: 100 * busyStatus.uiScale
                        height: 36 * busyStatus.uiScale
                        onClicked: if (skyBusyItem.skyModel) skyBusyItem.skyModel.togglePause()
                    }
                    MyButton {
                        id: skyStopBtn
                        objectName: "skyStopBtn"
                        fontSize: 14
                        text: "Stop"
                        width: 100 * busyStatus.uiScale
                        height: 36 * busyStatus.uiScale
                        onClicked: if (skyBusyItem.skyModel) skyBusyItem.skyModel.stopSkyStacking()
                    }
                }
            }
        }

        // 8. Focus stacking.
        Item {
            id: focusStackBusyItem
            objectName: "focusStackBusyItem"
            width: busyColumn.width
            height: focusStackBusyItemContent.height + 30
            visible: busyStatus.deviceButtons !== null && (busyStatus.deviceButtons.isPerformingFocusStacking)

            // Behind the content: black, see-through, framed.
            Rectangle {
                anchors.fill: parent
                color: "black"
                opacity: 0.7
                border.width: 1
                border.color: busyStatus.windowStyle.colorPrimaryLight
            }

            Column {
                id: focusStackBusyItemContent
                anchors.centerIn: parent
                spacing: 5

                MyLabel {
                    id: focusStackBusyLabel
                    objectName: "focusStackBusyLabel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    horizontalAlignment: Text.AlignHCenter
                    fontSize: 15
                    text: "Focus Stacking"
                }
                MyButton {
                    id: stopFocusBtn
                    objectName: "stopFocusBtn"
                    anchors.horizontalCenter: parent.horizontalCenter
                    fontSize: 14
                    text: "Stop"
                    width: Math.max(focusStackBusyLabel.width, 100 * busyStatus.uiScale)
                    height: 36 * busyStatus.uiScale
                    onClicked: { var model = busyStatus.deviceButtons.focusStackingModel(); if (model) model.stopFocusStacking() }
                }
            }
        }

        // 9. The download of the new picture.
        Item {
            id: imgDownloadBusyColumn
            objectName: "imgDownloadBusyColumn"
            width: busyColumn.width
            height: imgDownloadBusyColumnContent.height + 30
            visible: busyStatus.deviceButtons !== null && (busyStatus.deviceButtons.isDownloadingImage)

            // Behind the content: black, see-through, framed.
            Rectangle {
                anchors.fill: parent
                color: "black"
                opacity: 0.7
                border.width: 1
                border.color: busyStatus.windowStyle.colorPrimaryLight
            }

            Column {
                id: imgDownloadBusyColumnContent
                anchors.centerIn: parent
                spacing: 5

                MyLabel {
                    id: downloadLabel
                    objectName: "downloadLabel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    // A long file name wraps inside the panel, broken
                    // anywhere when it has no space.
                    width: Math.min(implicitWidth, busyColumn.width - 20)
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    fontSize: 15
                    text: "Downloading image " + (busyStatus.imgProgress ? busyStatus.imgProgress.progressTitle : "")
                    textFormat: Text.PlainText
                }
                MyProgress {
                    id: downloadProgress
                    objectName: "downloadProgress"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: busyStatus.width / 2
                    progress: busyStatus.imgProgress ? Math.floor(busyStatus.imgProgress.progress) : 0
                }
            }
        }
    }
}
