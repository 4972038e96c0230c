import QtQuick 2.4
import timeselectorbutton 1.0
import "qrc:/Data/dslr/myFunctions.js" as Mf

// A button that shows a duration and opens the duration dialog. The caption
// follows timeInMilis, which its user binds to the model value; a choice
// arrives through timeSelected(ms) and in selectedTime.
TimeSelectorButton {
    id: timeButtonRoot

    property int timeInMilis: 0
    property bool showHours: false
    property bool showMilis: true
    property bool simpleMilis: false
    property int selectedTime: 0
    property string dialogTitle: "Select time"
    property alias button: timeButton

    implicitWidth: timeButton.implicitWidth
    implicitHeight: timeButton.implicitHeight

    onTimeInMilisChanged: selectedTime = timeInMilis

    MyButton {
        id: timeButton
        anchors.fill: parent
        text: Mf.toTime(timeButtonRoot.timeInMilis, timeButtonRoot.showHours, timeButtonRoot.showMilis,
                        timeButtonRoot.simpleMilis)
        wrapMode: Text.NoWrap
        onClicked: timeButtonRoot.displayDialog(timeButtonRoot.timeInMilis, timeButtonRoot.dialogTitle,
                                                timeButtonRoot.showHours, timeButtonRoot.showMilis,
                                                timeButtonRoot.simpleMilis)
    }

    function onChosen(ms) {
        selectedTime = ms
        console.log("Time selected " + ms)
    }

    Component.onCompleted: timeButtonRoot.timeSelected.connect(onChosen)
}
