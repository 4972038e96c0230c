import QtQuick 2.4
import "palette.js" as Palette

// The caption of every view: outlined text that grows with the window's
// scale factor and greys out with its enabled state.
Text {
    id: labelRoot

    property int fontSize: 12
    // The window, or the palette defaults outside one.
    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults

    // Labels show names that come from cameras and files, which may hold
    // anything: read as markup, "<b>x</b>.jpg" would show styled and an
    // "<img src=...>" would be loaded. The few labels that carry markup of
    // their own set Text.StyledText.
    textFormat: Text.PlainText
    color: windowStyle.colorPrimaryLight
    style: Text.Outline
    styleColor: windowStyle.colorTextStyle
    font.pixelSize: fontSize * windowStyle.scaleFactor * 1.2

    // A group of its own, not the label's states: a view that gives a label
    // states and a state binding of its own (sliding it in and out) would
    // otherwise have that binding overwritten the first time the label is
    // disabled, and the label would stop following it.
    StateGroup {
        states: State {
            name: "disabled"
            when: !labelRoot.enabled
            PropertyChanges { target: labelRoot; color: labelRoot.windowStyle.colorTextSecondary }
        }
    }
}
