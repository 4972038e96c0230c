import QtQuick 2.4
import "../core"

// A dialog view that shows only its model's title and the close button, for
// dialogs whose own view is not written yet. Everything a dialog view owes
// its model comes from DialogBase.
DialogBase {
    dialogComponent: Component {
        Item {
            implicitWidth: 300
            implicitHeight: 0
        }
    }
}
