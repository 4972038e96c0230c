import QtQuick 2.4

// A MyButton whose look comes from a DslrButtonModel and whose clicks go to
// it; the model decides what a press means. Without a model it is hidden.
MyButton {
    id: btnRoot

    property var btnModel: null

    text: btnModel && btnModel.isTextual ? btnModel.title : ""
    iconSource: btnModel ? btnModel.iconPath : ""
    hasIcon: btnModel ? !btnModel.isTextual : false
    enabled: btnModel ? btnModel.isEnabled : false
    isChecked: btnModel ? btnModel.isChecked : false
    visible: btnModel ? btnModel.isVisible : false
    showHover: btnModel ? btnModel.showHover : true

    onClicked: if (btnModel) btnModel.performButtonPress(btnRoot)
    onLongClicked: if (btnModel) btnModel.performButtonLongPress(btnRoot)
    onRepeatClick: if (btnModel) btnModel.performButtonRepeatPress(btnRoot)
}
