import QtQuick 2.4
import "../core"

// The value list of one list button: one row per entry, the selected entry
// marked; a click hands the entry's index to the button and closes.
DialogBase {
    id: propertyDialogRoot

    readonly property var button: dialogModel ? dialogModel.button : null

    dialogComponent: Component {
        Item {
            id: content
            objectName: "propertyDialogContent"
            implicitWidth: entryColumn.width + 40
            implicitHeight: entryColumn.height + 40 * propertyDialogRoot.windowStyle.scaleFactor

            Flickable {
                anchors.fill: parent
                anchors.margins: 10
                flickableDirection: Flickable.VerticalFlick
                clip: true
                contentHeight: entryColumn.height

                Column {
                    id: entryColumn
                    spacing: 5
                    Repeater {
                        model: propertyDialogRoot.button ? propertyDialogRoot.button.propertyDisplayValues : []
                        delegate: MyButton {
                            objectName: "propertyEntry" + index
                            implicitWidth: 300
                            implicitHeight: 52
                            text: modelData && modelData.title !== undefined ? modelData.title : ""
                            isChecked: propertyDialogRoot.button ? index === propertyDialogRoot.button.itemIndex : false
                            onClicked: {
                                if (propertyDialogRoot.button)
                                    propertyDialogRoot.button.setDslrPropertyValue(index)
                                propertyDialogRoot.closeDialog()
                            }
                        }
                    }
                }
            }
        }
    }
}
