import QtQuick 2.4

// Body of a plain message: its text.
Text {
    property var msg: parent && parent.messageData !== undefined ? parent.messageData : null
    width: 400
    text: msg ? msg.message : ""
    color: windowRoot.colorText
    wrapMode: Text.WordWrap
    horizontalAlignment: Text.AlignHCenter
    font.pixelSize: 18
}
