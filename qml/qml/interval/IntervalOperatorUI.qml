import QtQuick 2.4
import "../core"

// The interval channel's editor: the frame interval as a time with hours.
IntervalEditorBase {
    id: intervalEditorRoot

    width: intervalColumn.childrenRect.width + 20
    height: intervalColumn.childrenRect.height + 20

    Column {
        id: intervalColumn
        spacing: 5

        MyLabel {
            objectName: "intervalEditorLabel"
            text: intervalEditorRoot.label
        }

        MyTimeButton {
            id: targetIntervalBtn
            objectName: "targetIntervalBtn"
            showHours: true
            showMilis: false
            implicitWidth: 130
            implicitHeight: 52
            width: implicitWidth
            height: implicitHeight
            screenManager: intervalEditorRoot.dModel ? intervalEditorRoot.dModel.screenManager : null
            timeInMilis: intervalEditorRoot.targetValue
            // A time picked in the selector becomes the edited value at once.
            Component.onCompleted: intervalEditorRoot.targetValue = Qt.binding(function() {
                return targetIntervalBtn.selectedTime
            })
        }
    }
}
