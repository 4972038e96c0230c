#include "mococommand.h"

#include <QMutexLocker>
#include <cstring>

namespace {

constexpr int kStatusByte = 8;
constexpr int kLengthByte = 9;
constexpr int kTypeByte = 10;
constexpr int kValueStart = 11;

quint32 readBigEndian(const QByteArray& bytes, int offset, int count)
{
    quint32 value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | quint8(bytes.at(offset + i));
    return value;
}

} // namespace

MocoCommand::MocoCommand(quint8 address, quint8 subAddress, quint8 command, QObject* parent)
    : QObject(parent)
    , m_address(address)
    , m_subAddress(subAddress)
    , m_command(command)
{
    buildHeader();
}

QByteArray MocoCommand::frameStart()
{
    static const QByteArray start("\x00\x00\x00\x00\x00\xFF", 6);
    return start;
}

void MocoCommand::buildHeader()
{
    m_request = frameStart();
    m_request.append(char(m_address));
    m_request.append(char(m_subAddress));
    m_request.append(char(m_command));
    m_request.append(char(0));
}

void MocoCommand::updateLength()
{
    // The length byte counts the payload; a request never carries more than
    // a few values, and the wire has one byte for it.
    m_request[kLengthByte] = char(quint8((m_request.size() - kHeaderSize) & 0xFF));
}

void MocoCommand::appendUInt8(quint8 value)
{
    m_request.append(char(value));
    updateLength();
}

void MocoCommand::appendUInt16(quint16 value)
{
    m_request.append(char(value >> 8));
    m_request.append(char(value & 0xFF));
    updateLength();
}

void MocoCommand::appendUInt32(quint32 value)
{
    m_request.append(char(value >> 24));
    m_request.append(char((value >> 16) & 0xFF));
    m_request.append(char((value >> 8) & 0xFF));
    m_request.append(char(value & 0xFF));
    updateLength();
}

void MocoCommand::appendFloat(float value)
{
    static_assert(sizeof(float) == sizeof(quint32), "IEEE single precision expected");
    quint32 bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    appendUInt32(bits);
}

void MocoCommand::reset(quint8 command, quint8 subAddress)
{
    m_command = command;
    m_subAddress = subAddress;
    buildHeader();
    prepareToSend();
}

void MocoCommand::prepareToSend()
{
    QMutexLocker lock(&m_mutex);
    m_finished = false;
    m_error = false;
    m_reply.clear();
}

void MocoCommand::setTimeout(quint64 milliseconds)
{
    m_timeout = milliseconds;
}

void MocoCommand::setReply(const QByteArray& reply, bool error)
{
    QMutexLocker lock(&m_mutex);
    m_reply = reply;
    m_error = error;
    m_finished = true;
    m_finishedCondition.wakeAll();
}

void MocoCommand::waitForReply()
{
    QMutexLocker lock(&m_mutex);
    while (!m_finished)
        m_finishedCondition.wait(&m_mutex);
}

bool MocoCommand::isFinished() const
{
    QMutexLocker lock(&m_mutex);
    return m_finished;
}

bool MocoCommand::isError() const
{
    QMutexLocker lock(&m_mutex);
    return m_error;
}

QByteArray MocoCommand::reply() const
{
    QMutexLocker lock(&m_mutex);
    return m_reply;
}

bool MocoCommand::hasReplyHeader() const
{
    return reply().size() >= kHeaderSize;
}

bool MocoCommand::isReplyValid() const
{
    QMutexLocker lock(&m_mutex);
    return m_finished && !m_error && replyValid(m_reply);
}

bool MocoCommand::isComplete() const
{
    QMutexLocker lock(&m_mutex);
    return m_finished && !m_error && replyComplete(m_reply);
}

QVariant MocoCommand::value() const
{
    QMutexLocker lock(&m_mutex);
    if (!m_finished || m_error)
        return QVariant();
    return decodeValue(m_reply);
}

bool MocoCommand::replyValid(const QByteArray& reply)
{
    if (reply.size() < kHeaderSize)
        return false;
    if (quint8(reply.at(kStatusByte)) != 1)
        return false;
    // A reply of exactly ten bytes carries no type byte: it reads as type 0.
    const quint8 type = reply.size() > kTypeByte ? quint8(reply.at(kTypeByte)) : 0;
    return type <= TYPE_TEXT;
}

bool MocoCommand::replyComplete(const QByteArray& reply)
{
    if (!replyValid(reply))
        return false;
    // The length byte is signed on the wire. A negative length announces no
    // payload at all and cannot come from a sound frame: such a reply is no
    // answer, whatever bytes follow it.
    const int length = qint8(reply.at(kLengthByte));
    if (length < 0)
        return false;
    return reply.size() >= length + kHeaderSize;
}

QVariant MocoCommand::decodeValue(const QByteArray& reply)
{
    if (!replyComplete(reply))
        return QVariant();
    const quint8 type = reply.size() > kTypeByte ? quint8(reply.at(kTypeByte)) : 0;
    // Only the bytes that are really there are read: a reply whose length
    // byte is consistent but that carries fewer value bytes than its type
    // needs decodes to nothing (a missing single byte reads as 0).
    const int available = qMax(0, reply.size() - kValueStart);
    auto has = [available](int count) { return available >= count; };
    switch (type) {
    case TYPE_UINT8:
        return int(has(1) ? quint8(reply.at(kValueStart)) : 0);
    case TYPE_INT16:
        if (!has(2))
            return QVariant();
        return int(qint16(readBigEndian(reply, kValueStart, 2)));
    case TYPE_UINT16:
        if (!has(2))
            return QVariant();
        return int(readBigEndian(reply, kValueStart, 2));
    case TYPE_INT32:
        if (!has(4))
            return QVariant();
        return int(qint32(readBigEndian(reply, kValueStart, 4)));
    case TYPE_UINT32:
        if (!has(4))
            return QVariant();
        return uint(readBigEndian(reply, kValueStart, 4));
    case TYPE_FIXED100:
        if (!has(4))
            return QVariant();
        return double(qint32(readBigEndian(reply, kValueStart, 4))) / 100.0;
    case TYPE_TEXT: {
        const QByteArray rest = reply.mid(kValueStart);
        const int end = rest.indexOf('\0');
        return QString::fromLatin1(end < 0 ? rest : rest.left(end));
    }
    default:
        return QVariant();
    }
}
