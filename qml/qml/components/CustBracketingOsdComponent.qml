import QtQuick 2.4
import "../core"
import "../core/palette.js" as Palette

// The custom-bracketing panel over the camera screen's live-view area: the
// counts, EV steps, order, delay and profiles of the camera's bracketing
// engine, the bulb controls while the camera is in its bulb mode, and the
// series of the next capture, each step of which can be left out. The camera
// screen hands it its model as osdModel; the engine is reached only through
// the panel model. A camera that goes while the panel is shown leaves it
// empty: every binding falls back to null, 0 or false.
FocusScope {
    id: custBktRoot

    property var osdModel: null

    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults
    readonly property real uiScale: windowStyle.scaleFactor
    readonly property var bktModel: osdModel && osdModel.deviceButtons ? osdModel.deviceButtons.custBracketingModel() : null
    readonly property bool bulbMode: osdModel && osdModel.deviceButtons ? osdModel.deviceButtons.isBulbModeEnabled : false
    readonly property bool separateEvStep: bktModel ? bktModel.useSeparateEvStep : false
    readonly property var screenManager: osdModel ? osdModel.screenManager : null

    // Under-exposed steps come first in the series, then the reference, then
    // the over-exposed ones: the reference's position tells them apart. It
    // is the model's, not the under count: a side that reaches the end of
    // the camera's list holds fewer steps than asked for.
    function getColor(itemIndex) {
        var reference = bktModel ? bktModel.referenceIndex : -1
        if (itemIndex < reference)
            return "green"
        if (itemIndex === reference)
            return windowStyle.colorAccent
        return "lightgreen"
    }

    component Caption: MyLabel {
        fontSize: 10
        color: custBktRoot.windowStyle.colorPrimaryLight
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    }

    // The rows of settings and of steps, narrower than their content,
    // scroll sideways; a mark along the foot of each says so.
    ScrollMark {
        objectName: "custBktSettingsScrollMark"
        flickable: custBktSettingsFlickable
        horizontal: true
        x: custBktColumn.x + Math.max(0, flickable.visibleArea.xPosition) * flickable.width
        y: custBktColumn.y + flickable.y + flickable.height + 2
    }
    ScrollMark {
        objectName: "custBktValuesScrollMark"
        flickable: custBktValuesFlickable
        horizontal: true
        x: custBktColumn.x + Math.max(0, flickable.visibleArea.xPosition) * flickable.width
        y: custBktColumn.y + flickable.y + flickable.height + 2
    }

    Column {
        id: custBktColumn
        objectName: "custBktColumn"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
        spacing: 10

        MyLabel {
            objectName: "panelTitle"
            text: "Custom Bracketing"
            fontSize: 16
            color: custBktRoot.windowStyle.colorPrimaryLight
        }

        Flickable {
            id: custBktSettingsFlickable
            objectName: "custBktSettingsFlickable"
            width: custBktColumn.width
            height: 52 * custBktRoot.uiScale
            contentWidth: settingsRow.width
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            clip: true

            Row {
                id: settingsRow
                height: parent.height
                spacing: 15

                MyDslrButton {
                    id: custBktEnabledBtn
                    objectName: "custBktEnabledBtn"
                    btnModel: custBktRoot.bktModel ? custBktRoot.bktModel.custBktBtn() : null
                }
                Caption { text: "Under\nexp.\ncount" }
                MyDslrButton {
                    id: btnUnderCount
                    objectName: "btnUnderCount"
                    focus: true
                    btnModel: custBktRoot.bktModel ? custBktRoot.bktModel.underCountBtn() : null
                    KeyNavigation.right: btnOverCount
                }
                Caption {
                    objectName: "bulbTimeLabel"
                    text: "Initial\nBulb time"
                    visible: custBktRoot.bulbMode
                }
                MyTimeButton {
                    id: bulbTimeSelector
                    objectName: "bulbTimeSelector"
                    showHours: false
                    showMilis: true
                    width: 100 * custBktRoot.uiScale
                    height: settingsRow.height
                    visible: custBktRoot.bulbMode
                    screenManager: custBktRoot.screenManager
                    timeInMilis: custBktRoot.bktModel ? Math.round(custBktRoot.bktModel.bktBulbValue * 1000) : 0
                    // The button copies every new caption time into selectedTime:
                    // only a time that differs from the engine's is written,
                    // so a value finer than a millisecond is not rounded away.
                    onSelectedTimeChanged: {
                        var model = custBktRoot.bktModel
                        if (model && Math.round(model.bktBulbValue * 1000) !== selectedTime)
                            model.bktBulbValue = selectedTime / 1000
                    }
                }
                Caption { text: "Over\nexp.\ncount" }
                MyDslrButton {
                    id: btnOverCount
                    objectName: "btnOverCount"
                    btnModel: custBktRoot.bktModel ? custBktRoot.bktModel.overCountBtn() : null
                    KeyNavigation.right: btnEvStep
                }
                Caption {
                    objectName: "evStepLabel"
                    text: custBktRoot.separateEvStep ? "Under\nBKT\nEV\nstep" : "BKT\nEV\nstep"
                }
                MyDslrButton {
                    id: btnEvStep
                    objectName: "btnEvStep"
                    btnModel: custBktRoot.bktModel ? custBktRoot.bktModel.evStepBtn() : null
                    KeyNavigation.right: btnOverEvStep
                }
                Caption {
                    objectName: "overEvStepLabel"
                    text: "Over\nBKT\nEV\nstep"
                    visible: custBktRoot.separateEvStep
                }
                MyDslrButton {
                    id: btnOverEvStep
                    objectName: "btnOverEvStep"
                    btnModel: custBktRoot.bktModel ? custBktRoot.bktModel.overEvStepBtn() : null
                    // The button model decides its own visibility; the panel
                    // only shows it while the steps are separate.
                    visible: custBktRoot.separateEvStep && btnModel !== null && btnModel.isVisible
                    KeyNavigation.right: btnBktDirection
                }
                Caption { text: "BKT\norder" }
                MyDslrButton {
                    id: btnBktDirection
                    objectName: "btnBktDirection"
                    btnModel: custBktRoot.bktModel ? custBktRoot.bktModel.orderBtn() : null
                    KeyNavigation.right: btnBktProfile
                }
                MyLabel {
                    text: "Delay"
                    color: custBktRoot.windowStyle.colorPrimaryLight
                    anchors.verticalCenter: parent.verticalCenter
                }
                MyTimeButton {
                    objectName: "bktDelaySelector"
                    showHours: false
                    showMilis: false
                    width: 90 * custBktRoot.uiScale
                    height: settingsRow.height
                    screenManager: custBktRoot.screenManager
                    timeInMilis: custBktRoot.bktModel ? custBktRoot.bktModel.bracketingDelay : 0
                    onTimeSelected: {
                        if (custBktRoot.bktModel)
                            custBktRoot.bktModel.bracketingDelay = ms
                    }
                }
                MyDslrButton {
                    id: btnBktProfile
                    objectName: "btnBktProfile"
                    btnModel: custBktRoot.bktModel ? custBktRoot.bktModel.profileBtn() : null
                    KeyNavigation.right: custBktEnabledBtn
                }
            }
        }

        MyCheckbox {
            id: useBulbChk
            objectName: "useBulbChk"
            focus: false
            text: "Use BULB for shutter longer then 1 second"
            checked: custBktRoot.bktModel ? custBktRoot.bktModel.useBulbForLonger : false
            visible: bulbTimeSelector.visible
            onClicked: {
                if (custBktRoot.bktModel)
                    custBktRoot.bktModel.useBulbForLonger = !checked
            }
        }

        MyCheckbox {
            id: useSeparateEvStepChk
            objectName: "useSeparateEvStepChk"
            focus: false
            text: "Use separate EV step for under/over images"
            checked: custBktRoot.separateEvStep
            onClicked: {
                if (custBktRoot.bktModel)
                    custBktRoot.bktModel.useSeparateEvStep = !checked
            }
        }

        Flickable {
            id: custBktValuesFlickable
            objectName: "custBktValuesFlickable"
            width: custBktColumn.width
            height: custBktValuesRow.height
            contentWidth: custBktValuesRow.width
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            clip: true

            Row {
                id: custBktValuesRow
                objectName: "custBktValuesRow"
                spacing: 20

                Repeater {
                    model: custBktRoot.bktModel ? custBktRoot.bktModel.bktValues : []

                    Column {
                        objectName: "bktStep" + index
                        spacing: 5

                        MyLabel {
                            objectName: "bktStepLabel" + index
                            fontSize: 16
                            verticalAlignment: Text.AlignVCenter
                            text: modelData ? modelData.displayValue : ""
                            color: modelData && modelData.doPerformCapture ? custBktRoot.getColor(index) : "silver"
                        }
                        MyCheckbox {
                            id: performCaptureChk
                            objectName: "performCaptureChk" + index
                            focus: false
                            checked: modelData ? modelData.doPerformCapture : false
                            onClicked: {
                                if (!modelData || !custBktRoot.bktModel)
                                    return
                                modelData.doPerformCapture = !modelData.doPerformCapture
                                custBktRoot.bktModel.changeCaptureStatus(index, modelData.doPerformCapture)
                            }
                        }
                    }
                }
            }
        }
    }
}
