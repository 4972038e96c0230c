import QtQuick 2.4
import "palette.js" as Palette

// The metered exposure on a scale of three stops to each side: a centre
// mark, a tick every 4 pixels from the centre towards the sign's side, and
// an arrowhead past the end when the value reaches the end or beyond. Light
// green while enabled, grey while the strip is disabled (a busy camera).
// It paints only when the value or the enabled state changes (and when the
// canvas gets a new size), never on a timer.
Canvas {
    id: myCanvas

    property real evValue: 0
    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : Palette.defaults

    function getColor() {
        return enabled ? "lightgreen" : windowStyle.colorTextSecondary
    }

    onEvValueChanged: requestPaint()
    onEnabledChanged: requestPaint()

    onPaint: {
        var ctx = getContext("2d")
        ctx.save()
        ctx.clearRect(0, 0, width, height)

        var xCenter = width / 2
        var yCenter = height / 2
        // Pixels per stop.
        var ds = (xCenter - 20) / 3

        ctx.beginPath()
        ctx.lineWidth = 1
        ctx.fillStyle = getColor()
        ctx.strokeStyle = enabled ? "darkgreen" : "darkgrey"

        ctx.rect(xCenter - 2, yCenter - 2, 4, yCenter - 4)
        ctx.fill()

        evTxt.opacity = 1
        plusTxt.opacity = 1
        minusTxt.opacity = 1
        evTxt.x = xCenter - evTxt.width / 2
        evTxt.y = 2
        // The signs stand at the scale's ends, but never on the value's
        // text: in a narrow bar the scale is shorter than the text.
        plusTxt.x = Math.max(xCenter + 3 * ds - plusTxt.width / 2, evTxt.x + evTxt.width + 4)
        plusTxt.y = evTxt.y
        minusTxt.x = Math.min(xCenter - 3 * ds - minusTxt.width / 2, evTxt.x - minusTxt.width - 4)
        minusTxt.y = evTxt.y

        var magnitude = Math.abs(evValue)
        var s = evValue > 0 ? 1 : -1
        if (evValue !== 0) {
            var limit = magnitude < 3 ? magnitude * ds : 3 * ds
            for (var c = 5; c < limit; c += 4) {
                // The tick spans c to c + 2 pixels from the centre on the
                // sign's side; rect() wants its left edge.
                var left = s > 0 ? xCenter + c : xCenter - c - 2
                ctx.rect(left, yCenter, 2, 12)
                ctx.fill()
            }
        }
        if (magnitude >= 3) {
            ctx.beginPath()
            ctx.moveTo(xCenter + (3 * ds - 4) * s, yCenter)
            ctx.lineTo(xCenter + (3 * ds + 2) * s, yCenter)
            ctx.lineTo(xCenter + (3 * ds + 10) * s, yCenter + 6)
            ctx.lineTo(xCenter + (3 * ds + 2) * s, yCenter + 12)
            ctx.lineTo(xCenter + (3 * ds - 4) * s, yCenter + 12)
            ctx.closePath()
            ctx.fill()
        }

        ctx.closePath()
        ctx.stroke()
        ctx.restore()
    }

    MyLabel {
        id: evTxt
        objectName: "evTxt"
        opacity: 0
        color: myCanvas.getColor()
        text: myCanvas.evValue.toFixed(2) + " EV"
    }

    MyLabel {
        id: plusTxt
        objectName: "plusTxt"
        opacity: 0
        color: myCanvas.getColor()
        font.bold: true
        text: "+"
    }

    MyLabel {
        id: minusTxt
        objectName: "minusTxt"
        opacity: 0
        color: myCanvas.getColor()
        font.bold: true
        text: "-"
    }
}
