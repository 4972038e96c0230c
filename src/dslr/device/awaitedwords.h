#pragma once

#include <QString>

// What the program was waiting for when a camera fell silent, in the words
// a photographer reads ("a live-view frame", "a picture", "the camera's
// events"), never an operation's number. Every link (USB, PTP/IP, the
// relay, the Wi-Fi cameras' HTTP APIs) names its waits here, so that one
// wait reads the same whatever the link.
namespace AwaitedWords {

// A PTP operation of a camera of that USB vendor; the vendors' own
// operations share numbers, so the vendor picks the table. The relay's
// own requests (open, list) are named too. An operation without words
// is "an answer from the camera".
QString ofPtpOperation(quint16 vendorId, quint16 code);

// A call of a Wi-Fi camera's JSON-RPC or HTTP API, by its method name.
QString ofRpcMethod(const QString& method);

// The words for waits that stand in no queue, and for any other.
QString answer();        // "an answer from the camera"
QString liveViewFrame(); // "a live-view frame"
QString events();        // "the camera's events"
QString picture();       // "a picture"

// "`peer` sent nothing for 10 s while the program waited for `awaited`".
QString silence(const QString& peer, qint64 ms, const QString& awaited);

} // namespace AwaitedWords
