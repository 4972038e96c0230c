import QtQuick 2.4
import "../core"

// A panel over the camera screen's live-view area, for now its title only.
// The camera screen hands it its model as osdModel.
FocusScope {
    id: panelRoot

    property var osdModel: null

    MyLabel {
        objectName: "panelTitle"
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.topMargin: 10
        fontSize: 16
        text: "Focus stacking"
    }
}
