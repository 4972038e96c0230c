import QtQuick 2.4
import "../components" as Components

// The view of the Nikon white-balance fine tune dialog, for now its title only.
Components.PlaceholderDialog {
}
