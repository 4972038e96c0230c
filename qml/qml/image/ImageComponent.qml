import QtQuick 2.4
import imagerenderer 1.0
import busyindicator 1.0
import "../core" as UiCore
import "fileurl.js" as FileUrl

// The page of one image: the viewer item over the whole page, and over it
// the on-screen display (a toggle, a row of buttons, the EXIF panel, a strip
// of the folder's entries) and the box that names the file being decoded.
FocusScope {
    id: imageViewerRoot
    objectName: "imageViewerRoot"

    readonly property var gallery: typeof galleryModel !== "undefined" ? galleryModel : null
    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : null
    readonly property real scaleFactor: windowStyle ? windowStyle.scaleFactor : 1.0
    readonly property color colorPrimaryLight: windowStyle ? windowStyle.colorPrimaryLight : "#CFD8DC"
    readonly property color colorAccent: windowStyle ? windowStyle.colorAccent : "#FF9800"

    property bool isOsdVisible: false
    property bool isImageLoading: false
    property int focusedItem: 0

    anchors.fill: parent
    focus: true

    // Puts the displayed image's card in the strip's middle, at once.
    function onImageChanged() {
        if (gallery === null || gallery === undefined || !gallery.displayedImage)
            return
        imgViewerGalleryPath.highlightMoveDuration = 0
        imgViewerGalleryPath.currentIndex = gallery.displayedImage.index()
        imgViewerGalleryPath.positionViewAtIndex(imgViewerGalleryPath.currentIndex, PathView.Center)
    }

    function nextImage() {
        if (imgRenderer.isLoading || !gallery)
            return
        gallery.nextImage()
        hideTimer.restart()
    }

    function previousImage() {
        if (imgRenderer.isLoading || !gallery)
            return
        gallery.previousImage()
        hideTimer.restart()
    }

    function stripForward() {
        imgViewerGalleryPath.incrementCurrentIndex()
        hideTimer.restart()
    }

    function stripBack() {
        imgViewerGalleryPath.decrementCurrentIndex()
        hideTimer.restart()
    }

    onIsOsdVisibleChanged: {
        if (isOsdVisible) {
            hideTimer.start()
            onImageChanged()
            osdRow.forceActiveFocus()
        } else {
            hideTimer.stop()
            imgRenderer.forceActiveFocus()
        }
    }

    Component.onCompleted: {
        console.log("image viewer loaded")
        if (gallery) {
            gallery.displayedImageChanged.connect(onImageChanged)
            if (gallery.displayedImage)
                onImageChanged()
        }
        imgRenderer.forceActiveFocus()
    }

    Component.onDestruction: {
        if (gallery)
            gallery.displayedImageChanged.disconnect(onImageChanged)
    }

    Timer {
        id: hideTimer
        objectName: "hideTimer"
        interval: 5000
        repeat: false
        onTriggered: imageViewerRoot.isOsdVisible = false
    }

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    ImageRenderer {
        id: imgRenderer
        objectName: "imgRenderer"
        anchors.fill: parent
        focus: !imageViewerRoot.isOsdVisible
        imageObject: imageViewerRoot.gallery ? imageViewerRoot.gallery.displayedImage : null
        imgRotationMode: imageViewerRoot.gallery ? imageViewerRoot.gallery.imgRotationMode : 0

        onImageLoadProgress: {
            imageViewerRoot.isImageLoading = started
            imageProgressItem.fileName = fileName !== "" ? "Displaying " + fileName : ""
        }
        onMouseDoubleClick: if (imageViewerRoot.gallery) imageViewerRoot.gallery.toggleFullScreen()
        onFlingLeft: imageViewerRoot.previousImage()
        onFlingRight: imageViewerRoot.nextImage()

        Keys.onReleased: {
            console.log("imageViewerRoot released key " + event.key)
            console.log("is autorepeat " + event.isAutoRepeat)
            if (event.key === Qt.Key_F5) {
                event.accepted = true
                imageViewerRoot.nextImage()
            } else if (event.key === Qt.Key_F6) {
                event.accepted = true
                imageViewerRoot.previousImage()
            } else if (event.key === Qt.Key_Control) {
                event.accepted = true
                imageViewerRoot.isOsdVisible = !imageViewerRoot.isOsdVisible
            } else if ((event.key === Qt.Key_Right || event.key === Qt.Key_Left) && !imgRenderer.isZoomed()) {
                // With nothing to pan the arrows step as F5 and F6 do;
                // zoomed in, the item pans with them.
                event.accepted = true
                if (event.key === Qt.Key_Right)
                    imageViewerRoot.nextImage()
                else
                    imageViewerRoot.previousImage()
            }
        }
    }

    // Until the viewer has a picture of its own (the first one still being
    // decoded, or one that cannot be decoded) the view is never an empty
    // black field: it shows the picture's thumbnail, or says that there is
    // no picture to show.
    Image {
        id: stillPreview
        objectName: "stillPreview"
        anchors.fill: imgRenderer
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        cache: false
        readonly property var entry: imageViewerRoot.gallery ? imageViewerRoot.gallery.displayedImage : null
        source: !imgRenderer.hasImage && entry && entry.thumbPath !== "" ? FileUrl.fromLocalFile(entry.thumbPath) : ""
        visible: !imgRenderer.hasImage && status === Image.Ready
    }

    // A picture that cannot be decoded is said so, with why, also over its
    // thumbnail.
    UiCore.MyLabel {
        objectName: "noPictureLabel"
        anchors.centerIn: imgRenderer
        width: Math.max(0, imgRenderer.width - 40)
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        fontSize: 16
        visible: !imgRenderer.hasImage && !imgRenderer.isLoading && stillPreview.entry !== null
                 && (!stillPreview.visible || imgRenderer.loadError !== "")
        text: !stillPreview.entry ? ""
              : imgRenderer.loadError !== "" ? "The picture " + stillPreview.entry.fileName + " cannot be shown: " + imgRenderer.loadError + "."
              : "No picture to show in " + stillPreview.entry.fileName
    }

    // A picture shown smaller than it is, for want of memory, says so: at
    // 1:1 a reduced picture is not what the camera took.
    UiCore.MyLabel {
        objectName: "reducedLabel"
        anchors.bottom: imgRenderer.bottom
        anchors.bottomMargin: 12
        anchors.horizontalCenter: imgRenderer.horizontalCenter
        width: Math.max(0, imgRenderer.width - 40)
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        fontSize: 14
        visible: imgRenderer.hasImage && imgRenderer.reducedNote !== ""
        text: imgRenderer.reducedNote
    }

    // The picture in grey while the next one is decoded.
    ShaderEffectSource {
        id: rendererSource
        anchors.fill: imgRenderer
        sourceItem: imgRenderer
        hideSource: false
        visible: false
        live: imageViewerRoot.isImageLoading
    }

    ShaderEffect {
        id: greyOverlay
        objectName: "greyOverlay"
        anchors.fill: imgRenderer
        visible: imageViewerRoot.isImageLoading
        property variant source: rendererSource
        fragmentShader: "
            varying highp vec2 qt_TexCoord0;
            uniform sampler2D source;
            uniform lowp float qt_Opacity;
            void main() {
                lowp vec4 p = texture2D(source, qt_TexCoord0);
                lowp float g = 0.344 * p.r + 0.5 * p.g + 0.156 * p.b;
                gl_FragColor = vec4(g, g, g, p.a) * qt_Opacity;
            }"
    }

    Item {
        id: controlsLayer
        objectName: "controlsLayer"
        anchors.fill: parent
        enabled: !imageViewerRoot.isImageLoading

        UiCore.MyButton {
            id: toggleOSD
            objectName: "toggleOSD"
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.margins: 10
            hasIcon: true
            showRectangle: false
            iconSource: "qrc:/images/images/prop_osd.png"
            opacity: imageViewerRoot.isOsdVisible ? 1.0 : 0.5
            onClicked: imageViewerRoot.isOsdVisible = !imageViewerRoot.isOsdVisible
        }

        Row {
            id: osdRow
            objectName: "osdRow"
            anchors.top: parent.top
            anchors.topMargin: -height
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10
            focus: imageViewerRoot.isOsdVisible

            onActiveFocusChanged: {
                if (activeFocus && children[imageViewerRoot.focusedItem])
                    children[imageViewerRoot.focusedItem].forceActiveFocus()
            }

            Keys.onReleased: {
                if (event.key === Qt.Key_Left) {
                    event.accepted = true
                    imageViewerRoot.focusedItem = imageViewerRoot.focusedItem <= 0 ? 6 : imageViewerRoot.focusedItem - 1
                    hideTimer.restart()
                } else if (event.key === Qt.Key_Right) {
                    event.accepted = true
                    imageViewerRoot.focusedItem = imageViewerRoot.focusedItem >= 6 ? 0 : imageViewerRoot.focusedItem + 1
                    hideTimer.restart()
                } else if (event.key === Qt.Key_Control) {
                    event.accepted = true
                    imageViewerRoot.isOsdVisible = !imageViewerRoot.isOsdVisible
                } else if (event.key === Qt.Key_Shift) {
                    event.accepted = true
                    if (imgViewerGalleryPath.currentItem)
                        imgViewerGalleryPath.currentItem.showImage()
                } else if (event.key === Qt.Key_F5) {
                    event.accepted = true
                    imageViewerRoot.stripBack()
                } else if (event.key === Qt.Key_F6) {
                    event.accepted = true
                    imageViewerRoot.stripForward()
                }
            }

            UiCore.MyButton {
                id: lrtHistogramBtn
                objectName: "lrtHistogramBtn"
                hasIcon: true
                iconSource: "qrc:/images/images/histogram.png"
                isChecked: imgRenderer.histogramMode > 0
                focus: imageViewerRoot.focusedItem === 0
                onClicked: {
                    imgRenderer.histogramMode = imgRenderer.histogramMode + 1
                    hideTimer.restart()
                }
            }
            UiCore.MyButton {
                id: lrtExifBtn
                objectName: "lrtExifBtn"
                text: "Exif"
                isChecked: imgRenderer.exifDataMode > 0
                focus: imageViewerRoot.focusedItem === 1
                onClicked: {
                    imgRenderer.exifDataMode = imgRenderer.exifDataMode + 1
                    hideTimer.restart()
                }
            }
            UiCore.MyDslrButton {
                objectName: "rotateBtn"
                btnModel: imageViewerRoot.gallery ? imageViewerRoot.gallery.imgRotateBtn() : null
                focus: imageViewerRoot.focusedItem === 2
                onClicked: hideTimer.restart()
            }
            UiCore.MyButton {
                objectName: "lockBtn"
                hasIcon: true
                iconSource: "qrc:/images/images/lock.png"
                isChecked: imgRenderer.lockPanAndZoom
                focus: imageViewerRoot.focusedItem === 3
                onClicked: {
                    imgRenderer.lockPanAndZoom = !imgRenderer.lockPanAndZoom
                    hideTimer.restart()
                }
            }
            UiCore.MyDslrButton {
                objectName: "filterAllBtn"
                btnModel: imageViewerRoot.gallery ? imageViewerRoot.gallery.filterAllBtn() : null
                focus: imageViewerRoot.focusedItem === 4
                onClicked: {
                    hideTimer.restart()
                    imageViewerRoot.onImageChanged()
                }
            }
            UiCore.MyDslrButton {
                objectName: "filterJpgBtn"
                btnModel: imageViewerRoot.gallery ? imageViewerRoot.gallery.filterJpgBtn() : null
                focus: imageViewerRoot.focusedItem === 5
                onClicked: {
                    hideTimer.restart()
                    imageViewerRoot.onImageChanged()
                }
            }
            UiCore.MyDslrButton {
                objectName: "filterRawBtn"
                btnModel: imageViewerRoot.gallery ? imageViewerRoot.gallery.filterRawBtn() : null
                focus: imageViewerRoot.focusedItem === 6
                onClicked: {
                    hideTimer.restart()
                    imageViewerRoot.onImageChanged()
                }
            }
            UiCore.MyDslrButton {
                objectName: "shareBtn"
                btnModel: imageViewerRoot.gallery ? imageViewerRoot.gallery.shareBtn() : null
            }

            states: State {
                name: "visible"
                when: imageViewerRoot.isOsdVisible
                PropertyChanges { target: osdRow; anchors.topMargin: 10 }
            }
            transitions: Transition {
                reversible: true
                NumberAnimation { property: "anchors.topMargin"; duration: 300; easing.type: Easing.InOutQuad }
            }
        }

        Flickable {
            id: exifFlickable
            objectName: "exifFlickable"
            anchors.top: toggleOSD.bottom
            anchors.topMargin: 10
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 10
            anchors.left: parent.left
            anchors.leftMargin: -width
            width: exifColumn.width + 30
            flickableDirection: Flickable.VerticalFlick
            clip: true
            contentWidth: exifColumn.width + 30
            contentHeight: exifColumn.height + 10

            Rectangle {
                objectName: "exifBackdrop"
                x: exifColumn.x
                y: exifColumn.y
                width: exifColumn.width + 30
                height: exifColumn.height + 10
                color: "black"
                opacity: 0.7
            }

            Column {
                id: exifColumn
                objectName: "exifColumn"
                property int titleWidth: 0
                readonly property int fontSize: imgRenderer.exifDataMode === 2 ? 20 : 14

                Repeater {
                    model: imgRenderer.exifValues
                    delegate: Row {
                        spacing: 10
                        UiCore.MyLabel {
                            id: titleText
                            objectName: "titleText"
                            text: modelData ? modelData.title : ""
                            color: imageViewerRoot.colorPrimaryLight
                            fontSize: exifColumn.fontSize
                            horizontalAlignment: Text.AlignRight
                            width: exifColumn.titleWidth
                            // The column is as wide as its widest title, in
                            // whatever font size the panel shows; a title
                            // measured before its font was set would
                            // otherwise leave the longer ones sticking out.
                            function fitTitle() {
                                if (implicitWidth > exifColumn.titleWidth)
                                    exifColumn.titleWidth = Math.ceil(implicitWidth)
                            }
                            onImplicitWidthChanged: fitTitle()
                            Component.onCompleted: fitTitle()
                        }
                        UiCore.MyLabel {
                            objectName: "valueText"
                            text: modelData ? modelData.value : ""
                            fontSize: exifColumn.fontSize
                        }
                    }
                }
            }

            states: State {
                name: "visible"
                when: imgRenderer.exifDataMode > 0
                PropertyChanges { target: exifFlickable; anchors.leftMargin: 10 }
            }
            transitions: Transition {
                reversible: true
                NumberAnimation { property: "anchors.leftMargin"; duration: 300; easing.type: Easing.InOutQuad }
            }
        }

        PathView {
            id: imgViewerGalleryPath
            objectName: "imgViewerGalleryPath"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: -height
            height: parent.height * 0.25
            clip: true
            pathItemCount: 15
            preferredHighlightBegin: 0.5
            preferredHighlightEnd: 0.5
            highlightRangeMode: PathView.StrictlyEnforceRange
            snapMode: PathView.SnapOneItem
            model: imageViewerRoot.gallery && imageViewerRoot.gallery.images
                   ? imageViewerRoot.gallery.images.filteredItems : []

            onDragStarted: hideTimer.stop()
            onDragEnded: hideTimer.start()
            onFlickStarted: hideTimer.stop()
            onFlickEnded: hideTimer.start()

            path: Path {
                startX: 0
                startY: imgViewerGalleryPath.height / 2
                PathAttribute { name: "z"; value: 0 }
                PathAttribute { name: "angle"; value: 60 }
                PathAttribute { name: "scale"; value: 0.5 }
                PathLine { x: imgViewerGalleryPath.width / 2; y: imgViewerGalleryPath.height / 2 }
                PathAttribute { name: "z"; value: 100 }
                PathAttribute { name: "angle"; value: 0 }
                PathAttribute { name: "scale"; value: 1 }
                PathLine { x: imgViewerGalleryPath.width; y: imgViewerGalleryPath.height / 2 }
                PathAttribute { name: "z"; value: 0 }
                PathAttribute { name: "angle"; value: -60 }
                PathAttribute { name: "scale"; value: 0.5 }
            }

            delegate: Rectangle {
                id: imgRect
                objectName: "imgRect"
                readonly property var entry: modelData
                readonly property real rotationAngle: PathView.angle !== undefined ? PathView.angle : 0
                readonly property real pathScale: PathView.scale !== undefined ? PathView.scale : 1

                function showImage() {
                    if (imageViewerRoot.gallery && entry)
                        imageViewerRoot.gallery.galleryItemClicked(entry, false)
                }

                width: 170 * imageViewerRoot.scaleFactor
                height: imgThumb.height + imgName.contentHeight + 20
                color: "black"
                antialiasing: true
                // The folder's parent entry ".." is no picture: as in the
                // capture history, its card keeps its place but is not drawn.
                visible: entry !== null && entry !== undefined && !entry.isParentFolder()
                border.width: 2
                border.color: imageViewerRoot.gallery && entry === imageViewerRoot.gallery.displayedImage
                              ? imageViewerRoot.colorAccent : imageViewerRoot.colorPrimaryLight
                z: PathView.z !== undefined ? PathView.z : 0
                scale: (imgViewerGalleryPath.height - 10) / height * pathScale
                transform: Rotation {
                    origin.x: imgRect.width / 2
                    origin.y: imgRect.height / 2
                    axis { x: 0; y: 1; z: 0 }
                    angle: imgRect.rotationAngle
                }

                Image {
                    id: imgThumb
                    objectName: "imgThumb"
                    anchors.top: parent.top
                    anchors.topMargin: 5
                    anchors.left: parent.left
                    anchors.right: parent.right
                    height: 120 * imageViewerRoot.scaleFactor
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    source: imgRect.entry && imgViewerGalleryPath.visible && imgRect.entry.thumbPath !== ""
                            ? FileUrl.fromLocalFile(imgRect.entry.thumbPath) : ""
                    layer.enabled: imageViewerRoot.isImageLoading
                    layer.effect: ShaderEffect {
                        fragmentShader: greyOverlay.fragmentShader
                    }
                }

                UiCore.MyLabel {
                    id: imgName
                    objectName: "imgName"
                    anchors.top: imgThumb.bottom
                    anchors.topMargin: 5
                    anchors.left: parent.left
                    anchors.right: parent.right
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    fontSize: 12
                    text: imgRect.entry ? imgRect.entry.fileName : ""
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        imgRect.showImage()
                        hideTimer.restart()
                    }
                }
            }

            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.NoButton
                onWheel: {
                    var delta = wheel.angleDelta.y / 8 / 15
                    if (delta > 0)
                        imageViewerRoot.stripForward()
                    else
                        imageViewerRoot.stripBack()
                }
            }

            states: State {
                name: "visible"
                when: imageViewerRoot.isOsdVisible
                PropertyChanges { target: imgViewerGalleryPath; anchors.bottomMargin: 10 }
            }
            transitions: Transition {
                reversible: true
                NumberAnimation { property: "anchors.bottomMargin"; duration: 300; easing.type: Easing.InOutQuad }
            }
        }
    }

    Item {
        id: imageProgressItem
        objectName: "imageProgressItem"
        property string fileName: ""
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: -height
        width: parent.width * 0.3
        height: 52 * imageViewerRoot.scaleFactor

        Rectangle {
            anchors.fill: parent
            color: "black"
            opacity: 0.7
            border.width: 1
            border.color: imageViewerRoot.colorPrimaryLight
        }

        UiCore.MyLabel {
            id: fileNameLabel
            objectName: "fileNameLabel"
            anchors.left: parent.left
            anchors.right: busyIndicator.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            fontSize: 14
            text: imageProgressItem.fileName
        }

        BusyIndicator {
            id: busyIndicator
            objectName: "busyIndicator"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.rightMargin: 5
            width: parent.height - 10
            height: width
            foregroundColor: imageViewerRoot.colorPrimaryLight
            RotationAnimator on rotation {
                running: imageViewerRoot.isImageLoading
                loops: Animation.Infinite
                from: 0
                to: 360
                duration: 1000
            }
        }

        states: State {
            name: "visible"
            when: imageViewerRoot.isImageLoading
            PropertyChanges { target: imageProgressItem; anchors.bottomMargin: 10 }
        }
        transitions: Transition {
            reversible: true
            NumberAnimation { property: "anchors.bottomMargin"; duration: 300; easing.type: Easing.Linear }
        }
    }
}
