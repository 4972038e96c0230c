import QtQuick 2.4
import "../components" as Components

// The view of the depth-of-field calculator, for now its title only.
Components.PlaceholderDialog {
}
