import QtQuick 2.4
import "../components" as Components

// The view of the star-trail calculator, for now its title only.
Components.PlaceholderDialog {
}
