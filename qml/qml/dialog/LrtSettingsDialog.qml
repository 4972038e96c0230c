import QtQuick 2.4
import QtQuick.Layouts 1.1
import "../core"

// The exposure-ramping settings: averages pool, how often a JPEG is
// transferred, the EV step, the automatic direction with its reversal
// threshold, aperture ramping and the camera's live-view switch. Every
// control is bound to the ramping screen's model; nothing is decided here.
DialogBase {
    id: lrtSettingsDialog

    readonly property real uiScale: windowStyle.scaleFactor
    readonly property var lrtScreen: dialogModel ? dialogModel.lrtScreen : null
    readonly property bool autoDirection: lrtScreen ? lrtScreen.autoDirectionEnabled : false

    dialogComponent: Component {
        Item {
            id: settingsRoot
            objectName: "lrtSettingsContent"
            anchors.margins: 5
            implicitWidth: settingsGrid.childrenRect.width + 30
            implicitHeight: settingsGrid.childrenRect.height + 30

            Flickable {
                anchors.fill: parent
                clip: true
                flickableDirection: Flickable.VerticalFlick
                contentHeight: settingsGrid.childrenRect.height + 30

                GridLayout {
                    id: settingsGrid
                    columns: 4
                    rows: 9
                    columnSpacing: 5
                    rowSpacing: 5

                    Item {
                        Layout.row: 0
                        Layout.column: 0
                        Layout.columnSpan: 4
                        width: 10 * lrtSettingsDialog.uiScale
                        height: 10 * lrtSettingsDialog.uiScale
                    }

                    MyLabel {
                        Layout.row: 1
                        Layout.column: 0
                        Layout.preferredWidth: 52 * lrtSettingsDialog.uiScale
                        Layout.preferredHeight: 52 * lrtSettingsDialog.uiScale
                        text: qsTr("Avg\npool\nsize")
                        fontSize: 8
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    MyDslrButton {
                        id: poolSizeBtn
                        objectName: "poolSizeBtn"
                        Layout.row: 1
                        Layout.column: 1
                        Layout.preferredWidth: 64 * lrtSettingsDialog.uiScale
                        Layout.preferredHeight: 52 * lrtSettingsDialog.uiScale
                        resizeToFit: true
                        btnModel: lrtSettingsDialog.lrtScreen ? lrtSettingsDialog.lrtScreen.avgPoolSizeBtn : null
                    }
                    MyLabel {
                        Layout.row: 1
                        Layout.column: 2
                        Layout.preferredWidth: 52 * lrtSettingsDialog.uiScale
                        Layout.preferredHeight: 52 * lrtSettingsDialog.uiScale
                        text: qsTr("Transfer\nevery")
                        fontSize: 8
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    MyDslrButton {
                        id: correctionFrameCountBtn
                        objectName: "correctionFrameCountBtn"
                        Layout.row: 1
                        Layout.column: 3
                        Layout.preferredWidth: 64 * lrtSettingsDialog.uiScale
                        Layout.preferredHeight: 52 * lrtSettingsDialog.uiScale
                        resizeToFit: true
                        wrapMode: Text.WrapAnywhere
                        btnModel: lrtSettingsDialog.lrtScreen ? lrtSettingsDialog.lrtScreen.frameCheckBtn : null
                    }

                    MyLabel {
                        Layout.row: 2
                        Layout.column: 0
                        Layout.preferredWidth: 52 * lrtSettingsDialog.uiScale
                        Layout.preferredHeight: 52 * lrtSettingsDialog.uiScale
                        text: qsTr("EV\nstep")
                        fontSize: 8
                        styleColor: lrtSettingsDialog.windowStyle.colorTextStyle
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    MyDslrButton {
                        id: evStepBtn
                        objectName: "evStepBtn"
                        Layout.row: 2
                        Layout.column: 1
                        Layout.preferredWidth: 64 * lrtSettingsDialog.uiScale
                        Layout.preferredHeight: 52 * lrtSettingsDialog.uiScale
                        btnModel: lrtSettingsDialog.lrtScreen ? lrtSettingsDialog.lrtScreen.lrtEvStepBtn : null
                    }

                    Item {
                        Layout.row: 3
                        Layout.column: 0
                        Layout.columnSpan: 4
                        width: 10 * lrtSettingsDialog.uiScale
                        height: 10 * lrtSettingsDialog.uiScale
                    }

                    MyCheckbox {
                        id: reverseCorrectionCheck
                        objectName: "reverseCorrectionCheck"
                        Layout.row: 4
                        Layout.column: 0
                        Layout.columnSpan: 4
                        Layout.preferredHeight: 32 * lrtSettingsDialog.uiScale
                        Layout.alignment: Qt.AlignLeft
                        text: qsTr("Auto direction")
                        checked: lrtSettingsDialog.autoDirection
                        onClicked: {
                            if (lrtSettingsDialog.lrtScreen)
                                lrtSettingsDialog.lrtScreen.autoDirectionEnabled = !lrtSettingsDialog.lrtScreen.autoDirectionEnabled
                        }
                    }

                    MyButton {
                        id: rpMinusBtn
                        objectName: "rpMinusBtn"
                        Layout.row: 5
                        Layout.column: 0
                        Layout.preferredWidth: 52 * lrtSettingsDialog.uiScale
                        Layout.preferredHeight: 52 * lrtSettingsDialog.uiScale
                        text: "-"
                        allowRepeatClick: true
                        enabled: lrtSettingsDialog.autoDirection
                        onClicked: lrtSettingsDialog.changePercentage(-1)
                        onRepeatClick: lrtSettingsDialog.changePercentage(-1)
                    }
                    MyButton {
                        id: reverseCorrectionBtn
                        objectName: "reverseCorrectionBtn"
                        Layout.row: 5
                        Layout.column: 1
                        Layout.columnSpan: 2
                        Layout.preferredWidth: 170 * lrtSettingsDialog.uiScale
                        Layout.preferredHeight: 52 * lrtSettingsDialog.uiScale
                        Layout.margins: 5
                        wrapMode: Text.WrapAnywhere
                        enabled: lrtSettingsDialog.autoDirection
                        text: "Auto Direction" + "( "
                              + (lrtSettingsDialog.lrtScreen ? lrtSettingsDialog.lrtScreen.reversePercentage : 0) + "% )"
                        isChecked: lrtSettingsDialog.lrtScreen ? lrtSettingsDialog.lrtScreen.reverseCorrection : false
                        onClicked: {
                            if (lrtSettingsDialog.lrtScreen)
                                lrtSettingsDialog.lrtScreen.reverseCorrection = !lrtSettingsDialog.lrtScreen.reverseCorrection
                        }
                    }
                    MyButton {
                        id: rpPlusBtn
                        objectName: "rpPlusBtn"
                        Layout.row: 5
                        Layout.column: 3
                        Layout.preferredWidth: 52 * lrtSettingsDialog.uiScale
                        Layout.preferredHeight: 52 * lrtSettingsDialog.uiScale
                        text: "+"
                        allowRepeatClick: true
                        enabled: lrtSettingsDialog.autoDirection
                        onClicked: lrtSettingsDialog.changePercentage(1)
                        onRepeatClick: lrtSettingsDialog.changePercentage(1)
                    }

                    Item {
                        Layout.row: 6
                        Layout.column: 0
                        Layout.columnSpan: 4
                        width: 10 * lrtSettingsDialog.uiScale
                        height: 10 * lrtSettingsDialog.uiScale
                    }

                    MyCheckbox {
                        id: useApertureCheckBox
                        objectName: "useApertureCheckBox"
                        Layout.row: 7
                        Layout.column: 0
                        Layout.columnSpan: 4
                        Layout.preferredHeight: 32 * lrtSettingsDialog.uiScale
                        Layout.alignment: Qt.AlignHCenter
                        text: qsTr("Use Aperture ramping")
                        enabled: lrtSettingsDialog.lrtScreen ? !lrtSettingsDialog.lrtScreen.isLrtAutoEnabled : false
                        checked: lrtSettingsDialog.lrtScreen ? lrtSettingsDialog.lrtScreen.useAperture : false
                        onClicked: {
                            if (lrtSettingsDialog.lrtScreen)
                                lrtSettingsDialog.lrtScreen.useAperture = !lrtSettingsDialog.lrtScreen.useAperture
                        }
                    }

                    MyLabel {
                        objectName: "noteLabel"
                        Layout.row: 8
                        Layout.column: 0
                        Layout.columnSpan: 3
                        Layout.preferredWidth: 216 * lrtSettingsDialog.uiScale
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        text: "Note: You can turn on live view in order to prevent the aperture from flickering.  You will have to use qLQB's intervalometer then."
                    }
                    MyDslrButton {
                        id: lvButton
                        objectName: "lvButton"
                        Layout.row: 8
                        Layout.column: 3
                        Layout.preferredWidth: 52 * lrtSettingsDialog.uiScale
                        Layout.preferredHeight: 52 * lrtSettingsDialog.uiScale
                        Layout.alignment: Qt.AlignVCenter
                        btnModel: lrtSettingsDialog.lrtScreen ? lrtSettingsDialog.lrtScreen.lvBtn : null
                    }
                }
            }
        }
    }

    function changePercentage(delta) {
        if (lrtScreen)
            lrtScreen.reversePercentage = lrtScreen.reversePercentage + delta
    }
}
