#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// One JSON-RPC answer of the camera, read from its HTTP body. The call counts
// as answered when the body is a JSON object that is not empty; "result" is
// taken when it is an array and reads as empty otherwise, so a member of the
// wrong type never passes for a value; an "error" of any other type than an
// array (null aside) is kept wrapped in one, so it never passes for success. A body larger than
// MaximumBytes is no answer of a camera and is not parsed.
struct SonyRpcReply
{
    static constexpr int MaximumBytes = 4 * 1024 * 1024;

    bool answered = false;
    QJsonDocument document;
    QJsonObject object;
    QJsonArray result;
    QJsonArray error;

    static SonyRpcReply parse(const QByteArray& body);
};
