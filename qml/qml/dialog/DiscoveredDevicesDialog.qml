import QtQuick 2.4
import QtGraphicalEffects 1.0
import "../core"
import "qrc:/Data/dslr/myFunctions.js" as Mf

// The cameras one search found; a click connects that camera and closes.
DialogBase {
    id: discoveredDialog

    dialogComponent: Component {
        Item {
            id: discoveredContent
            objectName: "discoveredContent"

            readonly property var deviceManager: discoveredDialog.screenManager
                                                 ? discoveredDialog.screenManager.dslrDeviceManager() : null
            readonly property real scale: discoveredDialog.windowStyle.scaleFactor

            implicitWidth: deviceColumn.width + 40 + scrollBar.width
            implicitHeight: deviceColumn.height + 40

            Flickable {
                id: deviceFlick
                anchors.fill: parent
                anchors.margins: 10
                clip: true
                flickableDirection: Flickable.VerticalFlick
                contentWidth: deviceColumn.width
                contentHeight: deviceColumn.height

                Column {
                    id: deviceColumn
                    spacing: 5

                    Repeater {
                        model: discoveredContent.deviceManager ? discoveredContent.deviceManager.discoveredDevices : []
                        delegate: Item {
                            id: deviceRow
                            objectName: "deviceRow"
                            readonly property bool hovered: rowMouse.containsMouse
                            readonly property color lineColor: hovered ? discoveredDialog.windowStyle.colorAccent
                                                                       : discoveredDialog.windowStyle.colorText
                            width: Math.max(300 * discoveredContent.scale, rowContent.width + 30)
                            height: rowContent.height + 30

                            Rectangle {
                                anchors.fill: parent
                                anchors.leftMargin: 2
                                anchors.rightMargin: 2
                                visible: deviceRow.hovered
                                color: "black"
                                opacity: 0.7
                                border.width: 1
                                border.color: discoveredDialog.windowStyle.colorPrimaryLight
                                radius: 4
                            }

                            Row {
                                id: rowContent
                                anchors.left: parent.left
                                anchors.leftMargin: 10
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 5

                                Item {
                                    width: 52
                                    height: 52
                                    Image {
                                        id: typeIcon
                                        objectName: "typeIcon"
                                        anchors.fill: parent
                                        fillMode: Image.PreserveAspectFit
                                        smooth: true
                                        source: Mf.getDeviceTypeIcon(modelData.communicatorType)
                                        visible: !deviceRow.hovered
                                    }
                                    ColorOverlay {
                                        anchors.fill: typeIcon
                                        source: typeIcon
                                        color: discoveredDialog.windowStyle.colorAccent
                                        visible: deviceRow.hovered
                                    }
                                }

                                Column {
                                    anchors.verticalCenter: parent.verticalCenter
                                    Text {
                                        objectName: "vendorLine"
                                        textFormat: Text.PlainText
                                        text: modelData.vendorName
                                        font.pointSize: 13
                                        style: Text.Outline
                                        styleColor: discoveredDialog.windowStyle.colorTextStyle
                                        color: deviceRow.lineColor
                                    }
                                    Text {
                                        objectName: "productLine"
                                        textFormat: Text.PlainText
                                        text: modelData.productName
                                        font.pointSize: 13
                                        style: Text.Outline
                                        styleColor: discoveredDialog.windowStyle.colorTextStyle
                                        color: deviceRow.lineColor
                                    }
                                    Text {
                                        objectName: "serverLine"
                                        textFormat: Text.PlainText
                                        visible: modelData.communicatorType === 1
                                        text: "Server " + modelData.ip + " : " + modelData.port
                                        font.pointSize: 13
                                        style: Text.Outline
                                        styleColor: discoveredDialog.windowStyle.colorTextStyle
                                        color: deviceRow.lineColor
                                    }
                                }
                            }

                            MouseArea {
                                id: rowMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                onClicked: {
                                    if (discoveredContent.deviceManager)
                                        discoveredContent.deviceManager.connectToDevice(modelData)
                                    discoveredDialog.closeDialog()
                                }
                            }
                        }
                    }
                }
            }

            Rectangle {
                id: scrollBar
                anchors.right: parent.right
                width: 2
                y: deviceFlick.y + deviceFlick.visibleArea.yPosition * deviceFlick.height
                height: deviceFlick.visibleArea.heightRatio * deviceFlick.height
                color: discoveredDialog.windowStyle.colorAccent
            }
        }
    }
}
