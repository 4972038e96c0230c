import QtQuick 2.4
import "../core"
import "qrc:/Data/dslr/myFunctions.js" as Mf

// The connections a search found: the device address to probe, then the
// Bluetooth LE devices and serial ports; a click hands the entry to the
// manager dialog and closes.
DialogBase {
    id: discoveryDialog

    dialogComponent: Component {
        Item {
            id: discoveryContent
            objectName: "discoveryContent"

            readonly property var model: discoveryDialog.dialogModel
            readonly property real scale: discoveryDialog.windowStyle.scaleFactor

            implicitWidth: Math.max(addressRow.width + 30, connectionColumn.width + 30)
            implicitHeight: addressRow.height + connectionColumn.height + 30

            Row {
                id: addressRow
                anchors.top: parent.top
                anchors.left: parent.left
                spacing: 10

                MyLabel {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Device address"
                }
                MyButton {
                    objectName: "addressDown"
                    text: "-"
                    onClicked: discoveryContent.model.connectionAddress = discoveryContent.model.connectionAddress - 1
                }
                MyLabel {
                    objectName: "addressLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 52 * discoveryContent.scale
                    fontSize: 14
                    horizontalAlignment: Text.AlignHCenter
                    color: discoveryDialog.windowStyle.colorText
                    text: discoveryContent.model ? discoveryContent.model.connectionAddress : ""
                }
                MyButton {
                    objectName: "addressUp"
                    text: "+"
                    onClicked: discoveryContent.model.connectionAddress = discoveryContent.model.connectionAddress + 1
                }
            }

            Flickable {
                anchors.top: addressRow.bottom
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.margins: 5
                anchors.topMargin: 15
                clip: true
                flickableDirection: Flickable.VerticalFlick
                contentWidth: connectionColumn.width
                contentHeight: connectionColumn.height

                Column {
                    id: connectionColumn
                    spacing: 5

                    Repeater {
                        model: discoveryContent.model ? discoveryContent.model.detectedConnections : []
                        delegate: Item {
                            id: connectionEntry
                            objectName: "connectionEntry"
                            width: connectionRow.width + 20
                            height: connectionRow.height

                            MouseArea {
                                id: connectionMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                onClicked: discoveryContent.model.connectToDevice(modelData)
                            }
                            Rectangle {
                                width: connectionColumn.width
                                height: parent.height
                                color: "black"
                                border.width: 1
                                border.color: discoveryDialog.windowStyle.colorPrimaryLight
                                visible: connectionMouse.containsMouse || connectionEntry.activeFocus
                            }
                            Row {
                                id: connectionRow
                                anchors.left: parent.left
                                anchors.leftMargin: 5
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 5
                                Image {
                                    width: 52 * discoveryContent.scale
                                    height: width
                                    fillMode: Image.PreserveAspectFit
                                    source: Mf.getMocoTypeIcon(modelData.connectionType)
                                }
                                Column {
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 2
                                    MyLabel {
                                        objectName: "connectionName"
                                        color: discoveryDialog.windowStyle.colorText
                                        text: modelData.itemName
                                    }
                                    MyLabel {
                                        objectName: "connectionDescription"
                                        text: modelData.itemDescription
                                    }
                                }
                            }
                        }
                    }
                }
            }

            Component.onCompleted: console.log("moco discovery dialog complete")
        }
    }
}
