import QtQuick 2.4
import "../core"

// The gallery screen: one page at a time by the model's galleryMode (the
// thumbnail grid, the image viewer or the movie player), each loaded with
// the model as `galleryModel`; a progress panel for single and bulk
// transfers; the close button; Escape and Back leave the image or the gallery.
ScreenBase {
    id: imageGalleryRoot

    screenComponent: Component {
        Item {
            id: galleryRoot
            objectName: "galleryRoot"

            readonly property var model: imageGalleryRoot.screenModel
            readonly property bool inProgress: model ? (model.isBulkImageDownload
                                                        || (model.imageProgress ? model.imageProgress.inProgress : false))
                                                     : false
            readonly property bool inBulkProgress: model && model.bulkProgress ? model.bulkProgress.inProgress : false

            anchors.fill: parent
            focus: true

            function prepareGallery() {
                var mode = model ? model.galleryMode : -1
                galleryLoader.active = mode === 0
                imageLoader.active = mode === 1
                movieLoader.active = mode === 2
            }

            function galleryModeChanged() {
                prepareGallery()
            }

            Component.onCompleted: {
                console.log("ImageGalleryScreen completed")
                if (model) {
                    model.prepareGallery.connect(prepareGallery)
                    model.galleryModeChanged.connect(galleryModeChanged)
                }
                forceActiveFocus()
            }

            Component.onDestruction: {
                console.log("ImageGalleryScreen destroyed")
                if (model) {
                    model.prepareGallery.disconnect(prepareGallery)
                    model.galleryModeChanged.disconnect(galleryModeChanged)
                }
            }

            Keys.onReleased: {
                console.log("image gallery key released " + event.key)
                if (event.key === Qt.Key_Back || event.key === Qt.Key_Escape) {
                    event.accepted = true
                    if (model)
                        model.closeImageGallery()
                }
            }

            Loader {
                id: galleryLoader
                objectName: "galleryLoader"
                property var galleryModel: imageGalleryRoot.screenModel
                property real scrollLastY: 0
                property int itemRow: 0
                property int itemColumn: 0
                anchors.fill: parent
                active: false
                focus: active
                enabled: !galleryRoot.inProgress && !galleryRoot.inBulkProgress
                source: "qrc:/qml/qml/image/GalleryComponent.qml"
            }

            Loader {
                id: imageLoader
                objectName: "imageLoader"
                property var galleryModel: imageGalleryRoot.screenModel
                anchors.fill: parent
                active: false
                focus: active
                source: "qrc:/qml/qml/image/ImageComponent.qml"
            }

            Loader {
                id: movieLoader
                objectName: "movieLoader"
                property var galleryModel: imageGalleryRoot.screenModel
                anchors.fill: parent
                active: false
                focus: active
                source: "qrc:/qml/qml/image/MovieComponent.qml"
            }

            Item {
                id: imageProgressItem
                objectName: "imageProgressItem"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: -height
                // A third of a wide window; on a narrow or dense one as much
                // as its titles and bars need, never past the window.
                width: Math.min(parent.width - 20,
                                Math.max(parent.width * 0.3, 320 * imageGalleryRoot.windowStyle.scaleFactor))
                height: progressColumn.height + 20
                visible: false

                states: State {
                    name: "visible"
                    when: galleryRoot.inProgress || galleryRoot.inBulkProgress
                    PropertyChanges { target: imageProgressItem; visible: true; anchors.bottomMargin: 10 }
                }
                transitions: Transition {
                    reversible: true
                    SequentialAnimation {
                        PropertyAnimation { target: imageProgressItem; property: "visible"; duration: 1 }
                        NumberAnimation { target: imageProgressItem; property: "anchors.bottomMargin"; duration: 300 }
                    }
                }

                Rectangle {
                    anchors.fill: parent
                    color: "black"
                    opacity: 0.7
                    border.width: 1
                    border.color: imageGalleryRoot.windowStyle.colorPrimaryLight
                }

                Column {
                    id: progressColumn
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 10

                    Item {
                        id: imageLoadBulkProgress
                        objectName: "imageLoadBulkProgress"
                        width: parent.width
                        height: bulkColumn.height + 10
                        visible: galleryRoot.inBulkProgress

                        Column {
                            id: bulkColumn
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.top: parent.top
                            anchors.margins: 10
                            spacing: 5

                            MyLabel {
                                objectName: "bulkProgressTitle"
                                fontSize: 12
                                width: parent.width
                                // The whole name: wrapped, broken anywhere
                                // when it has no space.
                                wrapMode: Text.Wrap
                                text: galleryRoot.model && galleryRoot.model.bulkProgress
                                      ? galleryRoot.model.bulkProgress.progressTitle : ""
                            }
                            MyProgress {
                                width: imageProgressItem.width * 0.7
                                height: 24
                                progress: galleryRoot.model && galleryRoot.model.bulkProgress
                                          ? galleryRoot.model.bulkProgress.progress : 0
                            }
                            MyButton {
                                objectName: "bulkCancelButton"
                                text: "Cancel"
                                width: 100
                                onClicked: if (galleryRoot.model) galleryRoot.model.cancelBulkProgress()
                            }
                        }
                    }

                    Item {
                        id: imageLoadProgress
                        objectName: "imageLoadProgress"
                        width: parent.width
                        height: transferColumn.height + 10
                        visible: galleryRoot.inProgress || (galleryRoot.model ? galleryRoot.model.isBulkImageDownload : false)

                        Column {
                            id: transferColumn
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.top: parent.top
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            spacing: 5

                            MyLabel {
                                objectName: "transferProgressTitle"
                                fontSize: 12
                                width: parent.width
                                // The whole name: wrapped, broken anywhere
                                // when it has no space.
                                wrapMode: Text.Wrap
                                text: galleryRoot.model && galleryRoot.model.imageProgress
                                      ? galleryRoot.model.imageProgress.progressTitle : ".."
                            }
                            MyProgress {
                                width: imageProgressItem.width * 0.7
                                height: 24
                                progress: galleryRoot.model && galleryRoot.model.imageProgress
                                          ? galleryRoot.model.imageProgress.progress : 0
                            }
                        }
                    }
                }
            }

            MyButton {
                id: closeButton
                objectName: "galleryCloseButton"
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 10
                width: 36
                height: width
                circleButton: true
                isTransparent: true
                isChecked: true
                hasIcon: true
                iconSource: "qrc:/images/images/close.png"
                enabled: !(galleryRoot.inProgress && galleryRoot.inBulkProgress)
                onClicked: if (galleryRoot.model) galleryRoot.model.closeImageGallery()
            }
        }
    }
}
