.pragma library
// The window's palette and sizes as the shell sets them. The shared controls
// read them from `windowRoot`; a control that lives outside a window (a view
// loaded on its own by a tool or a test) falls back to these values instead
// of failing every binding.

var defaults = {
    colorBackground: "#222222",
    colorPrimaryDark: "#455A64",
    colorPrimary: "#607D8B",
    colorPrimaryLight: "#CFD8DC",
    colorAccent: "#FF9800",
    colorText: "#ffffff",
    colorTextPrimary: "#212121",
    colorTextSecondary: "#727272",
    colorTextStyle: "black",
    colorDivider: "#B6B6B6",
    colorChecked: "red",
    colorDisabled: "silver",
    showFocus: false,
    scaleFactor: 1.0,
    osType: 0
}
