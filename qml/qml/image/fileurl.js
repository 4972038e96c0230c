.pragma library

// A "file://" URL of an absolute local path, each part of the path encoded:
// '#', '?' and '%' in a folder or file name are part of the name, not the
// start of a fragment, a query or an escape.
function fromLocalFile(path) {
    if (!path)
        return ""
    return "file://" + String(path).split("/").map(encodeURIComponent).join("/")
}
