// How the USB transport reads containers from a bulk-in endpoint: read sizes
// planned from the container's length, against an endpoint that behaves as
// the bus does (packets; a transfer ends when its buffer is full, at a short
// packet or at a zero-length packet; a packet larger than the room left is
// an overflow), with cameras that do and do not send the zero-length packet
// after a container of whole packets.

#include "lqtest.h"

#include "ptp/ptpusbcontainerreader.h"

#include <QQueue>
#include <QSet>
#include <QtEndian>

namespace {

constexpr int kPacket = 512;
constexpr int kMaxRead = 512 * 1024;

QByteArray container(quint16 type, quint16 code, quint32 tid, int length, char fill)
{
    QByteArray bytes(length, fill);
    qToLittleEndian<quint32>(quint32(length), reinterpret_cast<uchar*>(bytes.data()));
    qToLittleEndian<quint16>(type, reinterpret_cast<uchar*>(bytes.data()) + 4);
    qToLittleEndian<quint16>(code, reinterpret_cast<uchar*>(bytes.data()) + 6);
    qToLittleEndian<quint32>(tid, reinterpret_cast<uchar*>(bytes.data()) + 8);
    return bytes;
}

QByteArray header(quint32 length)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<quint32>(length, reinterpret_cast<uchar*>(bytes.data()));
    return bytes;
}

// A camera's bulk-in endpoint on the bus.
class BulkIn
{
public:
    BulkIn(int packetSize, bool sendsZeroLengthPacket)
        : m_packetSize(packetSize)
        , m_zlp(sendsZeroLengthPacket)
    {
    }

    // Each container starts with a new packet.
    void send(const QByteArray& bytes)
    {
        const int id = m_nextContainer++;
        for (int at = 0; at < bytes.size(); at += m_packetSize)
            m_packets.enqueue({bytes.mid(at, m_packetSize), id});
        if (m_zlp && bytes.size() % m_packetSize == 0)
            m_packets.enqueue({QByteArray(), id});
    }
    void sendEmptyPackets(int count)
    {
        for (int i = 0; i < count; ++i)
            m_packets.enqueue({QByteArray(), -1});
    }
    // After the queued packets the camera goes quiet (a time-out) or away.
    void failAfterQueue(const QString& error) { m_quietError = error; }

    bool transfer(char* into, int size, int* received, QString* error)
    {
        ++m_transfers;
        m_sizesAsked.append(size);
        *received = 0;
        QSet<int> touched;
        for (;;) {
            if (m_packets.isEmpty()) {
                *error = m_quietError;
                noteTouched(touched);
                return false;
            }
            const Packet& packet = m_packets.head();
            if (packet.bytes.size() > size - *received) {
                ++m_overflows;
                *error = QStringLiteral("overflow");
                noteTouched(touched);
                return false;
            }
            memcpy(into + *received, packet.bytes.constData(), size_t(packet.bytes.size()));
            *received += packet.bytes.size();
            if (!packet.bytes.isEmpty())
                touched.insert(packet.container);
            const bool shortPacket = packet.bytes.size() < m_packetSize;
            m_packets.dequeue();
            if (shortPacket || *received == size)
                break;
        }
        noteTouched(touched);
        return true;
    }

    PtpUsbContainerReader::Transfer transferFunction()
    {
        return [this](char* into, int size, int* received, QString* error) {
            return transfer(into, size, received, error);
        };
    }

    int transfers() const { return m_transfers; }
    int overflows() const { return m_overflows; }
    // Transfers that carried bytes of two containers.
    int crossings() const { return m_crossings; }
    QVector<int> sizesAsked() const { return m_sizesAsked; }

private:
    struct Packet
    {
        QByteArray bytes;
        int container;
    };
    void noteTouched(const QSet<int>& touched)
    {
        if (touched.size() > 1)
            ++m_crossings;
    }

    int m_packetSize;
    bool m_zlp;
    int m_nextContainer = 0;
    QQueue<Packet> m_packets;
    QString m_quietError = QStringLiteral("timeout");
    int m_transfers = 0;
    int m_overflows = 0;
    int m_crossings = 0;
    QVector<int> m_sizesAsked;
};

} // namespace

