import QtQuick 2.4
import dslrimageobject 1.0
import "../core" as UiCore
import "../core/palette.js" as Palette

// A vertically scrolling grid of equal cells, one per entry of a folder node
// of the image tree: thumbnail, name, the check shown by the border and the
// lock mark. Cells exist only for the rows in view: a draw makes those, each
// scroll makes the rows that came into view and takes the cells that left it
// off the grid. Cells taken off during a scroll are kept aside with their
// entry and picture: an entry that comes back into view gets its own cell
// again untouched (scrolling back is only a move), and the other entries that
// come into view get the cells left aside longest, as making a cell costs far
// more than pointing one at another entry. Only cells read their entry's
// thumbnail path, and that read is what makes a missing thumbnail, so
// thumbnails are made as their images come on screen. The grid shows and reports; its host decides
// what a click means.
Item {
    id: galleryDisplayItem
    objectName: "galleryControl"

    // The window, or the palette defaults outside one.
    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults

    property int focusedImageRow: 0
    property int focusedImageColumn: 0
    property bool isGalleryFocused: false
    property real itemWidth: 170 * windowStyle.scaleFactor
    property real itemHeight: 136 * windowStyle.scaleFactor
    property int itemsPerRow: 0
    property int rowCount: 0
    property real lastY: 0
    property real lastH: 0
    property var imgItems: null
    property var imgObject: null
    property bool isPerformingDraw: false
    // Cells taken off the grid, ready for the next rows that come into view.
    property var spareCells: []
    // The scroll position; the name is part of the grid's interface.
    property alias contantY: galleryFlickable.contentY
    property real lastScrollY: 0
    // The index of the entry whose cell is under the mouse pointer, or -1.
    // One area over the grid follows the pointer rather than an area per
    // cell: cells moving under a resting pointer (a scroll) would each learn
    // of it only from the window's hover check in the frame after the move,
    // which changes their look once more and costs a second frame per step.
    readonly property int hoveredIndex: hoverArea.containsMouse
                                        ? indexAt(hoverArea.mouseX + galleryFlickable.contentX,
                                                  hoverArea.mouseY + galleryFlickable.contentY)
                                        : -1

    signal galleryItemClicked(DslrImageObject imgObj, bool isShift)
    signal galleryItemDoubleClicked(DslrImageObject imgObj)
    signal galleryItemLongCliecked(DslrImageObject imgObj)

    clip: true

    function filePrefix() {
        return typeof windowRoot !== "undefined" && windowRoot && windowRoot.filePrefix ? windowRoot.filePrefix()
                                                                                       : "file://"
    }

    function entryCount() {
        return imgItems ? imgItems.length : 0
    }

    function setImageObject(newImgObj) {
        console.log("setImageObject")
        if (imgObject)
            imgObject.filteredItemsChanged.disconnect(filterChanged)
        imgObject = newImgObj
        imgItems = null
        if (imgObject) {
            imgObject.filteredItemsChanged.connect(filterChanged)
            imgItems = imgObject.filteredItems
        }
        // The host's loader carries the focused cell over from the last grid;
        // a grid used elsewhere has none.
        if (typeof itemRow !== "undefined" && typeof itemColumn !== "undefined") {
            focusedImageRow = itemRow
            focusedImageColumn = itemColumn
            itemRow = 0
            itemColumn = 0
        }
        // The saved place is applied once the content has its height, or
        // the scrolling area would put it back to the top.
        drawImages()
        if (lastScrollY !== 0) {
            galleryFlickable.contentY = lastScrollY
            lastScrollY = 0
        }
    }

    function filterChanged() {
        imgItems = imgObject ? imgObject.filteredItems : null
        drawImages()
    }

    // The cell kept aside for `entry`, or else the one kept aside longest
    // (the least likely to be scrolled back to), or none.
    function takeSpareCell(entry) {
        for (var k = spareCells.length - 1; k >= 0; k--) {
            if (entry && spareCells[k].imgData === entry)
                return spareCells.splice(k, 1)[0]
        }
        return spareCells.shift()
    }

    function makeCell(index, row, column) {
        var entry = imgItems[index]
        var cell = takeSpareCell(entry)
        if (cell) {
            // Another entry's cell is cleared first, so the new entry's
            // thumbnail path is read anew and the last entry's picture never
            // shows in the new place.
            if (cell.imgData !== entry)
                cell.imgData = null
            cell.x = 5 + column * (itemWidth + 5)
            cell.y = 5 + row * (itemHeight + 5)
            cell.row = row
            cell.column = column
            cell.imgData = entry
            cell.parent = itemsContainer
            cell.visible = true
            return cell
        }
        return tstComp.createObject(itemsContainer, {
            "x": 5 + column * (itemWidth + 5),
            "y": 5 + row * (itemHeight + 5),
            "row": row,
            "column": column,
            "imgData": entry
        })
    }

    function drawImages() {
        console.log("drawImages")
        if (isPerformingDraw) {
            console.log("draw in progress")
            return
        }
        if (!itemsContainer || !imgItems)
            return
        isPerformingDraw = true
        // Emptying the container makes the scrolling area fall back to its
        // top; a redraw (a filter, a new size) keeps the place instead.
        var keepY = galleryFlickable.contentY
        itemsContainer.height = 0
        for (var c = itemsContainer.children.length - 1; c >= 0; c--)
            destroyCell(itemsContainer.children[c])
        while (spareCells.length > 0)
            spareCells.pop().destroy()

        var n = entryCount()
        // A container narrower than one cell holds no column: no cells then,
        // and nothing is divided by a column count of 0.
        var columns = Math.floor((itemsContainer.width - 10) / (itemWidth + 5))
        itemsPerRow = columns > 0 ? columns : 0
        var remain = itemsPerRow > 0 ? n % itemsPerRow : 0
        rowCount = itemsPerRow > 0 ? (n - remain) / itemsPerRow + (remain > 0 ? 1 : 0) : 0
        console.log("items remain: " + remain + " rows: " + rowCount)
        itemsContainer.height = rowCount * (itemHeight + 5) + 10
        galleryFlickable.contentY = Math.min(keepY, Math.max(0, itemsContainer.height - galleryFlickable.height))

        if (itemsPerRow > 0) {
            for (var i = 0; i < n; i++) {
                var row = Math.floor(i / itemsPerRow)
                var column = i % itemsPerRow
                if (isItemDisplayed(5 + row * (itemHeight + 5), itemHeight))
                    makeCell(i, row, column)
            }
        }
        lastY = galleryFlickable.contentHeight * galleryFlickable.visibleArea.yPosition
        lastH = galleryFlickable.contentHeight * galleryFlickable.visibleArea.heightRatio
        isPerformingDraw = false
        console.log("drawImages exit")
    }

    // The index of the entry whose cell covers the point (x, y) of the
    // scrolled content, or -1 over a gap, a margin or past the last entry.
    function indexAt(x, y) {
        if (itemsPerRow < 1)
            return -1
        var column = Math.floor((x - 5) / (itemWidth + 5))
        var row = Math.floor((y - 5) / (itemHeight + 5))
        if (column < 0 || column >= itemsPerRow || row < 0)
            return -1
        if (x - 5 - column * (itemWidth + 5) >= itemWidth || y - 5 - row * (itemHeight + 5) >= itemHeight)
            return -1
        var index = row * itemsPerRow + column
        return index < entryCount() ? index : -1
    }

    function isItemDisplayed(iY, iH) {
        var ratio = galleryFlickable.visibleArea.heightRatio
        if (!isFinite(ratio) || galleryFlickable.contentHeight === 0 || itemsContainer.height === 0)
            return false
        if (galleryFlickable.contentY < 0)
            return true
        var top = galleryFlickable.contentY
        var bottom = top + galleryFlickable.contentHeight * ratio
        return (iY >= top && iY < bottom) || (iY + iH > top && iY + iH <= bottom)
    }

    // A cell leaves the grid at once, whether it is deleted (later) or kept
    // aside: left in the container until the event loop deletes it, it
    // would still be drawn, counted and looked at by every later step of a
    // scroll, and a fast scroll would pile them up. Hidden first, so it lets
    // go of the mouse's hover. It waits under a hidden holder in the same
    // window rather than in none: a cell taken out of the window has its
    // drawing thrown away and made again when it comes back.
    function takeOff(cell) {
        cell.visible = false
        cell.parent = spareHolder
    }
    function destroyCell(cell) {
        takeOff(cell)
        cell.destroy()
    }
    // Kept aside with its entry: its picture and name are ready should the
    // entry come back into view, and it still follows the entry's marks.
    function dropCell(cell) {
        takeOff(cell)
        spareCells.push(cell)
    }

    // The cells that are no longer in view leave the grid.
    function dropHiddenCells() {
        var cells = itemsContainer.children
        for (var k = cells.length - 1; k >= 0; k--) {
            if (!isItemDisplayed(cells[k].y, cells[k].height))
                dropCell(cells[k])
        }
    }

    // Makes the cells of rows `first` to `last` (both included) that exist.
    function makeRows(first, last) {
        var n = entryCount()
        if (itemsPerRow < 1)
            return
        for (var r = Math.max(first, 0); r <= last && r < rowCount; r++) {
            for (var c = 0; c < itemsPerRow; c++) {
                var index = r * itemsPerRow + c
                if (index >= n)
                    break
                makeCell(index, r, c)
            }
        }
    }

    // Makes the rows that came into view: those that meet the new visible
    // band and did not meet the band the cells were last made for. A jump
    // (a scroll-bar drag, a restored position) thus makes one screenful,
    // never every row it passed over.
    function scrollStep() {
        var fy = galleryFlickable.contentY
        if (fy < 0 || isPerformingDraw)
            return
        var fh = galleryFlickable.contentHeight * galleryFlickable.visibleArea.heightRatio
        var pitch = itemHeight + 5
        if (itemsPerRow > 0 && rowCount > 0) {
            var first = Math.max(0, Math.floor((fy - 5) / pitch))
            var last = Math.min(rowCount - 1, Math.floor((fy + fh) / pitch))
            for (var r = first; r <= last; r++) {
                var top = 5 + r * pitch
                var bottom = (r + 1) * pitch
                var inNew = bottom > fy && top < fy + fh
                var inOld = bottom > lastY && top < lastY + lastH
                if (inNew && !inOld)
                    makeRows(r, r)
            }
        }
        lastY = fy
        lastH = fh
        dropHiddenCells()
    }

    function focusCurrentCell() {
        if (!isGalleryFocused)
            return
        for (var i = 0; i < itemsContainer.children.length; i++) {
            var cell = itemsContainer.children[i]
            if (cell.row === focusedImageRow && cell.column === focusedImageColumn) {
                cell.forceActiveFocus()
                return
            }
        }
    }

    function focusImage(goHorizontal, goVertical) {
        var n = entryCount()
        if (n === 0 || itemsPerRow < 1 || rowCount < 1)
            return
        var row = focusedImageRow + goVertical
        var column = focusedImageColumn + goHorizontal
        if (column >= itemsPerRow) {
            column = 0
            row += 1
        } else if (column < 0) {
            row -= 1
            column = itemsPerRow - 1
        }
        if (row >= rowCount)
            row = 0
        else if (row < 0)
            row = rowCount - 1
        if (row * itemsPerRow + column >= n) {
            row = rowCount - 1
            column = n - row * itemsPerRow - 1
        }
        focusedImageRow = row
        focusedImageColumn = column

        var top = 5 + row * (itemHeight + 5)
        var visible = galleryFlickable.contentHeight * galleryFlickable.visibleArea.heightRatio
        if (top < galleryFlickable.contentY || top + itemHeight > galleryFlickable.contentY + visible) {
            var maxY = galleryFlickable.contentHeight - visible
            galleryFlickable.contentY = top > maxY ? maxY : top
        }
    }

    onActiveFocusChanged: {
        console.log("galleryControlRoot active focus " + activeFocus)
        if (activeFocus)
            itemsContainer.forceActiveFocus()
    }

    Keys.onReleased: console.log("gallery control key " + event.key)

    Component.onCompleted: console.log("gallery control completed")
    Component.onDestruction: {
        if (imgObject)
            imgObject.filteredItemsChanged.disconnect(filterChanged)
        console.log("Gallery control onDestruction")
        console.log("Gallery control onDestruction exit")
    }

    // The cells kept aside; never shown.
    Item {
        id: spareHolder
        visible: false
    }

    Rectangle {
        id: scrollbar
        objectName: "galleryScrollbar"
        anchors.right: parent.right
        width: 5
        color: "#ffa02f"
        y: galleryFlickable.visibleArea.yPosition * galleryFlickable.height
        height: galleryFlickable.visibleArea.heightRatio * galleryFlickable.height
    }

    // Only follows the pointer: presses, drags and the wheel go to the grid.
    MouseArea {
        id: hoverArea
        objectName: "galleryHoverArea"
        anchors.fill: galleryFlickable
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
    }

    Flickable {
        id: galleryFlickable
        objectName: "galleryFlickable"
        anchors.fill: parent
        flickableDirection: Flickable.VerticalFlick
        clip: true
        contentWidth: galleryDisplayItem.width
        contentHeight: itemsContainer.height
        onContentYChanged: galleryDisplayItem.scrollStep()
        onHeightChanged: galleryDisplayItem.dropHiddenCells()

        Item {
            id: itemsContainer
            objectName: "galleryItemsContainer"
            width: galleryFlickable.contentWidth
            height: 0
            onActiveFocusChanged: {
                console.log("itemContainer active focus " + activeFocus)
                if (activeFocus) {
                    galleryDisplayItem.isGalleryFocused = true
                    // The focused cell's binding has turned on while the
                    // container was taking the focus; it takes it over next.
                    Qt.callLater(galleryDisplayItem.focusCurrentCell)
                }
            }
        }
    }

    Component {
        id: tstComp

        Rectangle {
            id: imgRect
            objectName: "galleryCell"

            property int row: 0
            property int column: 0
            property DslrImageObject imgData: null
            readonly property bool isChecked: imgData ? imgData.isChecked : false
            readonly property bool isHovered: row * galleryDisplayItem.itemsPerRow + column === galleryDisplayItem.hoveredIndex
            readonly property bool isFocused: activeFocus && galleryDisplayItem.windowStyle.showFocus

            width: 170 * galleryDisplayItem.windowStyle.scaleFactor
            height: 136 * galleryDisplayItem.windowStyle.scaleFactor
            color: "transparent"
            // Only a cell on the grid: one kept aside still has the place it
            // last had, and would take the keyboard from the grid.
            focus: galleryDisplayItem.isGalleryFocused && parent === itemsContainer
                   && row === galleryDisplayItem.focusedImageRow && column === galleryDisplayItem.focusedImageColumn

            Component.onCompleted: if (!galleryDisplayItem.isItemDisplayed(y, height)) galleryDisplayItem.dropCell(imgRect)
            onActiveFocusChanged: console.log("gallery item active focus " + activeFocus + " row " + row
                                              + " column " + column)

            Keys.onReleased: {
                console.log("gallery key released " + event.key)
                if (!galleryDisplayItem.isGalleryFocused)
                    return
                switch (event.key) {
                case Qt.Key_Enter:
                case Qt.Key_Return:
                    galleryDisplayItem.galleryItemClicked(imgData, (event.modifiers & Qt.ShiftModifier) !== 0)
                    break
                case Qt.Key_Control:
                    galleryDisplayItem.isGalleryFocused = !galleryDisplayItem.isGalleryFocused
                    break
                case Qt.Key_Up:
                case Qt.Key_F6:
                    galleryDisplayItem.focusImage(0, -1)
                    break
                case Qt.Key_Down:
                case Qt.Key_F5:
                    galleryDisplayItem.focusImage(0, 1)
                    break
                case Qt.Key_Left:
                case Qt.Key_F3:
                    galleryDisplayItem.focusImage(-1, 0)
                    break
                case Qt.Key_Right:
                case Qt.Key_F4:
                    galleryDisplayItem.focusImage(1, 0)
                    break
                default:
                    return
                }
                event.accepted = true
            }

            states: [
                State {
                    name: "normal"
                    when: imgRect.enabled && !imgRect.isChecked && !(imgRect.isHovered || imgRect.isFocused)
                    PropertyChanges { target: imgRect; color: "black"; border.width: 1; border.color: galleryDisplayItem.windowStyle.colorPrimaryLight }
                    PropertyChanges { target: imgName; color: galleryDisplayItem.windowStyle.colorText }
                },
                State {
                    name: "disable"
                    when: !imgRect.enabled
                    PropertyChanges { target: imgRect; color: "black"; border.width: 1; border.color: galleryDisplayItem.windowStyle.colorDisabled }
                    PropertyChanges { target: imgName; color: galleryDisplayItem.windowStyle.colorDisabled }
                },
                State {
                    name: "hovered"
                    when: imgRect.enabled && !imgRect.isChecked && (imgRect.isHovered || imgRect.isFocused)
                    PropertyChanges { target: imgRect; color: "black"; border.width: 1; border.color: galleryDisplayItem.windowStyle.colorAccent }
                    PropertyChanges { target: imgName; color: galleryDisplayItem.windowStyle.colorAccent }
                },
                State {
                    name: "checked"
                    when: imgRect.enabled && imgRect.isChecked && !(imgRect.isHovered || imgRect.isFocused)
                    PropertyChanges { target: imgRect; color: "black"; border.width: 2; border.color: galleryDisplayItem.windowStyle.colorChecked }
                    PropertyChanges { target: imgName; color: galleryDisplayItem.windowStyle.colorChecked }
                },
                State {
                    name: "hoveredChecked"
                    when: imgRect.enabled && imgRect.isChecked && (imgRect.isHovered || imgRect.isFocused)
                    PropertyChanges { target: imgRect; color: "black"; border.width: 2; border.color: galleryDisplayItem.windowStyle.colorAccent }
                    PropertyChanges { target: imgName; color: galleryDisplayItem.windowStyle.colorChecked }
                }
            ]

            MouseArea {
                id: itemMouseArea
                anchors.fill: parent
                onClicked: galleryDisplayItem.galleryItemClicked(imgRect.imgData, (mouse.modifiers & Qt.ShiftModifier) !== 0)
                onDoubleClicked: galleryDisplayItem.galleryItemDoubleClicked(imgRect.imgData)
                onPressAndHold: galleryDisplayItem.galleryItemLongCliecked(imgRect.imgData)
            }

            Image {
                id: imgThumb
                objectName: "galleryThumb"
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.bottom: imgName.top
                anchors.margins: 3
                // Fitted whole into the cell, letterboxed: a portrait stays
                // upright and narrow, a landscape wide.
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                source: {
                    if (!imgRect.imgData)
                        return ""
                    var path = imgRect.imgData.thumbPath
                    return path !== "" ? galleryDisplayItem.filePrefix() + path : ""
                }
            }

            // A picture whose thumbnail could not be made (no preview the
            // program can read, a damaged file) says so instead of leaving a
            // black cell.
            UiCore.MyLabel {
                objectName: "galleryNoPreview"
                anchors.centerIn: imgThumb
                width: imgThumb.width
                visible: imgRect.imgData ? imgRect.imgData.thumbMissing && !imgRect.imgData.notSaved : false
                text: qsTr("No preview")
                color: imgName.color
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }

            // A capture in the History whose copy could not be saved says
            // so in words, over whatever its thumbnail shows.
            Rectangle {
                objectName: "galleryNotSavedPlate"
                anchors.fill: galleryNotSaved
                anchors.margins: -3
                color: Qt.rgba(0, 0, 0, 0.7)
                visible: galleryNotSaved.visible
            }
            UiCore.MyLabel {
                id: galleryNotSaved
                objectName: "galleryNotSaved"
                anchors.centerIn: imgThumb
                width: imgThumb.width - 6
                visible: imgRect.imgData ? imgRect.imgData.notSaved : false
                text: qsTr("Not saved on the computer")
                color: imgName.color
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }

            // The thumbnail in grey while the grid (or one of its hosts) is
            // disabled; made only then, as most cells never need it.
            Loader {
                // Over the picture only, not the letterbox around it.
                anchors.centerIn: imgThumb
                width: imgThumb.paintedWidth
                height: imgThumb.paintedHeight
                active: !imgThumb.enabled
                sourceComponent: Component {
                    ShaderEffect {
                        objectName: "galleryGreyThumb"
                        visible: imgThumb.status === Image.Ready
                        property variant source: imgThumb
                        vertexShader: "
                            uniform highp mat4 qt_Matrix;
                            attribute highp vec4 qt_Vertex;
                            attribute highp vec2 qt_MultiTexCoord0;
                            varying highp vec2 qt_TexCoord0;
                            void main() {
                                qt_TexCoord0 = qt_MultiTexCoord0;
                                gl_Position = qt_Matrix * qt_Vertex;
                            }"
                        fragmentShader: "
                            varying highp vec2 qt_TexCoord0;
                            uniform sampler2D source;
                            uniform lowp float qt_Opacity;
                            void main() {
                                lowp vec4 p = texture2D(source, qt_TexCoord0);
                                lowp float g = dot(p.rgb, vec3(0.344, 0.5, 0.156));
                                gl_FragColor = vec4(g, g, g, p.a) * qt_Opacity;
                            }"
                    }
                }
            }

            Image {
                objectName: "galleryLock"
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 3
                width: imgRect.width * 0.1
                height: imgRect.height * 0.1
                visible: imgRect.imgData ? imgRect.imgData.isLocked : false
                // Read only when shown: most cells never show it.
                source: visible ? "qrc:/images/images/lock.png" : ""
            }

            UiCore.MyLabel {
                id: imgName
                objectName: "galleryName"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 3
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                text: imgRect.imgData ? imgRect.imgData.fileName : ""
            }
        }
    }
}
