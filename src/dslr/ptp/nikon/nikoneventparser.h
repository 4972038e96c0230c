#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class DslrBuffer;

// One camera event as the Nikon driver dispatches it: the code and the
// parameters the camera sent with it.
struct NikonEvent
{
    quint16 code = 0;
    QList<quint32> params;

    // The n-th parameter, 0 when the camera sent fewer.
    quint32 param(int index) const { return index < params.size() ? params.at(index) : 0; }
};

// Reads the event blocks of a Nikon camera: the data phase of the two event
// poll operations and one container of the USB interrupt endpoint.
//
// The counts come from the camera and are never trusted: a record is taken
// only when all of its bytes are there, and the first record that is not
// whole ends the block. A block that claims 0xFFFFFFFF events but carries
// three gives those three, and nothing is allocated for the rest.
class NikonEventParser
{
public:
    // The short form: u16 count, then records of u16 code and one u32 parameter.
    static constexpr quint16 ShortPollOperation = 0x90C7;
    // The long form: u32 count, then records of u16 code, u16 parameter
    // count n and n u32 parameters.
    static constexpr quint16 LongPollOperation = 0x941C;

    // The events of a poll's data-in container (read from offset 12). An
    // unknown operation gives nothing. When the block ends early, the whole
    // records before that point are returned and `error` (when given) says
    // what was missing; it is cleared otherwise.
    static QList<NikonEvent> parsePoll(quint16 operation, DslrBuffer* dataIn, QString* error = nullptr);
    static QList<NikonEvent> parseShortForm(DslrBuffer& data, QString* error = nullptr);
    static QList<NikonEvent> parseLongForm(DslrBuffer& data, QString* error = nullptr);

    // One container of the interrupt endpoint: the code at offset 6 when it
    // has at least 12 bytes, and the u32 at offset 12 as the only parameter
    // when it has at least 16. False for anything shorter than a header.
    static bool parseInterruptContainer(const QByteArray& container, NikonEvent* event);
};
