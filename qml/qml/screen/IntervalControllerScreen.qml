import QtQuick 2.4
import QtGraphicalEffects 1.0
import screenmanager 1.0
import intervalcontroller 1.0
import intervalgraph 1.0
import "../core" as UiCore
import "../components" as UiComponents
import "qrc:/Data/dslr/myFunctions.js" as Mf

// The interval-controller screen: the program as a timeline in three bands.
// At the top the program's channels, in the middle the graph of every
// channel's value per frame with the operators as markers, at the bottom the
// channels that may join, the sequence settings and the run controls. The
// program is built by drag and drop; every other edit goes through the
// editors the model opens.
UiCore.ScreenBase {
    id: icScreenRoot

    screenComponent: Component {
        Item {
            id: icUiRoot
            objectName: "icUiRoot"
            anchors.fill: parent
            focus: true

            readonly property var style: icScreenRoot.windowStyle
            readonly property real scale: style.scaleFactor
            readonly property var model: icScreenRoot.screenModel
            readonly property var controller: model ? model.intervalController : null
            readonly property var chain: controller ? controller.intervalFrame : null
            readonly property bool isStarted: controller ? controller.isStarted : false
            readonly property bool isBusy: controller ? controller.isBusy : false
            readonly property bool editable: !isStarted && !isBusy

            property int zoom: 1
            property int frames: 0
            property var graphColors: ["yellow", "red", "green", "blue", "cyan", "magenta", "white", "darkcyan",
                                       "darkmagenta", "lightgray"]
            property var channelOperators: null
            property bool channelDragActive: false
            property bool operatorDragActive: false

            // The frame count follows the chain's changes; reading the
            // `frames` list itself would copy every frame into a script
            // array on each change.
            function updateFrameCount() {
                frames = chain ? chain.frameCount() : 0
            }

            function repaintGraph() {
                console.log("repaintGraph")
                iGraph.update()
            }

            function redrawOperators() {
                console.log("operators changed")
                channelOperators = null
                channelOperators = chain ? chain.operators : null
            }

            function intervalControllerChanged() {
                if (!chain)
                    return
                updateFrameCount()
                chain.framesChanged.connect(updateFrameCount)
                chain.operatorsChanged.connect(redrawOperators)
                controller.targetFpsChanged.connect(repaintGraph)
                repaintGraph()
            }

            // Where frame `index` starts in the visible part of the timeline.
            function frameX(index) {
                return index * iGraph.itemWidth - iGraph.xStart
            }

            // Escape and Back leave the screen as its close button does, the
            // way they leave the gallery and the other screens.
            Keys.onReleased: {
                if (event.key !== Qt.Key_Escape && event.key !== Qt.Key_Back)
                    return
                event.accepted = true
                if (model)
                    model.closeIcScreen()
            }

            Component.onCompleted: {
                console.log("IntervalControllerScreen completed")
                intervalControllerChanged()
            }

            Component.onDestruction: {
                if (chain) {
                    chain.framesChanged.disconnect(updateFrameCount)
                    chain.operatorsChanged.disconnect(redrawOperators)
                }
                if (controller)
                    controller.targetFpsChanged.disconnect(repaintGraph)
                console.log("IntervalControllerScreen destroyed")
            }

            Rectangle {
                anchors.fill: parent
                color: icUiRoot.style.colorBackground
            }

            UiCore.MyLabel {
                id: icLabel
                objectName: "icLabel"
                // The margin every screen keeps from the window's edge.
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.margins: 10
                fontSize: 16
                text: "Interval controller"
            }

            UiCore.MyButton {
                id: closeButton
                objectName: "closeButton"
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 10
                implicitWidth: 36
                implicitHeight: 36
                iconSource: "qrc:/images/images/close.png"
                hasIcon: true
                circleButton: true
                isTransparent: true
                isChecked: true
                onClicked: if (icUiRoot.model) icUiRoot.model.closeIcScreen()
            }

            Image {
                id: trashIcon
                objectName: "trashIcon"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                width: visible ? 72 * icUiRoot.scale : 0
                height: width
                source: "qrc:/images/images/delete.png"
                smooth: true
                visible: icUiRoot.channelDragActive || icUiRoot.operatorDragActive

                DropArea {
                    id: trashDropArea
                    objectName: "trashDropArea"
                    anchors.fill: parent
                    keys: ["channel", "operator"]
                    enabled: icUiRoot.editable
                    onEntered: console.log("DropArea entered")
                    onExited: console.log("DropArea exited")
                    onDropped: {
                        var source = drop.source
                        if (!source || !icUiRoot.chain)
                            return
                        if (drop.keys[0] === "channel") {
                            console.log("channel droped")
                            // The interval channel is the program's clock.
                            if (source.channelIndex > 0)
                                icUiRoot.chain.removeChannel(source.channel)
                        } else if (drop.keys[0] === "operator") {
                            console.log("operator droped")
                            icUiRoot.chain.removeOperator(source.channelOperator)
                        }
                    }
                }
            }

            ColorOverlay {
                id: trashIconOverlay
                anchors.fill: trashIcon
                source: trashIcon
                color: "red"
                cached: false
                visible: trashIcon.visible
            }

            // The row of settings scrolls sideways in a narrow window; the
            // mark in the gap below it says so.
            UiCore.ScrollMark {
                objectName: "statusScrollMark"
                flickable: statusFlickable
                horizontal: true
                x: statusPanel.x + Math.max(0, flickable.visibleArea.xPosition) * flickable.width
                y: statusPanel.y + flickable.y + flickable.height + 2
            }

            Column {
                id: statusPanel
                objectName: "statusPanel"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.right: trashIcon.left
                anchors.margins: 10
                spacing: 15

                Flickable {
                    id: statusFlickable
                    width: statusPanel.width
                    height: icSettingsGrid.height
                    contentWidth: icSettingsGrid.width
                    contentHeight: icSettingsGrid.height
                    flickableDirection: Flickable.HorizontalFlick
                    clip: true

                    Row {
                        id: icSettingsGrid
                        objectName: "icSettingsGrid"
                        spacing: 20
                        height: 48 * icUiRoot.scale

                        UiCore.MyLabel {
                            height: parent.height
                            verticalAlignment: Text.AlignVCenter
                            text: "Sequence duration"
                        }

                        UiCore.MyTimeButton {
                            id: targetDurationBtn
                            objectName: "targetDurationBtn"
                            anchors.verticalCenter: parent.verticalCenter
                            showHours: true
                            showMilis: false
                            width: 140 * icUiRoot.scale
                            height: parent.height
                            enabled: !icUiRoot.isStarted
                            screenManager: icUiRoot.model ? icUiRoot.model.screenManager : null
                            timeInMilis: icUiRoot.chain ? icUiRoot.chain.duration : 0
                            // A time picked in the selector goes back to the chain.
                            onSelectedTimeChanged: {
                                if (icUiRoot.chain && icUiRoot.chain.duration !== selectedTime)
                                    icUiRoot.chain.duration = selectedTime
                            }
                        }

                        UiCore.MyLabel {
                            height: parent.height
                            verticalAlignment: Text.AlignVCenter
                            text: "Movie FPS"
                        }

                        UiCore.MyDslrButton {
                            objectName: "fpsButton"
                            anchors.verticalCenter: parent.verticalCenter
                            btnModel: icUiRoot.model ? icUiRoot.model.fpsButton() : null
                        }

                        UiCore.MyLabel {
                            height: parent.height
                            verticalAlignment: Text.AlignVCenter
                            text: "Total frames"
                        }

                        UiCore.MyLabel {
                            objectName: "totalFramesText"
                            height: parent.height
                            verticalAlignment: Text.AlignVCenter
                            horizontalAlignment: Text.AlignHCenter
                            color: "white"
                            // The last frame's 0-based number; `frames` makes
                            // it follow the chain.
                            text: icUiRoot.chain && icUiRoot.frames > 0 && icUiRoot.chain.last
                                  ? icUiRoot.chain.last.frameNumber() : ""
                        }

                        UiCore.MyCheckbox {
                            id: chkCaptureFinished
                            objectName: "chkCaptureFinished"
                            anchors.verticalCenter: parent.verticalCenter
                            text: qsTr("Capture finished")
                            checked: icUiRoot.controller ? icUiRoot.controller.captureFinishedEvent : false
                            enabled: !icUiRoot.isStarted
                            onClicked: {
                                if (icUiRoot.controller)
                                    icUiRoot.controller.captureFinishedEvent = !icUiRoot.controller.captureFinishedEvent
                            }
                        }

                        UiCore.MyTimeButton {
                            id: captureFinishedTimeBtn
                            objectName: "captureFinishedTimeBtn"
                            anchors.verticalCenter: parent.verticalCenter
                            showHours: false
                            showMilis: true
                            simpleMilis: false
                            width: 130 * icUiRoot.scale
                            height: parent.height
                            enabled: !icUiRoot.isStarted
                            visible: icUiRoot.controller ? icUiRoot.controller.captureFinishedEvent : false
                            screenManager: icUiRoot.model ? icUiRoot.model.screenManager : null
                            timeInMilis: icUiRoot.controller ? icUiRoot.controller.captureFinishedTime : 0
                            onSelectedTimeChanged: {
                                if (icUiRoot.controller && icUiRoot.controller.captureFinishedTime !== selectedTime)
                                    icUiRoot.controller.captureFinishedTime = selectedTime
                            }
                        }
                    }
                }

                Row {
                    id: controlRow
                    objectName: "controlRow"
                    spacing: 15
                    height: 48 * icUiRoot.scale

                    UiCore.MyButton {
                        objectName: "startButton"
                        implicitWidth: 100
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Start timer"
                        enabled: icUiRoot.editable && icUiRoot.controller !== null
                        onClicked: icUiRoot.controller.startTimer()
                    }

                    UiCore.MyButton {
                        objectName: "pauseButton"
                        implicitWidth: 100
                        anchors.verticalCenter: parent.verticalCenter
                        text: icUiRoot.controller && icUiRoot.controller.isPaused ? "Resume" : "Pause"
                        enabled: icUiRoot.isStarted && !icUiRoot.isBusy
                        onClicked: icUiRoot.controller.pauseResume()
                    }

                    UiCore.MyButton {
                        objectName: "stopButton"
                        implicitWidth: 100
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Stop timer"
                        enabled: icUiRoot.isStarted && !icUiRoot.isBusy
                        onClicked: icUiRoot.controller.stopTimer()
                    }

                    UiCore.MyLabel {
                        id: nextIntervalLabel
                        objectName: "nextIntervalLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Next interval in:"
                        visible: icUiRoot.isStarted
                    }

                    UiCore.MyLabel {
                        id: nextIntervalText
                        objectName: "nextIntervalText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: ""
                        color: icUiRoot.controller && icUiRoot.controller.beforeCaptureFlag ? "red" : "white"
                        visible: icUiRoot.isStarted
                    }
                }
            }

            Timer {
                id: remainTimer
                interval: 200
                repeat: true
                triggeredOnStart: false
                running: icUiRoot.isStarted && !(icUiRoot.controller && icUiRoot.controller.isPaused)
                onTriggered: {
                    if (icUiRoot.controller)
                        nextIntervalText.text = Mf.timeTxt(icUiRoot.controller.intervalRemain(), false, true, true)
                }
            }

            UiCore.MyLabel {
                id: channelsLabel
                anchors.left: parent.left
                anchors.top: icLabel.bottom
                anchors.margins: 10
                height: channelsFlickable.height
                verticalAlignment: Text.AlignVCenter
                text: "Channels:"
            }

            Flickable {
                id: channelsFlickable
                objectName: "channelsFlickable"
                boundsBehavior: Flickable.StopAtBounds
                anchors.left: channelsLabel.right
                anchors.right: closeButton.left
                anchors.top: icLabel.bottom
                anchors.margins: 10
                height: 36 * icUiRoot.scale
                contentWidth: channelsRow.width
                contentHeight: height
                flickableDirection: Flickable.HorizontalFlick
                clip: true

                Row {
                    id: channelsRow
                    objectName: "channelsRow"
                    spacing: 10
                    height: channelsFlickable.height
                    enabled: icUiRoot.editable

                    Repeater {
                        model: icUiRoot.chain ? icUiRoot.chain.channels : null

                        Item {
                            id: channelEntry
                            objectName: "channelEntry"
                            width: txtTile.width
                            height: channelsRow.height

                            UiCore.MyLabel {
                                id: txtTile
                                objectName: "channelName"
                                anchors.centerIn: parent
                                text: modelData ? modelData.channelName : ""
                                color: icUiRoot.graphColors[index % icUiRoot.graphColors.length]

                                MouseArea {
                                    id: dragArea
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    drag.target: tile
                                    // The tile stays under the pointer, threshold included.
                                    drag.smoothed: false
                                    onClicked: if (icUiRoot.model) icUiRoot.model.editChannel(index)
                                }
                            }

                            // The dragged tile: its picture tinted green over
                            // a target that takes it, red elsewhere.
                            Item {
                                id: tile
                                objectName: "channelTile"
                                property int channelIndex: index
                                property var channel: modelData
                                property string dragKey: "channel"
                                property bool dragActive: dragArea.drag.active
                                // Lifted out of its row while dragged; it goes back
                                // only after the drop, so the drop lands where it was.
                                property bool held: false
                                property bool validTarget: Drag.target !== null && Drag.target !== undefined
                                property alias source: tileImage.source

                                width: 52 * icUiRoot.scale
                                height: 52 * icUiRoot.scale
                                // Centred by two anchors that a drag can release.
                                anchors.horizontalCenter: parent.horizontalCenter
                                anchors.verticalCenter: parent.verticalCenter
                                visible: dragActive
                                Drag.keys: ["channel"]
                                Drag.hotSpot.x: 10
                                Drag.hotSpot.y: 10

                                Image {
                                    id: tileImage
                                    anchors.fill: parent
                                    visible: false
                                    source: tile.validTarget ? "qrc:/images/images/dragok.png" : "qrc:/images/images/dragcancel.png"
                                }

                                ColorOverlay {
                                    id: tileColor
                                    anchors.fill: parent
                                    source: tileImage
                                    color: tile.validTarget ? "green" : "red"
                                }

                                onValidTargetChanged: if (validTarget) console.log("drag on valid target " + Drag.target)
                                onDragActiveChanged: {
                                    if (dragActive) {
                                        console.log("drag started")
                                        held = true
                                        icUiRoot.channelDragActive = true
                                        Drag.start()
                                    } else {
                                        console.log("drag finished")
                                        // A drop on the trash can take this
                                        // entry away: hold on to what is left
                                        // to do.
                                        var self = tile
                                        var root = icUiRoot
                                        Drag.drop()
                                        self.held = false
                                        root.channelDragActive = false
                                    }
                                }

                                states: State {
                                    when: tile.held
                                    ParentChange { target: tile; parent: icUiRoot }
                                    AnchorChanges { target: tile; anchors.horizontalCenter: undefined; anchors.verticalCenter: undefined }
                                }
                            }
                        }
                    }
                }
            }

            Rectangle {
                id: horLine1
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: channelsFlickable.bottom
                anchors.margins: 2
                height: 1
                color: icUiRoot.style.colorDivider
            }

            Rectangle {
                id: horLine2
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: availChannelsFlickable.top
                anchors.margins: 2
                anchors.bottomMargin: 10
                height: 1
                color: icUiRoot.style.colorDivider
            }

            Rectangle {
                id: horLine3
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: statusPanel.top
                anchors.margins: 2
                anchors.bottomMargin: 10
                height: 1
                color: icUiRoot.style.colorDivider
            }

            UiCore.MyLabel {
                id: availChannelsLabel
                anchors.left: parent.left
                anchors.leftMargin: 10
                anchors.bottom: horLine3.top
                anchors.bottomMargin: 5
                height: availChannelsFlickable.height
                verticalAlignment: Text.AlignVCenter
                text: "Available channels:"
            }

            Flickable {
                id: availChannelsFlickable
                objectName: "availChannelsFlickable"
                boundsBehavior: Flickable.StopAtBounds
                anchors.left: availChannelsLabel.right
                anchors.leftMargin: 15
                anchors.right: parent.right
                anchors.bottom: horLine3.top
                anchors.bottomMargin: 5
                height: 36 * icUiRoot.scale
                contentWidth: availChannelsRow.width
                contentHeight: height
                flickableDirection: Flickable.HorizontalFlick
                clip: true

                Row {
                    id: availChannelsRow
                    objectName: "availChannelsRow"
                    spacing: 20
                    height: availChannelsFlickable.height
                    enabled: icUiRoot.editable

                    Repeater {
                        model: icUiRoot.controller && icUiRoot.controller.channelManager
                               ? icUiRoot.controller.channelManager.availableChannels : null

                        Item {
                            objectName: "availChannelEntry"
                            width: availName.width
                            height: availChannelsRow.height

                            UiCore.MyLabel {
                                id: availName
                                objectName: "availChannelName"
                                height: parent.height
                                verticalAlignment: Text.AlignVCenter
                                text: modelData ? modelData.channelName : ""
                                color: icUiRoot.style.colorText

                                MouseArea {
                                    id: chMgrDragArea
                                    anchors.fill: parent
                                    enabled: icUiRoot.editable
                                    drag.target: chMgrtile
                                    // The tile stays under the pointer, threshold included.
                                    drag.smoothed: false
                                }
                            }

                            Item {
                                id: chMgrtile
                                objectName: "availChannelTile"
                                property var channel: modelData
                                property string dragKey: "availablechannel"
                                property bool dragActive: chMgrDragArea.drag.active
                                // Lifted out of its row while dragged; it goes back
                                // only after the drop, so the drop lands where it was.
                                property bool held: false
                                property bool validTarget: Drag.target !== null && Drag.target !== undefined
                                property alias source: chMgrImage.source

                                width: 52 * icUiRoot.scale
                                height: 52 * icUiRoot.scale
                                // Centred by two anchors that a drag can release.
                                anchors.horizontalCenter: parent.horizontalCenter
                                anchors.verticalCenter: parent.verticalCenter
                                visible: dragActive
                                Drag.keys: ["availablechannel"]

                                Image {
                                    id: chMgrImage
                                    anchors.fill: parent
                                    visible: false
                                    source: chMgrtile.validTarget ? "qrc:/images/images/dragok.png" : "qrc:/images/images/dragcancel.png"
                                }

                                ColorOverlay {
                                    id: chMgrTileColor
                                    anchors.fill: parent
                                    source: chMgrImage
                                    color: chMgrtile.validTarget ? "green" : "red"
                                }

                                onValidTargetChanged: if (validTarget) console.log("drag on valid target " + Drag.target)
                                onDragActiveChanged: {
                                    if (dragActive) {
                                        console.log("drag started")
                                        held = true
                                        Drag.start()
                                    } else {
                                        console.log("drag finished")
                                        var self = chMgrtile
                                        Drag.drop()
                                        self.held = false
                                    }
                                }

                                states: State {
                                    when: chMgrtile.held
                                    ParentChange { target: chMgrtile; parent: icUiRoot }
                                    AnchorChanges { target: chMgrtile; anchors.horizontalCenter: undefined; anchors.verticalCenter: undefined }
                                }
                            }
                        }
                    }
                }
            }

            Item {
                id: graphItem
                objectName: "graphItem"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: horLine1.bottom
                anchors.bottom: horLine2.top
                anchors.margins: 2

                // The timeline's own scroll mark, with a handle to drag.
                Item {
                    id: scrollbar
                    objectName: "scrollbar"
                    property Flickable flickable: graphFlickable
                    readonly property bool horizontal: true
                    property int basicHeight: 10
                    property int expandedHeight: 20

                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    // Grows while its handle is hovered or dragged.
                    height: ma.drag.active || ma.containsMouse ? expandedHeight : basicHeight
                    z: 1
                    clip: true
                    visible: graphFlickable.visible

                    Rectangle {
                        id: scrl
                        objectName: "scrollHandle"
                        readonly property real ratio: graphFlickable.visibleArea.widthRatio
                        readonly property real dragMaximum: graphFlickable.width - width

                        height: parent.height
                        width: ratio * graphFlickable.width
                        radius: 10
                        clip: true
                        color: icUiRoot.style.colorPrimaryLight
                        visible: ratio < 1.0
                        opacity: ma.pressed ? 1 : (ma.containsMouse ? 0.65 : 0.4)
                        Behavior on opacity { NumberAnimation { duration: 150 } }

                        // Follows the timeline while not dragged; a drag
                        // moves the handle itself, which scrolls the timeline
                        // until the drag ends and the handle follows again.
                        function followedX() {
                            return isNaN(ratio) || dragMaximum <= 0 || ratio >= 1
                                   ? 0 : dragMaximum * graphFlickable.contentX / (graphFlickable.contentWidth * (1 - ratio))
                        }
                        x: followedX()
                        onXChanged: {
                            if (ma.drag.active && dragMaximum > 0)
                                graphFlickable.contentX = graphFlickable.contentWidth * (1 - ratio) * x / dragMaximum
                        }

                        MouseArea {
                            id: ma
                            objectName: "scrollMouseArea"
                            anchors.fill: parent
                            hoverEnabled: true
                            drag.target: scrl
                            drag.axis: Drag.XAxis
                            drag.minimumX: 0
                            drag.maximumX: scrl.dragMaximum
                            preventStealing: true
                            drag.onActiveChanged: if (!drag.active) scrl.x = Qt.binding(scrl.followedX)
                        }
                    }
                }

                Flickable {
                    id: graphFlickable
                    objectName: "graphFlickable"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    // Below the zoom row: the graph draws its values
                    // anywhere over its area, and the row would hide those
                    // it lay on (on a dense display the interval's value at
                    // the first frame).
                    anchors.top: zoomRow.bottom
                    anchors.topMargin: 2
                    anchors.bottom: scrollbar.top
                    clip: true
                    flickableDirection: Flickable.HorizontalFlick
                    contentHeight: height
                    contentWidth: Math.max(graphItem.width, icUiRoot.zoom * 2 * icUiRoot.frames)
                    onContentXChanged: iGraph.update()
                    onContentWidthChanged: iGraph.update()
                }

                Item {
                    id: operatorsDisplay
                    objectName: "operatorsDisplay"
                    anchors.fill: graphFlickable

                    Repeater {
                        id: channelOperatorsRepeater
                        model: icUiRoot.channelOperators

                        Item {
                            id: operatorEntry
                            objectName: "operatorEntry"
                            width: operatorRect.width
                            height: operatorRect.height
                            x: (modelData && modelData.targetFrame ? icUiRoot.frameX(modelData.targetFrame.frameNumber()) : 0)
                               - width / 2
                            y: (modelData && modelData.startFrame && icUiRoot.chain
                                ? icUiRoot.chain.calculateOpGraphValue(modelData.startFrame.frameNumber(),
                                                                       modelData.targetChannel, graphFlickable.height)
                                : 0) - height / 2

                            Item {
                                id: operatorRect
                                objectName: "operatorRect"
                                property var channelOperator: modelData
                                property string dragKey: "operator"
                                property bool dragActive: opDragArea.drag.active
                                // Lifted out of its row while dragged; it goes back
                                // only after the drop, so the drop lands where it was.
                                property bool held: false
                                property bool validTarget: Drag.target !== null && Drag.target !== undefined

                                width: 24 * icUiRoot.scale
                                height: 24 * icUiRoot.scale
                                // Centred by two anchors that a drag can release.
                                anchors.horizontalCenter: parent.horizontalCenter
                                anchors.verticalCenter: parent.verticalCenter
                                Drag.keys: ["operator"]
                                Drag.hotSpot.x: 10
                                Drag.hotSpot.y: 10

                                Rectangle {
                                    anchors.fill: parent
                                    radius: 10
                                    visible: !operatorRect.dragActive
                                    color: opDragArea.containsMouse
                                           ? icUiRoot.style.colorAccent
                                           : icUiRoot.graphColors[(modelData ? modelData.targetChannel : 0)
                                                                  % icUiRoot.graphColors.length]
                                }

                                Image {
                                    id: opDragImage
                                    width: 52 * icUiRoot.scale
                                    height: 52 * icUiRoot.scale
                                    visible: operatorRect.dragActive
                                    source: operatorRect.validTarget ? "qrc:/images/images/dragok.png"
                                                                     : "qrc:/images/images/dragcancel.png"
                                }

                                ColorOverlay {
                                    anchors.fill: opDragImage
                                    source: opDragImage
                                    color: operatorRect.validTarget ? "green" : "red"
                                    visible: opDragImage.visible
                                }

                                MouseArea {
                                    id: opDragArea
                                    objectName: "opDragArea"
                                    anchors.fill: parent
                                    enabled: icUiRoot.editable
                                    hoverEnabled: true
                                    drag.target: operatorRect
                                    // The tile stays under the pointer, threshold included.
                                    drag.smoothed: false
                                    onClicked: if (icUiRoot.model) icUiRoot.model.editOperator(modelData)
                                }

                                onValidTargetChanged: if (validTarget) console.log("drag on valid target " + Drag.target)
                                onDragActiveChanged: {
                                    if (dragActive) {
                                        console.log("drag started")
                                        held = true
                                        icUiRoot.operatorDragActive = true
                                        Drag.start()
                                    } else {
                                        console.log("drag finished")
                                        var self = operatorRect
                                        var root = icUiRoot
                                        Drag.drop()
                                        self.held = false
                                        root.operatorDragActive = false
                                    }
                                }

                                states: State {
                                    when: operatorRect.held
                                    ParentChange { target: operatorRect; parent: icUiRoot }
                                    AnchorChanges { target: operatorRect; anchors.horizontalCenter: undefined; anchors.verticalCenter: undefined }
                                }
                            }
                        }
                    }
                }

                IntervalGraph {
                    id: iGraph
                    objectName: "iGraph"
                    anchors.fill: graphFlickable
                    antialiasing: true
                    intervalController: icUiRoot.controller
                    xStart: graphFlickable.visibleArea.xPosition * graphFlickable.contentWidth
                    xWidth: graphFlickable.visibleArea.widthRatio * graphFlickable.contentWidth
                    itemWidth: icUiRoot.frames > 0 ? graphFlickable.contentWidth / icUiRoot.frames : graphFlickable.contentWidth
                    Component.onCompleted: console.log("IntervalGraph complete")
                }

                Rectangle {
                    id: activeRect
                    objectName: "activeRect"
                    readonly property var currentFrame: icUiRoot.controller ? icUiRoot.controller.currentFrame : null

                    color: "green"
                    width: 2
                    height: graphItem.height - 2 * 0.2 * graphItem.height
                    y: 0.2 * graphItem.height
                    x: currentFrame ? icUiRoot.frameX(currentFrame.frameNumber()) : 0
                    visible: icUiRoot.isStarted

                    Column {
                        id: activeLabels
                        objectName: "activeLabels"
                        spacing: 5
                        x: activeRect.x + width > graphItem.width ? -width - 5 : 5

                        UiCore.MyLabel {
                            objectName: "activeFrameLabel"
                            color: "green"
                            fontSize: 16
                            text: activeRect.currentFrame ? "Frame: " + activeRect.currentFrame.frameNumber() : ""
                        }

                        UiCore.MyLabel {
                            objectName: "activeTimeLabel"
                            color: "green"
                            fontSize: 16
                            text: activeRect.currentFrame
                                  ? "Time: " + Mf.timeTxt(activeRect.currentFrame.frameTime(), true, false) : ""
                        }
                    }
                }

                DropArea {
                    id: operatorDropArea
                    objectName: "operatorDropArea"
                    anchors.fill: graphItem
                    keys: ["channel", "operator", "availablechannel"]
                    enabled: icUiRoot.editable

                    function isOperatorAccepted(source) {
                        if (!source || !icUiRoot.chain)
                            return false
                        if (source.dragKey === "channel")
                            return !icUiRoot.chain.frameHasOperator(dropItem.dropIndex, source.channelIndex)
                        if (source.dragKey === "operator")
                            return icUiRoot.chain.canAcceptOperator(dropItem.dropIndex, source.channelOperator)
                        return source.dragKey === "availablechannel"
                    }

                    onEntered: console.log("DropArea entered " + drag.keys)
                    onExited: console.log("DropArea exited")
                    onDropped: {
                        var source = drop.source
                        if (!source || !icUiRoot.chain)
                            return
                        var key = drop.keys[0]
                        if (key === "channel") {
                            if (dropItem.acceptOperator) {
                                console.log("DropArea dropped " + source.channelIndex + " drop index: " + dropItem.dropIndex)
                                icUiRoot.model.addNewOperator(source.channelIndex, dropItem.dropIndex)
                            }
                        } else if (key === "operator") {
                            if (dropItem.acceptOperator)
                                icUiRoot.chain.moveOperator(dropItem.dropIndex, source.channelOperator)
                        } else if (key === "availablechannel") {
                            icUiRoot.chain.addChannel(source.channel)
                        }
                    }

                    Item {
                        id: dropItem
                        objectName: "dropItem"
                        anchors.fill: parent

                        readonly property var source: operatorDropArea.containsDrag ? operatorDropArea.drag.source : null
                        readonly property bool shown: source !== null && source !== undefined
                                                      && source.dragKey !== "availablechannel"
                        property int dropIndex: {
                            var index = Math.floor((iGraph.xStart + operatorDropArea.drag.x) / iGraph.itemWidth)
                            return isFinite(index) ? index : 0
                        }
                        property var targetFrame: icUiRoot.chain && dropIndex >= 0 ? icUiRoot.chain.frameAt(dropIndex) : null
                        property bool acceptOperator: operatorDropArea.containsDrag && operatorDropArea.isOperatorAccepted(source)
                        property var itemColor: acceptOperator ? "lightgreen" : "orangered"
                        readonly property var shownColor: shown ? itemColor : "transparent"

                        Rectangle {
                            id: frameRect
                            objectName: "frameRect"
                            // Transparent is not enough while editing is off:
                            // the disabled look would grey it in.
                            visible: dropItem.shown
                            x: operatorDropArea.drag.x
                            width: 1
                            height: graphItem.height
                            color: dropItem.shownColor
                        }

                        Column {
                            id: dropLabels
                            objectName: "dropLabels"
                            visible: dropItem.shown
                            spacing: 5
                            y: operatorDropArea.drag.y - height - 10
                            x: operatorDropArea.drag.x + width > operatorDropArea.width
                               ? operatorDropArea.drag.x - width - 10 : operatorDropArea.drag.x + 5

                            UiCore.MyLabel {
                                objectName: "dropFrameLabel"
                                color: dropItem.shownColor
                                styleColor: dropItem.shown ? icUiRoot.style.colorTextStyle : "transparent"
                                text: "Frame: " + dropItem.dropIndex
                            }

                            UiCore.MyLabel {
                                objectName: "dropTimeLabel"
                                color: dropItem.shownColor
                                styleColor: dropItem.shown ? icUiRoot.style.colorTextStyle : "transparent"
                                text: "Time: " + (dropItem.targetFrame ? Mf.timeTxt(dropItem.targetFrame.frameTime(), true, false) : "")
                            }

                            UiCore.MyLabel {
                                objectName: "dropMovieTimeLabel"
                                color: dropItem.shownColor
                                styleColor: dropItem.shown ? icUiRoot.style.colorTextStyle : "transparent"
                                text: "Time: " + (icUiRoot.controller && icUiRoot.controller.targetFps > 0
                                                  ? Mf.timeTxt(Math.floor(dropItem.dropIndex * 1000 / icUiRoot.controller.targetFps), true, true)
                                                  : "")
                            }
                        }
                    }
                }

                Row {
                    id: zoomRow
                    objectName: "zoomRow"
                    anchors.left: parent.left
                    anchors.top: parent.top
                    spacing: 10

                    UiCore.MyButton {
                        objectName: "zoomOutButton"
                        implicitWidth: 42
                        implicitHeight: 42
                        iconSource: "qrc:/images/images/zoomout.png"
                        hasIcon: true
                        isTransparent: true
                        onClicked: if (icUiRoot.zoom > 1) icUiRoot.zoom -= 1
                    }

                    UiCore.MyLabel {
                        objectName: "zoomText"
                        fontSize: 16
                        height: parent.height
                        verticalAlignment: Text.AlignVCenter
                        text: icUiRoot.zoom
                    }

                    UiCore.MyButton {
                        objectName: "zoomInButton"
                        implicitWidth: 42
                        implicitHeight: 42
                        iconSource: "qrc:/images/images/zoomin.png"
                        hasIcon: true
                        isTransparent: true
                        onClicked: if (icUiRoot.zoom < 10) icUiRoot.zoom += 1
                    }
                }
            }
        }
    }
}
