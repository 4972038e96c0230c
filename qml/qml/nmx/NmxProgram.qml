import QtQuick 2.4
import "../core"
import "../core/palette.js" as Palette

// The program panel of the motion-control screen: mode, duration, frame
// count, ping-pong, key-frame mode, the run buttons and the progress. It
// keeps nothing: every value is read from and written to the screen model,
// and what is shown changes only when the model reports the change.
Column {
    id: nmxProgramRoot
    objectName: "nmxProgram"

    property var nmxScreenModel: null

    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults
    readonly property bool hasModel: nmxScreenModel !== null && nmxScreenModel !== undefined
    readonly property int programMode: hasModel ? nmxScreenModel.programMode : 0
    readonly property int programStatus: hasModel ? nmxScreenModel.programStatus : 0
    readonly property bool settingsEnabled: hasModel && programStatus === 0 && !nmxScreenModel.isBusy

    spacing: 15

    MyLabel {
        fontSize: 16
        color: nmxProgramRoot.windowStyle.colorAccent
        text: "Program"
    }

    Grid {
        objectName: "programModeGrid"
        columns: 3
        columnSpacing: 20
        rowSpacing: 5
        enabled: nmxProgramRoot.settingsEnabled
        horizontalItemAlignment: Grid.AlignHCenter

        Repeater {
            model: 3
            MyCheckbox {
                objectName: "programModeCheck" + index
                checked: nmxProgramRoot.programMode === index
                onClicked: if (nmxProgramRoot.hasModel) nmxProgramRoot.nmxScreenModel.programMode = index
            }
        }
        Repeater {
            model: ["Timelapse\nSMS", "Timelapse\nContinuous", "Video"]
            MyLabel {
                horizontalAlignment: Text.AlignHCenter
                text: modelData
            }
        }
    }

    Grid {
        objectName: "programSettingsGrid"
        // "Frames" and "Ping-Pong" never show together; a hidden one takes
        // no column.
        columns: nmxProgramRoot.programMode === 1 ? 2 : 3
        columnSpacing: 20
        rowSpacing: 5
        enabled: nmxProgramRoot.settingsEnabled
        horizontalItemAlignment: Grid.AlignHCenter
        verticalItemAlignment: Grid.AlignVCenter

        MyLabel { text: "Duration" }
        MyLabel {
            objectName: "framesLabel"
            visible: nmxProgramRoot.programMode === 0
            text: "Frames"
        }
        MyLabel {
            objectName: "pingPongLabel"
            visible: nmxProgramRoot.programMode === 2
            text: "Ping-Pong"
        }
        MyLabel { text: "KF mode" }

        MyTimeButton {
            id: durationButton
            objectName: "durationButton"
            width: 130 * nmxProgramRoot.windowStyle.scaleFactor
            height: 52 * nmxProgramRoot.windowStyle.scaleFactor
            showHours: true
            showMilis: false
            screenManager: nmxProgramRoot.hasModel ? nmxProgramRoot.nmxScreenModel.screenManager : null
            timeInMilis: nmxProgramRoot.hasModel ? nmxProgramRoot.nmxScreenModel.duration : 0
            onTimeSelected: {
                console.log("selected time " + ms)
                if (nmxProgramRoot.hasModel)
                    nmxProgramRoot.nmxScreenModel.changeDuration(ms)
            }
        }
        MyLabel {
            objectName: "framesValue"
            visible: nmxProgramRoot.programMode === 0
            color: nmxProgramRoot.windowStyle.colorText
            text: nmxProgramRoot.hasModel ? "" + nmxProgramRoot.nmxScreenModel.frameCount : ""
        }
        MyCheckbox {
            objectName: "pingPongCheck"
            visible: nmxProgramRoot.programMode === 2
            checked: nmxProgramRoot.hasModel && nmxProgramRoot.nmxScreenModel.pingPong
            onClicked: if (nmxProgramRoot.hasModel) nmxProgramRoot.nmxScreenModel.pingPong = !checked
        }
        MyCheckbox {
            objectName: "kfModeCheck"
            enabled: nmxProgramRoot.programStatus === 0
            checked: nmxProgramRoot.hasModel && nmxProgramRoot.nmxScreenModel.isKFMode
            onClicked: if (nmxProgramRoot.hasModel) nmxProgramRoot.nmxScreenModel.isKFMode = !checked
        }
    }

    Row {
        id: runRow
        objectName: "programRunRow"
        spacing: 15

        MyButton {
            objectName: "programPlayButton"
            hasIcon: true
            iconSource: "qrc:/images/images/video_play.png"
            enabled: nmxProgramRoot.programStatus !== 1
            onClicked: if (nmxProgramRoot.hasModel) nmxProgramRoot.nmxScreenModel.programStatus = 1
        }
        MyButton {
            objectName: "programPauseButton"
            hasIcon: true
            iconSource: "qrc:/images/images/video_pause.png"
            enabled: nmxProgramRoot.programStatus === 1
            onClicked: if (nmxProgramRoot.hasModel) nmxProgramRoot.nmxScreenModel.programStatus = 2
        }
        MyButton {
            objectName: "programStopButton"
            hasIcon: true
            iconSource: "qrc:/images/images/video_stop.png"
            onClicked: if (nmxProgramRoot.hasModel) nmxProgramRoot.nmxScreenModel.programStatus = 0
        }
    }

    Item {
        width: runRow.width
        height: 22 * nmxProgramRoot.windowStyle.scaleFactor

        MyProgress {
            objectName: "programProgressBar"
            anchors.fill: parent
            visible: nmxProgramRoot.programStatus > 0 && nmxProgramRoot.hasModel
                     && nmxProgramRoot.nmxScreenModel.programProgress <= 100
            progress: nmxProgramRoot.hasModel ? nmxProgramRoot.nmxScreenModel.programProgress : 0
        }
    }

    // While a program runs or is paused its progress is asked for at once and
    // then every 1.5 s.
    Timer {
        id: progressTimer
        objectName: "programProgressTimer"
        interval: 1500
        repeat: true
        triggeredOnStart: true
        running: nmxProgramRoot.programStatus > 0
        onTriggered: if (nmxProgramRoot.hasModel) nmxProgramRoot.nmxScreenModel.updateProgramProgress()
    }
}
