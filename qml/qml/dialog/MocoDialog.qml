import QtQuick 2.4
import "../components" as Components

// The view of the motion-control manager dialog, for now its title only.
Components.PlaceholderDialog {
}
