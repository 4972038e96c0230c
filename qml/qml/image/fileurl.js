.pragma library

// A "file://" URL of an absolute local path, each part of the path encoded:
// '#', '?' and '%' in a folder or file name are part of the name, not the
// start of a fragment, a query or an escape. A byte of a name that is no
// UTF-8 comes as a lone U+DC80..U+DCFF (the program keeps such bytes that
// way) and goes into the URL as that very byte, "%FF" for 0xFF.
function encodePart(part) {
    var out = ""
    var run = ""
    for (var i = 0; i < part.length; ++i) {
        var c = part.charCodeAt(i)
        var afterHigh = i > 0 && part.charCodeAt(i - 1) >= 0xD800 && part.charCodeAt(i - 1) <= 0xDBFF
        if (c >= 0xDC80 && c <= 0xDCFF && !afterHigh) {
            out += encodeURIComponent(run) + "%" + (c - 0xDC00).toString(16).toUpperCase()
            run = ""
        } else {
            run += part.charAt(i)
        }
    }
    return out + encodeURIComponent(run)
}

function fromLocalFile(path) {
    if (!path)
        return ""
    return "file://" + String(path).split("/").map(encodePart).join("/")
}
