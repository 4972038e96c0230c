import QtQuick 2.4
import screenmanager 1.0
import lvfbo 1.0
import "../core"
import "../components"
import "qrc:/Data/dslr/myFunctions.js" as Mf

// The camera screen: the active camera's buttons in a left and a right (or
// live-view) column, its bottom strip, the live view with its labels and
// manual-focus row, the panel chosen by the model's osdMode, the busy panel
// and the time selector. Everything is bound to the screen model and to the
// camera's button model (screenModel.deviceButtons); without a camera the
// columns and the strip are parked outside the screen.
ScreenBase {
    id: deviceScreenRoot
    objectName: "deviceScreen"

    readonly property real uiScale: windowStyle.scaleFactor
    readonly property bool isUnderwater: windowStyle.osType === ScreenManager.OS_UNDERWATER

    screenComponent: Component {
        FocusScope {
            id: screenItem
            objectName: "deviceScreenItem"

            readonly property var deviceButtons: deviceScreenRoot.screenModel ? deviceScreenRoot.screenModel.deviceButtons : null
            readonly property bool hasDevice: deviceScreenRoot.screenModel ? deviceScreenRoot.screenModel.hasDevice : false
            readonly property var leftList: deviceScreenRoot.screenModel ? deviceScreenRoot.screenModel.leftButtons : []
            readonly property var rightList: deviceScreenRoot.screenModel ? deviceScreenRoot.screenModel.rightButtons : []
            readonly property var lvList: deviceScreenRoot.screenModel ? deviceScreenRoot.screenModel.lvButtons : []
            readonly property var focusList: deviceScreenRoot.screenModel ? deviceScreenRoot.screenModel.lvFocusButtons : []
            readonly property var focusPointList: deviceScreenRoot.screenModel ? deviceScreenRoot.screenModel.lvFocusPointButtons : []
            readonly property bool fullScreen: deviceButtons ? deviceButtons.isLvFullScreen : false
            readonly property bool liveviewStarted: deviceButtons ? deviceButtons.isLiveviewStarted : false
            readonly property bool lvUiMode: deviceButtons ? deviceButtons.lvUiMode : false
            readonly property bool deviceBusy: deviceButtons ? deviceButtons.isDeviceBusy : false
            readonly property int osdMode: deviceButtons ? deviceButtons.osdMode : 0
            readonly property real s: deviceScreenRoot.uiScale
            readonly property bool underwater: deviceScreenRoot.isUnderwater
            // A panel drawn on its dark backdrop covers the live view: the
            // live view's own labels and focus controls make way for it
            // rather than show through it. The focus-stacking panel leaves
            // the picture and the manual-focus row in view, but takes the
            // corners where the labels and the focus points lie.
            readonly property bool panelOpen: panelLoader.item !== null
            readonly property bool panelCovers: panelOpen && osdMode !== 5

            property bool isAutorepeat: false
            property bool isAltUsed: false
            property bool isAltGrUsed: false
            property bool isShiftUsed: false
            property bool isControlUsed: false

            // The height between the top and the bottom strip that a button
            // column has.
            readonly property real columnRoom: Math.max(0, rightPlaceholder.height - 10)

            // The height of a column that cannot show all its buttons: down
            // to the last button that fits whole, so that at rest it never
            // ends in part of one, whatever the buttons' heights.
            function wholeButtonsHeight(column, room) {
                var end = 0
                for (var i = 0; i < column.children.length; ++i) {
                    var child = column.children[i]
                    if (!child.visible || child.height <= 0)
                        continue
                    var bottom = child.y + child.height
                    if (bottom <= room + 0.5 && bottom > end)
                        end = bottom
                }
                return end > 0 ? end : room
            }

            function panelFile(mode) {
                switch (mode) {
                case 1: return "qrc:/qml/qml/components/CameraHistoryOsdComponent.qml"
                case 2: return "qrc:/qml/qml/components/AngleLevelComponent.qml"
                case 3: return "qrc:/qml/qml/components/CustBracketingOsdComponent.qml"
                case 4: return "qrc:/qml/qml/components/SkyStackingOsdComponent.qml"
                case 5: return "qrc:/qml/qml/components/FocusStackingOsdComponent.qml"
                case 6: return "qrc:/qml/qml/components/PropertiesOsdComponent.qml"
                default: return ""
                }
            }

            anchors.fill: parent
            focus: true

            Keys.onPressed: {
                isAutorepeat = event.isAutoRepeat
                switch (event.key) {
                case Qt.Key_Alt: isAltUsed = false; break
                case Qt.Key_AltGr: isAltGrUsed = false; break
                case Qt.Key_Shift: isShiftUsed = false; break
                case Qt.Key_Control: isControlUsed = false; break
                case Qt.Key_Up:
                case Qt.Key_Down:
                case Qt.Key_Left:
                case Qt.Key_Right:
                    event.accepted = true
                    if (event.modifiers === Qt.NoModifier && liveviewStarted && deviceButtons)
                        deviceButtons.moveLvFocusRect(event.key)
                    break
                }
            }

            Keys.onReleased: {
                var db = deviceButtons
                var noMod = event.modifiers === Qt.NoModifier
                var shift = (event.modifiers & Qt.ShiftModifier) !== 0
                var ctrl = (event.modifiers & Qt.ControlModifier) !== 0
                switch (event.key) {
                case Qt.Key_Escape:
                case Qt.Key_Back:
                    event.accepted = true
                    // Escape closes the properties panel; only on the bare
                    // screen does it bring up the overlay.
                    if (underwater || (db && screenItem.osdMode === 6)) {
                        if (db)
                            db.togglePropertiesOsd()
                    } else if (typeof windowRoot !== "undefined" && windowRoot) {
                        windowRoot.managerVisible = true
                    }
                    break
                case Qt.Key_Enter:
                case Qt.Key_Return:
                    event.accepted = true
                    if (db) {
                        if (liveviewStarted)
                            db.startStopMovieRec()
                        else
                            db.performCapture()
                    }
                    break
                case Qt.Key_Alt:
                    event.accepted = true
                    if (event.nativeScanCode === 312) {
                        if (!isAltGrUsed) {
                            isControlUsed = true
                            if (!isAutorepeat && db)
                                db.performAf()
                        }
                    } else if (!isAltUsed && !isAutorepeat && db) {
                        db.performCapture()
                    }
                    break
                case Qt.Key_AltGr:
                    event.accepted = true
                    if (!isAltGrUsed && !isAutorepeat && db)
                        db.performAf()
                    break
                case Qt.Key_F3:
                case Qt.Key_F4:
                    event.accepted = true
                    var step = event.key === Qt.Key_F3 ? -1 : 1
                    if (!db)
                        break
                    if (shift) {
                        isShiftUsed = true
                        db.incDecIso(step)
                    } else if (ctrl) {
                        isControlUsed = true
                        db.incDecExpCor(step)
                    } else if (noMod) {
                        db.incDecShutter(step)
                    }
                    break
                case Qt.Key_F5:
                case Qt.Key_F6:
                    event.accepted = true
                    if (db)
                        db.incDecAperture(event.key === Qt.Key_F5 ? -1 : 1)
                    break
                case Qt.Key_F15:
                case Qt.Key_F16:
                    event.accepted = true
                    isShiftUsed = true
                    if (db)
                        db.incDecIso(event.key === Qt.Key_F15 ? -1 : 1)
                    break
                case Qt.Key_F27:
                case Qt.Key_F28:
                    event.accepted = true
                    isControlUsed = true
                    if (db)
                        db.incDecExpCor(event.key === Qt.Key_F27 ? -1 : 1)
                    break
                case Qt.Key_Shift:
                    event.accepted = true
                    if (!isShiftUsed && db) {
                        if (!isAutorepeat) {
                            if (db.expCompBtn)
                                db.expCompBtn.performButtonPress()
                        } else {
                            db.displayFlashExp()
                        }
                    }
                    break
                case Qt.Key_Control:
                    event.accepted = true
                    if (!isControlUsed && db) {
                        var btn = isAutorepeat ? db.wbBtn : db.isoBtn
                        if (btn)
                            btn.performButtonPress()
                    }
                    break
                case Qt.Key_Left:
                    event.accepted = true
                    if (ctrl) {
                        isControlUsed = true
                        if (db)
                            db.startStopLiveView()
                    }
                    break
                case Qt.Key_Right:
                    event.accepted = true
                    if (ctrl) {
                        isControlUsed = true
                        if (focusRow.visible)
                            liveviewArea.isManualFocusing = true
                    }
                    break
                case Qt.Key_Up:
                case Qt.Key_Down:
                    event.accepted = true
                    if (ctrl) {
                        isControlUsed = true
                        if (liveviewStarted && db)
                            db.lvZoomInOut(event.key === Qt.Key_Up)
                    }
                    break
                }
            }

            // 1. The camera area: takes no input while the camera is busy.
            Item {
                id: cameraArea
                objectName: "cameraArea"
                anchors.fill: parent
                enabled: !screenItem.deviceBusy

                // 2. Bottom strip.
                DslrBottomDisplay {
                    id: bottomDisplay
                    objectName: "bottomDisplay"
                    readonly property bool shown: screenItem.hasDevice && screenItem.deviceButtons !== null
                                                  && !screenItem.fullScreen
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.leftMargin: 5
                    anchors.rightMargin: 5
                    anchors.bottomMargin: shown ? 5 : -height
                    height: 42 * screenItem.s
                    deviceButtons: screenItem.deviceButtons
                    showLvBtnSwitch: true
                    showLvFullScreenBtn: true
                    visible: !screenItem.fullScreen
                    Behavior on anchors.bottomMargin { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
                }

                // 3. Left column.
                Flickable {
                    id: leftColumn
                    objectName: "leftColumn"
                    readonly property bool shown: screenItem.hasDevice && screenItem.leftList.length > 0
                                                  && !screenItem.underwater
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.topMargin: 5
                    anchors.leftMargin: shown ? 5 : -width
                    width: 52 * screenItem.s
                    // Its buttons have two heights: where they do not all
                    // fit, the column ends on the last whole one.
                    height: leftButtons.height <= screenItem.columnRoom + 0.5
                            ? screenItem.columnRoom : screenItem.wholeButtonsHeight(leftButtons, screenItem.columnRoom)
                    visible: !screenItem.underwater && screenItem.deviceButtons !== null && !screenItem.fullScreen
                    clip: true
                    flickableDirection: Flickable.VerticalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    contentHeight: leftButtons.height
                    Behavior on anchors.leftMargin { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }

                    Column {
                        id: leftButtons
                        spacing: 5
                        Repeater {
                            model: screenItem.leftList
                            delegate: MyDslrButton {
                                btnModel: modelData
                                implicitHeight: btnModel && btnModel.buttonType === 3 ? 104 : 52
                            }
                        }
                    }
                }

                // The left column's scroll position, in the gap on its right.
                ScrollMark {
                    objectName: "leftColumnScrollMark"
                    flickable: leftColumn
                    // Not beside a column parked out of sight.
                    visible: needed && leftColumn.shown
                    x: leftColumn.x + leftColumn.width + 1
                }

                // 4. Right column placeholder: the live view and the panels end
                // at its left side.
                Item {
                    id: rightPlaceholder
                    objectName: "rightPlaceholder"
                    visible: screenItem.hasDevice && screenItem.rightList.length > 0 && screenItem.deviceButtons !== null
                             && !screenItem.fullScreen && !screenItem.underwater
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.bottom: bottomDisplay.top
                    width: visible ? 52 * screenItem.s + 10 : 0
                }

                // 5. Right column.
                Flickable {
                    id: rightColumn
                    objectName: "rightColumn"
                    readonly property bool shown: screenItem.hasDevice && screenItem.rightList.length > 0
                                                  && !screenItem.underwater && !screenItem.lvUiMode
                    readonly property real buttonHeight: 52 * screenItem.s
                    readonly property real room: screenItem.columnRoom
                    readonly property int count: {
                        var n = 0
                        for (var i = 0; i < screenItem.rightList.length; ++i) {
                            if (screenItem.rightList[i] && screenItem.rightList[i].isVisible)
                                ++n
                        }
                        return n
                    }
                    // Every button fits when they may come as close as 2 apart.
                    // Otherwise the column scrolls, and is as tall as the
                    // whole buttons that fit, so it never ends in half a one.
                    readonly property bool fitsAll: count * buttonHeight + Math.max(0, count - 1) * 2 <= room + 0.5
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.topMargin: 5
                    anchors.rightMargin: shown ? 5 : -width
                    width: 52 * screenItem.s
                    height: fitsAll ? room : screenItem.wholeButtonsHeight(rightButtons, room)
                    visible: screenItem.deviceButtons !== null && !screenItem.fullScreen
                    clip: true
                    flickableDirection: Flickable.VerticalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    contentHeight: rightButtons.height
                    Behavior on anchors.rightMargin { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }

                    Column {
                        id: rightButtons
                        // 5 apart where the column has room; closer (down
                        // to 2) where a few pixels more would cut the last
                        // button, as at the window's default size.
                        spacing: rightColumn.fitsAll
                                 ? Math.max(2, Math.min(5, (rightColumn.room - rightColumn.count * rightColumn.buttonHeight)
                                                           / Math.max(1, rightColumn.count - 1)))
                                 : 5
                        Repeater {
                            model: screenItem.rightList
                            delegate: MyDslrButton { btnModel: modelData }
                        }
                    }
                }

                // The right column's scroll position, in the gap on its left.
                ScrollMark {
                    objectName: "rightColumnScrollMark"
                    flickable: rightColumn
                    // Not beside a column parked out of sight.
                    visible: needed && rightColumn.shown
                    x: rightColumn.x - width - 1
                }

                // 6. Live-view column, in the right column's place.
                Flickable {
                    id: lvColumn
                    objectName: "lvColumn"
                    readonly property bool shown: screenItem.hasDevice && screenItem.lvList.length > 0
                                                  && !screenItem.underwater && screenItem.lvUiMode
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.topMargin: 5
                    anchors.rightMargin: shown ? 5 : -width
                    width: visible ? 52 * screenItem.s : 0
                    height: lvButtons.height <= screenItem.columnRoom + 0.5
                            ? screenItem.columnRoom : screenItem.wholeButtonsHeight(lvButtons, screenItem.columnRoom)
                    visible: screenItem.deviceButtons !== null && !screenItem.fullScreen
                    clip: true
                    flickableDirection: Flickable.VerticalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    contentHeight: lvButtons.height
                    Behavior on anchors.rightMargin { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }

                    Column {
                        id: lvButtons
                        spacing: 5
                        Repeater {
                            model: screenItem.lvList
                            delegate: MyDslrButton { btnModel: modelData }
                        }
                    }
                }

                // The live-view column's scroll position, in the gap on its left.
                ScrollMark {
                    objectName: "lvColumnScrollMark"
                    flickable: lvColumn
                    // Not beside a column parked out of sight.
                    visible: needed && lvColumn.shown
                    x: lvColumn.x - width - 1
                }

                // 7. Filter picker.
                Flickable {
                    id: filterPicker
                    objectName: "filterPicker"
                    z: 99
                    anchors.right: lvColumn.left
                    anchors.top: parent.top
                    anchors.bottom: bottomDisplay.top
                    anchors.margins: 5
                    width: 96 * screenItem.s
                    visible: screenItem.deviceButtons !== null && screenItem.lvUiMode && !screenItem.fullScreen
                             && screenItem.deviceButtons.isLvFilterSelection && screenItem.liveviewStarted
                             && !screenItem.underwater
                    clip: true
                    flickableDirection: Flickable.VerticalFlick
                    contentHeight: filterColumn.height

                    Column {
                        id: filterColumn
                        spacing: 5
                        Repeater {
                            model: deviceScreenRoot.screenModel ? deviceScreenRoot.screenModel.lvFilters : []
                            delegate: MyButton {
                                implicitWidth: 96
                                text: modelData
                                isChecked: screenItem.deviceButtons ? index === screenItem.deviceButtons.lvFilter : false
                                onClicked: if (screenItem.deviceButtons) screenItem.deviceButtons.lvFilter = index
                            }
                        }
                    }
                }

                // 8. Colour-map picker.
                Flickable {
                    id: colorFilterPicker
                    objectName: "colorFilterPicker"
                    z: 99
                    anchors.right: filterPicker.left
                    anchors.top: parent.top
                    anchors.bottom: bottomDisplay.top
                    anchors.margins: 5
                    width: 96 * screenItem.s
                    visible: screenItem.deviceButtons !== null && screenItem.lvUiMode && !screenItem.fullScreen
                             && screenItem.deviceButtons.isLvColorFilterSelection && screenItem.liveviewStarted
                             && !screenItem.underwater
                    clip: true
                    flickableDirection: Flickable.VerticalFlick
                    contentHeight: colorFilterColumn.height

                    Column {
                        id: colorFilterColumn
                        spacing: 5
                        Repeater {
                            model: deviceScreenRoot.screenModel ? deviceScreenRoot.screenModel.lvColorFilters : []
                            delegate: MyButton {
                                implicitWidth: 96
                                text: modelData
                                isChecked: screenItem.deviceButtons ? index === screenItem.deviceButtons.lvColorFilter : false
                                onClicked: if (screenItem.deviceButtons) screenItem.deviceButtons.lvColorFilter = index
                            }
                        }
                    }
                }

                // 9. Live-view area.
                Item {
                    id: liveviewArea
                    objectName: "liveviewArea"
                    z: -2
                    anchors.left: screenItem.fullScreen ? parent.left : leftColumn.right
                    anchors.right: screenItem.fullScreen ? parent.right : rightPlaceholder.left
                    anchors.top: parent.top
                    anchors.bottom: screenItem.fullScreen ? parent.bottom : bottomDisplay.top
                    anchors.margins: screenItem.fullScreen ? 0 : 5
                    visible: devButtons !== null && devButtons.isLiveviewStarted

                    property var devButtons: null
                    property int focusBtnIndex: 0
                    property bool isManualFocusing: false
                    readonly property bool showFocusRow: devButtons !== null && devButtons.isLvManualFocus
                                                         && devButtons.hasLvFocus && !screenItem.fullScreen
                                                         && !screenItem.panelCovers

                    onIsManualFocusingChanged: {
                        if (isManualFocusing)
                            focusRow.forceActiveFocus()
                        else
                            screenItem.forceActiveFocus()
                    }

                    LvFbo {
                        id: lvItem
                        objectName: "lvItem"
                        anchors.fill: parent
                        deviceButtons: liveviewArea.devButtons
                    }

                    ShaderEffectSource {
                        id: lvSource
                        sourceItem: lvItem
                        hideSource: greyOut.visible
                        live: true
                    }

                    ShaderEffect {
                        id: greyOut
                        objectName: "lvGreyOut"
                        anchors.fill: lvItem
                        visible: (typeof windowRoot !== "undefined" && windowRoot && windowRoot.managerVisible)
                                 || screenItem.deviceBusy
                        property variant source: lvSource
                        fragmentShader: "
                            varying highp vec2 qt_TexCoord0;
                            uniform sampler2D source;
                            uniform lowp float qt_Opacity;
                            void main() {
                                lowp vec4 p = texture2D(source, qt_TexCoord0);
                                lowp float g = 0.344 * p.r + 0.5 * p.g + 0.156 * p.b;
                                gl_FragColor = vec4(g, g, g, p.a) * qt_Opacity;
                            }"
                    }

                    MouseArea {
                        id: fullScreenReturn
                        objectName: "fullScreenReturn"
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        width: 52 * screenItem.s
                        height: 52 * screenItem.s
                        visible: screenItem.fullScreen && screenItem.liveviewStarted
                        onVisibleChanged: if (visible) fadeOut.restart()
                        onClicked: if (liveviewArea.devButtons) liveviewArea.devButtons.isLvFullScreen = false

                        Image {
                            id: fullScreenReturnIcon
                            anchors.fill: parent
                            source: "qrc:/images/images/full_screen_return.png"
                            NumberAnimation on opacity {
                                id: fadeOut
                                running: false
                                from: 1
                                to: 0
                                duration: 2000
                            }
                        }
                    }

                    // The labels lie on the picture, whatever it shows
                    // there: a dark plate keeps them legible on it.
                    Rectangle {
                        objectName: "lvLabelsPlate"
                        anchors.fill: lvLabels
                        anchors.margins: -4
                        color: "black"
                        opacity: 0.6
                        visible: lvLabels.visible && lvLabels.width > 0 && lvLabels.height > 0
                    }

                    Column {
                        id: lvLabels
                        objectName: "lvLabels"
                        anchors.left: parent.left
                        anchors.top: parent.top
                        anchors.margins: 10
                        spacing: 5
                        visible: !screenItem.panelOpen

                        MyLabel {
                            objectName: "lvRemainLabel"
                            fontSize: 16
                            visible: screenItem.liveviewStarted && !screenItem.fullScreen
                                     && liveviewArea.devButtons !== null && liveviewArea.devButtons.lvRemain > 0
                            text: liveviewArea.devButtons ? "Remain " + Mf.timeTxt(liveviewArea.devButtons.lvRemain, true, false, false) : ""
                        }
                        MyLabel {
                            id: recLabel
                            objectName: "recLabel"
                            fontSize: 16
                            color: "red"
                            visible: liveviewArea.devButtons !== null && liveviewArea.devButtons.isMovieRecordingStarted
                                     && !screenItem.fullScreen
                            text: "REC"
                        }
                        MyLabel {
                            fontSize: 12
                            visible: liveviewArea.devButtons !== null && liveviewArea.devButtons.displayLvDebug
                            text: lvItem.lvDebugStr !== undefined ? lvItem.lvDebugStr : ""
                        }
                    }

                    Timer {
                        interval: 1000
                        repeat: true
                        triggeredOnStart: true
                        running: liveviewArea.devButtons !== null && liveviewArea.devButtons.isMovieRecordingStarted
                        onTriggered: recLabel.text = "REC: " + Mf.timeTxt(liveviewArea.devButtons.movieRecElapsedTime(), true, false, false)
                    }

                    MyLabel {
                        objectName: "sharpnessLabel"
                        anchors.horizontalCenter: focusRow.horizontalCenter
                        anchors.bottom: focusRow.top
                        anchors.bottomMargin: 5
                        fontSize: 16
                        visible: liveviewArea.showFocusRow
                        text: liveviewArea.devButtons ? liveviewArea.devButtons.lvSharpnesIndex.toFixed(2) : ""
                    }

                    FocusScope {
                        id: focusRow
                        objectName: "focusRow"
                        // Centred, unless that puts it on the focus points
                        // in the corner, as in a narrow window: then just
                        // clear of them.
                        x: Math.max((parent.width - width) / 2,
                                    focusPointColumn.visible ? focusPointColumn.x + focusPointColumn.width + 10 : 0)
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 10
                        height: 52 * screenItem.s
                        width: focusButtons.width
                        visible: liveviewArea.showFocusRow

                        Keys.onPressed: {
                            if (event.key === Qt.Key_Left || event.key === Qt.Key_Right
                                    || event.key === Qt.Key_Up || event.key === Qt.Key_Down)
                                event.accepted = true
                        }
                        Keys.onReleased: {
                            var ctrl = (event.modifiers & Qt.ControlModifier) !== 0
                            var db = liveviewArea.devButtons
                            var count = focusRepeater.count
                            switch (event.key) {
                            case Qt.Key_Left:
                                event.accepted = true
                                if (ctrl)
                                    liveviewArea.isManualFocusing = false
                                else if (count > 0)
                                    liveviewArea.focusBtnIndex = liveviewArea.focusBtnIndex === 0 ? count - 1 : liveviewArea.focusBtnIndex - 1
                                break
                            case Qt.Key_Right:
                                event.accepted = true
                                if (ctrl) {
                                    screenItem.isControlUsed = true
                                    liveviewArea.isManualFocusing = false
                                } else if (count > 0) {
                                    liveviewArea.focusBtnIndex = liveviewArea.focusBtnIndex >= count - 1 ? 0 : liveviewArea.focusBtnIndex + 1
                                }
                                break
                            case Qt.Key_Up:
                            case Qt.Key_Down:
                                event.accepted = true
                                var point = event.key === Qt.Key_Up ? 0 : 1
                                if (!db)
                                    break
                                if (ctrl) {
                                    screenItem.isControlUsed = true
                                    db.rememberFocusPoint(point)
                                } else {
                                    db.moveToFocusPoint(point)
                                }
                                break
                            }
                        }

                        Row {
                            id: focusButtons
                            spacing: 5
                            Repeater {
                                id: focusRepeater
                                model: screenItem.focusList
                                delegate: MyDslrButton {
                                    btnModel: modelData
                                    isTransparent: true
                                    showRectangle: false
                                    allowRepeatClick: true
                                    repeatInterval: 300
                                    focus: liveviewArea.isManualFocusing && index === liveviewArea.focusBtnIndex
                                }
                            }
                        }
                    }

                    Column {
                        id: focusPointColumn
                        objectName: "focusPointColumn"
                        anchors.left: parent.left
                        anchors.bottom: parent.bottom
                        anchors.margins: 10
                        spacing: 5
                        visible: liveviewArea.showFocusRow && !screenItem.panelOpen
                        Repeater {
                            model: screenItem.focusPointList
                            delegate: MyDslrButton {
                                btnModel: modelData
                                implicitWidth: 42
                                implicitHeight: 42
                                circleButton: true
                                showRectangle: false
                            }
                        }
                    }
                }

                // Why the camera ended live view, where the picture was:
                // the area itself hides with the picture, so the notice
                // stands beside it over the same place. It closes by itself
                // (the model's time) or at a tap; a panel over the area
                // hides it with the picture.
                Rectangle {
                    id: lvEndedNotice
                    objectName: "lvEndedNotice"
                    readonly property string text: screenItem.deviceButtons ? screenItem.deviceButtons.lvEndedNotice : ""
                    z: 5
                    anchors.centerIn: liveviewArea
                    width: Math.min(liveviewArea.width - 20, lvEndedText.implicitWidth + 30)
                    height: lvEndedText.height + 20
                    radius: 5
                    // Dark but not opaque, the text on it fully drawn.
                    color: Qt.rgba(0, 0, 0, 0.8)
                    border.color: deviceScreenRoot.windowStyle.colorPrimaryLight
                    visible: text !== "" && !screenItem.panelCovers

                    MyLabel {
                        id: lvEndedText
                        objectName: "lvEndedText"
                        anchors.centerIn: parent
                        width: parent.width - 20
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        fontSize: 14
                        text: lvEndedNotice.text
                    }

                    MouseArea {
                        anchors.fill: parent
                        onClicked: if (screenItem.deviceButtons) screenItem.deviceButtons.closeLvEndedNotice()
                    }
                }

                // 10. Panel backdrop.
                Rectangle {
                    objectName: "panelBackdrop"
                    z: 9
                    anchors.fill: panelLoader
                    anchors.margins: -5
                    color: "black"
                    opacity: 0.5
                    visible: screenItem.panelCovers
                }

                // 11. Panel loader.
                Loader {
                    id: panelLoader
                    objectName: "panelLoader"
                    z: 10
                    anchors.left: leftColumn.right
                    anchors.right: rightPlaceholder.left
                    anchors.top: parent.top
                    anchors.bottom: bottomDisplay.top
                    anchors.margins: 5
                    active: screenItem.deviceButtons !== null && screenItem.osdMode !== 0
                    source: active ? screenItem.panelFile(screenItem.osdMode) : ""
                    onLoaded: item.osdModel = deviceScreenRoot.screenModel
                    onActiveChanged: if (active) forceActiveFocus()
                }
            }

            // 12. Busy panel, outside the camera area so that it stays usable.
            // Made once a camera is shown: the screen without one never
            // needs it, and it is a large part of what the first screen of
            // the program would otherwise build before it is drawn.
            Loader {
                id: busyPanelLoader
                active: screenItem.deviceButtons !== null
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: parent.top
                // Only showing and hiding slide it: its height comes with
                // the panel, after the camera, and a slide after the height
                // would carry the hidden panel down across the screen's top.
                property real shownPart: screenItem.deviceBusy ? 1 : 0
                Behavior on shownPart { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
                anchors.topMargin: -height - 10 + shownPart * (height + 20)
                width: parent.width * 0.4
                sourceComponent: CaptureBusyComponent {
                    objectName: "busyPanel"
                    deviceButtons: screenItem.deviceButtons
                }
            }

            // 13. Time selector for the bulb time and the capture delay; made
            // once a camera is shown, as the busy panel.
            Loader {
                id: timeSelectorLoader
                active: screenItem.deviceButtons !== null
                readonly property bool open: item !== null && (item.inBulb || item.inDelay)
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                // How far out it is, from 0 parked to 1 open: only opening
                // and closing slide it. Its size comes later than the
                // camera (none until the selector is made), and a slide
                // after the size would carry the closed selector across
                // the left of the screen, over what lies there.
                property real shownPart: open ? 1 : 0
                Behavior on shownPart { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
                anchors.leftMargin: -width - 10 + shownPart * (width + 20)
                sourceComponent: BulbTimeSelector {
                    id: timeSelector
                    objectName: "timeSelector"
                    readonly property bool inBulb: screenItem.deviceButtons !== null && screenItem.deviceButtons.inBulbTimeSelect
                    readonly property bool inDelay: screenItem.deviceButtons !== null && screenItem.deviceButtons.inCaptureDelaySelect
                    enabled: inBulb || inDelay
                    timeInMs: screenItem.deviceButtons ? (inBulb ? screenItem.deviceButtons.lastBulbTime : screenItem.deviceButtons.captureDelayTime) : 0
                    captureBtnTitle: inBulb ? "Capture" : "Set"
                    titleLabel: inBulb ? "Bulb Time" : "Capture Delay Time"
                    onCaptureClicked: {
                        if (!screenItem.deviceButtons)
                            return
                        if (inBulb)
                            screenItem.deviceButtons.setBulbTime(selectedTime)
                        else
                            screenItem.deviceButtons.setCaptureDelayTime(selectedTime)
                    }
                    onCancelClicked: {
                        if (!screenItem.deviceButtons)
                            return
                        if (inBulb)
                            screenItem.deviceButtons.cancelBulbTimeSelect()
                        else
                            screenItem.deviceButtons.cancelCaptureDelaySelect()
                    }
                }
            }

            // The live-view item gets the camera's model when the screen is
            // complete and again whenever the model changes (null first).
            Connections {
                target: deviceScreenRoot.screenModel
                ignoreUnknownSignals: true
                function onDeviceButtonsChanged() { liveviewArea.devButtons = screenItem.deviceButtons }
            }
            Component.onCompleted: {
                console.log("DeviceScreen completed")
                liveviewArea.devButtons = screenItem.deviceButtons
            }
            Component.onDestruction: console.log("DeviceScreen destroyed")
        }
    }
}
