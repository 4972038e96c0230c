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

// Tells the transport of every sign of life the reply brings: its head,
// each piece of its body, and its end when the camera answered (whatever
// the answer said). Transport thread, right after the reply is made.
void watchForLife(QNetworkReply* reply, DslrCommunicatorBase* transport);

// A call lost on the way (no answer at all): its words are kept as why the
// camera went, should it stay silent (a call cut by its own deadline
// included). An answer that said no is no such failure.
void tellFailure(DslrCommunicatorBase* transport, QNetworkReply::NetworkError error);

} // namespace NetworkReplyGuard
