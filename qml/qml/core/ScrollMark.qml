import QtQuick 2.4

// A thin bar beside a flickable that shows which part of its content is in
// view, up the side of a column or along the foot of a row; it is there
// only while the content is larger than the flickable, so a column or a row
// that scrolls says so.
Rectangle {
    id: scrollMarkRoot
    objectName: "scrollMark"

    property Flickable flickable: null
    property bool horizontal: false
    readonly property bool needed: flickable !== null && flickable.visible
                                   && (horizontal ? flickable.contentWidth > flickable.width + 0.5
                                                  : flickable.contentHeight > flickable.height + 0.5)

    // The visible area is read only while the mark is needed: a flickable
    // works its ratios out when they are read and tells of the change right
    // then, which a hidden flickable of no height turns into a binding loop.
    width: horizontal ? (needed ? Math.min(1, flickable.visibleArea.widthRatio) * flickable.width : 0) : 3
    height: horizontal ? 3 : (needed ? Math.min(1, flickable.visibleArea.heightRatio) * flickable.height : 0)
    x: horizontal && needed ? flickable.x + Math.max(0, flickable.visibleArea.xPosition) * flickable.width : 0
    y: !horizontal && needed ? flickable.y + Math.max(0, flickable.visibleArea.yPosition) * flickable.height : 0
    radius: 1
    color: "#ffa02f"
    visible: needed
}
