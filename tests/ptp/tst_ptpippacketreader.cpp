// Cutting PTP/IP packets out of a reception: a data phase comes out whole
// and in order whether its packets are taken at a moving offset or one at a
// time off the front, and a packet taken off the front keeps its bytes when
// the buffer it came from changes afterwards.

#include "lqtest.h"
#include "ptpbytes.h"

#include "ptp/ptpippacketreader.h"

using namespace ptpbytes;

namespace {

QByteArray packet(quint32 type, const QByteArray& body)
{
    return u32(quint32(8 + body.size())) + u32(type) + body;
}

QByteArray payloadOf(int n, int seed)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 13 + seed) & 0xFF);
    return b;
}

// Start Data, the payload in `pieces` Data packets and an End Data, then
// the response: one transaction's answer in one reception.
QByteArray reception(quint32 tid, const QByteArray& payload, int pieces)
{
    QByteArray bytes = packet(PtpIpPacketReader::StartData, u32(tid) + u64(quint64(payload.size())));
    const int step = payload.size() / (pieces + 1);
    int at = 0;
    for (int i = 0; i < pieces; ++i, at += step)
        bytes += packet(PtpIpPacketReader::Data, u32(tid) + payload.mid(at, step));
    bytes += packet(PtpIpPacketReader::EndData, u32(tid) + payload.mid(at));
    return bytes + packet(PtpIpPacketReader::OperationResponse, u16(0x2001) + u32(tid));
}

} // namespace

class TestPtpIpPacketReader : public QObject
{
    Q_OBJECT
private slots:
    void dataPhaseWhole_data();
    void dataPhaseWhole();
    void packetOffTheFrontOutlivesItsBuffer();
};

void TestPtpIpPacketReader::dataPhaseWhole_data()
{
    QTest::addColumn<bool>("atOffset");
    QTest::addColumn<int>("pieces");
    QTest::newRow("at an offset, End Data only") << true << 0;
    QTest::newRow("at an offset, three Data packets") << true << 3;
    QTest::newRow("off the front, three Data packets") << false << 3;
}

// The payloads put back together are the data phase, byte for byte, and the
// reader counted every byte of it.
void TestPtpIpPacketReader::dataPhaseWhole()
{
    QFETCH(bool, atOffset);
    QFETCH(int, pieces);
    const QByteArray payload = payloadOf(40000, 7);
    QByteArray buffer = reception(5, payload, pieces);
    PtpIpPacketReader reader;
    QByteArray joined;
    QList<quint32> types;
    int offset = 0;
    for (;;) {
        PtpIpPacketReader::Packet p;
        const auto status = atOffset ? reader.take(buffer, &offset, &p) : reader.take(buffer, &p);
        if (status != PtpIpPacketReader::Complete) {
            QCOMPARE(status, PtpIpPacketReader::NeedMore);
            break;
        }
        types.append(p.type);
        QCOMPARE(p.bytes.size(), int(p.length));
        if (p.type == PtpIpPacketReader::Data || p.type == PtpIpPacketReader::EndData) {
            QCOMPARE(p.transactionId, 5u);
            joined += p.bytes.mid(12);
        }
    }
    QCOMPARE(types.size(), pieces + 3);
    QCOMPARE(types.last(), quint32(PtpIpPacketReader::OperationResponse));
    QCOMPARE(joined, payload);
    QCOMPARE(reader.transferReceived(), quint64(payload.size()));
    QCOMPARE(reader.transferTotal(), quint64(payload.size()));
    QCOMPARE(atOffset ? offset : 0, atOffset ? buffer.size() : 0);
    if (!atOffset)
        QVERIFY(buffer.isEmpty());
}

// A packet taken off the front is the caller's to keep: what happens to the
// buffer afterwards (overwritten by the next reception, emptied) does not
// reach it.
void TestPtpIpPacketReader::packetOffTheFrontOutlivesItsBuffer()
{
    const QByteArray payload = payloadOf(3000, 1);
    QByteArray buffer = reception(9, payload, 1);
    PtpIpPacketReader reader;
    PtpIpPacketReader::Packet start;
    PtpIpPacketReader::Packet data;
    PtpIpPacketReader::Packet end;
    QCOMPARE(reader.take(buffer, &start), PtpIpPacketReader::Complete);
    QCOMPARE(reader.take(buffer, &data), PtpIpPacketReader::Complete);
    QCOMPARE(reader.take(buffer, &end), PtpIpPacketReader::Complete);
    buffer.fill('z');
    buffer.clear();
    QCOMPARE(data.type, quint32(PtpIpPacketReader::Data));
    QCOMPARE(end.type, quint32(PtpIpPacketReader::EndData));
    QCOMPARE(data.bytes.mid(12) + end.bytes.mid(12), payload);
}

LQ_TEST_MAIN_CORE(TestPtpIpPacketReader)
#include "tst_ptpippacketreader.moc"
