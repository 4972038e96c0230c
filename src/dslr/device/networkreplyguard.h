#pragma once

#include <QNetworkReply>
#include <QtGlobal>

class DslrCommunicatorBase;
class QObject;

// What every command answered over HTTP does with its QNetworkReply, kept in
// one place so that the Wi-Fi drivers bound and let go of replies alike.
namespace NetworkReplyGuard {

// Aborts the reply as soon as more than maximumBytes wait in it: an answer
// larger than any camera's fails the request (through the abort's error)
// instead of filling the memory. The check lives as long as context does.
void limitSize(QNetworkReply* reply, QObject* context, qint64 maximumBytes);

// Lets a reply go that nobody waits for any more: aborted on its own thread
// (queued from any other) and deleted later.
void drop(QNetworkReply* reply);

// Tells the transport what became of a call (transport thread): answered,
// whatever the answer said, or lost on the way, which counts towards
// giving the camera up. A long poll that the camera held until our own
// deadline (`mayBeHeld`) says neither: holding it is the camera's right.
void tellTransport(DslrCommunicatorBase* transport, QNetworkReply::NetworkError error, bool mayBeHeld = false);

} // namespace NetworkReplyGuard
