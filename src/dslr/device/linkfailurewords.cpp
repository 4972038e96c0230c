#include "linkfailurewords.h"

namespace LinkFailureWords {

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
    return QStringLiteral("the connection to %1 failed").arg(peer);
}

bool isLinkFailure(QNetworkReply::NetworkError error)
{
    // Qt numbers the errors of the network layer below 100; above are
    // proxies, HTTP statuses and protocol errors, all said by someone.
    return error != QNetworkReply::NoError && int(error) < 100;
}

} // namespace LinkFailureWords
