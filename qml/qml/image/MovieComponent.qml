import QtQuick 2.4
import "../core" as UiCore

// The page of one movie: for now its file name, until the player is built.
FocusScope {
    id: movieComponentRoot
    objectName: "movieComponentRoot"

    readonly property var gallery: typeof galleryModel !== "undefined" ? galleryModel : null

    anchors.fill: parent
    focus: true

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    UiCore.MyLabel {
        objectName: "moviePageName"
        anchors.centerIn: parent
        fontSize: 16
        text: movieComponentRoot.gallery && movieComponentRoot.gallery.displayedImage
              ? movieComponentRoot.gallery.displayedImage.fileName : ""
    }

    Component.onCompleted: forceActiveFocus()
}
