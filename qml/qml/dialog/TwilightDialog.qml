import QtQuick 2.4
import "../core"

// The sun's day at the computer's position: coloured bands from night at the
// top to day at the bottom, morning times on the left and evening times on
// the right, the solar noon and the position the times belong to.
DialogBase {
    id: dialog1Root

    dialogComponent: Component {
        Item {
            id: twilightDialogRoot
            implicitWidth: parent ? parent.screenWidth * 0.6666666666666666 : 0
            implicitHeight: parent ? parent.screenHeight * 0.9 : 0

            readonly property var sun: dialog1Root.dialogModel ? dialog1Root.dialogModel.sunCalc() : null
            readonly property var model: dialog1Root.dialogModel

            function timeText(t) { return model ? model.getTimeString(t) : "" }
            function pair(a, b) { return timeText(a) + " - " + timeText(b) }
            function at(name) { return sun ? sun[name] : 0 }
            // Without a position there are no times to show (the sun
            // calculation computes none), and no NaN to print.
            readonly property bool hasPosition: sun ? !isNaN(sun.latitude) && !isNaN(sun.longitude) : false

            // A row's title stands between its morning and evening times. On
            // a small or dense display the three do not fit across: the
            // times then go on a line of their own beneath the title, over
            // the row's band, and only where even the two times side by
            // side do not fit do the texts close up. The bands scroll when
            // they are taller than the dialog.
            readonly property real textSize: 18 * dialog1Root.windowStyle.scaleFactor * 1.2
            TextMetrics { id: timeMetrics; font.bold: true; font.pixelSize: twilightDialogRoot.textSize; text: "00:00 - 00:00" }
            TextMetrics { id: titleMetrics; font.bold: true; font.pixelSize: twilightDialogRoot.textSize; text: "Astronomical" }
            readonly property bool stacked: width < 2 * timeMetrics.width + titleMetrics.width + 4 * 10
            readonly property real fit: stacked ? Math.min(1, (width - 3 * 10) / (2 * timeMetrics.width)) : 1
            // How far a row's times stand below its title's top, and so how
            // much taller its band is than the title.
            readonly property real timeDrop: stacked ? lblNight.height : 0

            Flickable {
                id: sunFlickable
                objectName: "sunFlickable"
                anchors.fill: parent
                clip: true
                flickableDirection: Flickable.VerticalFlick
                boundsBehavior: Flickable.StopAtBounds
                contentWidth: width
                contentHeight: sunContent.height

                Item {
                    id: sunContent
                    width: sunFlickable.width
                    height: lblPosition.y + lblPosition.height + 10

                    // The bands, drawn beneath the labels.
                    Rectangle { objectName: "bandNight"; color: "black"; x: 0; width: parent.width; y: lblNight.y; height: lblNight.height + twilightDialogRoot.timeDrop }
                    Rectangle { objectName: "bandAstronomical"; color: "darkgrey"; x: 0; width: parent.width; y: lblAstronomical.y; height: lblAstronomical.height + twilightDialogRoot.timeDrop }
                    Rectangle { objectName: "bandNautical"; color: "mediumpurple"; x: 0; width: parent.width; y: lblNautical.y; height: lblNautical.height + twilightDialogRoot.timeDrop }
                    Rectangle { objectName: "bandBlueCivil"; color: "lightsteelblue"; x: 0; width: parent.width; y: lblBlue.y; height: lblCivil.y + lblCivil.height + twilightDialogRoot.timeDrop - lblBlue.y }
                    // The blue hour's middle, between the times of its own
                    // row and of the civil row beneath it, whichever reach
                    // further in: never drawn under a time.
                    Rectangle {
                        objectName: "bandBlue"
                        color: "cornflowerblue"
                        x: Math.max(lblBlueDawn.x + lblBlueDawn.width, lblBlueHourDawn.x + lblBlueHourDawn.width)
                        width: Math.max(0, Math.min(lblBlueDusk.x, lblBlueHourDusk.x) - x)
                        y: lblBlue.y
                        height: lblBlue.height + twilightDialogRoot.timeDrop
                    }
                    Rectangle { objectName: "bandGold"; color: "gold"; x: 0; width: parent.width; y: lblGold.y; height: lblGold.height + twilightDialogRoot.timeDrop }
                    Rectangle { objectName: "bandDay"; color: "deepskyblue"; x: 0; width: parent.width; y: lblDay.y; height: lblDayHigh.y + lblDayHigh.height - lblDay.y }

                    MyButton {
                        id: btnRecalc
                        objectName: "btnRecalc"
                        anchors.top: parent.top
                        anchors.right: parent.right
                        anchors.margins: 10
                        implicitWidth: 104
                        implicitHeight: 52
                        text: "Calc"
                        onClicked: if (dialog1Root.dialogModel) dialog1Root.dialogModel.recalculate()
                    }

                    // One row: its title centred, its morning text at the left and
                    // its evening text at the right, level with the title's top.
                    MyLabel { id: lblNight; objectName: "lblNight"; text: "Night"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit
                        anchors.horizontalCenter: parent.horizontalCenter; anchors.top: btnRecalc.bottom; anchors.topMargin: 10 }
                    MyLabel { objectName: "lblDawnTimes"; text: "Dawn times"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit
                        anchors.left: parent.left; anchors.leftMargin: 10; anchors.top: lblNight.top; anchors.topMargin: twilightDialogRoot.stacked ? lblNight.height : 10 }
                    MyLabel { objectName: "lblDuskTimes"; text: "Dusk times"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit
                        anchors.right: parent.right; anchors.rightMargin: 10; anchors.top: lblNight.top; anchors.topMargin: twilightDialogRoot.stacked ? lblNight.height : 10 }

                    MyLabel { id: lblAstronomical; objectName: "lblAstronomical"; text: "Astronomical"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit; color: "black"
                        anchors.horizontalCenter: parent.horizontalCenter; anchors.top: lblNight.bottom; anchors.topMargin: 10 + twilightDialogRoot.timeDrop }
                    MyLabel { objectName: "lblAstronomicalDawn"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit; color: "black"
                        visible: twilightDialogRoot.at("nightEnd") !== 0
                        text: twilightDialogRoot.pair(twilightDialogRoot.at("nightEnd"), twilightDialogRoot.at("nauticalDawn"))
                        anchors.left: parent.left; anchors.leftMargin: 10; anchors.top: lblAstronomical.top; anchors.topMargin: twilightDialogRoot.timeDrop }
                    MyLabel { objectName: "lblAstronomicalDusk"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit; color: "black"
                        visible: twilightDialogRoot.at("night") !== 0
                        text: twilightDialogRoot.pair(twilightDialogRoot.at("nauticalDusk"), twilightDialogRoot.at("night"))
                        anchors.right: parent.right; anchors.rightMargin: 10; anchors.top: lblAstronomical.top; anchors.topMargin: twilightDialogRoot.timeDrop }

                    MyLabel { id: lblNautical; objectName: "lblNautical"; text: "Nautical"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit; color: "black"
                        anchors.horizontalCenter: parent.horizontalCenter; anchors.top: lblAstronomical.bottom; anchors.topMargin: 10 + twilightDialogRoot.timeDrop }
                    MyLabel { objectName: "lblNauticalDawn"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit; color: "black"
                        visible: twilightDialogRoot.at("nauticalDawn") !== 0
                        text: twilightDialogRoot.pair(twilightDialogRoot.at("nauticalDawn"), twilightDialogRoot.at("dawn"))
                        anchors.left: parent.left; anchors.leftMargin: 10; anchors.top: lblNautical.top; anchors.topMargin: twilightDialogRoot.timeDrop }
                    MyLabel { objectName: "lblNauticalDusk"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit; color: "black"
                        visible: twilightDialogRoot.at("nauticalDusk") !== 0
                        text: twilightDialogRoot.pair(twilightDialogRoot.at("dusk"), twilightDialogRoot.at("nauticalDusk"))
                        anchors.right: parent.right; anchors.rightMargin: 10; anchors.top: lblNautical.top; anchors.topMargin: twilightDialogRoot.timeDrop }

                    MyLabel { id: lblBlue; objectName: "lblBlue"; text: "Blue hour"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit; color: "black"
                        anchors.horizontalCenter: parent.horizontalCenter; anchors.top: lblNautical.bottom; anchors.topMargin: 10 + twilightDialogRoot.timeDrop }
                    MyLabel { id: lblBlueHourDawn; objectName: "lblBlueHourDawn"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit; color: "black"
                        visible: twilightDialogRoot.at("dawn") !== 0
                        text: twilightDialogRoot.pair(twilightDialogRoot.at("dawn"), twilightDialogRoot.at("dawnBlueEnd"))
                        anchors.left: parent.left; anchors.leftMargin: 10; anchors.top: lblBlue.top; anchors.topMargin: twilightDialogRoot.timeDrop }
                    MyLabel { id: lblBlueHourDusk; objectName: "lblBlueHourDusk"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit; color: "black"
                        visible: twilightDialogRoot.at("dusk") !== 0
                        text: twilightDialogRoot.pair(twilightDialogRoot.at("duskBlue"), twilightDialogRoot.at("dusk"))
                        anchors.right: parent.right; anchors.rightMargin: 10; anchors.top: lblBlue.top; anchors.topMargin: twilightDialogRoot.timeDrop }

                    MyLabel { id: lblCivil; objectName: "lblCivil"; text: "Civil"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit; color: "black"
                        anchors.horizontalCenter: parent.horizontalCenter; anchors.top: lblBlue.bottom; anchors.topMargin: 10 + twilightDialogRoot.timeDrop }
                    MyLabel { id: lblBlueDawn; objectName: "lblBlueDawn"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit; color: "black"
                        visible: twilightDialogRoot.at("dawnBlueEnd") !== 0
                        text: twilightDialogRoot.pair(twilightDialogRoot.at("dawn"), twilightDialogRoot.at("sunrise"))
                        anchors.left: parent.left; anchors.leftMargin: 10; anchors.top: lblCivil.top; anchors.topMargin: twilightDialogRoot.timeDrop }
                    MyLabel { id: lblBlueDusk; objectName: "lblBlueDusk"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit; color: "black"
                        visible: twilightDialogRoot.at("duskBlue") !== 0
                        text: twilightDialogRoot.pair(twilightDialogRoot.at("sunset"), twilightDialogRoot.at("dusk"))
                        anchors.right: parent.right; anchors.rightMargin: 10; anchors.top: lblCivil.top; anchors.topMargin: twilightDialogRoot.timeDrop }

                    MyLabel { id: lblGold; objectName: "lblGold"; text: "Golden hour"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit; color: "black"
                        anchors.horizontalCenter: parent.horizontalCenter; anchors.top: lblCivil.bottom; anchors.topMargin: 10 + twilightDialogRoot.timeDrop }
                    MyLabel { objectName: "lblGoldDawn"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit; color: "black"
                        visible: twilightDialogRoot.at("sunrise") !== 0
                        text: twilightDialogRoot.pair(twilightDialogRoot.at("sunrise"), twilightDialogRoot.at("goldenHourEnd"))
                        anchors.left: parent.left; anchors.leftMargin: 10; anchors.top: lblGold.top; anchors.topMargin: twilightDialogRoot.timeDrop }
                    MyLabel { objectName: "lblGoldDusk"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit; color: "black"
                        visible: twilightDialogRoot.at("sunset") !== 0
                        text: twilightDialogRoot.pair(twilightDialogRoot.at("goldenHour"), twilightDialogRoot.at("sunset"))
                        anchors.right: parent.right; anchors.rightMargin: 10; anchors.top: lblGold.top; anchors.topMargin: twilightDialogRoot.timeDrop }

                    MyLabel { id: lblDay; objectName: "lblDay"; text: "Day"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit; color: "black"
                        anchors.horizontalCenter: parent.horizontalCenter; anchors.top: lblGold.bottom; anchors.topMargin: 10 + twilightDialogRoot.timeDrop }
                    MyLabel { objectName: "lblDayDawn"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit; color: "black"
                        visible: twilightDialogRoot.at("goldenHourEnd") !== 0
                        text: twilightDialogRoot.timeText(twilightDialogRoot.at("goldenHourEnd"))
                        anchors.left: parent.left; anchors.leftMargin: 10; anchors.top: lblDay.top; anchors.topMargin: twilightDialogRoot.timeDrop }
                    MyLabel { objectName: "lblDayDusk"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit; color: "black"
                        visible: twilightDialogRoot.at("goldenHour") !== 0
                        text: twilightDialogRoot.timeText(twilightDialogRoot.at("goldenHour"))
                        anchors.right: parent.right; anchors.rightMargin: 10; anchors.top: lblDay.top; anchors.topMargin: twilightDialogRoot.timeDrop }
                    MyLabel { id: lblDayHigh; objectName: "lblDayHigh"; font.bold: true; style: Text.Normal; fontSize: 18 * twilightDialogRoot.fit; color: "black"
                        visible: twilightDialogRoot.hasPosition
                        text: "Sun top " + twilightDialogRoot.timeText(twilightDialogRoot.at("dayHigh"))
                        anchors.horizontalCenter: parent.horizontalCenter; anchors.top: lblDay.bottom; anchors.topMargin: 10 + twilightDialogRoot.timeDrop }

                    MyLabel { id: lblPosition; objectName: "lblPosition"; font.bold: true; style: Text.Normal; fontSize: 16 * twilightDialogRoot.fit
                        width: parent.width - 20; wrapMode: Text.WordWrap
                        text: twilightDialogRoot.hasPosition
                              ? "Latitude: " + twilightDialogRoot.sun.latitude.toFixed(2)
                                + "\nLongitude: " + twilightDialogRoot.sun.longitude.toFixed(2)
                              : "Position unknown:\nno sun times without a location"
                        anchors.left: parent.left; anchors.leftMargin: 10; anchors.top: lblDayHigh.bottom; anchors.topMargin: 10 }
                }
            }

            ScrollMark {
                objectName: "sunScrollMark"
                flickable: sunFlickable
                x: sunFlickable.x + sunFlickable.width - width - 1
            }

            Component.onCompleted: console.log("dalog model " + sun)
        }
    }
}
