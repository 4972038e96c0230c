#include "device/networkreplyguard.h"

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

} // namespace NetworkReplyGuard