class TestPtpUsbContainerReader : public QObject
{
    Q_OBJECT
private slots:
    void readSizes_data()
    {
        QTest::addColumn<QByteArray>("buffered");
        QTest::addColumn<int>("packetSize");
        QTest::addColumn<int>("maxRead");
        QTest::addColumn<int>("expected");
        QTest::newRow("nothing yet: one packet") << QByteArray() << 512 << kMaxRead << 512;
        QTest::newRow("length not whole yet") << QByteArray("\x10\x00", 2) << 512 << kMaxRead << 512;
        QTest::newRow("1 byte missing: a whole packet") << (header(513) + QByteArray(508, 'x')) << 512 << kMaxRead << 512;
        QTest::newRow("exactly two packets missing") << (header(1536) + QByteArray(508, 'x')) << 512 << kMaxRead << 1024;
        QTest::newRow("one byte more than two packets") << (header(1537) + QByteArray(508, 'x')) << 512 << kMaxRead << 1536;
        QTest::newRow("a 1 MB chunk: the largest read")
            << (header(1048588) + QByteArray(508, 'x')) << 512 << kMaxRead << kMaxRead;
        QTest::newRow("full speed packets") << (header(200) + QByteArray(60, 'x')) << 64 << kMaxRead << 192;
        QTest::newRow("super speed packets") << (header(5000) + QByteArray(1020, 'x')) << 1024 << kMaxRead << 4096;
        QTest::newRow("largest read taken down to whole packets")
            << (header(1048588) + QByteArray(508, 'x')) << 512 << 1000 << 512;
        QTest::newRow("largest read below a packet") << (header(1048588) + QByteArray(508, 'x')) << 512 << 100 << 512;
        QTest::newRow("complete: nothing to read") << container(3, 0x2001, 1, 12, 0) << 512 << kMaxRead << 0;
        QTest::newRow("invalid length: nothing to read") << header(3) << 512 << kMaxRead << 0;
    }
    void readSizes()
    {
        QFETCH(QByteArray, buffered);
        QFETCH(int, packetSize);
        QFETCH(int, maxRead);
        QFETCH(int, expected);
        PtpUsbContainerReader reader;
        reader.append(buffered);
        QCOMPARE(reader.nextReadSize(packetSize, maxRead), expected);
    }

