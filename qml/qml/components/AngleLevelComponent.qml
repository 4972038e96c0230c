import QtQuick 2.4
import "../core"

// The level panel of the camera screen: the level picture turned by the
// camera's roll (clockwise for a positive angle), with the roll, pitch and
// yaw in degrees as the camera reports them, two decimals each, turning with
// the picture. The camera screen hands the panel its model as osdModel; the
// panel only reads, and shows 0.00 without a camera.
Item {
    id: levelRoot
    objectName: "levelOsd"

    property var osdModel: null

    readonly property var deviceButtons: osdModel && osdModel.deviceButtons ? osdModel.deviceButtons : null
    readonly property real angleLevel: deviceButtons ? deviceButtons.angleLevel : 0
    readonly property real angleLevelPitching: deviceButtons ? deviceButtons.angleLevelPitching : 0
    readonly property real angleLevelYawing: deviceButtons ? deviceButtons.angleLevelYawing : 0

    Image {
        id: levelImage
        objectName: "levelImage"
        anchors.centerIn: parent
        width: levelRoot.width * 0.7
        height: levelRoot.height * 0.7
        source: "qrc:/images/images/angle_level.png"
        fillMode: Image.PreserveAspectFit
        smooth: true
        rotation: levelRoot.angleLevel

        MyLabel {
            id: angleText
            objectName: "angleText"
            anchors.horizontalCenter: parent.horizontalCenter
            y: parent.height / 2 - paintedHeight - 10
            fontSize: 14
            text: levelRoot.angleLevel.toFixed(2)
        }

        MyLabel {
            id: anglePitchingText
            objectName: "anglePitchingText"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: angleText.top
            anchors.bottomMargin: 20
            fontSize: 14
            text: levelRoot.angleLevelPitching.toFixed(2)
        }

        MyLabel {
            id: angleYawingText
            objectName: "angleYawingText"
            anchors.left: angleText.right
            anchors.leftMargin: 20
            anchors.top: angleText.top
            fontSize: 14
            text: levelRoot.angleLevelYawing.toFixed(2)
        }
    }
}
