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
    reply->deleteLater();
}

void tellTransport(DslrCommunicatorBase* transport, QNetworkReply::NetworkError error, bool mayBeHeld)
{
    if (!transport)
        return;
    if (!LinkFailureWords::isLinkFailure(error)) {
        transport->noteCameraAnswered();
        return;
    }
    if (mayBeHeld && error == QNetworkReply::OperationCanceledError)
        return;
    transport->noteCameraSilent(LinkFailureWords::replyError(error, QStringLiteral("the camera")));
}

} // namespace NetworkReplyGuard