    // A data container of each length, the response right behind it: both
    // arrive whole, no read overruns or takes bytes of the next container,
    // and a large one costs a handful of transfers.
    void dataThenResponse_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("zlp");
        const QList<int> lengths{12, 13, 511, 512, 513, 1024, 524287, 524288, 524289, 1048575, 1048576, 1048577,
                                 1048588};
        for (int length : lengths) {
            QTest::addRow("%d bytes, zero-length packet", length) << length << true;
            QTest::addRow("%d bytes, no zero-length packet", length) << length << false;
        }
    }
    void dataThenResponse()
    {
        QFETCH(int, length);
        QFETCH(bool, zlp);
        BulkIn camera(kPacket, zlp);
        const QByteArray data = container(2, 0x101B, 7, length, 'd');
        const QByteArray response = container(3, 0x2001, 7, 16, 'r');
        camera.send(data);
        camera.send(response);
        PtpUsbContainerReader reader;
        QString error;
        QCOMPARE(reader.read(camera.transferFunction(), kPacket, kMaxRead, &error), data);
        QCOMPARE(reader.read(camera.transferFunction(), kPacket, kMaxRead, &error), response);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(camera.overflows(), 0);
        QCOMPARE(camera.crossings(), 0);
        QCOMPARE(reader.bufferedSize(), 0);
        for (int size : camera.sizesAsked()) {
            QVERIFY(size > 0 && size <= kMaxRead);
            QCOMPARE(size % kPacket, 0);
        }
        // The first packet, the rest in reads of at most 512 KiB, a
        // zero-length packet at most, and the response.
        const int rest = qMax(0, length - kPacket);
        QVERIFY2(camera.transfers() <= 1 + (rest + kMaxRead - 1) / kMaxRead + 1 + 1, qPrintable(QString::number(camera.transfers())));
    }

    // The zero-length packet of a container that filled its last packet
    // exactly arrives with the read for the next container; it ends nothing.
    void zeroLengthPacketBeforeAContainer()
    {
        BulkIn camera(kPacket, true);
        camera.sendEmptyPackets(1);
        const QByteArray response = container(3, 0x2001, 9, 12, 0);
        camera.send(response);
        PtpUsbContainerReader reader;
        QString error;
        QCOMPARE(reader.read(camera.transferFunction(), kPacket, kMaxRead, &error), response);
        QCOMPARE(camera.transfers(), 2);
    }

    // A camera that sends only empty packets cannot hold a read for ever.
    void onlyEmptyPacketsEndTheRead()
    {
        BulkIn camera(kPacket, true);
        camera.sendEmptyPackets(1000);
        PtpUsbContainerReader reader;
        QString error;
        QVERIFY(reader.read(camera.transferFunction(), kPacket, kMaxRead, &error).isEmpty());
        QVERIFY(!error.isEmpty());
        QCOMPARE(camera.transfers(), PtpUsbContainerReader::kMaxEmptyTransfers);
    }

    // A camera that stops in the middle of a container: the read fails with
    // the reason and how far it came, and leaves nothing for the next read.
    void silenceInsideAContainer()
    {
        BulkIn camera(kPacket, true);
        camera.send(container(2, 0x1009, 3, 4000, 'd').left(1024));
        camera.failAfterQueue(QStringLiteral("LIBUSB_ERROR_TIMEOUT"));
        PtpUsbContainerReader reader;
        QString error;
        QVERIFY(reader.read(camera.transferFunction(), kPacket, kMaxRead, &error).isEmpty());
        QVERIFY2(error.contains(QLatin1String("1024 of 4000")) && error.contains(QLatin1String("LIBUSB_ERROR_TIMEOUT")),
                 qPrintable(error));
        QCOMPARE(reader.bufferedSize(), 0);
        const QByteArray next = container(3, 0x2001, 4, 12, 0);
        camera.send(next);
        QCOMPARE(reader.read(camera.transferFunction(), kPacket, kMaxRead, &error), next);
    }

    // The transfer that fails may still have completed the container: it is
    // handed out, as the camera sent it all.
    void failureAfterTheLastByteKeepsTheContainer()
    {
        const QByteArray whole = container(3, 0x2001, 5, 12, 0);
        PtpUsbContainerReader reader;
        QString error;
        int calls = 0;
        const QByteArray got = reader.read(
            [&](char* into, int size, int* received, QString* failure) {
                ++calls;
                memcpy(into, whole.constData(), size_t(qMin(size, whole.size())));
                *received = qMin(size, whole.size());
                *failure = QStringLiteral("LIBUSB_ERROR_TIMEOUT");
                return false;
            },
            kPacket, kMaxRead, &error);
        QCOMPARE(got, whole);
        QCOMPARE(calls, 1);
    }

    // An impossible length ends the read at once with the reason, and the
    // reader names the length it refused, 0 as much as any other.
    void impossibleLength_data()
    {
        QTest::addColumn<quint32>("length");
        QTest::newRow("0") << 0u;
        QTest::newRow("5") << 5u;
        QTest::newRow("one short of a header") << quint32(PtpUsbContainerReader::kHeaderSize - 1);
        QTest::newRow("one past the largest") << PtpUsbContainerReader::kMaxContainerLength + 1;
        QTest::newRow("0xFFFFFFFF") << 0xFFFFFFFFu;
    }
    void impossibleLength()
    {
        QFETCH(quint32, length);
        BulkIn camera(kPacket, true);
        camera.send(header(length) + QByteArray(8, 'x'));
        PtpUsbContainerReader reader;
        QString error;
        QVERIFY(reader.read(camera.transferFunction(), kPacket, kMaxRead, &error).isEmpty());
        QVERIFY2(error.contains(QLatin1String("impossible length")), qPrintable(error));
        QCOMPARE(camera.transfers(), 1);
        QCOMPARE(reader.bufferedSize(), 0);
        QVERIFY(reader.refusedLength().has_value());
        QCOMPARE(*reader.refusedLength(), length);
    }

    // Reads that fail otherwise, or do not fail, refuse no length, and the
    // next read forgets the one refused before.
    void noLengthRefused_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("a whole container") << true;
        QTest::newRow("silence") << false;
    }
    void noLengthRefused()
    {
        QFETCH(bool, succeeds);
        BulkIn camera(kPacket, true);
        camera.send(header(0) + QByteArray(8, 'x'));
        if (succeeds)
            camera.send(container(3, 0x2001, 1, 12, 0));
        camera.failAfterQueue(QStringLiteral("LIBUSB_ERROR_TIMEOUT"));
        PtpUsbContainerReader reader;
        QString error;
        QVERIFY(reader.read(camera.transferFunction(), kPacket, kMaxRead, &error).isEmpty());
        QVERIFY(reader.refusedLength().has_value());
        QCOMPARE(reader.read(camera.transferFunction(), kPacket, kMaxRead, &error).isEmpty(), !succeeds);
        QVERIFY(!reader.refusedLength().has_value());
    }

    // Bytes of a next container that a careless camera glued onto the last
    // one serve the next read without a transfer.
    void bufferedContainerNeedsNoRead()
    {
        const QByteArray first = container(2, 0x1008, 1, 40, 'a');
        const QByteArray second = container(3, 0x2001, 1, 12, 0);
        PtpUsbContainerReader reader;
        reader.append(first + second);
        BulkIn camera(kPacket, true);
        QString error;
        QCOMPARE(reader.read(camera.transferFunction(), kPacket, kMaxRead, &error), first);
        QCOMPARE(reader.read(camera.transferFunction(), kPacket, kMaxRead, &error), second);
        QCOMPARE(camera.transfers(), 0);
    }
};

LQ_TEST_MAIN_CORE(TestPtpUsbContainerReader)
#include "tst_ptpusbcontainerreader.moc"
