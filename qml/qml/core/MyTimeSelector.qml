import QtQuick 2.4
import "palette.js" as Palette

// The duration editor: hours, minutes, seconds and milliseconds columns,
// each with step buttons and a typed field, and a column of step sizes.
// timeInMilis always settles on the total of what the shown fields hold.
Item {
    id: selectorRoot

    property int timeInMilis: 0
    property bool showHours: false
    property bool showMilis: true
    property bool simpleMilis: false
    property int increase: 1

    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults
    readonly property alias fields: myProps

    implicitWidth: editorRow.width + 10
    implicitHeight: editorRow.height + 10
    width: implicitWidth
    height: implicitHeight

    QtObject {
        id: myProps
        property int milis: 0
        property int seconds: 0
        property int minutes: 0
        property int hours: 0
        property int inMilis: (seconds + minutes * 60) * 1000
                              + (selectorRoot.showHours ? hours * 3600 * 1000 : 0)
                              + (selectorRoot.showMilis ? (selectorRoot.simpleMilis ? milis * 100 : milis) : 0)

        // Range rules. A field above its range carries whole cycles into the
        // next field; a field below zero wraps and borrows nothing. Each
        // assignment re-enters its handler once, then finds the value in range.
        onMilisChanged: {
            var cycle = selectorRoot.simpleMilis ? 10 : 1000
            if (milis >= cycle) {
                var carry = Math.floor(milis / cycle)
                milis -= carry * cycle
                seconds += carry
            } else if (milis < 0) {
                milis = selectorRoot.wrap(milis, cycle)
            }
        }
        onSecondsChanged: {
            if (seconds >= 60) {
                var carry = Math.floor(seconds / 60)
                seconds -= carry * 60
                minutes += carry
            } else if (seconds < 0) {
                seconds = selectorRoot.wrap(seconds, 60)
            }
        }
        onMinutesChanged: {
            // With hours hidden the carry stays in the hidden field and does
            // not count, so the total drops by 59 minutes at the wrap.
            if (minutes >= 60) {
                var carry = Math.floor(minutes / 60)
                minutes -= carry * 60
                hours += carry
            } else if (minutes < 0) {
                minutes = selectorRoot.wrap(minutes, 60)
            }
        }
        onHoursChanged: {
            // Whole days are dropped.
            if (hours >= 24 || hours < 0)
                hours = selectorRoot.wrap(hours, 24)
        }
        onInMilisChanged: {
            if (selectorRoot.ready && inMilis !== selectorRoot.timeInMilis)
                selectorRoot.timeInMilis = inMilis
        }
    }

    // The remainder within 0 .. n-1, also for values below zero.
    function wrap(v, n) {
        return ((v % n) + n) % n
    }

    function toMilis() {
        return myProps.inMilis
    }

    function fromMilis(ms) {
        var rest = ms % 1000
        myProps.milis = simpleMilis ? Math.floor(rest / 100) : rest
        var x = (ms - rest) / 1000
        myProps.seconds = x % 60
        x = (x - x % 60) / 60
        myProps.minutes = x % 60
        x = (x - x % 60) / 60
        myProps.hours = x % 24
    }

    // Refills the fields from a duration and settles timeInMilis on what
    // they hold: a duration they cannot hold (an hour with hours hidden)
    // may leave the shown total unchanged, so no field change would say so.
    function takeIn(ms) {
        fromMilis(ms)
        if (timeInMilis !== toMilis())
            timeInMilis = toMilis()
    }

    onTimeInMilisChanged: {
        if (ready && timeInMilis !== toMilis())
            takeIn(timeInMilis)
    }

    // The options and the duration arrive in any order while the editor is
    // made; it takes the duration in once they are all there.
    property bool ready: false
    Component.onCompleted: {
        ready = true
        takeIn(timeInMilis)
    }

    component FieldColumn: Column {
        id: fieldColumn
        property string unit
        property int value: 0
        property int digits: 2
        property int repeatInterval: 150
        property alias field: fieldInput
        signal step(int delta)
        signal typed(int typedValue)

        spacing: 10
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined

        function showValue() {
            var text = "" + value
            if (fieldInput.text !== text)
                fieldInput.text = text
        }
        onValueChanged: showValue()
        Component.onCompleted: showValue()

        MyButton {
            objectName: fieldColumn.unit + "Up"
            implicitWidth: 52
            text: "+ " + selectorRoot.increase
            allowRepeatClick: true
            repeatInterval: fieldColumn.repeatInterval
            onClicked: fieldColumn.step(selectorRoot.increase)
            onRepeatClick: fieldColumn.step(selectorRoot.increase)
        }
        MyTextInput {
            id: fieldInput
            objectName: fieldColumn.unit + "Field"
            width: 52 * selectorRoot.windowStyle.scaleFactor
            height: 52 * selectorRoot.windowStyle.scaleFactor
            textHorizontalAlignment: TextInput.AlignRight
            maxLength: fieldColumn.digits
            inputMask: fieldColumn.digits === 3 ? "000" : "00"
            inputMethodHints: fieldColumn.digits === 3 ? (Qt.ImhDigitsOnly | Qt.ImhPreferNumbers) : Qt.ImhDigitsOnly
            // An emptied field changes nothing; a typed number is taken and
            // the range rules then decide what the field shows.
            onTextChanged: {
                if (text === "")
                    return
                var typedValue = parseInt(text, 10)
                if (isNaN(typedValue) || typedValue === fieldColumn.value)
                    return
                fieldColumn.typed(typedValue)
                fieldColumn.showValue()
            }
        }
        MyButton {
            objectName: fieldColumn.unit + "Down"
            implicitWidth: 52
            text: "- " + selectorRoot.increase
            allowRepeatClick: true
            repeatInterval: fieldColumn.repeatInterval
            onClicked: fieldColumn.step(-selectorRoot.increase)
            onRepeatClick: fieldColumn.step(-selectorRoot.increase)
        }
    }

    component UnitLabel: MyLabel {
        fontSize: 14
        color: selectorRoot.windowStyle.colorPrimaryLight
        width: 24 * selectorRoot.windowStyle.scaleFactor
        horizontalAlignment: Text.AlignLeft
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    }

    Row {
        id: editorRow
        anchors.centerIn: parent
        spacing: 10

        FieldColumn {
            unit: "hours"
            visible: selectorRoot.showHours
            value: myProps.hours
            // The hour buttons keep the button control's own interval.
            repeatInterval: 100
            onStep: myProps.hours += delta
            onTyped: myProps.hours = typedValue
        }
        UnitLabel { text: "h"; visible: selectorRoot.showHours }
        FieldColumn {
            id: minutesColumn
            unit: "minutes"
            value: myProps.minutes
            onStep: myProps.minutes += delta
            onTyped: myProps.minutes = typedValue
        }
        UnitLabel { text: "m" }
        FieldColumn {
            unit: "seconds"
            value: myProps.seconds
            onStep: myProps.seconds += delta
            onTyped: myProps.seconds = typedValue
        }
        UnitLabel { text: "s" }
        FieldColumn {
            unit: "milis"
            visible: selectorRoot.showMilis
            digits: 3
            value: myProps.milis
            onStep: myProps.milis += delta
            onTyped: myProps.milis = typedValue
        }
        UnitLabel { text: "ms"; visible: selectorRoot.showMilis }

        Rectangle {
            width: 2
            anchors.verticalCenter: parent.verticalCenter
            height: minutesColumn.height - 20
            color: selectorRoot.windowStyle.colorDivider
        }

        Column {
            spacing: 10
            MyButton {
                objectName: "step1"
                text: "1"
                onClicked: selectorRoot.increase = 1
            }
            MyButton {
                objectName: "step5"
                text: "5"
                onClicked: selectorRoot.increase = 5
            }
            MyButton {
                objectName: "step10"
                text: "10"
                onClicked: selectorRoot.increase = 10
            }
        }
    }
}
