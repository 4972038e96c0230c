import QtQuick 2.4
import "../components" as Components

// The view of the gallery, for now its title only.
Components.PlaceholderScreen {
    title: "Gallery"
}
