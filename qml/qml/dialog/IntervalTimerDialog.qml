import QtQuick 2.4
import QtQuick.Layouts 1.1
import "../core"
import "qrc:/Data/dslr/myFunctions.js" as Mf

// The interval timer: its settings and commands on the left, and on the
// right the movie calculator while no run exists or the run's status while
// one goes. Every value shown is the model's, every command the model's.
DialogBase {
    id: itDialogRoot

    dialogComponent: Component {
        Item {
            id: itContent
            objectName: "intervalTimerContent"
            readonly property var model: itDialogRoot.dialogModel
            readonly property real scaleFactor: itDialogRoot.windowStyle.scaleFactor
            readonly property bool started: model ? model.isStarted : false
            readonly property bool paused: model ? model.isPaused : false
            readonly property bool ramping: model ? model.isIntervalRampingEnabled : false

            implicitWidth: leftFlick.width + (statusGrid.visible ? statusGrid.width : 0)
                           + (movieGrid.visible ? movieGrid.width : 0) + 30
            implicitHeight: Math.max(leftGrid.height, statusGrid.visible ? statusGrid.height : 0) + 30

            // The edits write the model at once; the model's announcements
            // come back through the bindings on the controls. A value the
            // model holds already is not written again.
            function write(name, value) {
                if (model && model[name] !== value)
                    model[name] = value
            }

            Component.onCompleted: {
                console.log("interval timer dialog loaded")
                if (!model)
                    return
                frameCountInput.textChanged.connect(function() {
                    var n = parseInt(frameCountInput.text, 10)
                    if (!isNaN(n) && n >= 0 && n <= 99999)
                        itContent.write("frameCount", n)
                })
                intervalBtn.selectedTimeChanged.connect(function() { write("interval", intervalBtn.selectedTime) })
                bulbBtn.selectedTimeChanged.connect(function() { write("bulbTime", bulbBtn.selectedTime) })
                rampDurationBtn.selectedTimeChanged.connect(function() { write("intervalRampingDuration", rampDurationBtn.selectedTime) })
                rampIntervalBtn.selectedTimeChanged.connect(function() { write("intervalRampingInterval", rampIntervalBtn.selectedTime) })
                movieTimeBtn.selectedTimeChanged.connect(function() { write("movieTime", movieTimeBtn.selectedTime) })
            }

            // The column scrolls where the window is too low for it; the
            // mark in its right margin says so. The content holds the grid
            // with its margins, so its last row scrolls wholly into view.
            Flickable {
                id: leftFlick
                objectName: "intervalSettings"
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                width: leftGrid.width + 10
                contentWidth: leftGrid.width + 10
                contentHeight: leftGrid.height + 10
                flickableDirection: Flickable.VerticalFlick
                clip: true

                GridLayout {
                    id: leftGrid
                    columns: 2
                    rows: 12
                    columnSpacing: 5
                    rowSpacing: 15
                    anchors.margins: 5
                    x: 5
                    y: 5

                    MyLabel {
                        text: "Frame count"
                        Layout.alignment: Qt.AlignVCenter
                    }
                    MyTextInput {
                        id: frameCountInput
                        objectName: "frameCountInput"
                        Layout.preferredWidth: 130 * itContent.scaleFactor
                        inputMethodHints: Qt.ImhDigitsOnly
                        validator: IntValidator { bottom: 0; top: 99999 }
                        text: itContent.model ? String(itContent.model.frameCount) : "0"
                        enabled: !itContent.started
                    }

                    MyLabel {
                        text: "Interval"
                        Layout.alignment: Qt.AlignVCenter
                    }
                    MyTimeButton {
                        id: intervalBtn
                        objectName: "intervalBtn"
                        Layout.preferredWidth: 130 * itContent.scaleFactor
                        Layout.preferredHeight: 36 * itContent.scaleFactor
                        timeInMilis: itContent.model ? itContent.model.interval : 0
                        showHours: false
                        showMilis: true
                        simpleMilis: true
                        enabled: !itContent.started
                    }

                    MyCheckbox {
                        objectName: "shutterIntervalChk"
                        Layout.columnSpan: 2
                        focus: false
                        text: qsTr("Add shutter speed to interval")
                        checked: itContent.model ? itContent.model.isShutterIntervalEnabled : false
                        onClicked: if (itContent.model) itContent.model.isShutterIntervalEnabled = !checked
                    }

                    MyLabel {
                        text: "Bulb time"
                        Layout.alignment: Qt.AlignVCenter
                        visible: itContent.model ? itContent.model.isBulbMode : false
                    }
                    MyTimeButton {
                        id: bulbBtn
                        objectName: "bulbTimeBtn"
                        Layout.preferredWidth: 130 * itContent.scaleFactor
                        Layout.preferredHeight: 36 * itContent.scaleFactor
                        visible: itContent.model ? itContent.model.isBulbMode : false
                        timeInMilis: itContent.model ? itContent.model.bulbTime : 0
                        showHours: false
                        showMilis: true
                        enabled: !itContent.started
                    }

                    Rectangle {
                        Layout.columnSpan: 2
                        Layout.fillWidth: true
                        height: 2
                        color: itDialogRoot.windowStyle.colorPrimaryLight
                    }

                    Row {
                        Layout.columnSpan: 2
                        Layout.alignment: Qt.AlignHCenter
                        spacing: 10
                        MyButton {
                            objectName: "startBtn"
                            width: 80 * itContent.scaleFactor
                            height: 36 * itContent.scaleFactor
                            text: "Start"
                            enabled: !itContent.started && (itContent.model ? itContent.model.isValid : false)
                            onClicked: itContent.model.startTimer()
                        }
                        MyButton {
                            objectName: "pauseBtn"
                            width: 80 * itContent.scaleFactor
                            height: 36 * itContent.scaleFactor
                            text: itContent.paused ? "Resume" : "Pause"
                            enabled: itContent.started
                            onClicked: itContent.model.pauseTimer(true)
                        }
                        MyButton {
                            objectName: "stopBtn"
                            width: 80 * itContent.scaleFactor
                            height: 36 * itContent.scaleFactor
                            text: "Stop"
                            enabled: itContent.started
                            onClicked: itContent.model.stopTimer()
                        }
                    }

                    Rectangle {
                        Layout.columnSpan: 2
                        Layout.fillWidth: true
                        height: 2
                        color: itDialogRoot.windowStyle.colorPrimaryLight
                    }

                    MyLabel {
                        text: "Ramping mode"
                        Layout.alignment: Qt.AlignVCenter
                    }
                    MyDslrButton {
                        objectName: "easingBtn"
                        Layout.preferredWidth: 130 * itContent.scaleFactor
                        Layout.preferredHeight: 36 * itContent.scaleFactor
                        btnModel: itContent.model ? itContent.model.easingBtn() : null
                        enabled: itContent.started && !itContent.ramping
                    }

                    MyLabel {
                        text: "Ramping Duration"
                        Layout.alignment: Qt.AlignVCenter
                    }
                    MyTimeButton {
                        id: rampDurationBtn
                        objectName: "rampDurationBtn"
                        Layout.preferredWidth: 130 * itContent.scaleFactor
                        Layout.preferredHeight: 36 * itContent.scaleFactor
                        timeInMilis: itContent.model ? itContent.model.intervalRampingDuration : 0
                        showHours: true
                        showMilis: false
                        enabled: itContent.started && !itContent.ramping
                    }

                    MyLabel {
                        text: "Ramping Interval"
                        Layout.alignment: Qt.AlignVCenter
                    }
                    MyTimeButton {
                        id: rampIntervalBtn
                        objectName: "rampIntervalBtn"
                        Layout.preferredWidth: 130 * itContent.scaleFactor
                        Layout.preferredHeight: 36 * itContent.scaleFactor
                        timeInMilis: itContent.model ? itContent.model.intervalRampingInterval : 0
                        showHours: false
                        showMilis: false
                        enabled: itContent.started && !itContent.ramping
                    }

                    Row {
                        Layout.columnSpan: 2
                        Layout.alignment: Qt.AlignHCenter
                        spacing: 10
                        MyButton {
                            objectName: "startRampBtn"
                            width: 180 * itContent.scaleFactor
                            height: 48 * itContent.scaleFactor
                            wrapMode: Text.NoWrap
                            text: "Start\nInterval ramping"
                            enabled: itContent.started && !itContent.ramping && itContent.model !== null
                                     && itContent.model.intervalRampingDuration > 0
                                     && itContent.model.intervalRampingInterval > 0
                            onClicked: itContent.model.startIntervalRamping()
                        }
                        MyButton {
                            objectName: "stopRampBtn"
                            width: 180 * itContent.scaleFactor
                            height: 48 * itContent.scaleFactor
                            wrapMode: Text.NoWrap
                            text: "Stop\nInterval ramping"
                            enabled: itContent.started && itContent.ramping
                            onClicked: itContent.model.stopIntervalRamping()
                        }
                    }
                }
            }

            ScrollMark {
                objectName: "intervalSettingsScrollMark"
                flickable: leftFlick
                x: leftFlick.x + leftFlick.width - width - 1
            }

            // The calculator or the status beside the column, scrolling
            // where the window is too narrow for both.
            Flickable {
                id: sideFlick
                objectName: "intervalSide"
                anchors.left: leftFlick.right
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                contentWidth: (movieGrid.visible ? movieGrid.width : 0)
                              + (statusGrid.visible ? statusGrid.width : 0) + 10
                contentHeight: Math.max(movieGrid.visible ? movieGrid.height : 0,
                                        statusGrid.visible ? statusGrid.height : 0) + 10
                clip: true

                GridLayout {
                    id: movieGrid
                    objectName: "movieGrid"
                    columns: 2
                    rows: 6
                    columnSpacing: 10
                    rowSpacing: 10
                    x: 5
                    y: 5
                    visible: !itContent.started && !itContent.paused

                    MyButton {
                        objectName: "clearFramesBtn"
                        Layout.columnSpan: 2
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 160 * itContent.scaleFactor
                        implicitHeight: 36 * itContent.scaleFactor
                        text: "Clear frames"
                        onClicked: if (itContent.model) itContent.model.clearFrames()
                    }
                    MyLabel {
                        text: "Movie duration"
                        Layout.alignment: Qt.AlignVCenter
                    }
                    MyTimeButton {
                        id: movieTimeBtn
                        objectName: "movieTimeBtn"
                        Layout.preferredWidth: 130 * itContent.scaleFactor
                        Layout.preferredHeight: 36 * itContent.scaleFactor
                        timeInMilis: itContent.model ? itContent.model.movieTime : 0
                        showHours: true
                        showMilis: false
                    }
                    MyLabel {
                        text: "Movie FPS"
                        Layout.alignment: Qt.AlignVCenter
                    }
                    MyDslrButton {
                        objectName: "movieFpsBtn"
                        Layout.preferredWidth: 52 * itContent.scaleFactor
                        Layout.preferredHeight: 36 * itContent.scaleFactor
                        btnModel: itContent.model ? itContent.model.movieFpsBtn() : null
                    }
                    MyLabel {
                        text: "Required frames:"
                        fontSize: 16
                        color: itDialogRoot.windowStyle.colorText
                    }
                    MyLabel {
                        objectName: "requiredFramesText"
                        text: itContent.model ? String(itContent.model.movieRequiredFrames) : "0"
                        fontSize: 16
                        color: itDialogRoot.windowStyle.colorText
                    }
                    MyLabel {
                        text: "Capture duration:"
                        fontSize: 16
                        color: itDialogRoot.windowStyle.colorText
                    }
                    MyLabel {
                        objectName: "captureDurationText"
                        text: Mf.toTime(itContent.model ? itContent.model.movieCaptureTime : 0, true, false)
                        fontSize: 16
                        color: itDialogRoot.windowStyle.colorText
                    }
                    MyButton {
                        objectName: "setRequiredFramesBtn"
                        Layout.columnSpan: 2
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 200 * itContent.scaleFactor
                        implicitHeight: 36 * itContent.scaleFactor
                        text: "Set required frames"
                        onClicked: if (itContent.model) itContent.model.setRequiredMovieFrames()
                    }
                }

                GridLayout {
                    id: statusGrid
                    objectName: "statusGrid"
                    columns: 2
                    rows: 5
                    columnSpacing: 10
                    rowSpacing: 5
                    x: 5
                    y: 5
                    visible: itContent.started

                    MyLabel { text: "Frame:"; fontSize: 16; color: itDialogRoot.windowStyle.colorText }
                    MyLabel {
                        objectName: "statusFrameText"
                        text: itContent.model ? String(itContent.model.currentFrame) : "0"
                        fontSize: 16
                        color: itDialogRoot.windowStyle.colorText
                    }
                    MyLabel { text: "Interval:"; fontSize: 16; color: itDialogRoot.windowStyle.colorText }
                    MyLabel {
                        objectName: "statusIntervalText"
                        text: Mf.toTime(itContent.model ? itContent.model.currentInterval : 0, false, true)
                        fontSize: 16
                        color: itDialogRoot.windowStyle.colorText
                    }
                    MyLabel { text: "Last Interval:"; fontSize: 16; color: itDialogRoot.windowStyle.colorText }
                    MyLabel {
                        objectName: "statusLastIntervalText"
                        text: Mf.toTime(itContent.model ? itContent.model.lastInterval : 0, false, true)
                        fontSize: 16
                        color: itDialogRoot.windowStyle.colorText
                    }
                    MyLabel { text: "Elapsed time:"; fontSize: 16; color: itDialogRoot.windowStyle.colorText }
                    MyLabel {
                        objectName: "statusElapsedText"
                        text: Mf.toTime(itContent.model ? itContent.model.totalElapsed : 0, true, true)
                        fontSize: 16
                        color: itDialogRoot.windowStyle.colorText
                    }
                    MyLabel {
                        text: "Ramping\nelapsed time:"
                        fontSize: 16
                        color: itDialogRoot.windowStyle.colorText
                        visible: itContent.ramping
                    }
                    MyLabel {
                        objectName: "statusRampElapsedText"
                        text: Mf.toTime(itContent.model ? itContent.model.intervalRampingElapsed : 0, true, true)
                        fontSize: 16
                        color: itDialogRoot.windowStyle.colorText
                        visible: itContent.ramping
                    }
                }
            }

            ScrollMark {
                objectName: "intervalSideScrollMark"
                flickable: sideFlick
                x: sideFlick.x + sideFlick.width - width - 1
            }
            ScrollMark {
                objectName: "intervalSideRowScrollMark"
                flickable: sideFlick
                horizontal: true
                y: sideFlick.y + sideFlick.height - height - 1
            }
        }
    }
}
