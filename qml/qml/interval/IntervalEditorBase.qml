import QtQuick 2.4

// What every channel editor of the interval program takes from the dialog
// that makes it. The edited value is a 32-bit QML integer: the dialogs widen
// it to 64 bits; every change of it after creation reaches the dialog.
Item {
    // Caption from the dialog; only the interval editor shows it.
    property string label: "Target interval"
    property int targetValue: 0
    // The dialog model (channel or operator editor): its channelModel and
    // screenManager.
    property var dModel: null
    property int targetChannel: 0
    property var firstFrame: null
    // In operator mode the frame where the operator's ramp begins.
    property var targetFrame: null
    // 1 edits a channel's starting value, 2 an operator's target value.
    property int dialogMode: 1

    readonly property var editorStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : null
    readonly property real editorScale: editorStyle ? editorStyle.scaleFactor : 1.0
}
