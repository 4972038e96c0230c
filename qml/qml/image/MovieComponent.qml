import QtQuick 2.15
import QtQml 2.15
import QtMultimedia 5.15
import "../core" as UiCore
import "fileurl.js" as FileUrl

// The page of one movie: the player over the whole page, five transport
// buttons and a seek bar that fade in on a click and out ten seconds after
// the last use.
FocusScope {
    id: movieRoot
    objectName: "movieRoot"

    readonly property var gallery: typeof galleryModel !== "undefined" ? galleryModel : null
    readonly property var windowStyle: typeof windowRoot !== "undefined" && windowRoot ? windowRoot : null
    readonly property real scaleFactor: windowStyle ? windowStyle.scaleFactor : 1.0
    readonly property color colorPrimaryLight: windowStyle ? windowStyle.colorPrimaryLight : "#CFD8DC"

    anchors.fill: parent
    focus: true

    // Milliseconds as "m:ss"; minutes are not split into hours.
    function formatTime(ms) {
        if (ms === undefined || ms === null || isNaN(ms) || ms <= 0)
            return "0:00"
        var minutes = Math.floor(ms / 1000 / 60)
        var seconds = Math.floor((ms / 1000) % 60)
        return minutes + ":" + (seconds < 10 ? "0" : "") + seconds
    }

    Component.onCompleted: {
        console.log("movie playback loaded")
        forceActiveFocus()
    }

    Keys.onReleased: {
        console.log("imageViewerRoot key " + event.key)
        if (event.key === Qt.Key_AltGr) {
            event.accepted = true
            if (gallery)
                gallery.nextImage()
        } else if (event.key === Qt.Key_Alt) {
            event.accepted = true
            if (gallery)
                gallery.previousImage()
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    MediaPlayer {
        id: movieMediaPlayer
        objectName: "movieMediaPlayer"
        source: movieRoot.gallery && movieRoot.gallery.displayedImage
                ? FileUrl.fromLocalFile(movieRoot.gallery.displayedImage.filePath) : ""
        autoPlay: true
        // A movie that cannot be played shows nothing; nothing is reported.
        onError: {}
    }

    VideoOutput {
        id: moviePlayer
        objectName: "moviePlayer"
        anchors.fill: parent
        source: movieMediaPlayer
        fillMode: VideoOutput.PreserveAspectFit
    }

    Timer {
        id: fadeTimer
        objectName: "fadeTimer"
        interval: 10000
        repeat: false
        running: videoControlsContainer.opacity === 1 && !seekHandle.seeking
        onTriggered: videoControlsContainer.opacity = 0
    }

    Item {
        anchors.fill: parent

        MouseArea {
            objectName: "movieMouseArea"
            anchors.fill: parent
            onClicked: videoControlsContainer.opacity = videoControlsContainer.visible ? 0 : 1
            onDoubleClicked: {
                mouse.accepted = true
                if (movieRoot.gallery)
                    movieRoot.gallery.toggleFullScreen()
            }
        }

        Item {
            id: videoControlsContainer
            objectName: "videoControlsContainer"
            anchors.fill: parent
            opacity: 0
            visible: opacity > 0

            Behavior on opacity {
                NumberAnimation { duration: 1000; easing.type: Easing.OutBack }
            }

            Row {
                id: videoControls
                objectName: "videoControls"
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.margins: 10
                height: 52 * movieRoot.scaleFactor
                spacing: 20

                UiCore.MyButton {
                    id: videoReverse
                    objectName: "videoReverse"
                    hasIcon: true
                    showRectangle: false
                    iconSource: "qrc:/images/images/video_reverse.png"
                    onClicked: {
                        if (movieMediaPlayer.playbackRate === 0)
                            movieMediaPlayer.playbackRate = 1.0
                        movieMediaPlayer.playbackRate = Math.max(0.25, movieMediaPlayer.playbackRate / 2)
                        fadeTimer.restart()
                    }
                }
                UiCore.MyButton {
                    id: videoPlay
                    objectName: "videoPlay"
                    hasIcon: true
                    showRectangle: false
                    iconSource: "qrc:/images/images/video_play.png"
                    onClicked: {
                        movieMediaPlayer.playbackRate = 1.0
                        movieMediaPlayer.play()
                        fadeTimer.restart()
                    }
                }
                UiCore.MyButton {
                    id: videoPause
                    objectName: "videoPause"
                    hasIcon: true
                    showRectangle: false
                    iconSource: "qrc:/images/images/video_pause.png"
                    onClicked: {
                        movieMediaPlayer.pause()
                        fadeTimer.restart()
                    }
                }
                UiCore.MyButton {
                    id: videoStop
                    objectName: "videoStop"
                    hasIcon: true
                    showRectangle: false
                    iconSource: "qrc:/images/images/video_stop.png"
                    onClicked: {
                        movieMediaPlayer.stop()
                        fadeTimer.restart()
                    }
                }
                UiCore.MyButton {
                    id: videoForward
                    objectName: "videoForward"
                    hasIcon: true
                    showRectangle: false
                    iconSource: "qrc:/images/images/video_forward.png"
                    onClicked: {
                        if (movieMediaPlayer.playbackRate === 0)
                            movieMediaPlayer.playbackRate = 1.0
                        movieMediaPlayer.playbackRate = Math.min(4, movieMediaPlayer.playbackRate * 2)
                        fadeTimer.restart()
                    }
                }
            }

            Rectangle {
                id: seekBar
                objectName: "seekBar"
                anchors.bottom: videoControls.top
                anchors.bottomMargin: 15
                anchors.horizontalCenter: parent.horizontalCenter
                width: videoControls.width
                height: 15 * movieRoot.scaleFactor
                color: "black"
                border.width: 1
                border.color: movieRoot.colorPrimaryLight
                radius: 5
                opacity: 0.5
            }

            UiCore.MyLabel {
                objectName: "elapsedLabel"
                anchors.right: seekBar.left
                anchors.rightMargin: 15
                anchors.verticalCenter: seekBar.verticalCenter
                fontSize: 10
                text: movieRoot.formatTime(movieMediaPlayer.position)
            }

            UiCore.MyLabel {
                objectName: "durationLabel"
                anchors.left: seekBar.right
                anchors.leftMargin: 15
                anchors.verticalCenter: seekBar.verticalCenter
                fontSize: 10
                color: movieRoot.colorPrimaryLight
                text: movieRoot.formatTime(movieMediaPlayer.duration)
            }

            Rectangle {
                id: seekHandle
                objectName: "seekHandle"
                property int seekPosition: 0
                property bool seeking: false
                readonly property real track: seekBar.width - width

                // Milliseconds at the handle's place; 0 while the length is
                // unknown, so a drag then seeks nothing.
                function calcSeekTime() {
                    if (movieMediaPlayer.duration <= 0 || track <= 0)
                        return 0
                    return Math.round((x - seekBar.x) * movieMediaPlayer.duration / track)
                }

                anchors.verticalCenter: seekBar.verticalCenter
                width: 15 * movieRoot.scaleFactor
                height: seekBar.height * 2
                color: movieRoot.colorPrimaryLight
                border.width: 1
                border.color: "black"
                radius: 8
                x: seekBar.x

                // Follows the playback unless dragged; at the bar's start
                // while the length is unknown.
                Binding on x {
                    when: !seekHandle.seeking
                    restoreMode: Binding.RestoreNone
                    value: movieMediaPlayer.duration > 0
                           ? movieMediaPlayer.position * seekHandle.track / movieMediaPlayer.duration + seekBar.x
                           : seekBar.x
                }

                onSeekPositionChanged: {
                    if (movieMediaPlayer.duration > 0)
                        movieMediaPlayer.seek(seekPosition)
                }

                MouseArea {
                    id: mouseArea
                    objectName: "seekMouseArea"
                    anchors.fill: parent
                    enabled: movieMediaPlayer.duration > 0
                    drag.target: seekHandle
                    drag.axis: Drag.XAxis
                    drag.minimumX: seekBar.x
                    drag.maximumX: seekBar.x + seekBar.width - seekHandle.width
                    onPressed: seekHandle.seeking = true
                    onReleased: {
                        seekHandle.seekPosition = seekHandle.calcSeekTime()
                        seekHandle.seeking = false
                        mouse.accepted = true
                    }
                    onCanceled: seekHandle.seeking = false
                }

                Timer {
                    id: seekTimer
                    objectName: "seekTimer"
                    interval: 300
                    repeat: true
                    running: seekHandle.seeking
                    onTriggered: seekHandle.seekPosition = seekHandle.calcSeekTime()
                }
            }
        }
    }
}
