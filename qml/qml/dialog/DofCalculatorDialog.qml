import QtQuick 2.4
import QtQuick.Layouts 1.1
import "../core"

// The depth-of-field calculator: sensor and circle-of-confusion inputs on
// the left, lens, distance and results on the right. Every input writes its
// text back to the model as it changes, so the results follow each key.
DialogBase {
    id: dofDialog

    readonly property real uiScale: windowStyle.scaleFactor

    dialogComponent: Component {
        Item {
            id: dofRoot
            implicitWidth: dofGrid.childrenRect.width + 20 * dofDialog.uiScale
            implicitHeight: dofGrid.childrenRect.height + 20 * dofDialog.uiScale

            Flickable {
                id: dofFlickable
                objectName: "dofFlickable"
                anchors.fill: parent
                clip: true
                contentWidth: dofGrid.childrenRect.width
                contentHeight: dofGrid.childrenRect.height

                GridLayout {
                    id: dofGrid
                    columns: 2
                    columnSpacing: 10 * dofDialog.uiScale

                    GridLayout {
                        Layout.alignment: Qt.AlignTop
                        columns: 2
                        rowSpacing: 10 * dofDialog.uiScale
                        columnSpacing: 10 * dofDialog.uiScale

                        MyDslrButton {
                            id: sensorSizeBtn
                            objectName: "sensorSizeBtn"
                            Layout.columnSpan: 2
                            Layout.fillWidth: true
                            Layout.preferredHeight: 52 * dofDialog.uiScale
                            implicitWidth: 270
                            implicitHeight: 52
                            focus: true
                            activeFocusOnTab: true
                            btnModel: dofDialog.dialogModel ? dofDialog.dialogModel.sensoreSizeBtn() : null
                            KeyNavigation.down: txtSensorWidth
                        }
                        MyLabel { text: qsTr("Sensor width"); fontSize: 12 }
                        MyTextInput {
                            id: txtSensorWidth
                            objectName: "txtSensorWidth"
                            implicitWidth: 100 * dofDialog.uiScale
                            Layout.preferredHeight: 52 * dofDialog.uiScale
                            activeFocusOnTab: true
                            inputMethodHints: Qt.ImhPreferNumbers | Qt.ImhFormattedNumbersOnly
                            validator: DoubleValidator { notation: DoubleValidator.StandardNotation }
                            text: dofDialog.dialogModel ? dofDialog.dialogModel.sensorWidth : ""
                            KeyNavigation.down: txtSensorHeight
                            Binding { target: dofDialog.dialogModel; property: "sensorWidth"; value: txtSensorWidth.text; when: dofDialog.dialogModel !== null }
                        }
                        MyLabel { text: qsTr("Sensor height"); fontSize: 12 }
                        MyTextInput {
                            id: txtSensorHeight
                            objectName: "txtSensorHeight"
                            implicitWidth: 100 * dofDialog.uiScale
                            Layout.preferredHeight: 52 * dofDialog.uiScale
                            activeFocusOnTab: true
                            inputMethodHints: Qt.ImhPreferNumbers | Qt.ImhFormattedNumbersOnly
                            validator: DoubleValidator { notation: DoubleValidator.StandardNotation }
                            text: dofDialog.dialogModel ? dofDialog.dialogModel.sensorHeight : ""
                            KeyNavigation.down: cocFormulaBtn
                            Binding { target: dofDialog.dialogModel; property: "sensorHeight"; value: txtSensorHeight.text; when: dofDialog.dialogModel !== null }
                        }
                        MyDslrButton {
                            id: cocFormulaBtn
                            objectName: "cocFormulaBtn"
                            Layout.columnSpan: 2
                            Layout.fillWidth: true
                            Layout.preferredHeight: 52 * dofDialog.uiScale
                            activeFocusOnTab: true
                            btnModel: dofDialog.dialogModel ? dofDialog.dialogModel.cocFormulaBtn() : null
                            KeyNavigation.down: txtCocFormulaValue
                        }
                        MyLabel { text: qsTr("COC Formula\nvalue"); fontSize: 12 }
                        MyTextInput {
                            id: txtCocFormulaValue
                            objectName: "txtCocFormulaValue"
                            implicitWidth: 100 * dofDialog.uiScale
                            Layout.preferredHeight: 52 * dofDialog.uiScale
                            activeFocusOnTab: true
                            inputMethodHints: Qt.ImhPreferNumbers | Qt.ImhFormattedNumbersOnly
                            validator: DoubleValidator { notation: DoubleValidator.StandardNotation }
                            text: dofDialog.dialogModel ? dofDialog.dialogModel.cocFormulaValue : ""
                            KeyNavigation.down: txtAperture
                            Binding { target: dofDialog.dialogModel; property: "cocFormulaValue"; value: txtCocFormulaValue.text; when: dofDialog.dialogModel !== null }
                        }
                        MyLabel { text: qsTr("COC"); fontSize: 12 }
                        MyLabel {
                            objectName: "lblCoc"
                            fontSize: 12
                            text: dofDialog.dialogModel ? dofDialog.dialogModel.cocValue : ""
                        }
                    }

                    GridLayout {
                        Layout.alignment: Qt.AlignTop
                        columns: 2
                        rowSpacing: 10 * dofDialog.uiScale
                        columnSpacing: 10 * dofDialog.uiScale

                        MyLabel { text: qsTr("Aperture"); fontSize: 12 }
                        MyTextInput {
                            id: txtAperture
                            objectName: "txtAperture"
                            implicitWidth: 100 * dofDialog.uiScale
                            Layout.preferredHeight: 52 * dofDialog.uiScale
                            activeFocusOnTab: true
                            inputMethodHints: Qt.ImhPreferNumbers | Qt.ImhFormattedNumbersOnly
                            validator: DoubleValidator { notation: DoubleValidator.StandardNotation }
                            text: dofDialog.dialogModel ? dofDialog.dialogModel.aperture : ""
                            KeyNavigation.down: txtFocalLength
                            Binding { target: dofDialog.dialogModel; property: "aperture"; value: txtAperture.text; when: dofDialog.dialogModel !== null }
                        }
                        MyLabel { text: qsTr("Focal\nlength"); fontSize: 12 }
                        MyTextInput {
                            id: txtFocalLength
                            objectName: "txtFocalLength"
                            implicitWidth: 100 * dofDialog.uiScale
                            Layout.preferredHeight: 52 * dofDialog.uiScale
                            activeFocusOnTab: true
                            inputMethodHints: Qt.ImhPreferNumbers | Qt.ImhFormattedNumbersOnly
                            validator: DoubleValidator { notation: DoubleValidator.StandardNotation }
                            text: dofDialog.dialogModel ? dofDialog.dialogModel.focalLength : ""
                            KeyNavigation.down: txtDistance
                            Binding { target: dofDialog.dialogModel; property: "focalLength"; value: txtFocalLength.text; when: dofDialog.dialogModel !== null }
                        }
                        MyLabel { text: qsTr("Distance"); fontSize: 12 }
                        Row {
                            id: distanceRow
                            spacing: 5 * dofDialog.uiScale
                            MyTextInput {
                                id: txtDistance
                                objectName: "txtDistance"
                                width: 100 * dofDialog.uiScale
                                height: 52 * dofDialog.uiScale
                                activeFocusOnTab: true
                                inputMethodHints: Qt.ImhPreferNumbers | Qt.ImhFormattedNumbersOnly
                                validator: DoubleValidator { notation: DoubleValidator.StandardNotation }
                                text: dofDialog.dialogModel ? dofDialog.dialogModel.distance : ""
                                KeyNavigation.down: distanceUnitBtn
                                Binding { target: dofDialog.dialogModel; property: "distance"; value: txtDistance.text; when: dofDialog.dialogModel !== null }
                            }
                            MyDslrButton {
                                id: distanceUnitBtn
                                objectName: "distanceUnitBtn"
                                implicitWidth: 60 * dofDialog.uiScale
                                height: 52 * dofDialog.uiScale
                                activeFocusOnTab: true
                                btnModel: dofDialog.dialogModel ? dofDialog.dialogModel.distanceUnitBtn() : null
                                KeyNavigation.down: sensorSizeBtn
                            }
                        }
                        MyLabel { text: qsTr("Hyperfocal distance"); fontSize: 12 }
                        MyLabel {
                            objectName: "lblHyperFocal"
                            fontSize: 12
                            text: dofDialog.dialogModel ? dofDialog.dialogModel.hyperFocal : ""
                        }
                        MyLabel { text: qsTr("Near limit"); fontSize: 12 }
                        MyLabel {
                            objectName: "lblNear"
                            fontSize: 12
                            text: dofDialog.dialogModel ? dofDialog.dialogModel.hyperFocalNear : ""
                        }
                        MyLabel { text: qsTr("Far limit"); fontSize: 12 }
                        MyLabel {
                            objectName: "lblFar"
                            fontSize: 12
                            text: dofDialog.dialogModel ? dofDialog.dialogModel.hyperFocalFar : ""
                        }
                        MyLabel { text: qsTr("Total"); fontSize: 12 }
                        MyLabel {
                            objectName: "lblTotal"
                            fontSize: 12
                            text: dofDialog.dialogModel ? dofDialog.dialogModel.focusTotal : ""
                        }
                    }
                }
            }

            // The calculator scrolls where the window is too small for
            // it; marks along its right side and its foot, over the edge
            // of the content, say so.
            ScrollMark {
                objectName: "dofFlickableScrollMark"
                flickable: dofFlickable
                x: dofFlickable.x + dofFlickable.width - width
            }
            ScrollMark {
                objectName: "dofFlickableSideScrollMark"
                flickable: dofFlickable
                horizontal: true
                y: dofFlickable.y + dofFlickable.height - height
            }

            Component.onCompleted: sensorSizeBtn.forceActiveFocus()
        }
    }
}
