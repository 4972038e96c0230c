import QtQuick 2.4
import "../core" as UiCore

// The page of one image: for now its file name, until the viewer is built.
FocusScope {
    id: imageComponentRoot
    objectName: "imageComponentRoot"

    readonly property var gallery: typeof galleryModel !== "undefined" ? galleryModel : null

    anchors.fill: parent
    focus: true

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    UiCore.MyLabel {
        objectName: "imagePageName"
        anchors.centerIn: parent
        fontSize: 16
        text: imageComponentRoot.gallery && imageComponentRoot.gallery.displayedImage
              ? imageComponentRoot.gallery.displayedImage.fileName : ""
    }

    Component.onCompleted: forceActiveFocus()
}
