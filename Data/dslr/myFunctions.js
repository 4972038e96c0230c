.pragma library
// Shared script functions of the views: duration texts, the icons of
// connection and device types, and the keyboard-focus search over the items
// of a Repeater. Stateless: everything arrives as an argument.

var iconFolder = "qrc:/images/images/"

// Splits a duration in milliseconds into its parts. Remainders keep the sign
// of the dividend, so a negative duration is negative in every part; whole
// days are dropped. `roundMilis` rounds a fractional sub-second remainder.
function splitDuration(ms, simpleMilis, roundMilis) {
    var milis = ms % 1000
    var x = (ms - milis) / 1000
    var wholeSeconds = x
    if (simpleMilis)
        milis = Math.floor(milis / 100)
    else if (roundMilis)
        milis = Math.round(milis)
    var seconds = Math.round(x % 60)
    x = (x - seconds) / 60
    var minutes = Math.round(x % 60)
    x = (x - minutes) / 60
    var hours = Math.round(x % 24)
    return { milis: milis, wholeSeconds: wholeSeconds, seconds: seconds, minutes: minutes, hours: hours }
}

// "1h : 2m : 3s. 456"; missing flags count as false.
function toTime(ms, sh, sm, simpleMilis) {
    var t = splitDuration(ms, simpleMilis, false)
    var text = ""
    if (sh)
        text += t.hours + "h : "
    text += t.minutes + "m : " + t.seconds + "s"
    if (sm)
        text += ". " + t.milis
    return text
}

// "1:2:3.456"; missing flags count as false.
function timeTxt(ms, sh, sm, simpleMilis) {
    var t = splitDuration(ms, simpleMilis, true)
    console.log("ms " + ms)
    console.log("milis " + t.milis)
    console.log("x " + t.wholeSeconds)
    console.log("ms / 1000 " + t.wholeSeconds)
    var text = ""
    if (sh)
        text += t.hours + ":"
    text += t.minutes + ":" + t.seconds
    if (sm)
        text += "." + t.milis
    return text
}

// Icon of a camera connection: USB (3), a camera shared by another instance
// (1), or a network connection of any other kind.
function getDeviceTypeIcon(deviceType) {
    if (deviceType === 3)
        return iconFolder + "usb.png"
    if (deviceType === 1)
        return iconFolder + "network.png"
    return iconFolder + "wifi.png"
}

// Icon of a motion-control connection: Bluetooth LE (1) or serial port.
function getMocoTypeIcon(mocoType) {
    if (mocoType === 1)
        return iconFolder + "bluetooth.png"
    return iconFolder + "serial.png"
}

// Icon of a motion-control device: NMX controller (1) or generic device.
function getMocoDeviceTypeIcon(mocoType) {
    if (mocoType === 1)
        return iconFolder + "nmx_icon.png"
    return iconFolder + "serial.png"
}

function canTakeFocus(item) {
    return item !== null && item !== undefined && item.visible && item.enabled
}

// Index of the nearest item of the repeater that can take keyboard focus,
// starting at itemIndex and going in `direction` (-1 down, 1 up, 0 keep the
// start item or else go up), wrapping around the ends; -1 when none can.
// At most as many candidates are tested as the list has items.
function focusItem(itemIndex, direction, repeater) {
    var step = direction
    var offset = direction
    if (itemIndex >= 0 && itemIndex < repeater.model.length) {
        if (canTakeFocus(repeater.itemAt(itemIndex))) {
            offset = 0
        } else if (direction === 0) {
            step = 1
            offset = 1
        }
    }
    var candidate = itemIndex + offset
    for (var counter = 0; counter < repeater.model.length; ++counter) {
        if (candidate >= repeater.model.length)
            candidate = 0
        else if (candidate < 0)
            candidate = repeater.model.length - 1
        if (canTakeFocus(repeater.itemAt(candidate)))
            return candidate
        candidate += step
    }
    return -1
}
