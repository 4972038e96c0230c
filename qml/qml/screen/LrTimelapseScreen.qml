import QtQuick 2.4
import QtQuick.Layouts 1.1
import imagerenderer 1.0
import "../core"
import "qrc:/Data/dslr/myFunctions.js" as Mf

// The exposure-ramping screen: the last analysed sample with the ramping
// figures and its EXIF list over it, the column of controls on the left, the
// camera's bottom strip, a close button, and an overlay in which the user
// draws the measuring region on the sample. All state lives in the model
// (screenModel) and its engine; the view keeps only the region selection.
ScreenBase {
    id: lrtScreenRoot
    objectName: "lrtScreen"

    screenComponent: Component {
        Item {
            id: lrtRoot
            objectName: "lrtRoot"

            readonly property var model: lrtScreenRoot.screenModel
            readonly property real s: lrtScreenRoot.windowStyle.scaleFactor
            readonly property color colorPrimaryLight: lrtScreenRoot.windowStyle.colorPrimaryLight
            readonly property bool ramping: lrtAutoBtn.isChecked
            readonly property bool fullScreen: model ? model.isFullScreen : false
            readonly property bool ntcOn: model ? model.autoNightTimeComp : false
            readonly property bool useAperture: model ? model.useAperture : false
            readonly property bool bothDirections: model ? (model.reverseCorrection && model.autoDirectionEnabled) : false
            readonly property bool sunsetSide: model ? (model.lrtDirection === 0 || bothDirections) : false
            readonly property bool sunriseSide: model ? (model.lrtDirection === 1 || bothDirections) : false
            property bool mRegionSelection: false

            anchors.fill: parent
            focus: true

            function fixed(value) {
                return Number(value).toFixed(0)
            }

            // The region drawn on the overlay, in image pixels; the model
            // clips it to the picture and hands back what it measures.
            function useRegion() {
                var aw = imgRenderer.imgWidth / imgRenderer.aspectWidth
                var ah = imgRenderer.imgHeight / imgRenderer.aspectHeight
                var left = (regionRect.x - (imgRenderer.width - imgRenderer.aspectWidth) / 2) * aw
                var top = (regionRect.y - (imgRenderer.height - imgRenderer.aspectHeight) / 2) * ah
                var width = regionRect.width * aw
                var height = regionRect.height * ah
                if (model && isFinite(aw) && isFinite(ah)) {
                    var used = model.setRegion(left, top, width, height)
                    if (used.width > 0 && used.height > 0)
                        imgRenderer.setRegion(used.x, used.y, used.width, used.height)
                }
                endRegionSelection()
            }

            // The height down to which `column` shows only whole controls,
            // at most `room`: its children, and the children of its rows
            // and grids, each either wholly above that height or wholly
            // below it.
            function wholeRowsHeight(column, room) {
                var spans = []
                for (var i = 0; i < column.children.length; ++i) {
                    var child = column.children[i]
                    if (!child.visible || child.height <= 0)
                        continue
                    var parts = 0
                    for (var j = 0; j < child.children.length; ++j) {
                        var part = child.children[j]
                        if (!part.visible || part.height <= 0 || child.hasIcon !== undefined)
                            continue
                        spans.push([child.y + part.y, child.y + part.y + part.height])
                        ++parts
                    }
                    if (parts === 0)
                        spans.push([child.y, child.y + child.height])
                }
                var end = room
                for (var moved = true; moved;) {
                    moved = false
                    for (var k = 0; k < spans.length; ++k) {
                        if (spans[k][0] < end - 0.5 && spans[k][1] > end + 0.5) {
                            end = spans[k][0]
                            moved = true
                        }
                    }
                }
                return end > 0 ? end : room
            }

            function endRegionSelection() {
                mRegionSelection = false
                if (model)
                    model.isFullScreen = false
            }

            function startRegionSelection() {
                if (!model)
                    return
                if (regionBtn.isChecked) {
                    model.clearRegion()
                    imgRenderer.clearRegion()
                    return
                }
                model.isFullScreen = true
                imgRenderer.resetPositionAndZoom()
                mRegionSelection = !mRegionSelection
                imgRenderer.calcAspectSize()
            }

            Keys.onReleased: {
                console.log("lrtimelapse key release " + event.key)
                if (event.key !== Qt.Key_Escape && event.key !== Qt.Key_Back)
                    return
                event.accepted = true
                if (!model)
                    return
                if (!model.isLrtAutoEnabled)
                    model.closeLrTimelapseScreen()
                else if (model.screenManager)
                    model.screenManager.managerVisible = !model.screenManager.managerVisible
            }

            Component.onCompleted: {
                console.log("LrtScren completed")
                if (model)
                    model.imageRenderer = imgRenderer
            }
            Component.onDestruction: console.log("LrtScreen destroyed")

            DslrBottomDisplay {
                id: bottomDisplay
                objectName: "lrtBottomDisplay"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 5
                height: 42 * lrtRoot.s
                deviceButtons: lrtRoot.model ? lrtRoot.model.deviceButtons : null
            }

            Item {
                id: regionSelectorOverlay
                objectName: "regionSelectorOverlay"
                property real mouseStartX: 0
                property real mouseStartY: 0
                anchors.fill: imgRenderer
                z: 2
                visible: lrtRoot.mRegionSelection

                function isValidPoint(mX, mY) {
                    var hW = (imgRenderer.width - imgRenderer.aspectWidth) / 2
                    var hH = (imgRenderer.height - imgRenderer.aspectHeight) / 2
                    return mX > hW && mY > hH && mX < imgRenderer.width - hW && mY < imgRenderer.height - hH
                }
                function updateRegionRect(x, y, width, height) {
                    regionRect.x = x
                    regionRect.y = y
                    regionRect.width = width
                    regionRect.height = height
                }

                MouseArea {
                    id: regionMouseArea
                    objectName: "regionMouseArea"
                    anchors.fill: parent
                    property bool dragging: false
                    onPressed: {
                        dragging = regionSelectorOverlay.isValidPoint(mouse.x, mouse.y)
                        if (!dragging)
                            return
                        regionSelectorOverlay.mouseStartX = mouse.x
                        regionSelectorOverlay.mouseStartY = mouse.y
                        regionRect.visible = true
                        regionSelectorOverlay.updateRegionRect(mouse.x, mouse.y, 10, 10)
                    }
                    onPositionChanged: {
                        if (!dragging || !regionSelectorOverlay.isValidPoint(mouse.x, mouse.y))
                            return
                        var sx = regionSelectorOverlay.mouseStartX
                        var sy = regionSelectorOverlay.mouseStartY
                        regionSelectorOverlay.updateRegionRect(Math.min(sx, mouse.x), Math.min(sy, mouse.y),
                                                               Math.abs(mouse.x - sx), Math.abs(mouse.y - sy))
                    }
                    onReleased: dragging = false
                }

                Rectangle {
                    id: regionRect
                    objectName: "regionRect"
                    x: 0
                    y: 0
                    width: 20
                    height: 20
                    visible: false
                    color: "transparent"
                    border.color: "green"
                    border.width: 2
                }

                Column {
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.margins: 5
                    spacing: 5
                    MyButton {
                        objectName: "regionUseBtn"
                        implicitWidth: 48
                        implicitHeight: 48
                        text: "Use"
                        onClicked: lrtRoot.useRegion()
                    }
                    MyButton {
                        objectName: "regionCancelBtn"
                        implicitWidth: 48
                        implicitHeight: 48
                        text: "Cancel"
                        onClicked: lrtRoot.endRegionSelection()
                    }
                }
            }

            ImageRenderer {
                id: imgRenderer
                objectName: "lrtImageRenderer"
                anchors.left: leftColumn.right
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: bottomDisplay.top
                histogramMode: lrtRoot.model ? lrtRoot.model.histogramMode : 0
                regionHistogramMode: lrtRoot.model ? lrtRoot.model.regionHistogramMode : 0
                onMouseDoubleClick: if (lrtRoot.model) lrtRoot.model.isFullScreen = !lrtRoot.model.isFullScreen

                Rectangle {
                    id: infoBackground
                    objectName: "lrtInfoBackground"
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.margins: 5
                    width: infoGrid.width + 20
                    height: infoGrid.height + 20
                    color: "black"
                    opacity: 0.7
                    visible: !lrtRoot.fullScreen
                }

                Grid {
                    id: infoGrid
                    objectName: "lrtInfoGrid"
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.margins: 10
                    columns: 2
                    spacing: 8
                    visible: !lrtRoot.fullScreen

                    MyLabel { text: "Lum: "; fontSize: 14 }
                    MyLabel {
                        objectName: "lumValue"
                        fontSize: 14
                        text: lrtRoot.model ? lrtRoot.fixed(lrtRoot.model.calculatedAverage) : ""
                    }
                    MyLabel { text: "Reference: "; fontSize: 14 }
                    Row {
                        spacing: 10
                        MyLabel {
                            objectName: "referenceValue"
                            fontSize: 14
                            text: lrtRoot.model ? lrtRoot.fixed(lrtRoot.model.referencePoint) : ""
                        }
                        MyLabel {
                            objectName: "ntcReferenceValue"
                            fontSize: 14
                            visible: lrtRoot.ntcOn
                            text: lrtRoot.model ? "(N:" + lrtRoot.fixed(lrtRoot.model.ntcReference) + ")" : ""
                        }
                    }
                    MyLabel { objectName: "ntcLabel"; text: "NTC: "; fontSize: 14; visible: lrtRoot.ntcOn }
                    MyLabel {
                        objectName: "ntcStatusValue"
                        fontSize: 14
                        visible: lrtRoot.ntcOn
                        text: lrtRoot.model ? lrtRoot.model.ntcStatusTxt : ""
                    }
                    MyLabel { text: "Frames: "; fontSize: 14 }
                    Row {
                        spacing: 10
                        MyLabel {
                            objectName: "frameCountValue"
                            fontSize: 14
                            text: lrtRoot.model ? lrtRoot.model.frameCount : ""
                        }
                        MyLabel {
                            objectName: "frameCycleValue"
                            fontSize: 14
                            text: lrtRoot.model ? "(" + (lrtRoot.model.currentFrame + 1) + " / "
                                                  + (lrtRoot.model.correctionFrameCount + 1) + ")" : ""
                        }
                    }
                    MyLabel { text: "Running: "; fontSize: 14 }
                    MyLabel {
                        objectName: "runningValue"
                        fontSize: 14
                        text: lrtRoot.model ? Mf.toTime(lrtRoot.model.elapsedTime, true, false, false) : ""
                    }
                    MyLabel { text: "Interval: "; fontSize: 14 }
                    MyLabel {
                        objectName: "intervalValue"
                        fontSize: 14
                        text: lrtRoot.model ? lrtRoot.model.lastCaptureTime : ""
                    }
                }

                Flickable {
                    id: exifFlickable
                    objectName: "lrtExifList"
                    anchors.left: parent.left
                    anchors.top: infoGrid.bottom
                    anchors.bottom: parent.bottom
                    anchors.right: parent.right
                    anchors.margins: 5
                    clip: true
                    visible: imgRenderer.exifDataMode > 0
                    flickableDirection: Flickable.VerticalFlick
                    contentWidth: exifBackground.width
                    contentHeight: exifBackground.height

                    Rectangle {
                        id: exifBackground
                        width: exifColumn.width + 30
                        height: exifColumn.height + 10
                        color: "black"
                        opacity: 0.7
                    }
                    Column {
                        id: exifColumn
                        objectName: "exifColumn"
                        property int titleWidth: 0
                        x: 15
                        y: 5
                        spacing: 5
                        Repeater {
                            model: imgRenderer.exifDataMode > 0 ? imgRenderer.exifValues : []
                            Row {
                                spacing: 10
                                MyLabel {
                                    objectName: "exifTitle"
                                    text: modelData.title
                                    width: exifColumn.titleWidth
                                    horizontalAlignment: Text.AlignRight
                                    color: lrtRoot.colorPrimaryLight
                                    fontSize: imgRenderer.exifDataMode > 1 ? 20 : 14
                                    Component.onCompleted: {
                                        if (implicitWidth > exifColumn.titleWidth)
                                            exifColumn.titleWidth = implicitWidth
                                    }
                                }
                                MyLabel {
                                    objectName: "exifValue"
                                    text: modelData.value
                                    fontSize: imgRenderer.exifDataMode > 1 ? 20 : 14
                                }
                            }
                        }
                    }
                }
            }

            Item {
                id: leftColumn
                objectName: "lrtLeftColumn"
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: bottomDisplay.top
                anchors.margins: 5
                clip: true
                visible: !lrtRoot.fullScreen
                width: lrtRoot.fullScreen ? 0 : Math.max(150, ctrlColumn.width + scrollBar.width + 20)

                // Where the controls do not all fit, the column ends at rest
                // on the last whole row that does, never across one.
                Flickable {
                    id: ctrlFlickable
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    height: contentHeight <= parent.height + 0.5 ? parent.height
                                                                 : lrtRoot.wholeRowsHeight(ctrlColumn, parent.height)
                    clip: true
                    flickableDirection: Flickable.VerticalFlick
                    contentWidth: ctrlColumn.width + 5
                    contentHeight: ctrlColumn.height

                    Column {
                        id: ctrlColumn
                        objectName: "ctrlColumn"
                        x: 5
                        spacing: 5
                        readonly property real fullWidth: (52 + 125 + 52) * lrtRoot.s + 6

                        MyDslrButton {
                            objectName: "captureSampleButton"
                            btnModel: lrtRoot.model ? lrtRoot.model.captureSampleBtn : null
                            width: ctrlColumn.fullWidth
                            visible: btnModel !== null && btnModel.isVisible && !lrtRoot.ramping
                        }
                        MyButton {
                            objectName: "displayNextJpgButton"
                            width: ctrlColumn.fullWidth
                            text: "Display next JPG"
                            isChecked: lrtRoot.model ? (lrtRoot.model.displayNextJpg || lrtRoot.model.displayAlwaysJpg) : false
                            enabled: lrtRoot.model !== null && !lrtRoot.ramping
                            onClicked: lrtRoot.model.displayNextJpg = !lrtRoot.model.displayNextJpg
                            onLongClicked: lrtRoot.model.displayAlwaysJpg = !lrtRoot.model.displayAlwaysJpg
                        }
                        MyButton {
                            id: lrtAutoBtn
                            objectName: "lrtAutoBtn"
                            width: ctrlColumn.fullWidth
                            text: "Auto Holy Grail"
                            isChecked: lrtRoot.model ? lrtRoot.model.isLrtAutoEnabled : false
                            enabled: isChecked || (lrtRoot.model !== null && lrtRoot.model.referencePoint !== 0)
                            onClicked: lrtRoot.model.isLrtAutoEnabled = !lrtRoot.model.isLrtAutoEnabled
                        }
                        MyDslrButton {
                            id: lrtAutoDirectionBtn
                            objectName: "lrtAutoDirectionBtn"
                            width: ctrlColumn.fullWidth
                            btnModel: lrtRoot.model ? lrtRoot.model.lrtDirectionBtn : null
                        }
                        MyButton {
                            id: reverseCorrectionBtn
                            objectName: "reverseCorrectionBtn"
                            width: ctrlColumn.fullWidth
                            visible: lrtRoot.model ? lrtRoot.model.autoDirectionEnabled : false
                            isChecked: lrtRoot.model ? lrtRoot.model.reverseCorrection : false
                            text: "Auto Direction" + (isChecked ? " ( " + lrtRoot.model.reversePercentage + "% )" : "")
                            onClicked: lrtRoot.model.reverseCorrection = !lrtRoot.model.reverseCorrection
                        }
                        Item { width: ctrlColumn.fullWidth; height: 5 * lrtRoot.s }
                        MyButton {
                            id: autoNightTimeCompBtn
                            objectName: "autoNightTimeCompBtn"
                            width: ctrlColumn.fullWidth
                            text: "Auto NTC"
                            isChecked: lrtRoot.ntcOn
                            onClicked: lrtRoot.model.autoNightTimeComp = !lrtRoot.model.autoNightTimeComp
                        }
                        Row {
                            objectName: "ntcFactorRow"
                            spacing: 3
                            visible: lrtRoot.ntcOn
                            MyButton { objectName: "ntcMinusBtn"; text: "-"; onClicked: lrtRoot.model.decNightTimeComp() }
                            MyButton {
                                id: setNightCompBtn
                                objectName: "setNightCompBtn"
                                implicitWidth: 125
                                text: "NTC " + (lrtRoot.model ? Number(lrtRoot.model.nightTimeCompFactor).toFixed(1) : "")
                            }
                            MyButton { objectName: "ntcPlusBtn"; text: "+"; onClicked: lrtRoot.model.incNightTimeComp() }
                        }
                        Item { width: ctrlColumn.fullWidth; height: 5 * lrtRoot.s }
                        Row {
                            objectName: "shutterRow"
                            spacing: 3
                            enabled: !lrtRoot.ramping
                            MyButton { objectName: "shutterMinusBtn"; text: "-"; onClicked: lrtRoot.model.decShutter() }
                            MyDslrButton {
                                id: lrtShutterBtn
                                objectName: "lrtShutterBtn"
                                implicitWidth: 125
                                btnModel: lrtRoot.model ? lrtRoot.model.shutterBtn : null
                                enabled: parent.enabled && btnModel !== null && btnModel.isEnabled
                            }
                            MyButton { objectName: "shutterPlusBtn"; text: "+"; onClicked: lrtRoot.model.incShutter() }
                        }
                        Row {
                            objectName: "apertureRow"
                            spacing: 3
                            visible: lrtRoot.useAperture
                            enabled: !lrtRoot.ramping
                            MyButton { objectName: "apertureMinusBtn"; text: "-"; onClicked: lrtRoot.model.decAperture() }
                            MyDslrButton {
                                id: lrtApertureBtn
                                objectName: "lrtApertureBtn"
                                implicitWidth: 125
                                btnModel: lrtRoot.model ? lrtRoot.model.apertureBtn : null
                                enabled: parent.enabled && btnModel !== null && btnModel.isEnabled
                            }
                            MyButton { objectName: "aperturePlusBtn"; text: "+"; onClicked: lrtRoot.model.incAperture() }
                        }
                        Row {
                            id: isoRow
                            objectName: "isoRow"
                            spacing: 3
                            enabled: !lrtRoot.ramping
                            MyButton { objectName: "isoMinusBtn"; text: "-"; onClicked: lrtRoot.model.decIso() }
                            MyDslrButton {
                                id: lrtIsoBtn
                                objectName: "lrtIsoBtn"
                                implicitWidth: 125
                                btnModel: lrtRoot.model ? lrtRoot.model.isoBtn : null
                                enabled: parent.enabled && btnModel !== null && btnModel.isEnabled
                            }
                            MyButton { objectName: "isoPlusBtn"; text: "+"; onClicked: lrtRoot.model.incIso() }
                        }
                        Row {
                            objectName: "referenceRow"
                            spacing: 3
                            MyButton { objectName: "refMinusBtn"; text: "-"; onClicked: lrtRoot.model.decRefPoint() }
                            MyButton {
                                id: setRefenrecePointBtn
                                objectName: "setRefenrecePointBtn"
                                implicitWidth: 125
                                text: "Reset\nReference"
                                onClicked: lrtRoot.model.setReferenceNow()
                            }
                            MyButton { objectName: "refPlusBtn"; text: "+"; onClicked: lrtRoot.model.incRefPoint() }
                        }

                        Grid {
                            id: limitsGrid
                            objectName: "limitsGrid"
                            columns: 4
                            spacing: 7
                            horizontalItemAlignment: Grid.AlignHCenter

                            Item { width: 10; height: 10 }
                            Item { width: 10; height: 10 }
                            Item { width: 10; height: 10 }
                            Item { width: 10; height: 10 }

                            MyLabel {
                                objectName: "slowestShutterLabel"
                                text: "Longest\nExp."
                                fontSize: 10
                                height: 52 * lrtRoot.s
                                verticalAlignment: Text.AlignVCenter
                                enabled: lrtRoot.sunsetSide
                            }
                            MyDslrButton {
                                id: slowestShutterButton
                                objectName: "slowestShutterButton"
                                implicitWidth: 64
                                btnModel: lrtRoot.model ? lrtRoot.model.slowestShutterBtn : null
                                enabled: btnModel !== null && btnModel.isEnabled && lrtRoot.sunsetSide
                            }
                            Item { width: 10; height: 10 }
                            Item { width: 10; height: 10 }

                            MyLabel {
                                objectName: "wideApertureLabel"
                                text: "Widest\nAperture"
                                fontSize: 9
                                height: 52 * lrtRoot.s
                                verticalAlignment: Text.AlignVCenter
                                visible: lrtRoot.useAperture
                                enabled: lrtRoot.sunsetSide
                            }
                            MyDslrButton {
                                id: wideApertureButton
                                objectName: "wideApertureButton"
                                implicitWidth: 64
                                btnModel: lrtRoot.model ? lrtRoot.model.wideApertureBtn : null
                                visible: btnModel !== null && btnModel.isVisible && lrtRoot.useAperture
                                enabled: btnModel !== null && btnModel.isEnabled && lrtRoot.sunsetSide
                            }
                            MyLabel {
                                objectName: "smallApertureLabel"
                                text: "Smallest\nAperture"
                                fontSize: 9
                                height: 52 * lrtRoot.s
                                verticalAlignment: Text.AlignVCenter
                                visible: lrtRoot.useAperture
                                enabled: lrtRoot.sunriseSide
                            }
                            MyDslrButton {
                                id: smallApertureButton
                                objectName: "smallApertureButton"
                                implicitWidth: 64
                                btnModel: lrtRoot.model ? lrtRoot.model.smallApertureBtn : null
                                visible: btnModel !== null && btnModel.isVisible && lrtRoot.useAperture
                                enabled: btnModel !== null && btnModel.isEnabled && lrtRoot.sunriseSide
                            }

                            MyLabel {
                                objectName: "maxIsoLabel"
                                text: "Max\nISO"
                                fontSize: 10
                                height: 52 * lrtRoot.s
                                verticalAlignment: Text.AlignVCenter
                                enabled: lrtRoot.sunsetSide
                            }
                            MyDslrButton {
                                id: maxIsoButtton
                                objectName: "maxIsoButtton"
                                implicitWidth: 64
                                btnModel: lrtRoot.model ? lrtRoot.model.maxIsoBtn : null
                                enabled: btnModel !== null && btnModel.isEnabled && lrtRoot.sunsetSide
                            }
                            MyLabel {
                                objectName: "minIsoLabel"
                                text: "Min\nISO"
                                fontSize: 10
                                height: 52 * lrtRoot.s
                                verticalAlignment: Text.AlignVCenter
                                enabled: lrtRoot.sunriseSide
                            }
                            MyDslrButton {
                                id: minIsoButtton
                                objectName: "minIsoButtton"
                                implicitWidth: 64
                                btnModel: lrtRoot.model ? lrtRoot.model.minIsoBtn : null
                                enabled: btnModel !== null && btnModel.isEnabled && lrtRoot.sunriseSide
                            }
                        }

                        GridLayout {
                            id: toolsGrid
                            objectName: "toolsGrid"
                            columns: 4
                            rows: 2
                            columnSpacing: 7
                            rowSpacing: 5

                            MyButton {
                                id: lrtHistogramBtn
                                objectName: "lrtHistogramBtn"
                                Layout.row: 0
                                Layout.column: 0
                                Layout.preferredWidth: 52 * lrtRoot.s
                                Layout.preferredHeight: 52 * lrtRoot.s
                                hasIcon: true
                                iconSource: "qrc:/images/images/histogram.png"
                                isChecked: imgRenderer.histogramMode > 0
                                onClicked: lrtRoot.model.histogramMode = lrtRoot.model.histogramMode + 1
                            }
                            MyButton {
                                id: lrtExifBtn
                                objectName: "lrtExifBtn"
                                Layout.row: 0
                                Layout.column: 1
                                Layout.preferredWidth: 52 * lrtRoot.s
                                Layout.preferredHeight: 52 * lrtRoot.s
                                text: "Exif"
                                isChecked: imgRenderer.exifDataMode > 0
                                onClicked: imgRenderer.exifDataMode = imgRenderer.exifDataMode + 1
                            }
                            MyButton {
                                id: regionBtn
                                objectName: "regionBtn"
                                Layout.row: 0
                                Layout.column: 2
                                Layout.preferredWidth: 52 * lrtRoot.s
                                Layout.preferredHeight: 52 * lrtRoot.s
                                text: "Region"
                                // Small enough to fit the square button whole:
                                // a word is never broken inside it.
                                fontSize: 11
                                wrapMode: Text.WordWrap
                                isChecked: lrtRoot.model ? lrtRoot.model.regionEnabled : false
                                enabled: !lrtRoot.ramping && imgRenderer.hasImage
                                onClicked: lrtRoot.startRegionSelection()
                            }
                            MyButton {
                                objectName: "lrtRegionHistogramBtn"
                                Layout.row: 0
                                Layout.column: 3
                                Layout.preferredWidth: 52 * lrtRoot.s
                                Layout.preferredHeight: 52 * lrtRoot.s
                                hasIcon: true
                                iconSource: "qrc:/images/images/histogramregion.png"
                                isChecked: imgRenderer.regionHistogramMode > 0
                                visible: regionBtn.isChecked
                                onClicked: lrtRoot.model.regionHistogramMode = lrtRoot.model.regionHistogramMode + 1
                            }
                            MyDslrButton {
                                objectName: "intervalTimerButton"
                                Layout.row: 1
                                Layout.column: 0
                                Layout.preferredWidth: 52 * lrtRoot.s
                                Layout.preferredHeight: 52 * lrtRoot.s
                                btnModel: lrtRoot.model ? lrtRoot.model.intervalTimerBtn : null
                            }
                            MyDslrButton {
                                objectName: "profileButton"
                                Layout.row: 1
                                Layout.column: 1
                                Layout.preferredWidth: 52 * lrtRoot.s
                                Layout.preferredHeight: 52 * lrtRoot.s
                                btnModel: lrtRoot.model ? lrtRoot.model.profileBtn : null
                            }
                            MyDslrButton {
                                objectName: "mocoButton"
                                Layout.row: 1
                                Layout.column: 2
                                Layout.preferredWidth: 52 * lrtRoot.s
                                Layout.preferredHeight: 52 * lrtRoot.s
                                btnModel: lrtRoot.model ? lrtRoot.model.mocoBtn : null
                            }
                        }

                        Item { width: 10; height: 10 }
                        MyDslrButton {
                            id: newSequenceButton
                            objectName: "newSequenceButton"
                            width: ctrlColumn.fullWidth
                            btnModel: lrtRoot.model ? lrtRoot.model.newSequenceBtn : null
                        }
                        MyDslrButton {
                            id: settingsButton
                            objectName: "settingsButton"
                            width: ctrlColumn.fullWidth
                            btnModel: lrtRoot.model ? lrtRoot.model.settingsBtn : null
                        }
                    }
                }

                // The column's scroll mark, named as the shared marks name
                // their flickable and axis.
                Rectangle {
                    id: scrollBar
                    objectName: "lrtScrollBar"
                    readonly property Flickable flickable: ctrlFlickable
                    readonly property bool horizontal: false
                    anchors.right: parent.right
                    anchors.rightMargin: 5
                    width: 5
                    color: "#ffa02f"
                    y: ctrlFlickable.visibleArea.yPosition * ctrlFlickable.height
                    height: ctrlFlickable.visibleArea.heightRatio * ctrlFlickable.height
                    visible: height < ctrlFlickable.height
                }
            }

            MyButton {
                id: closeButton
                objectName: "lrtCloseButton"
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 10
                implicitWidth: 36
                implicitHeight: 36
                hasIcon: true
                iconSource: "qrc:/images/images/close.png"
                circleButton: true
                isTransparent: true
                isChecked: true
                onClicked: if (lrtRoot.model) lrtRoot.model.closeLrTimelapseScreen()
            }
        }
    }
}
