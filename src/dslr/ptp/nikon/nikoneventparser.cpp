/*
 * Turns the bytes of a camera's event poll or interrupt container into NikonEvent values.
 * parsePoll checks for the 12-byte header, moves the buffer past it and picks the short or long
 * parser by operation code. Both parsers read from the buffer's current position, so a direct
 * caller has to place it at the count first. Progress lives in that position, and a failure goes
 * out through the optional error text while the whole events are still returned. Interrupt
 * containers take a separate path that reads raw bytes at fixed offsets.
 */
#include "ptp/nikon/nikoneventparser.h"

#include "device/dslrbuffer.h"

#include <QtEndian>

namespace {
constexpr int kHeaderSize = 12;

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}
}

QList<NikonEvent> NikonEventParser::parsePoll(quint16 operation, DslrBuffer* dataIn, QString* error)
{
    setError(error, QString());
    if (!dataIn || dataIn->size() < kHeaderSize) {
        setError(error, QStringLiteral("event block without a container header"));
        return {};
    }
    dataIn->setPosition(kHeaderSize);
    if (operation == ShortPollOperation)
        return parseShortForm(*dataIn, error);
    if (operation == LongPollOperation)
        return parseLongForm(*dataIn, error);
    setError(error, QStringLiteral("0x%1 is not an event poll").arg(operation, 4, 16, QLatin1Char('0')));
    return {};
}

QList<NikonEvent> NikonEventParser::parseShortForm(DslrBuffer& data, QString* error)
{
    setError(error, QString());
    QList<NikonEvent> events;
    if (!data.hasBytes(data.position(), 2)) {
        setError(error, QStringLiteral("short event block without a count"));
        return events;
    }
    const quint16 count = data.readUInt16();
    // Two bytes of code and four of parameter. With a count of 3 and 14 bytes left, two records
    // use 12 bytes, the third finds 2, and the result is two events plus an error.
    constexpr int kRecord = 6;
    for (int i = 0; i < count; ++i) {
        if (!data.hasBytes(data.position(), kRecord)) {
            setError(error, QStringLiteral("short event block: %1 events announced, %2 whole ones present")
                                .arg(count)
                                .arg(i));
            break;
        }
        NikonEvent event;
        event.code = data.readUInt16();
        event.params.append(data.readUInt32());
        events.append(event);
    }
    return events;
}

QList<NikonEvent> NikonEventParser::parseLongForm(DslrBuffer& data, QString* error)
{
    setError(error, QString());
    QList<NikonEvent> events;
    if (!data.hasBytes(data.position(), 4)) {
        setError(error, QStringLiteral("event block without a count"));
        return events;
    }
    const quint32 count = data.readUInt32();
    for (quint32 i = 0; i < count; ++i) {
        // Every record has at least its code and its parameter count, so
        // the loop ends once the bytes are used up, whatever the count says.
        if (!data.hasBytes(data.position(), 4)) {
            setError(error, QStringLiteral("event block: %1 events announced, %2 whole ones present")
                                .arg(count)
                                .arg(i));
            break;
        }
        const int recordStart = data.position();
        const quint16 code = data.readUInt16();
        const quint16 paramCount = data.readUInt16();
        // The largest count, 65535, asks for 262140 bytes, so the product cannot overflow an int.
        if (!data.hasBytes(data.position(), int(paramCount) * 4)) {
            // The code and the count are already consumed, so the position goes back to the start
            // of the record that was not taken.
            data.setPosition(recordStart);
            setError(error, QStringLiteral("event 0x%1 announces %2 parameters, the block ends before them")
                                .arg(code, 4, 16, QLatin1Char('0'))
                                .arg(paramCount));
            break;
        }
        NikonEvent event;
        event.code = code;
        event.params.reserve(paramCount);
        for (int p = 0; p < paramCount; ++p)
            event.params.append(data.readUInt32());
        events.append(event);
    }
    return events;
}

bool NikonEventParser::parseInterruptContainer(const QByteArray& container, NikonEvent* event)
{
    if (!event || container.size() < kHeaderSize)
        return false;
    const auto* bytes = reinterpret_cast<const uchar*>(container.constData());
    event->code = qFromLittleEndian<quint16>(bytes + 6);
    // A reused event may still hold parameters of an earlier container. One of 12 to 15 bytes then
    // gives a code with an empty list.
    event->params.clear();
    if (container.size() >= 16)
        event->params.append(qFromLittleEndian<quint32>(bytes + 12));
    return true;
}
