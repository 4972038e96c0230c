import QtQuick 2.4
import QtMultimedia 5.4

// The sound of the message on show, looping until the message closes. The
// shell loads it only while such a message is shown: the media framework
// under it is more than half of what the program would otherwise map at
// start, for a sound most sessions never play.
Audio {
    source: windowRoot.displayedMessage ? windowRoot.displayedMessage.soundFile : ""
    loops: Audio.Infinite
    Component.onCompleted: play()
}
