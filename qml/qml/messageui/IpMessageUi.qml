import QtQuick 2.4
import "../core"

// Body of an address message: the question, the address being edited and
// the port, shown but not edited. The address field takes the keyboard as
// soon as the message is shown.
Column {
    id: ipColumn

    readonly property var messageData: parent && parent.messageData !== undefined ? parent.messageData : null
    readonly property real scale: typeof windowRoot !== "undefined" && windowRoot ? windowRoot.scaleFactor : 1

    spacing: 20
    focus: true

    MyLabel {
        id: titleLabel
        objectName: "titleLabel"
        fontSize: 14
        wrapMode: Text.WordWrap
        width: Math.max(ipRow.width, 1)
        text: ipColumn.messageData ? ipColumn.messageData.title : ""
    }

    Row {
        id: ipRow
        spacing: 15

        MyTextInput {
            id: ipEdit
            objectName: "ipEdit"
            label: "IP address"
            showLabel: true
            width: 150 * ipColumn.scale
            inputMethodHints: Qt.ImhPreferNumbers | Qt.ImhFormattedNumbersOnly | Qt.ImhExclusiveInputMask
            validator: RegExpValidator {
                regExp: /^(([01]?[0-9]?[0-9]|2([0-4][0-9]|5[0-5]))\.){3}([01]?[0-9]?[0-9]|2([0-4][0-9]|5[0-5]))$/
            }
            onTextChanged: if (ipColumn.messageData) ipColumn.messageData.ipAddress = text
            onEditFinished: if (ipColumn.messageData) ipColumn.messageData.acceptMessage()
        }

        MyTextInput {
            id: portEdit
            objectName: "portEdit"
            label: "Port"
            showLabel: true
            width: 110 * ipColumn.scale
            enabled: false
            onTextChanged: if (ipColumn.messageData) ipColumn.messageData.ipPort = text
        }
    }

    onActiveFocusChanged: {
        console.log("ip column activeFocus " + activeFocus)
        if (activeFocus)
            ipEdit.forceActiveFocus()
    }

    Component.onCompleted: {
        if (!messageData)
            return
        ipEdit.text = messageData.ipAddress
        portEdit.text = messageData.ipPort
    }
}
