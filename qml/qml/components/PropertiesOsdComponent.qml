import QtQuick 2.4
import "../core"

// The properties panel of the camera screen: every button of the camera's
// button model, one block per category, so that each setting and operation
// is reachable from one place by mouse, touch or keyboard. Up and Down (F4,
// F3) move between the categories that have buttons, Left and Right (F6, F5)
// between the usable buttons of one; each block remembers the button last
// focused in it. The buttons are the model's own, so a press here does what
// it does anywhere else on the screen. The camera screen hands the panel its
// model as osdModel; without a camera the panel is empty.
FocusScope {
    id: propertiesRoot
    objectName: "propertiesOsd"

    property var osdModel: null
    property int focusedCategory: 0

    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : null
    readonly property real scale: windowStyle ? windowStyle.scaleFactor : 1
    readonly property var deviceButtons: osdModel && osdModel.deviceButtons ? osdModel.deviceButtons : null
    readonly property var categoryList: deviceButtons ? deviceButtons.categories : []

    focus: true

    // The caption size at which a button's longest word fits across it: a
    // long word ("Laplacian") is drawn smaller rather than broken in two.
    FontMetrics {
        id: captionMetrics
        font.pixelSize: 13 * propertiesRoot.scale * 1.2
    }
    function captionSize(text, width) {
        var widest = 0
        var words = String(text).split(/\s+/)
        for (var i = 0; i < words.length; ++i)
            widest = Math.max(widest, captionMetrics.advanceWidth(words[i]))
        var room = width - 6
        return widest > room && widest > 0 ? 13 * room / widest : 13
    }

    function categoryCount() {
        return categoryList ? categoryList.length : 0
    }

    function focusSelectedBtn() {
        var block = categoryRepeater.itemAt(focusedCategory)
        if (block)
            block.forceButtonFocus()
    }

    // Steps to the next category, wrapping, that is visible and has any
    // button (hidden ones counted). Every loop here is bounded by the list's
    // length: a remembered index past the end, or a list where nothing
    // qualifies, ends the search where it stands.
    function focusCategory(step) {
        if (step === 0)
            return
        var n = categoryCount()
        var candidate = focusedCategory + step
        var found = false
        for (var tries = 0; tries < n; tries++) {
            if (step === -1 && candidate < 0)
                candidate = n - 1
            else if (step === 1 && candidate >= n)
                candidate = 0
            if (candidate === focusedCategory) {
                found = true
                break
            }
            var category = categoryList[candidate]
            if (category && category.isVisible && category.buttons.length > 0) {
                found = true
                break
            }
            candidate += step
        }
        if (found)
            focusedCategory = candidate
        var block = categoryRepeater.itemAt(focusedCategory)
        if (!block)
            return
        scrollIntoView(block)
        block.checkIsFocusable()
    }

    // Brings a block whose top or bottom lies outside the view to the top.
    function scrollIntoView(btn) {
        if (!btn)
            return
        if (btn.y + btn.height >= categoryFlickable.contentY + categoryFlickable.height
                || btn.y < categoryFlickable.contentY)
            categoryFlickable.contentY = btn.y
    }

    onActiveFocusChanged: {
        console.log("properties osd active focus " + activeFocus)
        if (activeFocus)
            focusSelectedBtn()
    }

    // The categories' scroll position, in the margin at the right.
    ScrollMark {
        objectName: "categoryScrollMark"
        flickable: categoryFlickable
        x: categoryFlickable.x + categoryFlickable.width + 4
    }

    Flickable {
        id: categoryFlickable
        objectName: "categoryFlickable"
        anchors.fill: parent
        anchors.margins: 10
        clip: true
        flickableDirection: Flickable.VerticalFlick
        contentWidth: width
        contentHeight: categoriesColumnn.height

        Column {
            id: categoriesColumnn
            width: categoryFlickable.width
            spacing: 10

            Repeater {
                id: categoryRepeater
                model: propertiesRoot.categoryList

                delegate: FocusScope {
                    id: categoryColumn
                    objectName: "propertiesCategory" + index

                    property var categoryItem: modelData
                    property int categoryIndex: index
                    property int focusedItem: 0
                    readonly property var buttonList: categoryItem ? categoryItem.buttons : []

                    // The same count as the category's visibleCount(), read
                    // button by button so that the block follows every
                    // button's visibility as it changes.
                    function shownCount() {
                        var n = 0
                        for (var i = 0; i < buttonList.length; i++) {
                            if (buttonList[i] && buttonList[i].isVisible)
                                n++
                        }
                        return n
                    }

                    function forceButtonFocus() {
                        var btn = buttonRepeater.itemAt(focusedItem)
                        if (btn)
                            btn.forceActiveFocus()
                    }

                    // Moves the focus forward, wrapping, off a disabled
                    // button to the next enabled one; stays when none is.
                    function checkIsFocusable() {
                        console.log("Check if button is focusable")
                        var btn = buttonRepeater.itemAt(focusedItem)
                        if (!btn || btn.enabled)
                            return
                        var m = buttonRepeater.count
                        var start = focusedItem
                        var current = focusedItem + 1
                        for (var tries = 0; tries < m; tries++) {
                            console.log("Checking item focus " + current)
                            if (current >= m)
                                current = 0
                            if (current === start)
                                return
                            var other = buttonRepeater.itemAt(current)
                            if (other && other.enabled) {
                                console.log("Found focusable " + current)
                                focusedItem = current
                                forceButtonFocus()
                                return
                            }
                            current++
                        }
                    }

                    // Steps to the next visible and enabled button, wrapping.
                    function focusItem(step) {
                        if (step === 0)
                            return
                        var m = buttonList.length
                        var candidate = focusedItem + step
                        for (var tries = 0; tries < m; tries++) {
                            if (step === -1 && candidate < 0)
                                candidate = m - 1
                            else if (step === 1 && candidate >= m)
                                candidate = 0
                            if (candidate === focusedItem)
                                return
                            var btn = buttonList[candidate]
                            if (btn && btn.isVisible && btn.isEnabled) {
                                focusedItem = candidate
                                return
                            }
                            candidate += step
                        }
                    }

                    width: categoriesColumnn.width
                    height: blockColumn.height
                    focus: propertiesRoot.focusedCategory === categoryIndex
                    visible: (categoryItem ? categoryItem.isVisible : false) && shownCount() > 0

                    Column {
                        id: blockColumn
                        width: parent.width
                        spacing: 5

                        MyLabel {
                            objectName: "categoryTitle"
                            text: categoryColumn.categoryItem ? categoryColumn.categoryItem.title : ""
                        }

                        // A category with more buttons than one line holds
                        // wraps them: every button stays in sight, and so
                        // does the one that holds the keyboard focus.
                        Flow {
                            id: buttonsRow
                            objectName: "buttonsFlow"
                            width: parent.width
                            spacing: 5

                            Keys.onPressed: event.accepted = true
                            Keys.onReleased: {
                                console.log("category item released: " + event.key + " "
                                            + propertiesRoot.focusedCategory)
                                switch (event.key) {
                                case Qt.Key_Down:
                                case Qt.Key_F3:
                                    propertiesRoot.focusCategory(1)
                                    break
                                case Qt.Key_Up:
                                case Qt.Key_F4:
                                    propertiesRoot.focusCategory(-1)
                                    break
                                case Qt.Key_Right:
                                case Qt.Key_F5:
                                    categoryColumn.focusItem(1)
                                    break
                                case Qt.Key_Left:
                                case Qt.Key_F6:
                                    categoryColumn.focusItem(-1)
                                    break
                                default:
                                    event.accepted = false
                                    return
                                }
                                event.accepted = true
                            }

                            Repeater {
                                id: buttonRepeater
                                model: categoryColumn.buttonList

                                delegate: MyDslrButton {
                                    objectName: "propertiesButton"
                                    btnModel: modelData
                                    implicitWidth: 72
                                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                                    fontSize: propertiesRoot.captionSize(text, width)
                                    focus: index === categoryColumn.focusedItem
                                           && categoryColumn.categoryIndex === propertiesRoot.focusedCategory
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
