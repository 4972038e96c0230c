import QtQuick 2.4
import "../core"

// The program panel of the motion-control screen: mode, duration, frame
// count and the run buttons, all read from and written to the screen model.
// For now it shows the program's mode and duration only.
Item {
    id: nmxProgramRoot
    objectName: "nmxProgram"

    property var nmxScreenModel: null

    implicitWidth: programColumn.width + 20
    implicitHeight: programColumn.height + 20

    Column {
        id: programColumn
        x: 10
        y: 10
        spacing: 5

        MyLabel {
            fontSize: 16
            text: "Program"
        }
        MyLabel {
            objectName: "programModeLabel"
            text: nmxProgramRoot.nmxScreenModel
                  ? ["Timelapse SMS", "Timelapse continuous", "Video"][nmxProgramRoot.nmxScreenModel.programMode] || ""
                  : ""
        }
        MyLabel {
            objectName: "programDurationLabel"
            text: nmxProgramRoot.nmxScreenModel ? "Duration: " + nmxProgramRoot.nmxScreenModel.duration + " ms" : ""
        }
    }
}
