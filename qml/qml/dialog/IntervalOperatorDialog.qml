import QtQuick 2.4
import QtQuick.Layouts 1.1
import "../core"
import "qrc:/Data/dslr/myFunctions.js" as Mf

// The editor of one operator: where it starts, its duration and easing, and
// beside them the editor of its channel's kind for the value the ramp
// reaches. "Cancel" and "Save" both report the values; the screen applies
// them on "Save" only.
DialogBase {
    id: opDialogRoot

    dialogComponent: Component {
        Item {
            id: opDialogContent
            objectName: "opDialogContent"
            readonly property var model: opDialogRoot.dialogModel
            readonly property var frame: model ? model.targetFrame : null
            readonly property var channel: model && model.firstFrame && model.intervalOperator
                                           ? model.firstFrame.channels[model.intervalOperator.targetChannel] : null
            readonly property real scaleFactor: opDialogRoot.windowStyle.scaleFactor
            property var editorComponent: null
            property var editorObject: null

            implicitWidth: opColumn.childrenRect.width + 30
            implicitHeight: opColumn.childrenRect.height + 30

            function createEditor(file, label) {
                var op = model.intervalOperator
                var path = "qrc:/qml/qml/interval/" + file
                console.log("operator UI path " + path)
                editorComponent = Qt.createComponent(path)
                if (editorComponent.status !== Component.Ready) {
                    console.log("component error: " + editorComponent.errorString())
                    return
                }
                editorObject = editorComponent.createObject(loaderOuter, {
                    "dModel": model,
                    "label": label,
                    "targetValue": model.targetValue,
                    "targetChannel": op.targetChannel,
                    "firstFrame": model.firstFrame,
                    "targetFrame": op.startFrame,
                    "dialogMode": 2
                })
                if (!editorObject)
                    return
                editorObject.targetValueChanged.connect(function() {
                    if (opDialogContent.model && opDialogContent.editorObject)
                        opDialogContent.model.targetValue = opDialogContent.editorObject.targetValue
                })
            }

            function createEditorUI() {
                if (!model || !model.intervalOperator)
                    return
                var op = model.intervalOperator
                console.log("Operator is set " + op)
                if (!op.targetFrame)
                    return
                var channel = op.targetFrame.first().channels[op.targetChannel]
                if (!channel)
                    return
                console.log("target channel " + channel.channelName)
                switch (channel.channelType) {
                case 0: createEditor("IntervalOperatorUI.qml", "Target interval"); break
                case 1: createEditor("IntervalNmxMotorUI.qml", "Motor starting position"); break
                case 2: createEditor("IntervalNmxCameraUI.qml", "NMX Camera settings"); break
                case 3: createEditor("IntervalDslrUI.qml", "DSLR settings"); break
                }
            }

            Component.onCompleted: createEditorUI()

            Column {
                id: opColumn
                anchors.centerIn: parent
                spacing: 10

                Row {
                    id: opRow
                    spacing: 10

                    GridLayout {
                        id: opGrid
                        columns: 2
                        rows: 6
                        columnSpacing: 5
                        rowSpacing: 10

                        MyLabel {
                            text: "Target frame"
                            Layout.preferredHeight: 32 * opDialogContent.scaleFactor
                            verticalAlignment: Text.AlignVCenter
                        }
                        MyLabel {
                            objectName: "operatorFrameText"
                            text: opDialogContent.frame ? opDialogContent.frame.frameNumber() : ""
                            color: opDialogRoot.windowStyle.colorText
                            Layout.preferredHeight: 32 * opDialogContent.scaleFactor
                            verticalAlignment: Text.AlignVCenter
                        }

                        MyLabel {
                            text: "Target time"
                            Layout.preferredHeight: 32 * opDialogContent.scaleFactor
                            verticalAlignment: Text.AlignVCenter
                        }
                        MyLabel {
                            objectName: "operatorTimeText"
                            text: opDialogContent.frame ? Mf.timeTxt(opDialogContent.frame.frameTime(), true, false) : ""
                            color: opDialogRoot.windowStyle.colorText
                            Layout.preferredHeight: 32 * opDialogContent.scaleFactor
                            verticalAlignment: Text.AlignVCenter
                        }

                        MyLabel {
                            text: "Target channel"
                            Layout.preferredHeight: 32 * opDialogContent.scaleFactor
                            verticalAlignment: Text.AlignVCenter
                        }
                        MyLabel {
                            objectName: "operatorChannelText"
                            text: opDialogContent.channel ? opDialogContent.channel.channelName : ""
                            color: opDialogRoot.windowStyle.colorText
                            Layout.preferredHeight: 32 * opDialogContent.scaleFactor
                            verticalAlignment: Text.AlignVCenter
                        }

                        Rectangle {
                            Layout.columnSpan: 2
                            Layout.fillWidth: true
                            Layout.preferredHeight: 1
                            color: opDialogRoot.windowStyle.colorDivider
                        }

                        MyLabel {
                            text: "Operator duration"
                            Layout.preferredHeight: 52 * opDialogContent.scaleFactor
                            verticalAlignment: Text.AlignVCenter
                        }
                        MyTimeButton {
                            id: targetDurationBtn
                            objectName: "targetDurationBtn"
                            showHours: true
                            showMilis: false
                            screenManager: opDialogContent.model ? opDialogContent.model.screenManager : null
                            timeInMilis: opDialogContent.model ? opDialogContent.model.duration : 0
                            Layout.preferredWidth: 130 * opDialogContent.scaleFactor
                            Layout.preferredHeight: 52 * opDialogContent.scaleFactor
                            // A time picked in the selector is the duration at once.
                            Component.onCompleted: {
                                if (opDialogContent.model)
                                    opDialogContent.model.duration = Qt.binding(function() {
                                        return targetDurationBtn.selectedTime
                                    })
                            }
                        }

                        MyLabel {
                            text: "Operator easing"
                            Layout.preferredHeight: 52 * opDialogContent.scaleFactor
                            verticalAlignment: Text.AlignVCenter
                        }
                        MyDslrButton {
                            objectName: "easingButton"
                            btnModel: opDialogContent.model ? opDialogContent.model.easingBtn() : null
                            implicitWidth: 130
                            Layout.preferredWidth: 130
                            Layout.preferredHeight: 52 * opDialogContent.scaleFactor
                        }
                    }

                    Rectangle {
                        width: 1
                        height: opRow.height
                        color: opDialogRoot.windowStyle.colorDivider
                    }

                    Item {
                        id: loaderOuter
                        objectName: "loaderOuter"
                        anchors.verticalCenter: parent.verticalCenter
                        width: childrenRect.width
                        height: childrenRect.height
                    }
                }

                Rectangle {
                    x: 15
                    width: opRow.width - 30
                    height: 1
                    color: opDialogRoot.windowStyle.colorDivider
                }

                GridLayout {
                    x: 15
                    width: opRow.width - 30
                    columns: 2
                    rows: 1

                    MyButton {
                        objectName: "cancelButton"
                        implicitWidth: 100
                        Layout.preferredHeight: 52 * opDialogContent.scaleFactor
                        Layout.alignment: Qt.AlignHCenter
                        text: "Cancel"
                        onClicked: if (opDialogContent.model) opDialogContent.model.closeEditor(true)
                    }

                    MyButton {
                        objectName: "saveButton"
                        implicitWidth: 100
                        Layout.preferredHeight: 52 * opDialogContent.scaleFactor
                        Layout.alignment: Qt.AlignHCenter
                        text: "Save"
                        onClicked: if (opDialogContent.model) opDialogContent.model.closeEditor(false)
                    }
                }
            }
        }
    }
}
