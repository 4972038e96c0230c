import QtQuick 2.4
import "../components" as Components

// The view of the camera screen, for now its title only.
Components.PlaceholderScreen {
    title: "Camera"
}
