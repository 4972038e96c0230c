import QtQuick 2.4
import "../core"

// A screen view that shows only its title, for screens whose own view is not
// written yet. Everything a screen view owes its model (uiLoaded, closing on
// request, the screen's own dialog layer, deleting the model when it goes)
// comes from ScreenBase.
ScreenBase {
    id: placeholderRoot

    property string title: ""

    screenComponent: Component {
        Rectangle {
            color: placeholderRoot.windowStyle.colorBackground

            MyLabel {
                anchors.centerIn: parent
                fontSize: 20
                text: placeholderRoot.title
            }
        }
    }
}
