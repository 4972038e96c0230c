import QtQuick 2.4
import "../components" as Components

// The view of the Nikon wireless flash dialog, for now its title only.
Components.PlaceholderDialog {
}
