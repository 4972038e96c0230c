#pragma once

#include <QtGlobal>

class QNetworkReply;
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

} // namespace NetworkReplyGuard
