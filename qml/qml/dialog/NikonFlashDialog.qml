import QtQuick 2.4
import "../core"

// Wireless flash: the camera's flash groups, each with its settings as
// property buttons (the name greyed while the camera reports the group as
// not valid), and the flashes the camera reports; a click on a flash's name
// fires a test flash, whether or not the camera says it can. Names come from
// the camera and are shown as plain text.
DialogBase {
    id: flashDialog

    readonly property real uiScale: windowStyle.scaleFactor

    dialogComponent: Component {
        Item {
            id: flashRoot
            objectName: "flashDialogContent"
            implicitWidth: flashColumn.width + 48 * flashDialog.uiScale
            implicitHeight: flashColumn.height + 48 * flashDialog.uiScale

            Flickable {
                id: flashFlickable
                objectName: "flashFlickable"
                anchors.fill: parent
                anchors.margins: 10 * flashDialog.uiScale
                clip: true
                contentWidth: flashColumn.width
                contentHeight: flashColumn.height

                Column {
                    id: flashColumn
                    objectName: "flashColumn"
                    spacing: 10 * flashDialog.uiScale

                    MyLabel {
                        objectName: "groupsHeading"
                        fontSize: 14
                        color: flashDialog.windowStyle.colorAccent
                        text: "Flash groups"
                    }

                    Repeater {
                        model: flashDialog.dialogModel ? flashDialog.dialogModel.flashGroups : []
                        delegate: Row {
                            objectName: "flashGroup" + index
                            spacing: 10 * flashDialog.uiScale

                            MyLabel {
                                objectName: "groupName" + index
                                width: 104 * flashDialog.uiScale
                                anchors.verticalCenter: parent.verticalCenter
                                textFormat: Text.PlainText
                                color: modelData.isValid ? flashDialog.windowStyle.colorAccent
                                                         : flashDialog.windowStyle.colorDisabled
                                text: modelData.groupName
                            }

                            Repeater {
                                model: modelData.groupButtons
                                delegate: MyDslrButton {
                                    btnModel: modelData
                                    implicitWidth: implicitHeight * 2
                                }
                            }
                        }
                    }

                    // Takes (almost) no width of its own, so that the column's
                    // width stays that of its rows; a column skips an item
                    // of no width at all.
                    Item {
                        width: 1
                        height: 2

                        Rectangle {
                            objectName: "flashSeparator"
                            width: flashColumn.width
                            height: 2
                            color: flashDialog.windowStyle.colorDisabled
                        }
                    }

                    MyLabel {
                        objectName: "flashesHeading"
                        fontSize: 14
                        color: flashDialog.windowStyle.colorAccent
                        text: "Flashes"
                    }

                    Repeater {
                        model: flashDialog.dialogModel ? flashDialog.dialogModel.flashes : []
                        delegate: MyLabel {
                            objectName: "flashName" + index
                            width: 104 * flashDialog.uiScale
                            textFormat: Text.PlainText
                            color: modelData.canTest ? flashDialog.windowStyle.colorAccent
                                                     : flashDialog.windowStyle.colorDisabled
                            text: modelData.flashName

                            MouseArea {
                                anchors.fill: parent
                                onClicked: modelData.testFlash()
                            }
                        }
                    }
                }
            }
        }
    }
}
