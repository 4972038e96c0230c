import QtQuick 2.4
import QtQuick.Layouts 1.1
import "../core"

// The star-trail calculator: sensor, aperture and focal length on the left;
// image size, the three longest exposures and the NPF rule's credit on the
// right. Every input writes its text back to the model as it changes.
DialogBase {
    id: rule600Dialog

    readonly property real uiScale: windowStyle.scaleFactor

    dialogComponent: Component {
        Item {
            id: rule600Root
            implicitWidth: rule600Grid.childrenRect.width + 30 * rule600Dialog.uiScale
            implicitHeight: rule600Grid.childrenRect.height + 30 * rule600Dialog.uiScale

            Flickable {
                id: rule600Flickable
                objectName: "rule600Flickable"
                anchors.fill: parent
                anchors.margins: 5
                clip: true
                contentWidth: rule600Grid.childrenRect.width
                contentHeight: rule600Grid.childrenRect.height

                GridLayout {
                    id: rule600Grid
                    columns: 2
                    rowSpacing: 10 * rule600Dialog.uiScale
                    columnSpacing: 10 * rule600Dialog.uiScale

                    GridLayout {
                        Layout.alignment: Qt.AlignTop
                        columns: 2
                        rowSpacing: 10 * rule600Dialog.uiScale
                        columnSpacing: 10 * rule600Dialog.uiScale

                        MyDslrButton {
                            id: sensorSizeBtn
                            objectName: "sensorSizeBtn"
                            Layout.columnSpan: 2
                            Layout.fillWidth: true
                            Layout.preferredHeight: 52 * rule600Dialog.uiScale
                            implicitWidth: 270
                            implicitHeight: 52
                            focus: true
                            activeFocusOnTab: true
                            btnModel: rule600Dialog.dialogModel ? rule600Dialog.dialogModel.sensorSizeBtn() : null
                            KeyNavigation.down: txtSensorWidth
                        }
                        MyLabel { text: qsTr("Sensor width"); fontSize: 12; color: rule600Dialog.windowStyle.colorPrimaryLight }
                        MyTextInput {
                            id: txtSensorWidth
                            objectName: "txtSensorWidth"
                            implicitWidth: 100 * rule600Dialog.uiScale
                            Layout.preferredHeight: 52 * rule600Dialog.uiScale
                            activeFocusOnTab: true
                            inputMethodHints: Qt.ImhPreferNumbers | Qt.ImhFormattedNumbersOnly
                            validator: DoubleValidator { notation: DoubleValidator.StandardNotation }
                            text: rule600Dialog.dialogModel ? rule600Dialog.dialogModel.sensorWidth : ""
                            KeyNavigation.down: txtSensorHeight
                            Binding { target: rule600Dialog.dialogModel; property: "sensorWidth"; value: txtSensorWidth.text; when: rule600Dialog.dialogModel !== null }
                        }
                        MyLabel { text: qsTr("Sensor height"); fontSize: 12; color: rule600Dialog.windowStyle.colorPrimaryLight }
                        MyTextInput {
                            id: txtSensorHeight
                            objectName: "txtSensorHeight"
                            implicitWidth: 100 * rule600Dialog.uiScale
                            Layout.preferredHeight: 52 * rule600Dialog.uiScale
                            activeFocusOnTab: true
                            inputMethodHints: Qt.ImhPreferNumbers | Qt.ImhFormattedNumbersOnly
                            validator: DoubleValidator { notation: DoubleValidator.StandardNotation }
                            text: rule600Dialog.dialogModel ? rule600Dialog.dialogModel.sensorHeight : ""
                            KeyNavigation.down: txtAperture
                            Binding { target: rule600Dialog.dialogModel; property: "sensorHeight"; value: txtSensorHeight.text; when: rule600Dialog.dialogModel !== null }
                        }
                        MyLabel { text: qsTr("Aperture"); fontSize: 12; color: rule600Dialog.windowStyle.colorPrimaryLight }
                        MyTextInput {
                            id: txtAperture
                            objectName: "txtAperture"
                            implicitWidth: 100 * rule600Dialog.uiScale
                            Layout.preferredHeight: 52 * rule600Dialog.uiScale
                            activeFocusOnTab: true
                            inputMethodHints: Qt.ImhPreferNumbers | Qt.ImhFormattedNumbersOnly
                            validator: DoubleValidator { notation: DoubleValidator.StandardNotation }
                            text: rule600Dialog.dialogModel ? rule600Dialog.dialogModel.aperture : ""
                            KeyNavigation.down: txtFocalLength
                            Binding { target: rule600Dialog.dialogModel; property: "aperture"; value: txtAperture.text; when: rule600Dialog.dialogModel !== null }
                        }
                        MyLabel { text: qsTr("Focal\nlength"); fontSize: 12; color: rule600Dialog.windowStyle.colorPrimaryLight }
                        MyTextInput {
                            id: txtFocalLength
                            objectName: "txtFocalLength"
                            implicitWidth: 100 * rule600Dialog.uiScale
                            Layout.preferredHeight: 52 * rule600Dialog.uiScale
                            activeFocusOnTab: true
                            inputMethodHints: Qt.ImhPreferNumbers | Qt.ImhFormattedNumbersOnly
                            validator: DoubleValidator { notation: DoubleValidator.StandardNotation }
                            text: rule600Dialog.dialogModel ? rule600Dialog.dialogModel.focalLength : ""
                            KeyNavigation.down: txtImageWidth
                            Binding { target: rule600Dialog.dialogModel; property: "focalLength"; value: txtFocalLength.text; when: rule600Dialog.dialogModel !== null }
                        }
                    }

                    GridLayout {
                        Layout.alignment: Qt.AlignTop
                        columns: 2
                        rowSpacing: 10 * rule600Dialog.uiScale
                        columnSpacing: 10 * rule600Dialog.uiScale

                        MyLabel { text: qsTr("Image width"); fontSize: 12; color: rule600Dialog.windowStyle.colorPrimaryLight }
                        MyTextInput {
                            id: txtImageWidth
                            objectName: "txtImageWidth"
                            implicitWidth: 100 * rule600Dialog.uiScale
                            Layout.preferredHeight: 52 * rule600Dialog.uiScale
                            activeFocusOnTab: true
                            inputMethodHints: Qt.ImhPreferNumbers | Qt.ImhFormattedNumbersOnly
                            validator: DoubleValidator { notation: DoubleValidator.StandardNotation }
                            text: rule600Dialog.dialogModel ? rule600Dialog.dialogModel.imageWidth : ""
                            KeyNavigation.down: txtImageHeight
                            Binding { target: rule600Dialog.dialogModel; property: "imageWidth"; value: txtImageWidth.text; when: rule600Dialog.dialogModel !== null }
                        }
                        MyLabel { text: qsTr("Image height"); fontSize: 12; color: rule600Dialog.windowStyle.colorPrimaryLight }
                        MyTextInput {
                            id: txtImageHeight
                            objectName: "txtImageHeight"
                            implicitWidth: 100 * rule600Dialog.uiScale
                            Layout.preferredHeight: 52 * rule600Dialog.uiScale
                            activeFocusOnTab: true
                            inputMethodHints: Qt.ImhPreferNumbers | Qt.ImhFormattedNumbersOnly
                            validator: DoubleValidator { notation: DoubleValidator.StandardNotation }
                            text: rule600Dialog.dialogModel ? rule600Dialog.dialogModel.imageHeight : ""
                            KeyNavigation.down: sensorSizeBtn
                            Binding { target: rule600Dialog.dialogModel; property: "imageHeight"; value: txtImageHeight.text; when: rule600Dialog.dialogModel !== null }
                        }
                        MyLabel { text: qsTr("Rule 600\nSlowest shutter"); fontSize: 12; color: rule600Dialog.windowStyle.colorPrimaryLight }
                        MyLabel {
                            objectName: "lblRule600"
                            fontSize: 12
                            text: rule600Dialog.dialogModel ? rule600Dialog.dialogModel.rule600Value : ""
                        }
                        MyLabel { text: qsTr("Real\nSlowest shutter"); fontSize: 12; color: rule600Dialog.windowStyle.colorPrimaryLight }
                        MyLabel {
                            objectName: "lblReal"
                            fontSize: 12
                            text: rule600Dialog.dialogModel ? rule600Dialog.dialogModel.realValue : ""
                        }
                        MyLabel { text: qsTr("NPF shutter"); fontSize: 12; color: rule600Dialog.windowStyle.colorPrimaryLight }
                        MyLabel {
                            objectName: "lblNpf"
                            fontSize: 12
                            text: rule600Dialog.dialogModel ? rule600Dialog.dialogModel.npfValue : ""
                        }
                        MyLabel {
                            id: lblCredit
                            objectName: "lblCredit"
                            Layout.columnSpan: 2
                            fontSize: 8
                            textFormat: Text.StyledText
                            linkColor: rule600Dialog.windowStyle.colorAccent
                            text: "<a href=\"https://www.sahavre.fr/\">"
                                  + qsTr("NPF rule by Frédéric Michaud,<br>Société d'Astronomie du Havre") + "</a>"
                            onLinkActivated: Qt.openUrlExternally(link)
                        }
                    }
                }
            }

            Component.onCompleted: sensorSizeBtn.forceActiveFocus()
        }
    }
}
