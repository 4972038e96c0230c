import QtQuick 2.4
import "../core"

// Body of a plain message: its text. The message layer's loader hands the
// message over as messageData.
MyLabel {
    id: messageLabel

    readonly property var messageData: parent && parent.messageData !== undefined ? parent.messageData : null
    // Wrap only what would not fit beside the window's other content.
    readonly property real maxWidth: typeof windowRoot !== "undefined" && windowRoot
                                     ? Math.max(100, windowRoot.width * 0.45) : 400

    fontSize: 14
    wrapMode: Text.WordWrap
    horizontalAlignment: Text.AlignHCenter
    width: Math.min(Math.ceil(unwrapped.advanceWidth) + 2, maxWidth)
    text: messageData ? messageData.message : ""

    TextMetrics {
        id: unwrapped
        font: messageLabel.font
        text: messageLabel.text
    }
}
