import QtQuick 2.4
import "../core" as UiCore
import "../core/palette.js" as Palette
import "qrc:/Data/dslr/myFunctions.js" as Mf

// The grid page of the gallery: the row of buttons, the thumbnail grid of
// the model's folder and the selection menu that slides in from the left.
// The loader that holds the page keeps the grid's scroll position and
// focused cell (scrollLastY, itemRow, itemColumn) for the next grid page.
FocusScope {
    id: galleryComponentRoot
    objectName: "galleryComponentRoot"

    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults
    readonly property var gallery: typeof galleryModel !== "undefined" ? galleryModel : null
    property int focusedIndex: 0
    property var connectedRoot: null
    // The selection menu is on the screen: in place, or sliding in or out.
    // Until it has gone, what lies under it takes no press: a second press
    // on its item (a double click) would otherwise land on the cell that
    // the sliding menu uncovers.
    readonly property bool selectionMenuOnScreen: selectionMenuItem.x + selectionMenuItem.width > 0.5

    anchors.fill: parent
    focus: true

    function prepareGallery() {
        if (typeof scrollLastY !== "undefined")
            galleryCtrl.lastScrollY = scrollLastY
        if (typeof galleryRoot !== "undefined" && galleryRoot) {
            connectedRoot = galleryRoot
            connectedRoot.widthChanged.connect(galleryCtrl.drawImages)
            connectedRoot.heightChanged.connect(galleryCtrl.drawImages)
        }
        if (gallery)
            gallery.imagesChanged.connect(imagesChanged)
        imagesChanged()
    }

    function imagesChanged() {
        console.log("imagesChanged")
        galleryCtrl.setImageObject(gallery ? gallery.images : null)
    }

    Component.onCompleted: {
        console.log("gallery loaded ")
        prepareGallery()
        forceActiveFocus()
    }

    Component.onDestruction: {
        console.log("GalleryComponenet onDestruction ")
        if (typeof scrollLastY !== "undefined") {
            scrollLastY = galleryCtrl.contantY
            itemColumn = galleryCtrl.focusedImageColumn
            itemRow = galleryCtrl.focusedImageRow
        }
        if (connectedRoot) {
            connectedRoot.widthChanged.disconnect(galleryCtrl.drawImages)
            connectedRoot.heightChanged.disconnect(galleryCtrl.drawImages)
        }
        if (gallery)
            gallery.imagesChanged.disconnect(imagesChanged)
        console.log("GalleryComponenet onDestruction exit")
    }

    Keys.onReleased: {
        console.log("gallery component key " + event.key)
        var next = -1
        switch (event.key) {
        case Qt.Key_Control:
            galleryCtrl.isGalleryFocused = !galleryCtrl.isGalleryFocused
            event.accepted = true
            return
        case Qt.Key_F3:
        case Qt.Key_Left:
            next = Mf.focusItem(focusedIndex - 1, -1, galleryTopRepeater)
            break
        case Qt.Key_F4:
        case Qt.Key_Right:
            next = Mf.focusItem(focusedIndex + 1, 1, galleryTopRepeater)
            break
        default:
            return
        }
        event.accepted = true
        if (next !== -1)
            focusedIndex = next
    }

    Row {
        id: topRow
        objectName: "galleryTopRow"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 10
        height: 52 * galleryComponentRoot.windowStyle.scaleFactor
        spacing: 5
        enabled: !(galleryComponentRoot.gallery && galleryComponentRoot.gallery.isImageSelectionMenuVisible)

        Repeater {
            id: galleryTopRepeater
            model: galleryComponentRoot.gallery ? galleryComponentRoot.gallery.galleryButtons : []

            UiCore.MyDslrButton {
                btnModel: modelData
                focus: index === galleryComponentRoot.focusedIndex && !galleryCtrl.isGalleryFocused
            }
        }
    }

    // The camera of these pictures has gone: why download (and, on its
    // card, delete) is greyed out. A line of its own under the buttons, as
    // wide as the page, wrapped: beside them it ran under the close button.
    UiCore.MyLabel {
        id: cameraGoneLabel
        objectName: "cameraGoneLabel"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: topRow.bottom
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 5
        visible: galleryComponentRoot.gallery ? galleryComponentRoot.gallery.isCameraGone : false
        height: visible ? implicitHeight : 0
        wrapMode: Text.WordWrap
        fontSize: 12
        text: qsTr("The camera is not connected: nothing can be downloaded from it or deleted on it.")
    }

    GalleryControl {
        id: galleryCtrl
        objectName: "galleryCtrl"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: cameraGoneLabel.bottom
        anchors.bottom: parent.bottom
        anchors.margins: 10
        // The label takes the 5 above it, hidden or not.
        anchors.topMargin: 5
        enabled: !(galleryComponentRoot.gallery && galleryComponentRoot.gallery.isImageSelectionMenuVisible)
                 && !galleryComponentRoot.selectionMenuOnScreen

        onGalleryItemClicked: if (galleryComponentRoot.gallery) galleryComponentRoot.gallery.galleryItemClicked(imgObj, isShift)
        onGalleryItemDoubleClicked: if (galleryComponentRoot.gallery) galleryComponentRoot.gallery.galleryItemClicked(imgObj, true)
        onGalleryItemLongCliecked: if (galleryComponentRoot.gallery) galleryComponentRoot.gallery.galleryItemLongClicked(imgObj)
    }

    // While the menu is shown, a click anywhere else hides it.
    MouseArea {
        id: outsideMenuArea
        objectName: "galleryMenuOutside"
        anchors.fill: parent
        enabled: selectionMenuItem.state === "visible"
        onClicked: if (galleryComponentRoot.gallery) galleryComponentRoot.gallery.isImageSelectionMenuVisible = false
    }

    Item {
        id: selectionMenuItem
        objectName: "selectionMenuItem"
        anchors.top: topRow.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.topMargin: 5
        anchors.bottomMargin: 5
        anchors.leftMargin: -width
        width: selectionMenuColumn.width + 20

        states: State {
            name: "visible"
            when: galleryComponentRoot.gallery ? galleryComponentRoot.gallery.isImageSelectionMenuVisible : false
            PropertyChanges { target: selectionMenuItem; anchors.leftMargin: 5 }
        }
        transitions: Transition {
            reversible: true
            NumberAnimation { properties: "anchors.leftMargin"; duration: 300 }
        }

        Rectangle {
            anchors.fill: parent
            color: "black"
            opacity: 0.7
            border.width: 1
            border.color: galleryComponentRoot.windowStyle.colorPrimaryLight
        }

        // A press on the menu between its buttons stays with the menu.
        MouseArea {
            objectName: "selectionMenuBackdrop"
            anchors.fill: parent
        }

        Flickable {
            anchors.fill: parent
            anchors.margins: 5
            clip: true
            flickableDirection: Flickable.VerticalFlick
            contentWidth: width
            contentHeight: selectionMenuColumn.height

            Column {
                id: selectionMenuColumn
                objectName: "selectionMenuColumn"
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 10
                width: 150 * galleryComponentRoot.windowStyle.scaleFactor

                Repeater {
                    model: galleryComponentRoot.gallery ? galleryComponentRoot.gallery.selectionButtons : []

                    UiCore.MyDslrButton {
                        btnModel: modelData
                        width: selectionMenuColumn.width
                    }
                }
            }
        }
    }

    Timer {
        id: selectionMenuTimer
        objectName: "selectionMenuTimer"
        interval: 7000
        repeat: false
        triggeredOnStart: false
        running: selectionMenuItem.state === "visible"
        onTriggered: if (galleryComponentRoot.gallery) galleryComponentRoot.gallery.isImageSelectionMenuVisible = false
    }
}
