import QtQuick 2.4
import "../components" as Components

// The view of the interval-controller screen, for now its title only.
Components.PlaceholderScreen {
    title: "Interval controller"
}
