#include "sonyrpcreply.h"

SonyRpcReply SonyRpcReply::parse(const QByteArray& body)
{
    SonyRpcReply reply;
    if (body.size() > MaximumBytes)
        return reply;
    reply.document = QJsonDocument::fromJson(body);
    if (!reply.document.isObject())
        return reply;
    reply.object = reply.document.object();
    if (reply.object.isEmpty())
        return reply;
    reply.answered = true;
    reply.result = reply.object.value(QStringLiteral("result")).toArray();
    // An "error" that is there but not an array still says the call failed:
    // it is kept, wrapped, so that it never reads as success.
    const QJsonValue error = reply.object.value(QStringLiteral("error"));
    if (error.isArray())
        reply.error = error.toArray();
    else if (!error.isUndefined() && !error.isNull())
        reply.error = QJsonArray{error};
    return reply;
}
