/*
 * Hooks size limits and signs of life onto a reply's own signals, and lets go of replies from
 * whichever thread asks. The handlers run directly in the thread that emits the signal, so the
 * transport hears of data as it arrives.
 */
#include "device/networkreplyguard.h"

#include "device/dslrcommunicatorbase.h"
#include "device/linkfailurewords.h"

#include <QNetworkReply>
#include <QThread>

namespace NetworkReplyGuard {

void limitSize(QNetworkReply* reply, QObject* context, qint64 maximumBytes)
{
    QObject::connect(
        reply, &QIODevice::readyRead, context,
        [reply, maximumBytes] {
            // Only unread bytes count: a reader that empties the reply as it goes can take in more
            // than the limit in total.
            if (reply->bytesAvailable() > maximumBytes)
                reply->abort();
        },
        Qt::DirectConnection);
}

void drop(QNetworkReply* reply)
{
    if (!reply)
        return;
    if (reply->thread() == QThread::currentThread())
        reply->abort();
    else
        QMetaObject::invokeMethod(reply, "abort", Qt::QueuedConnection);
    // Deletion is posted after any queued abort, so the reply is still there when the abort runs.
    reply->deleteLater();
}

void watchForLife(QNetworkReply* reply, DslrCommunicatorBase* transport)
{
    if (!reply || !transport)
        return;
    // The transport is the context: a transport that goes first takes the
    // connections along. Both live on the same thread.
    auto heard = [transport] { transport->noteCameraHeard(); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, transport, heard, Qt::DirectConnection);
    QObject::connect(reply, &QIODevice::readyRead, transport, heard, Qt::DirectConnection);
    QObject::connect(
        reply, &QNetworkReply::finished, transport,
        [reply, transport] {
            // The finished signal also comes when the request failed, so the error decides whether
            // the camera was heard.
            if (!LinkFailureWords::isLinkFailure(reply->error()))
                transport->noteCameraHeard();
        },
        Qt::DirectConnection);
}

void tellFailure(DslrCommunicatorBase* transport, QNetworkReply::NetworkError error)
{
    if (!transport || !LinkFailureWords::isLinkFailure(error))
        return;
    transport->noteCallFailed(LinkFailureWords::afterSilence(error));
}

} // namespace NetworkReplyGuard
