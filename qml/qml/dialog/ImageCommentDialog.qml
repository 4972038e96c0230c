import QtQuick 2.4
import "../components" as Components

// The view of the image comment dialog, for now its title only.
Components.PlaceholderDialog {
}
