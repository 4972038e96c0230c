/*
 * Cuts a block of little-endian event data into typed records and decodes the payloads of some of
 * them. split() comes first and checks each record's declared size against the data; the read
 * functions then work on one record and check the payload length for themselves, since split()
 * guarantees only that the record lies within the list. They hold no state between calls.
 */
#include "ptp/canon/canoneventparser.h"

#include "device/dslrbuffer.h"

#include <QtEndian>

namespace {

// Bytes each block of the on-screen shooting information takes, by mask bit
// (bit 0 first); bits past the table carry nothing.
constexpr int kShootingBlockSizes[] = {2, 6, 5, 4, 4, 6, 7, 0, 6, 5, 0, 9};
constexpr int kShootingBlockCount = int(sizeof(kShootingBlockSizes) / sizeof(kShootingBlockSizes[0]));

// Checks no bounds: callers make sure that four bytes lie at `offset`. The position need not be
// aligned.
quint32 u32At(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData()) + offset);
}

} // namespace

QList<CanonEventRecord> CanonEventParser::split(const DslrBuffer* dataIn, QString* error)
{
    if (!dataIn) {
        if (error)
            error->clear();
        return {};
    }
    return split(dataIn->byteArray(), error);
}

// A malformed record ends the loop but keeps the records before it, so a caller must look at
// `error` to tell a partial list from a whole one. Data no longer than the header gives an empty
// list and no error.
QList<CanonEventRecord> CanonEventParser::split(const QByteArray& data, QString* error)
{
    QList<CanonEventRecord> records;
    if (error)
        error->clear();
    const qint64 end = data.size();
    qint64 at = HeaderSize;
    while (at < end) {
        if (end - at < RecordHeaderSize) {
            if (error)
                *error = QStringLiteral("%1 bytes after the last record at %2").arg(end - at).arg(at);
            break;
        }
        const quint32 size = u32At(data, int(at));
        // The size counts its own header; less cannot be a record, and a
        // record may not reach past the list (sizes near 4 GiB included: the
        // sum is taken in 64 bits).
        if (size < quint32(RecordHeaderSize) || at + qint64(size) > end) {
            if (error)
                *error = QStringLiteral("record at %1 declares %2 bytes, %3 left").arg(at).arg(size).arg(end - at);
            break;
        }
        CanonEventRecord record;
        record.type = u32At(data, int(at) + 4);
        record.payload = data.mid(int(at) + RecordHeaderSize, int(size) - RecordHeaderSize);
        records.append(record);
        at += size;
    }
    return records;
}

// A null `value` only asks whether the four bytes are there.
bool CanonEventParser::readU32(const CanonEventRecord& record, int offset, quint32* value)
{
    if (offset < 0 || offset + 4 > record.payload.size())
        return false;
    if (value)
        *value = u32At(record.payload, offset);
    return true;
}

// Works on a local copy, so `object` is untouched on failure. Record types other than the two
// pushed ones yield just the handle. A pushed one needs 16 payload bytes, for the size at 12;
// without bytes past `nameAt` it succeeds with an empty name.
bool CanonEventParser::readObject(const CanonEventRecord& record, CanonObjectRecord* object)
{
    CanonObjectRecord out;
    if (!readU32(record, 0, &out.handle))
        return false;
    if (record.type == PushedObject || record.type == PushedObjectEx) {
        quint32 format = 0;
        if (!readU32(record, 4, &format) || !readU32(record, 12, &out.size))
            return false;
        out.format = quint16(format & 0xFFFF);
        const int nameAt = record.type == PushedObject ? 20 : 24;
        if (record.payload.size() > nameAt)
            out.fileName = readName(record.payload.mid(nameAt));
    }
    if (object)
        *object = out;
    return true;
}

bool CanonEventParser::readProperty(const CanonEventRecord& record, quint16* code, QByteArray* value)
{
    quint32 raw = 0;
    // A code outside 16 bits names no property; folding it would change
    // another one.
    if (!readU32(record, 0, &raw) || raw > 0xFFFF)
        return false;
    if (code)
        *code = quint16(raw);
    // Empty when the payload holds nothing but the code, which still counts as success.
    if (value)
        *value = record.payload.mid(4);
    return true;
}

// Blocks are packed from offset 8 in ascending bit order, and an absent one takes no room. For
// mask 0x41 the release state lies at 8, the 0x40 block starts at 10 and its indicator is at 12.
// When truncated, fields from earlier blocks stay set.
CanonShootingInfo CanonEventParser::readShootingInfo(const CanonEventRecord& record)
{
    CanonShootingInfo info;
    quint32 mask = 0;
    if (!readU32(record, 4, &mask)) {
        info.truncated = true;
        return info;
    }
    const QByteArray& p = record.payload;
    int at = 8;
    for (int bit = 0; bit < kShootingBlockCount; ++bit) {
        if (!(mask & (1u << bit)))
            continue;
        const int size = kShootingBlockSizes[bit];
        if (size == 0)
            continue;
        if (at + size > p.size()) {
            // The rest of the blocks would be read from the wrong bytes.
            info.truncated = true;
            return info;
        }
        switch (1u << bit) {
        case 0x1:
            info.hasReleaseState = true;
            info.releaseState = qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(p.constData()) + at);
            break;
        case 0x40:
            info.hasExposureIndicator = true;
            info.exposureIndicator = qint8(p.at(at + 2));
            break;
        case 0x100:
            info.hasAfBlock = true;
            break;
        default:
            break;
        }
        // Blocks that are not decoded are stepped over too, or the later ones would be read from
        // the wrong place.
        at += size;
    }
    return info;
}

QString CanonEventParser::readName(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromLatin1(nul < 0 ? bytes : bytes.left(nul)).trimmed();
}
