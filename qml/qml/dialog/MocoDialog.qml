import QtQuick 2.4
import "../core"
import "qrc:/Data/dslr/myFunctions.js" as Mf

// The motion-control manager: "Search" opens the discovery dialog; the
// active buses, the selected one framed, with a close button each; the
// devices of the selected bus, where a click on an NMX controller opens its
// screen.
DialogBase {
    id: mocoDialog

    dialogComponent: Component {
        Item {
            id: mocoContent
            objectName: "mocoContent"

            // Only the motion-control dialog's model has a manager; the view
            // also loads (empty) on any other dialog model.
            readonly property var manager: mocoDialog.dialogModel && typeof mocoDialog.dialogModel.mocoManager === "function"
                                           ? mocoDialog.dialogModel.mocoManager() : null
            readonly property real scale: mocoDialog.windowStyle.scaleFactor
            readonly property bool hasBuses: !!manager && !!manager.activeBuses && manager.activeBuses.length > 0

            implicitWidth: parent ? parent.screenWidth * 0.8 : 400
            implicitHeight: 500

            MyButton {
                id: searchButton
                objectName: "searchButton"
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.margins: 5
                implicitWidth: 100
                text: "Search"
                onClicked: mocoDialog.dialogModel.searchForDevices()
            }

            MyLabel {
                id: busesLabel
                objectName: "busesLabel"
                anchors.left: parent.left
                anchors.top: searchButton.bottom
                anchors.margins: 5
                anchors.topMargin: 10
                fontSize: 16
                text: "Active MOCO buses"
                visible: mocoContent.hasBuses
            }

            Flickable {
                id: busesFlick
                anchors.left: parent.left
                anchors.top: busesLabel.bottom
                anchors.margins: 5
                width: mocoContent.width
                height: busesRow.height
                clip: true
                flickableDirection: Flickable.HorizontalFlick
                contentWidth: busesRow.width
                contentHeight: busesRow.height
                visible: busesLabel.visible

                Row {
                    id: busesRow
                    spacing: 5

                    Repeater {
                        model: mocoContent.manager ? mocoContent.manager.activeBuses : []
                        delegate: Item {
                            id: busEntry
                            objectName: "busEntry"
                            readonly property bool selected: mocoContent.manager !== null
                                                             && mocoContent.manager.activeBus === modelData.address
                            width: busRow.width + 30 + busClose.width
                            height: Math.max(busRow.height, busClose.height) + 20

                            MouseArea {
                                id: busMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                onClicked: mocoContent.manager.activeBus = modelData.address
                            }
                            Rectangle {
                                objectName: "busFrame"
                                anchors.fill: parent
                                color: "black"
                                border.width: 1
                                border.color: mocoDialog.windowStyle.colorPrimaryLight
                                radius: 4
                                visible: busMouse.containsMouse || busEntry.activeFocus || busEntry.selected
                            }
                            MyButton {
                                id: busClose
                                objectName: "busClose"
                                anchors.left: parent.left
                                anchors.verticalCenter: parent.verticalCenter
                                anchors.margins: 10
                                hasIcon: true
                                iconSource: "qrc:/images/images/closedevice.png"
                                onClicked: mocoDialog.dialogModel.closeBus(modelData)
                            }
                            Row {
                                id: busRow
                                anchors.left: busClose.right
                                anchors.verticalCenter: parent.verticalCenter
                                anchors.margins: 5
                                spacing: 5
                                Image {
                                    width: 52 * mocoContent.scale
                                    height: width
                                    fillMode: Image.PreserveAspectFit
                                    source: Mf.getMocoTypeIcon(modelData.connectionType)
                                }
                                Column {
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 2
                                    MyLabel {
                                        objectName: "busName"
                                        color: mocoDialog.windowStyle.colorText
                                        text: modelData.itemName
                                    }
                                    MyLabel {
                                        objectName: "busDescription"
                                        color: mocoDialog.windowStyle.colorText
                                        text: modelData.itemDescription
                                    }
                                }
                            }
                        }
                    }
                }
            }

            MyLabel {
                id: devicesLabel
                objectName: "devicesLabel"
                anchors.left: parent.left
                anchors.top: busesFlick.bottom
                anchors.margins: 5
                anchors.topMargin: 10
                fontSize: 16
                text: "Selected MOCO bus devices"
                visible: busesLabel.visible && mocoContent.manager.busDevices.length > 0
            }

            Flickable {
                id: devicesFlick
                anchors.left: parent.left
                anchors.top: devicesLabel.bottom
                anchors.margins: 5
                width: mocoContent.width
                height: devicesRow.height
                clip: true
                flickableDirection: Flickable.HorizontalFlick
                contentWidth: devicesRow.width
                contentHeight: devicesRow.height
                visible: devicesLabel.visible

                Row {
                    id: devicesRow
                    spacing: 5

                    Repeater {
                        model: mocoContent.manager ? mocoContent.manager.busDevices : []
                        delegate: Item {
                            id: deviceEntry
                            objectName: "deviceEntry"
                            width: deviceRow.width + 20
                            height: deviceRow.height + 30

                            MouseArea {
                                id: deviceMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                onClicked: mocoDialog.dialogModel.deviceItemClicked(modelData)
                            }
                            Rectangle {
                                anchors.fill: parent
                                color: "black"
                                border.width: 1
                                border.color: mocoDialog.windowStyle.colorPrimaryLight
                                radius: 4
                                visible: deviceMouse.containsMouse || deviceEntry.activeFocus
                            }
                            Row {
                                id: deviceRow
                                anchors.left: parent.left
                                anchors.leftMargin: 5
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 5
                                Image {
                                    width: 52 * mocoContent.scale
                                    height: width
                                    fillMode: Image.PreserveAspectFit
                                    source: Mf.getMocoDeviceTypeIcon(modelData.deviceType)
                                }
                                Column {
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 2
                                    MyLabel {
                                        objectName: "deviceName"
                                        color: mocoDialog.windowStyle.colorText
                                        text: modelData.itemName
                                    }
                                    MyLabel {
                                        objectName: "deviceVersion"
                                        color: mocoDialog.windowStyle.colorText
                                        text: "Version " + modelData.itemDescription
                                    }
                                    MyLabel {
                                        objectName: "deviceAddress"
                                        color: mocoDialog.windowStyle.colorText
                                        text: "Address: " + modelData.address
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
