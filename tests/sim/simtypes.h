#pragma once
// Value types shared by the simulated camera engine and its front-ends.

#include <QByteArray>
#include <QMetaType>
#include <QVector>

#include <memory>

namespace lqsim {

// Response codes the simulator answers with.
namespace Rc {
enum : quint16 {
    Ok = 0x2001,
    GeneralError = 0x2002,
    SessionNotOpen = 0x2003,
    InvalidTransactionId = 0x2004,
    OperationNotSupported = 0x2005,
    ParameterNotSupported = 0x2006,
    IncompleteTransfer = 0x2007,
    InvalidStorageId = 0x2008,
    InvalidObjectHandle = 0x2009,
    DevicePropNotSupported = 0x200A,
    InvalidObjectFormatCode = 0x200B,
    StoreFull = 0x200C,
    AccessDenied = 0x200F,
    NoThumbnailPresent = 0x2010,
    StoreNotAvailable = 0x2013,
    SpecificationByFormatUnsupported = 0x2014,
    DeviceBusy = 0x2019,
    InvalidParentObject = 0x201A,
    InvalidDevicePropFormat = 0x201B,
    InvalidDevicePropValue = 0x201C,
    InvalidParameter = 0x201D,
    SessionAlreadyOpen = 0x201E,
    NikonNotLiveView = 0xA00B,
};
}

// Faults a test can switch on for the next answers. The engine decides when a
// fault fires (by operation code and count); the front-end carries it out,
// because only it knows the wire (a disconnect means closing the sockets over
// PTP/IP and failing the URBs over USB).
enum class SimFault {
    None,
    DeviceBusy,          // answer 0x2019 instead of running the operation
    Stall,               // never answer this transaction
    ShortContainer,      // the response is shorter than a container header
    ZeroLengthContainer, // the response announces a length of 0
    OversizedContainer,  // the data phase announces far more bytes than it carries
    ZeroLengthChunk,     // object reads return a data phase without payload
    DisconnectInData,    // half of the data phase, then the connection is gone
    Unplug,              // the camera goes away instead of answering
    WrongTransactionId,  // data and response carry another transaction's id
    Drip,                // PTP/IP: a huge data phase announced, then a byte now and then
};

struct SimRequest
{
    quint16 code = 0;
    quint32 tid = 0;
    QVector<quint32> params;
    bool hasDataOut = false;
    QByteArray dataOut; // payload only, without the container header

    quint32 param(int i, quint32 fallback = 0) const { return i < params.size() ? params.at(i) : fallback; }
};

struct SimReply
{
    quint16 code = Rc::Ok;
    QVector<quint32> params;
    bool hasData = false;
    QByteArray data; // payload only
    // What `data` may point into (an object's file mapped in memory), kept
    // alive as long as the reply, however long the front-end takes to send it.
    std::shared_ptr<const void> keep;
    SimFault fault = SimFault::None;

    static SimReply ok() { return {}; }
    static SimReply error(quint16 c) { SimReply r; r.code = c; return r; }
    static SimReply withData(const QByteArray& d) { SimReply r; r.hasData = true; r.data = d; return r; }
};

struct SimEvent
{
    quint16 code = 0;
    QVector<quint32> params;
};

// One transaction as the engine saw it, for tests that check what arrived.
struct SimOpRecord
{
    quint16 code = 0;
    quint32 tid = 0;
    QVector<quint32> params;
    int dataOutSize = -1; // -1: no data phase from the host
    QByteArray dataOut;   // its payload, for the property writes a test checks byte by byte
    quint16 response = 0;
    int dataInSize = -1;  // -1: no data phase to the host
    SimFault fault = SimFault::None;
    // When the whole request had arrived (steady clock, nanoseconds): lets a
    // benchmark time an initiator on the camera's side, without its start-up.
    qint64 receivedNs = 0;
};

// How many operations of the log had this code and exactly these parameters.
inline int operationCount(const QVector<SimOpRecord>& log, quint16 code, const QVector<quint32>& params)
{
    int n = 0;
    for (const SimOpRecord& r : log)
        n += r.code == code && r.params == params ? 1 : 0;
    return n;
}

} // namespace lqsim

Q_DECLARE_METATYPE(lqsim::SimEvent)
