#pragma once

#include <QAbstractSocket>
#include <QNetworkReply>
#include <QString>

// What a broken link means, in the words a photographer reads: every
// transport (PTP/IP, the relay, the Wi-Fi cameras' HTTP APIs) words its
// failures here, so that one cause reads the same whatever the link.
// `peer` names the other end ("the camera", "the LQServer").
namespace LinkFailureWords {

QString socketError(QAbstractSocket::SocketError error, const QString& peer, const QString& detail = QString());
QString replyError(QNetworkReply::NetworkError error, const QString& peer);
// The same failure met while the camera had stopped answering, as it reads
// after "it stopped answering; " ("connecting to it again was refused").
// Empty for a call that ran out of time: that is the silence itself, which
// the words of what was awaited tell better.
QString afterSilence(QNetworkReply::NetworkError error);

// Whether the reply failed on the way (no answer at all), as opposed to an
// answer that said no (an HTTP status, a refused operation): only the first
// tells that the camera may be gone.
bool isLinkFailure(QNetworkReply::NetworkError error);

// A peer that broke the protocol (`what` it did, "the camera sent more data
// than it announced"): the connection cannot be followed past it.
QString protocolBreak(const QString& what);

} // namespace LinkFailureWords
