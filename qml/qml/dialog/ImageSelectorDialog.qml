import QtQuick 2.4
import "../core"
import "../image"

// The picture picker: one folder of the local image tree as the gallery's
// grid of thumbnail cards, every click on a card handed to the model, which
// enters a folder, goes up on "..", or takes a picture and closes. The
// camera screen opens it to choose the live-view ghost picture.
DialogBase {
    id: imageSelectorDialog

    dialogComponent: Component {
        Item {
            id: imageSelectorRoot
            objectName: "imageSelectorRoot"

            readonly property var model: imageSelectorDialog.dialogModel
            readonly property real layerWidth: parent && parent.screenWidth ? parent.screenWidth : 0
            readonly property real layerHeight: parent && parent.screenHeight ? parent.screenHeight : 0
            readonly property real slotWidth: igControl.itemWidth + 10

            function imgChanged() {
                console.log("imgChanged")
                console.log("image selector layer " + layerWidth + " x " + layerHeight + ", cards "
                            + igControl.itemWidth + " x " + igControl.itemHeight)
                igControl.setImageObject(model ? model.images : null)
            }

            // One card slot fewer than fit across the layer, and as many whole
            // card heights as fit down it; a layer narrower than one slot
            // asks for no width rather than a negative one, and the frame
            // then takes the width of its title bar.
            implicitWidth: Math.max(0, (Math.floor(layerWidth / slotWidth) - 1) * slotWidth + 20)
            implicitHeight: Math.floor(layerHeight / igControl.itemHeight) * igControl.itemHeight + 20

            GalleryControl {
                id: igControl
                objectName: "imageSelectorGallery"
                anchors.fill: parent

                // Every folder opens with the focus position on its first card.
                property int itemRow: 0
                property int itemColumn: 0

                onGalleryItemClicked: {
                    if (imageSelectorRoot.model)
                        imageSelectorRoot.model.imageClicked(imgObj)
                }
            }

            Component.onCompleted: {
                console.log("imageselector loaded " + model)
                if (!model)
                    return
                model.imagesChanged.connect(imgChanged)
                // The frame may have announced the view before this content
                // was made.
                if (model.images)
                    imgChanged()
            }
            Component.onDestruction: {
                if (model)
                    model.imagesChanged.disconnect(imgChanged)
            }
        }
    }
}
