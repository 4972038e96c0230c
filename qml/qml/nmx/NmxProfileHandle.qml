import QtQuick 2.4

// One draggable handle of the motion profile: its centre stands on the
// graph's top or bottom edge at `fraction` of the graph's width, and it moves
// only sideways, within the bounds its neighbours set. Releasing it reports
// `dropped`; it then goes back to following `fraction`, which moves it once
// the motor has stored the new value.
Rectangle {
    id: handleRoot

    property real fraction: 0
    property int size: 30
    property bool onBottom: false
    readonly property int half: Math.floor(size / 2)
    property real minimumX: 0
    property real maximumX: 0
    readonly property bool dragging: handleMouse.drag.active

    signal dropped()

    function follow() {
        x = Qt.binding(function() { return handleRoot.fraction * handleRoot.parent.width - handleRoot.half })
    }

    width: size
    height: size
    radius: 16
    opacity: enabled ? 0.8 : 0.3
    x: fraction * parent.width - half
    y: (onBottom ? parent.height : 0) - half

    MouseArea {
        id: handleMouse
        anchors.fill: parent
        drag.target: handleRoot
        drag.axis: Drag.XAxis
        drag.minimumX: handleRoot.minimumX
        drag.maximumX: handleRoot.maximumX
        drag.threshold: 0
        // Inside a flickable screen the drag stays the handle's.
        preventStealing: true
        onReleased: {
            handleRoot.dropped()
            handleRoot.follow()
        }
        onCanceled: handleRoot.follow()
    }
}
