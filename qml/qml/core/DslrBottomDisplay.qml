import QtQuick 2.4
import screenmanager 1.0
import "palette.js" as Palette
import "../components"

// The camera's bottom strip: the exposure buttons (shutter speed, aperture,
// ISO, exposure compensation, white balance) and the focal length in a row
// that flicks sideways when it does not fit, the metered exposure on a scale
// in the middle, and at the right edge the battery and remaining-shots
// readouts with, on the camera screen, the two live-view buttons. It keeps
// no state: everything is bound to the camera's button model, and every
// press goes to the button's model. A button the camera has no model for is
// hidden and the others close up.
Item {
    id: bottomRoot

    property var deviceButtons: null
    property bool showLvBtnSwitch: false
    property bool showLvFullScreenBtn: false

    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults
    // No live-view buttons in the underwater housing; a model that is not
    // shown by a window has no platform to ask.
    readonly property bool liveviewButtonsAllowed: deviceButtons !== null && deviceButtons.isLiveviewStarted
                                                   && (deviceButtons.screenManager === null
                                                       || deviceButtons.screenManager.osType !== ScreenManager.OS_UNDERWATER)

    // A value title comes from the camera: it is shown as text, never as
    // markup, inside the two-line caption.
    function escaped(text) {
        return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
                           .replace(/"/g, "&quot;")
    }
    function caption(model, name) {
        return model ? escaped(model.title) + "<br><font size=\"1\">" + name + "</font>" : ""
    }

    implicitHeight: 42

    // The exposure buttons are as wide as they may be up to the readouts at
    // the right; in a narrow strip they close up to what their captions
    // need before the row has to scroll.
    readonly property int buttonCount: (shutterBtn.visible ? 1 : 0) + (apertureBtn.visible ? 1 : 0)
                                       + (isoBtn.visible ? 1 : 0) + (expCompBtn.visible ? 1 : 0)
                                       + (wbBtn.visible ? 1 : 0) + (focalLengthBtn.visible ? 1 : 0)
    readonly property real buttonWidth: {
        var s = windowStyle.scaleFactor
        var room = exposureIndicator.rightmost - 10 - leftRow.spacing * Math.max(0, buttonCount - 1)
        return Math.max(70 * s, Math.min(96 * s, room / Math.max(1, buttonCount)))
    }

    // In the middle where the exposure buttons fit to its left; in a narrow
    // strip it moves right, up to the readouts at the right edge, so that
    // the buttons keep as much room as there is. Its value and signs grow
    // with the text, so its width does too.
    ExposureIndicatorDisplay {
        id: exposureIndicator
        objectName: "exposureIndicator"
        readonly property real centred: (bottomRoot.width - width) / 2
        readonly property real rightmost: remainingFreeBtn.x - width - 10
                                          - (serialSensors.visible ? serialSensors.width + 10 : 0)
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        x: Math.max(centred, Math.min(leftRow.width + 10, rightmost))
        width: Math.max(100 * bottomRoot.windowStyle.scaleFactor, bottomRoot.width * 0.1)
        evValue: bottomRoot.deviceButtons ? bottomRoot.deviceButtons.evValue : 0
    }

    SerialSensors {
        id: serialSensors
        objectName: "serialSensors"
        anchors.left: exposureIndicator.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 10
        sSensors: bottomRoot.deviceButtons && bottomRoot.deviceButtons.screenManager
                  ? bottomRoot.deviceButtons.screenManager.serialSensors() : null
    }

    Flickable {
        id: leftFlickable
        objectName: "leftFlickable"
        anchors.left: parent.left
        anchors.right: exposureIndicator.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        flickableDirection: Flickable.HorizontalFlick
        clip: true
        contentWidth: leftRow.childrenRect.width
        contentHeight: height

        Row {
            id: leftRow
            objectName: "leftRow"
            spacing: 10
            height: leftFlickable.height

            MyDslrButton {
                id: shutterBtn
                objectName: "shutterBtn"
                btnModel: bottomRoot.deviceButtons ? bottomRoot.deviceButtons.shutterBtn : null
                text: bottomRoot.caption(btnModel, "Shutter")
                textFormat: Text.StyledText
                resizeToFit: true
                showRectangle: false
                height: leftRow.height
                width: bottomRoot.buttonWidth
                visible: btnModel !== null
                wrapMode: Text.NoWrap
                buttonColor: "lightgreen"
            }
            MyDslrButton {
                id: apertureBtn
                objectName: "apertureBtn"
                btnModel: bottomRoot.deviceButtons ? bottomRoot.deviceButtons.apertureBtn : null
                text: bottomRoot.caption(btnModel, "fNumber")
                textFormat: Text.StyledText
                resizeToFit: true
                showRectangle: false
                height: leftRow.height
                width: bottomRoot.buttonWidth
                visible: btnModel !== null
                wrapMode: Text.NoWrap
                buttonColor: "lightgreen"
            }
            MyDslrButton {
                id: isoBtn
                objectName: "isoBtn"
                btnModel: bottomRoot.deviceButtons ? bottomRoot.deviceButtons.isoBtn : null
                text: bottomRoot.caption(btnModel, "ISO")
                textFormat: Text.StyledText
                resizeToFit: true
                showRectangle: false
                height: leftRow.height
                width: bottomRoot.buttonWidth
                visible: btnModel !== null
                wrapMode: Text.NoWrap
                buttonColor: "lightgreen"
            }
            MyDslrButton {
                id: expCompBtn
                objectName: "expCompBtn"
                btnModel: bottomRoot.deviceButtons ? bottomRoot.deviceButtons.expCompBtn : null
                text: bottomRoot.caption(btnModel, "+ / -")
                textFormat: Text.StyledText
                resizeToFit: true
                showRectangle: false
                height: leftRow.height
                width: bottomRoot.buttonWidth
                visible: btnModel !== null
                wrapMode: Text.NoWrap
                buttonColor: "lightgreen"
            }
            MyDslrButton {
                id: wbBtn
                objectName: "wbBtn"
                btnModel: bottomRoot.deviceButtons ? bottomRoot.deviceButtons.wbBtn : null
                resizeToFit: true
                showRectangle: false
                height: leftRow.height
                width: bottomRoot.buttonWidth
                visible: btnModel !== null
                wrapMode: Text.NoWrap
                buttonColor: "lightgreen"
            }
            MyDslrButton {
                id: focalLengthBtn
                objectName: "focalLengthBtn"
                btnModel: bottomRoot.deviceButtons ? bottomRoot.deviceButtons.focalLengthBtn() : null
                text: bottomRoot.caption(btnModel, "mm")
                textFormat: Text.StyledText
                resizeToFit: true
                showRectangle: false
                height: leftRow.height
                width: bottomRoot.buttonWidth
                visible: btnModel !== null
                enabled: true
                wrapMode: Text.NoWrap
                buttonColor: "lightgreen"
            }
        }
    }

    // Along the foot of the buttons when they do not all fit.
    ScrollMark {
        objectName: "stripScrollMark"
        flickable: leftFlickable
        horizontal: true
        y: leftFlickable.y + leftFlickable.height - height
    }

    // Chained from the right edge leftwards: the live-view buttons shrink to
    // nothing while they are not offered, so the readouts move up to the edge.
    MyDslrButton {
        id: lvUiSwitchBtn
        objectName: "lvUiSwitchBtn"
        readonly property bool shown: btnModel !== null && bottomRoot.showLvBtnSwitch && bottomRoot.liveviewButtonsAllowed
        btnModel: bottomRoot.deviceButtons ? bottomRoot.deviceButtons.lvUiSwitchBtn : null
        anchors.right: parent.right
        anchors.top: parent.top
        width: shown ? bottomRoot.height : 0
        height: shown ? bottomRoot.height : 0
        visible: shown
        enabled: true
        showRectangle: false
        buttonColor: "lightgreen"
    }
    MyDslrButton {
        id: lvFullScreenSwitchBtn
        objectName: "lvFullScreenSwitchBtn"
        readonly property bool shown: btnModel !== null && bottomRoot.showLvFullScreenBtn && bottomRoot.liveviewButtonsAllowed
        btnModel: bottomRoot.deviceButtons ? bottomRoot.deviceButtons.lvFullScreenBtn : null
        anchors.right: lvUiSwitchBtn.left
        anchors.top: parent.top
        width: shown ? bottomRoot.height : 0
        height: shown ? bottomRoot.height : 0
        visible: shown
        enabled: true
        showRectangle: false
        buttonColor: "lightgreen"
    }
    MyDslrButton {
        id: batteryBtn
        objectName: "batteryBtn"
        btnModel: bottomRoot.deviceButtons ? bottomRoot.deviceButtons.batteryBtn() : null
        anchors.right: lvFullScreenSwitchBtn.left
        anchors.top: parent.top
        height: bottomRoot.height
        visible: btnModel !== null
        enabled: true
        showRectangle: false
        buttonColor: "lightgreen"
    }
    MyDslrButton {
        id: remainingFreeBtn
        objectName: "remainingFreeBtn"
        btnModel: bottomRoot.deviceButtons ? bottomRoot.deviceButtons.remainingFreeBtn() : null
        anchors.right: batteryBtn.left
        anchors.top: parent.top
        height: bottomRoot.height
        visible: btnModel !== null
        enabled: true
        showRectangle: false
        buttonColor: "lightgreen"
    }
}
