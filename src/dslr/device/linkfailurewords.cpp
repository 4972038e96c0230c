/*
 * Turns Qt's socket and reply error codes into lower-case sentence pieces without a final stop,
 * ready to be set into a longer message. The functions keep no state: each wording is picked by a
 * switch on the code, with a general phrase for codes not listed. A caller holding a reply error
 * can ask isLinkFailure first, then take replyError for a plain failure or afterSilence when the
 * camera had already gone quiet.
 */
#include "linkfailurewords.h"

namespace LinkFailureWords {

QString socketError(QAbstractSocket::SocketError error, const QString& peer, const QString& detail)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("%1 refused the connection").arg(peer);
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("%1 closed the connection").arg(peer);
    // The name lookup failed, so no peer was reached and none is named.
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("nothing on the network answers to that address");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("%1 did not answer in time").arg(peer);
    case QAbstractSocket::NetworkError:
        return QStringLiteral("the network to %1 is not reachable").arg(peer);
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("this computer did not allow the connection");
    case QAbstractSocket::SocketResourceError:
        return QStringLiteral("this computer has no connection left to open");
    // The proxy failed, not the peer, so all six codes share one phrase that leaves the peer out.
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QStringLiteral("a network proxy stood in the way");
    default:
        break;
    }
    // Only this fallback uses the detail; the causes above speak for themselves. Passing both
    // strings to one arg call keeps a "%2" inside the peer's name from being replaced.
    return detail.isEmpty() ? QStringLiteral("the connection to %1 failed").arg(peer)
                            : QStringLiteral("the connection to %1 failed (%2)").arg(peer, detail);
}

QString replyError(QNetworkReply::NetworkError error, const QString& peer)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("%1 refused the connection").arg(peer);
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("%1 closed the connection").arg(peer);
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("nothing on the network answers to that address");
    // A call is aborted by its own deadline: the camera kept silent.
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("%1 did not answer in time").arg(peer);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("the network to %1 was interrupted").arg(peer);
    default:
        break;
    }
    // Every code not listed ends here, even NoError and HTTP statuses, so the text fits only when
    // the call really failed on the link.
    return QStringLiteral("the connection to %1 failed").arg(peer);
}

QString afterSilence(QNetworkReply::NetworkError error)
{
    // Each call of these APIs may open a connection of its own: a refusal
    // now is the camera no longer taking new ones, not a camera that never
    // answered.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("connecting to it again was refused");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("it closed the connection");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("nothing on the network answers to its address any more");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        // The caller has to test for this empty string before joining it to a sentence.
        return QString();
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("the network to it was interrupted");
    default:
        break;
    }
    return QStringLiteral("connecting to it again failed");
}

// NoError is 0 and would pass the range test, so it is excluded by name. ConnectionRefusedError
// (1) gives true; ContentNotFoundError (203) and ProxyConnectionRefusedError (101) give false.
bool isLinkFailure(QNetworkReply::NetworkError error)
{
    // Qt numbers the errors of the network layer below 100; above are
    // proxies, HTTP statuses and protocol errors, all said by someone.
    return error != QNetworkReply::NoError && int(error) < 100;
}

QString protocolBreak(const QString& what)
{
    // Only words are made here: closing the connection is up to the caller.
    return QStringLiteral("%1, which broke the protocol; the connection was closed").arg(what);
}

} // namespace LinkFailureWords
