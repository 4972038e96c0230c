import QtQuick 2.4
import "../core"
import "../core/palette.js" as Palette

// The focus-stacking panel over the camera screen's live-view area: the lens
// step and the delay between frames along the top, the drive direction and
// the frame count down the left, the start and end focus points down the
// right. A camera that drives its lens by a free number of steps sets the
// step as a number, any other camera chooses a step size. The values live in
// the camera's focus-stacking engine, reached through the panel model; a
// stack starts with a capture. Without a camera the texts are empty and the
// buttons have no model.
FocusScope {
    id: focusRoot

    property var osdModel: null

    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults
    readonly property real uiScale: windowStyle.scaleFactor
    readonly property var focusStack: osdModel && osdModel.deviceButtons ? osdModel.deviceButtons.focusStackingModel() : null
    readonly property bool numericStep: focusStack ? focusStack.hasFocusStep : false

    component Caption: MyLabel {
        color: focusRoot.windowStyle.colorPrimaryLight
    }
    component ColumnCaption: MyLabel {
        color: focusRoot.windowStyle.colorPrimaryLight
        width: parent ? parent.width : 0
        horizontalAlignment: Text.AlignHCenter
    }

    // 1. Lens step and delay, centred between the side columns; where the
    // gap is too narrow for both, the delay goes below the step.
    Flow {
        id: topRow
        objectName: "focusTopRow"
        readonly property real room: Math.max(0, focusRoot.width - 2 * (leftColumn.width + 20))
        anchors.top: parent.top
        anchors.topMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(room, stepRow.width + spacing + delayRow.width)
        spacing: 5

        Row {
            id: stepRow
            height: 52 * focusRoot.uiScale
            spacing: 5

            Caption {
                text: "Focus\nStep"
                anchors.verticalCenter: parent.verticalCenter
            }
            MyButton {
                objectName: "focusStepDownBtn"
                text: "-"
                allowRepeatClick: true
                visible: focusRoot.numericStep
                onClicked: if (focusRoot.focusStack) focusRoot.focusStack.incDecFocusStep(-1)
                onRepeatClick: if (focusRoot.focusStack) focusRoot.focusStack.incDecFocusStep(-1)
            }
            MyLabel {
                objectName: "focusStepLabel"
                fontSize: 12
                width: 52 * focusRoot.uiScale
                horizontalAlignment: Text.AlignHCenter
                anchors.verticalCenter: parent.verticalCenter
                visible: focusRoot.numericStep
                text: focusRoot.focusStack ? focusRoot.focusStack.focusStep : ""
            }
            MyButton {
                objectName: "focusStepUpBtn"
                text: "+"
                allowRepeatClick: true
                visible: focusRoot.numericStep
                onClicked: if (focusRoot.focusStack) focusRoot.focusStack.incDecFocusStep(1)
                onRepeatClick: if (focusRoot.focusStack) focusRoot.focusStack.incDecFocusStep(1)
            }
            MyDslrButton {
                objectName: "focusStepBtn"
                implicitWidth: 64
                btnModel: focusRoot.focusStack ? focusRoot.focusStack.focusStepBtn() : null
                visible: focusRoot.focusStack !== null && !focusRoot.numericStep && btnModel !== null && btnModel.isVisible
            }
        }
        Row {
            id: delayRow
            height: 52 * focusRoot.uiScale
            spacing: 5

            Caption {
                text: "Delay"
                anchors.verticalCenter: parent.verticalCenter
            }
            MyTimeButton {
                objectName: "focusDelaySelector"
                width: 90 * focusRoot.uiScale
                height: delayRow.height
                showHours: false
                showMilis: false
                screenManager: focusRoot.osdModel ? focusRoot.osdModel.screenManager : null
                timeInMilis: focusRoot.focusStack ? focusRoot.focusStack.focusDelay : 0
                onTimeSelected: {
                    if (focusRoot.focusStack)
                        focusRoot.focusStack.setFocusDelay(ms)
                }
            }
        }
    }

    // 2. Direction and frame count.
    Column {
        id: leftColumn
        objectName: "focusLeftColumn"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.margins: 10
        width: 64 * focusRoot.uiScale
        spacing: 5

        ColumnCaption { text: "Direction" }
        MyDslrButton {
            objectName: "focusDirectionBtn"
            implicitWidth: 64
            btnModel: focusRoot.focusStack ? focusRoot.focusStack.focusDirectionBtn() : null
        }
        ColumnCaption { text: "Frame\nCount" }
        MyButton {
            objectName: "frameCountDownBtn"
            implicitWidth: 64
            text: "-"
            allowRepeatClick: true
            onClicked: if (focusRoot.focusStack) focusRoot.focusStack.incDecFrameCount(-1)
            onRepeatClick: if (focusRoot.focusStack) focusRoot.focusStack.incDecFrameCount(-1)
        }
        MyLabel {
            objectName: "frameCountLabel"
            fontSize: 12
            width: parent.width
            height: 52 * focusRoot.uiScale
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: focusRoot.focusStack ? focusRoot.focusStack.frameCount : ""
        }
        MyButton {
            objectName: "frameCountUpBtn"
            implicitWidth: 64
            text: "+"
            allowRepeatClick: true
            onClicked: if (focusRoot.focusStack) focusRoot.focusStack.incDecFrameCount(1)
            onRepeatClick: if (focusRoot.focusStack) focusRoot.focusStack.incDecFrameCount(1)
        }
    }

    // 3. Start and end focus points.
    Column {
        objectName: "focusRightColumn"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 10
        width: 64 * focusRoot.uiScale
        spacing: 5

        ColumnCaption { text: "Start\nfocus\npoint" }
        MyDslrButton {
            objectName: "focusStartBtn"
            implicitWidth: 64
            btnModel: focusRoot.focusStack ? focusRoot.focusStack.focusStartBtn() : null
        }
        ColumnCaption { text: "End\nfocus\npoint" }
        MyDslrButton {
            objectName: "focusEndBtn"
            implicitWidth: 64
            btnModel: focusRoot.focusStack ? focusRoot.focusStack.focusEndBtn() : null
        }
    }
}
