import QtQuick 2.4
import "../core"

// The capture history panel of the camera screen: the pictures the camera
// has delivered (its "History" node of the image tree, under the tree's
// current filter) as cards on an arch, the newest capture large in the
// middle with the accent border. Left and Right (F3/F5, F4/F6) and the wheel
// step through them, a click or Enter opens one in the gallery. Entry 0 of
// the list is the parent entry "..": its card is hidden but keeps its place,
// so the carousel shows a gap where the list wraps. The camera screen hands
// the panel its model as osdModel, after the panel is made; without a camera
// the carousel is empty.
Item {
    id: historyRoot
    objectName: "historyOsd"

    property var osdModel: null
    property var historyFolder: null
    property var imgItems: null

    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : null
    readonly property real scale: windowStyle ? windowStyle.scaleFactor : 1
    // The newest capture of any kind, whatever the filter shows.
    readonly property var newestCapture: historyFolder && historyFolder.items.length > 1 ? historyFolder.items[1] : null

    function currentHistoryFolder() {
        return osdModel && osdModel.deviceButtons ? osdModel.deviceButtons.cameraHistoryFolder : null
    }

    function historyChanged() {
        console.log("History items changed function")
        var folder = currentHistoryFolder()
        imgItems = folder ? folder.filteredItems : null
        captureHistoryPath.positionViewAtIndex(1, PathView.SnapPosition)
    }

    // The History node is taken once, as soon as the screen has handed over
    // its model.
    function attachHistory() {
        if (historyFolder)
            return
        historyFolder = currentHistoryFolder()
        if (!historyFolder)
            return
        imgItems = historyFolder.filteredItems
        historyFolder.filteredItemsChanged.connect(historyChanged)
    }

    function filePrefix() {
        return windowStyle && windowStyle.filePrefix ? windowStyle.filePrefix() : "file://"
    }

    z: 3

    onOsdModelChanged: {
        attachHistory()
        // The panel had the focus before it had the model.
        if (chFocusScrope.activeFocus)
            historyChanged()
    }

    Component.onCompleted: {
        console.log("history component created")
        attachHistory()
    }
    Component.onDestruction: {
        console.log("history component destruction")
        if (historyFolder)
            historyFolder.filteredItemsChanged.disconnect(historyChanged)
    }

    FocusScope {
        id: chFocusScrope
        objectName: "historyFocusScope"
        anchors.fill: parent
        focus: true

        onActiveFocusChanged: if (activeFocus) historyChanged()

        PathView {
            id: captureHistoryPath
            objectName: "captureHistoryPath"
            anchors.fill: parent
            clip: true
            focus: true
            model: historyRoot.imgItems
            delegate: pathdelegate
            pathItemCount: 10
            preferredHighlightBegin: 0.5
            preferredHighlightEnd: 0.5
            highlightRangeMode: PathView.StrictlyEnforceRange
            snapMode: PathView.SnapOneItem
            interactive: true

            onVisibleChanged: {
                if (visible && historyRoot.imgItems)
                    positionViewAtIndex(historyRoot.imgItems.length - 1, PathView.SnapPosition)
            }

            Keys.onPressed: {
                switch (event.key) {
                case Qt.Key_Left:
                case Qt.Key_F3:
                case Qt.Key_F5:
                    if (moving)
                        return
                    incrementCurrentIndex()
                    event.accepted = true
                    break
                case Qt.Key_Right:
                case Qt.Key_F4:
                case Qt.Key_F6:
                    if (moving)
                        return
                    decrementCurrentIndex()
                    event.accepted = true
                    break
                }
            }
            Keys.onReleased: {
                switch (event.key) {
                case Qt.Key_Left:
                case Qt.Key_Right:
                case Qt.Key_F3:
                case Qt.Key_F4:
                case Qt.Key_F5:
                case Qt.Key_F6:
                    event.accepted = true
                    break
                }
            }

            path: Path {
                startX: 0
                startY: captureHistoryPath.height * 2 / 3
                PathAttribute { name: "z"; value: 0 }
                PathAttribute { name: "angle"; value: 45 }
                PathAttribute { name: "scale"; value: 0.5 }
                PathQuad {
                    x: captureHistoryPath.width / 2
                    y: captureHistoryPath.height / 2 - captureHistoryPath.height / 7
                    controlX: captureHistoryPath.width / 3
                    controlY: captureHistoryPath.height / 2 - captureHistoryPath.height / 7
                }
                PathAttribute { name: "z"; value: 100 }
                PathAttribute { name: "angle"; value: 0 }
                PathAttribute { name: "scale"; value: 1.5 }
                PathQuad {
                    x: captureHistoryPath.width
                    y: captureHistoryPath.height * 2 / 3
                    controlX: captureHistoryPath.width / 2 + captureHistoryPath.width / 3
                    controlY: captureHistoryPath.height / 2 - captureHistoryPath.height / 7
                }
                PathAttribute { name: "z"; value: 0 }
                PathAttribute { name: "angle"; value: -45 }
                PathAttribute { name: "scale"; value: 0.5 }
            }

            // The wheel steps; the buttons go on to the cards below.
            MouseArea {
                objectName: "historyWheelArea"
                anchors.fill: parent
                z: 200
                acceptedButtons: Qt.NoButton
                onWheel: {
                    var d = wheel.angleDelta.y / 8 / 15
                    if (d > 0)
                        captureHistoryPath.incrementCurrentIndex()
                    else
                        captureHistoryPath.decrementCurrentIndex()
                    wheel.accepted = true
                }
            }
        }
    }

    Component {
        id: pathdelegate

        Rectangle {
            id: imgRect
            objectName: "historyCard"

            readonly property var entry: modelData ? modelData : null
            readonly property int entryIndex: model.index
            readonly property bool isNewest: entry !== null && entry === historyRoot.newestCapture

            width: 170 * historyRoot.scale
            height: imgThumb.height + imgName.height + 20
            color: "black"
            antialiasing: true
            border.width: 1
            border.color: historyRoot.windowStyle ? (isNewest ? historyRoot.windowStyle.colorAccent
                                                              : historyRoot.windowStyle.colorPrimaryLight)
                                                  : "white"
            z: PathView.z !== undefined ? PathView.z : 0
            scale: PathView.scale !== undefined ? PathView.scale : 1
            visible: entry !== null && !entry.isParentFolder()
            focus: PathView.isCurrentItem
            transform: Rotation {
                origin.x: imgRect.width / 2
                origin.y: imgRect.height / 2
                axis { x: 0; y: 1; z: 0 }
                angle: imgRect.PathView.angle !== undefined ? imgRect.PathView.angle : 0
            }

            function open() {
                if (entry && historyRoot.osdModel && historyRoot.osdModel.deviceButtons)
                    historyRoot.osdModel.deviceButtons.historyImageClicked(entry)
            }

            Keys.onReleased: {
                switch (event.key) {
                case Qt.Key_Return:
                case Qt.Key_Enter:
                    open()
                    event.accepted = true
                    break
                case Qt.Key_Down:
                    event.accepted = true
                    break
                }
            }

            Image {
                id: imgThumb
                objectName: "historyThumb"
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 3
                height: 120 * historyRoot.scale
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                source: imgRect.entry && imgRect.entry.thumbPath !== "" ? historyRoot.filePrefix() + imgRect.entry.thumbPath : ""
            }

            // A picture whose thumbnail could not be made says so, as the
            // gallery's grid does, instead of leaving a black card.
            MyLabel {
                objectName: "historyNoPreview"
                anchors.centerIn: imgThumb
                width: imgThumb.width
                visible: imgRect.entry ? imgRect.entry.thumbMissing && !imgRect.entry.notSaved : false
                text: qsTr("No preview")
                color: imgName.color
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }

            // A capture whose copy could not be saved says so in words,
            // over whatever its thumbnail (from the camera, or none) shows.
            Rectangle {
                objectName: "historyNotSavedPlate"
                anchors.fill: historyNotSaved
                anchors.margins: -3
                color: Qt.rgba(0, 0, 0, 0.7)
                visible: historyNotSaved.visible
            }
            MyLabel {
                id: historyNotSaved
                objectName: "historyNotSaved"
                anchors.centerIn: imgThumb
                width: imgThumb.width - 6
                visible: imgRect.entry ? imgRect.entry.notSaved : false
                text: qsTr("Not saved on the computer")
                color: imgName.color
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }

            MyLabel {
                id: imgName
                objectName: "historyName"
                anchors.top: imgThumb.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 3
                anchors.rightMargin: 3
                anchors.topMargin: 3
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideMiddle
                fontSize: 12
                text: imgRect.entry ? imgRect.entry.fileName : ""
            }

            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                onClicked: imgRect.open()
            }
        }
    }
}
