#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QVariant>
#include <QWaitCondition>

// One request to a motion controller and the reply the link cut for it.
//
// Request:  00 00 00 00 00 FF  address  subAddress  command  N  payload(N)
// Reply:    00 00 00 00 00 FF  x x      status      N  type  value(N-1)
//
// The operation that sends a command owns it (usually on its stack), hands it
// to MocoCommunicatorBase::sendCommand and reads the reply once that returns.
// The link finishes the command from its own thread with setReply(); the
// completion is recorded under the command's mutex and the wake-up sent while
// it is held, so a reply that arrives before the sender starts waiting is not
// lost.
//
// A reply is never matched to its request (the protocol has no id): the
// status, type and length bytes decide whether the sender can use it.
class MocoCommand : public QObject
{
    Q_OBJECT
public:
    // Reply value types (reply byte 10).
    enum ValueType : quint8 {
        TYPE_UINT8 = 0,
        TYPE_INT16 = 1,
        TYPE_UINT16 = 2,
        TYPE_INT32 = 3,
        TYPE_UINT32 = 4,
        TYPE_FIXED100 = 5, // signed 32 bits, hundredths
        TYPE_TEXT = 6,
    };

    static constexpr int kHeaderSize = 10;
    static constexpr quint64 kDefaultTimeout = 300;

    MocoCommand(quint8 address, quint8 subAddress, quint8 command, QObject* parent = nullptr);

    // The six bytes every frame starts with.
    static QByteArray frameStart();

    void appendUInt8(quint8 value);
    void appendUInt16(quint16 value);
    // Also for signed 32-bit values (two's complement).
    void appendUInt32(quint32 value);
    void appendFloat(float value);

    // Prepares the object for the next request of the same operation: keeps
    // the address and the time-out, drops the payload and any reply.
    void reset(quint8 command, quint8 subAddress);

    void setTimeout(quint64 milliseconds);

    quint8 address() const { return m_address; }
    quint8 subAddress() const { return m_subAddress; }
    quint8 command() const { return m_command; }
    quint64 timeout() const { return m_timeout; }
    QByteArray request() const { return m_request; }

    // Link thread: stores the reply and wakes every waiting thread.
    void setReply(const QByteArray& reply, bool error);
    // Blocks until the link has finished the command. The link always
    // finishes a command it accepted (reply, time-out, stop or its end).
    void waitForReply();

    bool isFinished() const;
    bool isError() const;
    QByteArray reply() const;

    // The reply holds at least the ten header bytes.
    bool hasReplyHeader() const;
    // Finished without error, with a header, status 1 and a known value type.
    bool isReplyValid() const;
    // Valid, and every byte its length byte announces is there.
    bool isComplete() const;
    // The decoded value when complete; an invalid QVariant otherwise (or
    // when the reply holds fewer value bytes than its type needs).
    QVariant value() const;

    // The pure checks and decoder behind the members above, for parsers and
    // tests that hold reply bytes without a command.
    static bool replyValid(const QByteArray& reply);
    static bool replyComplete(const QByteArray& reply);
    static QVariant decodeValue(const QByteArray& reply);

private:
    friend class MocoCommunicatorBase;
    // Forgets a previous completion before the link queues the command.
    void prepareToSend();
    void buildHeader();
    void updateLength();

    quint8 m_address;
    quint8 m_subAddress;
    quint8 m_command;
    quint64 m_timeout = kDefaultTimeout;
    QByteArray m_request;

    mutable QMutex m_mutex;
    QWaitCondition m_finishedCondition;
    bool m_finished = false;
    bool m_error = false;
    QByteArray m_reply;
};
