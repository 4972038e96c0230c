import QtQuick 2.4
import QtQuick.Layouts 1.1
import screenmanager 1.0
import "../core"

// The application settings. Every control writes its option at once into the
// settings store (or the device manager) and shows the stored value through
// its binding, so there is nothing to confirm or undo here. The Down key runs
// through every control of both columns and wraps back to the first.
DialogBase {
    id: settingsDialog

    dialogComponent: Component {
        Item {
            id: settingsDialogRoot
            objectName: "settingsDialogRoot"

            readonly property var model: settingsDialog.dialogModel
            readonly property var settings: model ? model.dslrSettings() : null
            readonly property var devices: model ? model.deviceManager() : null
            readonly property var window: settingsDialog.screenManager
            readonly property int osType: window ? window.osType : ScreenManager.OS_UNKNOWN
            readonly property real scale: settingsDialog.windowStyle.scaleFactor
            readonly property real rowHeight: 52 * scale

            implicitWidth: settingsGrid.childrenRect.width + 30
            implicitHeight: settingsGrid.childrenRect.height + 30
            anchors.fill: parent
            anchors.margins: 5

            Component.onCompleted: showFullScreenChkBox.forceActiveFocus()

            Flickable {
                id: settingsFlickable
                objectName: "settingsFlickable"
                anchors.fill: parent
                clip: true
                contentWidth: settingsGrid.width
                contentHeight: settingsGrid.height

                GridLayout {
                    id: settingsGrid
                    columns: 3
                    rows: 2
                    columnSpacing: 10 * settingsDialogRoot.scale
                    rowSpacing: 10 * settingsDialogRoot.scale

                    Column {
                        id: leftColumn
                        Layout.row: 0
                        Layout.column: 0
                        Layout.alignment: Qt.AlignTop
                        spacing: 10 * settingsDialogRoot.scale

                        MyLabel {
                            text: "General settings"
                            color: settingsDialog.windowStyle.colorAccent
                            fontSize: 14
                        }

                        MyCheckbox {
                            id: showFullScreenChkBox
                            objectName: "showFullScreenChkBox"
                            text: "Full screen display"
                            focus: true
                            visible: settingsDialogRoot.osType !== ScreenManager.OS_UNDERWATER
                            checked: settingsDialogRoot.settings ? settingsDialogRoot.settings.fullScreen : false
                            onClicked: {
                                settingsDialogRoot.settings.fullScreen = !settingsDialogRoot.settings.fullScreen
                                if (settingsDialogRoot.window)
                                    settingsDialogRoot.window.fullScreenChanged()
                            }
                            KeyNavigation.down: keepScreenOnChkBox
                        }

                        MyCheckbox {
                            id: keepScreenOnChkBox
                            objectName: "keepScreenOnChkBox"
                            text: "Keep screen on"
                            focus: false
                            visible: settingsDialogRoot.osType === ScreenManager.OS_ANDROID
                                     || settingsDialogRoot.osType === ScreenManager.OS_IOS
                            checked: settingsDialogRoot.settings ? settingsDialogRoot.settings.keepScreenOn : false
                            onClicked: settingsDialogRoot.settings.keepScreenOn = !settingsDialogRoot.settings.keepScreenOn
                            KeyNavigation.down: useRootForUsbChkBox
                        }

                        MyCheckbox {
                            id: useRootForUsbChkBox
                            objectName: "useRootForUsbChkBox"
                            text: "Use Android native USB access"
                            focus: false
                            visible: settingsDialogRoot.osType === ScreenManager.OS_ANDROID
                            checked: settingsDialogRoot.settings ? settingsDialogRoot.settings.useAndroidUsb : false
                            onClicked: settingsDialogRoot.settings.useAndroidUsb = !settingsDialogRoot.settings.useAndroidUsb
                            KeyNavigation.down: connectAllChkBox
                        }

                        MyCheckbox {
                            id: connectAllChkBox
                            objectName: "connectAllChkBox"
                            text: "Connect to all detected DSLR"
                            focus: false
                            checked: settingsDialogRoot.settings ? settingsDialogRoot.settings.connectAll : false
                            onClicked: settingsDialogRoot.settings.connectAll = !settingsDialogRoot.settings.connectAll
                            KeyNavigation.down: syncDslrTimeChkBox
                        }

                        MyCheckbox {
                            id: syncDslrTimeChkBox
                            objectName: "syncDslrTimeChkBox"
                            text: "Sync DSLR date/time"
                            focus: false
                            checked: settingsDialogRoot.settings ? settingsDialogRoot.settings.syncDslrTime : false
                            onClicked: settingsDialogRoot.settings.syncDslrTime = !settingsDialogRoot.settings.syncDslrTime
                            KeyNavigation.down: brightnessMinus
                        }

                        Row {
                            id: brightnessRow
                            objectName: "brightnessRow"
                            height: settingsDialogRoot.rowHeight
                            spacing: 10
                            visible: settingsDialogRoot.osType === ScreenManager.OS_UNDERWATER

                            MyLabel {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Brightness"
                                fontSize: 14
                            }
                            MyButton {
                                id: brightnessMinus
                                objectName: "brightnessMinus"
                                implicitWidth: 52
                                implicitHeight: 52
                                text: "-"
                                onClicked: settingsDialogRoot.settings.brightness = settingsDialogRoot.settings.brightness - 1
                                KeyNavigation.down: showCaptureHistoryChkBox
                                KeyNavigation.right: brightnessPlus
                                KeyNavigation.up: syncDslrTimeChkBox
                            }
                            MyLabel {
                                objectName: "brightnessValue"
                                width: brightnessMinus.width
                                height: brightnessRow.height
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                color: settingsDialog.windowStyle.colorPrimaryLight
                                fontSize: 14
                                text: settingsDialogRoot.settings ? "" + settingsDialogRoot.settings.brightness : ""
                            }
                            MyButton {
                                id: brightnessPlus
                                objectName: "brightnessPlus"
                                implicitWidth: 52
                                implicitHeight: 52
                                text: "+"
                                onClicked: settingsDialogRoot.settings.brightness = settingsDialogRoot.settings.brightness + 1
                                KeyNavigation.down: showCaptureHistoryChkBox
                                KeyNavigation.right: brightnessMinus
                                KeyNavigation.up: syncDslrTimeChkBox
                            }
                        }

                        MyLabel {
                            text: "Capture settings"
                            color: settingsDialog.windowStyle.colorAccent
                            fontSize: 14
                        }

                        MyCheckbox {
                            id: showCaptureHistoryChkBox
                            objectName: "showCaptureHistoryChkBox"
                            text: "Show capture history after capture"
                            focus: false
                            checked: settingsDialogRoot.settings ? settingsDialogRoot.settings.showCaptureHistory : false
                            onClicked: settingsDialogRoot.settings.showCaptureHistory = !settingsDialogRoot.settings.showCaptureHistory
                            KeyNavigation.down: imageReviewChkBox
                        }

                        MyCheckbox {
                            id: imageReviewChkBox
                            objectName: "imageReviewChkBox"
                            text: "Image review after capture"
                            focus: false
                            checked: settingsDialogRoot.settings ? settingsDialogRoot.settings.imageReview : false
                            onClicked: settingsDialogRoot.settings.imageReview = !settingsDialogRoot.settings.imageReview
                            KeyNavigation.down: gpsInfoChkBox
                        }

                        MyCheckbox {
                            id: gpsInfoChkBox
                            objectName: "gpsInfoChkBox"
                            text: "Add GPS info to local captured images"
                            focus: false
                            checked: settingsDialogRoot.settings ? settingsDialogRoot.settings.imageAddGpsInfo : false
                            onClicked: settingsDialogRoot.settings.imageAddGpsInfo = !settingsDialogRoot.settings.imageAddGpsInfo
                            KeyNavigation.down: synchronizedCaptureChkBox
                        }

                        MyCheckbox {
                            id: synchronizedCaptureChkBox
                            objectName: "synchronizedCaptureChkBox"
                            text: "Synchronized capture"
                            focus: false
                            checked: settingsDialogRoot.devices ? settingsDialogRoot.devices.synchronizedCapture : false
                            onClicked: settingsDialogRoot.devices.synchronizedCapture = !settingsDialogRoot.devices.synchronizedCapture
                            KeyNavigation.down: restoreNikonHdrChkBox
                        }

                        MyCheckbox {
                            id: restoreNikonHdrChkBox
                            objectName: "restoreNikonHdrChkBox"
                            text: "Restore Nikon HDR setting after capture"
                            focus: false
                            checked: settingsDialogRoot.settings ? settingsDialogRoot.settings.restoreNikonHdr : false
                            onClicked: settingsDialogRoot.settings.restoreNikonHdr = !settingsDialogRoot.settings.restoreNikonHdr
                            KeyNavigation.down: liveViewAutoStartChkBox
                        }

                        MyLabel {
                            text: "Live view settings"
                            color: settingsDialog.windowStyle.colorAccent
                            fontSize: 14
                        }

                        MyCheckbox {
                            id: liveViewAutoStartChkBox
                            objectName: "liveViewAutoStartChkBox"
                            text: "Auto start live view"
                            focus: false
                            checked: settingsDialogRoot.settings ? settingsDialogRoot.settings.liveViewAutoStart : false
                            onClicked: settingsDialogRoot.settings.liveViewAutoStart = !settingsDialogRoot.settings.liveViewAutoStart
                            KeyNavigation.down: liveViewAfAfterFocusChkBox
                        }

                        MyCheckbox {
                            id: liveViewAfAfterFocusChkBox
                            objectName: "liveViewAfAfterFocusChkBox"
                            text: "AF after focus point change"
                            focus: false
                            checked: settingsDialogRoot.settings ? settingsDialogRoot.settings.liveViewAFAfterFocus : false
                            onClicked: settingsDialogRoot.settings.liveViewAFAfterFocus = !settingsDialogRoot.settings.liveViewAFAfterFocus
                            KeyNavigation.down: liveViewRecordVideoChkBox
                        }

                        MyCheckbox {
                            id: liveViewRecordVideoChkBox
                            objectName: "liveViewRecordVideoChkBox"
                            text: "Record Live view while movie recording"
                            focus: false
                            checked: settingsDialogRoot.settings ? settingsDialogRoot.settings.liveViewRecordVideo : false
                            onClicked: settingsDialogRoot.settings.liveViewRecordVideo = !settingsDialogRoot.settings.liveViewRecordVideo
                            KeyNavigation.down: resetBtn
                        }
                    }

                    Column {
                        id: rightColumn
                        Layout.row: 0
                        Layout.column: 1
                        Layout.alignment: Qt.AlignTop
                        spacing: 10 * settingsDialogRoot.scale

                        MyLabel {
                            text: "UI scale factor"
                            color: settingsDialog.windowStyle.colorAccent
                            fontSize: 14
                        }

                        Row {
                            id: scaleRow
                            objectName: "scaleRow"
                            height: settingsDialogRoot.rowHeight
                            spacing: 10

                            MyButton {
                                id: resetBtn
                                objectName: "resetBtn"
                                implicitWidth: 72
                                implicitHeight: 52
                                text: "Reset"
                                onClicked: settingsDialogRoot.window.scaleFactor = settingsDialogRoot.window.calculateScaleFator()
                                KeyNavigation.down: connectionSharingChkBox
                                KeyNavigation.right: uiScaleMinusBtn
                            }
                            // The store keeps the factor within the range the
                            // window can be used with, so "-" and "+" stop there.
                            MyButton {
                                id: uiScaleMinusBtn
                                objectName: "uiScaleMinusBtn"
                                implicitWidth: 52
                                implicitHeight: 52
                                text: "-"
                                onClicked: settingsDialogRoot.window.scaleFactor = settingsDialogRoot.window.scaleFactor - 0.1
                                KeyNavigation.down: connectionSharingChkBox
                                KeyNavigation.right: uiScalePlusBtn
                                KeyNavigation.up: liveViewRecordVideoChkBox
                            }
                            MyLabel {
                                id: scaleLabel
                                objectName: "scaleLabel"
                                width: uiScaleMinusBtn.width
                                height: scaleRow.height
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                color: settingsDialog.windowStyle.colorPrimaryLight
                                fontSize: 14
                                text: settingsDialogRoot.window ? settingsDialogRoot.window.scaleFactor.toFixed(1) : ""
                            }
                            MyButton {
                                id: uiScalePlusBtn
                                objectName: "uiScalePlusBtn"
                                implicitWidth: 52
                                implicitHeight: 52
                                text: "+"
                                onClicked: settingsDialogRoot.window.scaleFactor = settingsDialogRoot.window.scaleFactor + 0.1
                                KeyNavigation.down: connectionSharingChkBox
                                KeyNavigation.right: resetBtn
                                KeyNavigation.up: liveViewRecordVideoChkBox
                            }
                        }

                        MyLabel {
                            text: "Networking settings"
                            color: settingsDialog.windowStyle.colorAccent
                            fontSize: 14
                        }

                        MyCheckbox {
                            id: connectionSharingChkBox
                            objectName: "connectionSharingChkBox"
                            text: "Allow connection sharing"
                            focus: false
                            checked: settingsDialogRoot.settings ? settingsDialogRoot.settings.connectionSharing : false
                            onClicked: settingsDialogRoot.settings.connectionSharing = !settingsDialogRoot.settings.connectionSharing
                            KeyNavigation.down: connectionLossAudioChkBox
                        }

                        MyCheckbox {
                            id: connectionLossAudioChkBox
                            objectName: "connectionLossAudioChkBox"
                            text: "Connection loss audio notification"
                            focus: false
                            checked: settingsDialogRoot.settings ? settingsDialogRoot.settings.connectionLossAudioNotification : false
                            onClicked: settingsDialogRoot.settings.connectionLossAudioNotification = !settingsDialogRoot.settings.connectionLossAudioNotification
                            KeyNavigation.down: deleteLocalThumbsChk
                        }

                        MyLabel {
                            text: "Image related settings"
                            color: settingsDialog.windowStyle.colorAccent
                            fontSize: 14
                        }

                        Row {
                            id: thumbsRow
                            spacing: 10 * settingsDialogRoot.scale

                            MyCheckbox {
                                id: deleteLocalThumbsChk
                                objectName: "deleteLocalThumbsChk"
                                anchors.verticalCenter: deleteLocalThumbsBtn.verticalCenter
                                text: "Delete thumbs on exit"
                                focus: false
                                checked: settingsDialogRoot.settings ? settingsDialogRoot.settings.deleteLocalThumbs : false
                                onClicked: settingsDialogRoot.settings.deleteLocalThumbs = !settingsDialogRoot.settings.deleteLocalThumbs
                                KeyNavigation.down: iosSaveToPhotosChkBox
                                KeyNavigation.right: deleteLocalThumbsBtn
                            }
                            MyButton {
                                id: deleteLocalThumbsBtn
                                objectName: "deleteLocalThumbsBtn"
                                implicitWidth: 120
                                text: "Delete now"
                                onClicked: settingsDialogRoot.model.deleteLocalThumbs()
                                KeyNavigation.down: iosSaveToPhotosChkBox
                            }
                        }

                        MyCheckbox {
                            id: iosSaveToPhotosChkBox
                            objectName: "iosSaveToPhotosChkBox"
                            text: "Add downloaded media files to iOS Photos"
                            focus: false
                            visible: settingsDialogRoot.osType === ScreenManager.OS_IOS
                            checked: settingsDialogRoot.settings ? settingsDialogRoot.settings.iosSaveToPhotos : false
                            onClicked: settingsDialogRoot.settings.iosSaveToPhotos = !settingsDialogRoot.settings.iosSaveToPhotos
                            KeyNavigation.down: loadSdCardImagesChkBox
                        }

                        MyCheckbox {
                            id: loadSdCardImagesChkBox
                            objectName: "loadSdCardImagesChkBox"
                            text: "Load image infos for \nimages already on camera SD card"
                            focus: false
                            checked: settingsDialogRoot.settings ? settingsDialogRoot.settings.loadSdCardImages : false
                            onClicked: settingsDialogRoot.settings.loadSdCardImages = !settingsDialogRoot.settings.loadSdCardImages
                            KeyNavigation.down: useNikonHighSpeedChkBox
                        }

                        MyCheckbox {
                            id: useNikonHighSpeedChkBox
                            objectName: "useNikonHighSpeedChkBox"
                            text: "Use Nikon high speed transfer"
                            focus: false
                            checked: settingsDialogRoot.settings ? settingsDialogRoot.settings.useNikonHighSpeed : false
                            onClicked: settingsDialogRoot.settings.useNikonHighSpeed = !settingsDialogRoot.settings.useNikonHighSpeed
                            KeyNavigation.down: folderSelectorBtn
                        }

                        Row {
                            id: folderRow
                            objectName: "folderRow"
                            spacing: 10 * settingsDialogRoot.scale
                            visible: settingsDialogRoot.osType < ScreenManager.OS_IOS

                            MyTextInput {
                                id: txtSavePath
                                objectName: "txtSavePath"
                                width: 320 * settingsDialogRoot.scale
                                label: "Folder for local images"
                                showLabel: true
                                // Shows the folder only; "..." changes it.
                                enabled: false
                                activeFocusOnTab: true
                                text: settingsDialogRoot.settings ? settingsDialogRoot.settings.savePath : ""
                            }
                            MyButton {
                                id: folderSelectorBtn
                                objectName: "folderSelectorBtn"
                                anchors.bottom: txtSavePath.bottom
                                text: "..."
                                onClicked: settingsDialogRoot.model.selectFolder()
                                KeyNavigation.down: resetCounterBtn
                            }
                        }

                        Row {
                            id: counterRow
                            objectName: "counterRow"
                            spacing: 10 * settingsDialogRoot.scale

                            MyTextInput {
                                id: txtImagePrefix
                                objectName: "txtImagePrefix"
                                width: 150 * settingsDialogRoot.scale
                                label: "File name prefix"
                                showLabel: true
                                maxLength: 20
                                text: settingsDialogRoot.settings ? settingsDialogRoot.settings.imagePrefix : ""
                                // Every keystroke is stored. A longer prefix kept
                                // from elsewhere shows cut to the field's length;
                                // that cut alone is not an edit and is not stored.
                                onTextChanged: {
                                    var store = settingsDialogRoot.settings
                                    if (store && text !== store.imagePrefix.substring(0, maxLength))
                                        store.imagePrefix = text
                                }
                            }
                            MyTextInput {
                                id: txtImageCounter
                                objectName: "txtImageCounter"
                                width: 80 * settingsDialogRoot.scale
                                label: "Counter"
                                showLabel: true
                                enabled: false
                                maxLength: 20
                                text: settingsDialogRoot.settings ? "" + settingsDialogRoot.settings.imageNumber : ""
                            }
                            MyButton {
                                id: resetCounterBtn
                                objectName: "resetCounterBtn"
                                anchors.bottom: txtImageCounter.bottom
                                implicitWidth: 100
                                text: "Reset\ncounter"
                                onClicked: settingsDialogRoot.settings.imageNumber = 1
                                KeyNavigation.down: showFullScreenChkBox
                            }
                        }
                    }
                }
            }

            // The page of settings scrolls where the window is too small for
            // it; marks along its right side and its foot, over the edge
            // of the content, say so.
            ScrollMark {
                objectName: "settingsFlickableScrollMark"
                flickable: settingsFlickable
                x: settingsFlickable.x + settingsFlickable.width - width
            }
            ScrollMark {
                objectName: "settingsFlickableSideScrollMark"
                flickable: settingsFlickable
                horizontal: true
                y: settingsFlickable.y + settingsFlickable.height - height
            }
        }
    }
}
