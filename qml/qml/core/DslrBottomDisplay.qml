import QtQuick 2.4
import "palette.js" as Palette

// The camera's bottom strip: its exposure buttons (shutter speed, aperture,
// ISO, exposure compensation, white balance), the focal length, battery and
// remaining-images readouts and, when asked, the live-view column switch and
// full-screen buttons. It keeps no state: every slot shows the button the
// camera's model holds for that role, an empty slot when it holds none, and
// every press goes to that button.
Item {
    id: bottomRoot

    property var deviceButtons: null
    property bool showLvBtnSwitch: false
    property bool showLvFullScreenBtn: false

    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults
    readonly property var slotButtons: deviceButtons
                                       ? [deviceButtons.shutterBtn, deviceButtons.apertureBtn, deviceButtons.isoBtn,
                                          deviceButtons.expCompBtn, deviceButtons.wbBtn, deviceButtons.focalLengthBtn(),
                                          deviceButtons.batteryBtn(), deviceButtons.remainingFreeBtn()]
                                       : []

    implicitHeight: 42

    Row {
        id: strip
        objectName: "bottomStrip"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        spacing: 5

        Repeater {
            model: bottomRoot.slotButtons.length
            delegate: MyDslrButton {
                objectName: "bottomSlot" + index
                btnModel: bottomRoot.slotButtons[index] ? bottomRoot.slotButtons[index] : null
                implicitWidth: 96
                implicitHeight: 42
                // An empty slot keeps its place.
                opacity: btnModel ? 1.0 : 0.0
            }
        }
    }

    Row {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 5

        MyDslrButton {
            objectName: "lvUiSwitchButton"
            btnModel: bottomRoot.showLvBtnSwitch && bottomRoot.deviceButtons ? bottomRoot.deviceButtons.lvUiSwitchBtn : null
            implicitWidth: 42
            implicitHeight: 42
        }
        MyDslrButton {
            objectName: "lvFullScreenButton"
            btnModel: bottomRoot.showLvFullScreenBtn && bottomRoot.deviceButtons ? bottomRoot.deviceButtons.lvFullScreenBtn : null
            implicitWidth: 42
            implicitHeight: 42
        }
    }
}
