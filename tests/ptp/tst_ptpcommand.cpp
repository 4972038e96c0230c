// The PTP transaction's container layout and the joining of USB transfers
// into containers.

#include "lqtest.h"
#include "ptpbytes.h"

#include "device/dslrbuffer.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpusbcontainerreader.h"

using namespace ptpbytes;

// Feeds hand-built bytes to PtpCommand and PtpUsbContainerReader and compares what comes out, so
// no camera is needed. A command is given its parameters and outgoing data, then
// usbCommandContainer fixes the transaction id that the data container repeats. Replies go in
// through takeUsbContainer, whose result says whether to keep reading. The reader works one step
// earlier: it collects raw transfers, reports a state, and releases one whole container at a time.
class TestPtpCommand : public QObject
{
    Q_OBJECT
private slots:
    void commandContainer_data()
    {
        QTest::addColumn<quint16>("code");
        QTest::addColumn<QList<quint32>>("params");
        QTest::addColumn<quint32>("tid");
        QTest::addColumn<QByteArray>("expected");
        // Fields are little-endian: length 12, type 1, code 0x1001, transaction id 1. With no
        // parameters the container is just the 12-byte header.
        QTest::newRow("GetDeviceInfo, no parameters")
            << quint16(0x1001) << QList<quint32>() << quint32(1) << QByteArray::fromHex("0c00000001000110" "01000000");
        // Each parameter adds four bytes, so the length is 12 + 3 * 4 = 24, written as 0x18.
        QTest::newRow("three parameters")
            << quint16(0x101B) << QList<quint32>{ 5, 0x100000, 7 } << quint32(9)
            << QByteArray::fromHex("18000000" "0100" "1b10" "09000000" "05000000" "00001000" "07000000");
    }
    void commandContainer()
    {
        QFETCH(quint16, code);
        QFETCH(QList<quint32>, params);
        QFETCH(quint32, tid);
        QFETCH(QByteArray, expected);
        PtpCommand command(code);
        for (quint32 p : params)
            command.addParam(p);
        QCOMPARE(command.usbCommandContainer(tid), expected);
        QCOMPARE(command.transactionId(), tid);
    }

    void dataContainerCarriesHeaderAndPayload()
    {
        PtpCommand command(0x1016);
        command.addParam(0x5007);
        // Without outgoing data there is no data container at all, not even a bare header.
        QVERIFY(command.usbDataContainer().isEmpty());
        // The first 12 bytes are room for the header and do not count as payload: the result below
        // is 16 bytes long, not 28.
        auto* out = new DslrBuffer(QByteArray(12, '\0') + QByteArray::fromHex("2a000000"));
        command.setDataOut(out);
        // Must run before usbDataContainer, because this call stores the transaction id 7 that the
        // data header repeats.
        command.usbCommandContainer(7);
        QCOMPARE(command.usbDataContainer(), QByteArray::fromHex("10000000" "0200" "1610" "07000000" "2a000000"));
    }

    void takeUsbContainer()
    {
        PtpCommand command(0x1001);
        // Eleven bytes are one short of a header. The piece is ignored and true asks for more
        // reading.
        QVERIFY(command.takeUsbContainer(QByteArray(11, '\x01')));
        QVERIFY(!command.hasResponse());
        QVERIFY(!command.hasData());
        // An event between the phases changes nothing.
        QVERIFY(command.takeUsbContainer(container(4, 0x4006, 0, u32(0x5007))));
        QVERIFY(!command.hasResponse());
        QVERIFY(!command.hasData());
        QVERIFY(command.takeUsbContainer(data(u32(0xDEADBEEF))));
        QVERIFY(command.hasData());
        // The stored data keeps its header: 12 bytes plus the 4-byte payload.
        QCOMPARE(command.dataIn()->size(), 16);
        // The response ends the transaction, so this is the one call here that returns false.
        QVERIFY(!command.takeUsbContainer(response(0x2001)));
        QVERIFY(command.isResponseOk());
        QCOMPARE(command.responseCode(), quint16(0x2001));
    }

    // Parameters count from zero, so index 1 is the second one, 0x22. An index past the end or
    // below zero yields 0 instead of reading outside the list.
    void responseParameters()
    {
        PtpCommand command(0x1002);
        command.takeUsbContainer(container(3, 0x2019, 1, u32(0x11) + u32(0x22)));
        QCOMPARE(command.responseCode(), quint16(0x2019));
        QVERIFY(!command.isResponseOk());
        QCOMPARE(command.responseParam(1), quint32(0x22));
        QCOMPARE(command.responseParam(2), quint32(0));
        QCOMPARE(command.responseParam(-1), quint32(0));
    }

    void resetForgetsTheLastOperation()
    {
        PtpCommand command(0x1016);
        command.addParam(1).addParam(2);
        command.setDataOut(new DslrBuffer(16));
        command.usbCommandContainer(4);
        command.takeUsbContainer(data(u32(1)));
        command.takeUsbContainer(response(0x2001));
        command.reset(0x1014);
        QVERIFY(!command.hasResponse());
        QVERIFY(!command.hasData());
        QVERIFY(!command.hasDataOut());
        QVERIFY(command.params().isEmpty());
        QCOMPARE(command.operationCode(), quint16(0x1014));
        // The id outlives the reset, unlike parameters, data and response; the next
        // usbCommandContainer call replaces it.
        QCOMPARE(command.transactionId(), quint32(4));
        QCOMPARE(command.responseCode(), quint16(0));
    }

    // After takeDataIn the caller must delete the buffer: it has no QObject parent and the command
    // no longer points to it. The scoped pointer does that here.
    void takeDataInHandsOverOwnership()
    {
        PtpCommand command(0x1001);
        command.takeUsbContainer(data(u32(5)));
        QScopedPointer<DslrBuffer> taken(command.takeDataIn());
        QVERIFY(taken);
        QCOMPARE(taken->parent(), nullptr);
        QVERIFY(!command.hasData());
        QCOMPARE(command.dataIn(), nullptr);
        // Clearing afterwards must not touch the buffer that left.
        command.clearReplies();
        QCOMPARE(taken->size(), 16);
    }

    // Both the write operation 0x1016 and a first parameter of 0xD1F0 are needed. A command with
    // no parameters must answer false without touching the empty list.
    void setPropertyD1F0()
    {
        PtpCommand withoutParams(0x1016);
        QVERIFY(!withoutParams.isSetPropertyD1F0());
        PtpCommand read(0x1015);
        read.addParam(0xD1F0);
        QVERIFY(!read.isSetPropertyD1F0());
        PtpCommand write(0x1016);
        write.addParam(0xD1F0);
        QVERIFY(write.isSetPropertyD1F0());
    }

    void readerJoinsTransfers()
    {
        // 5000 bytes as 4096 + 904, then a 12-byte response.
        const QByteArray big = data(QByteArray(5000 - 12, 'x'));
        PtpUsbContainerReader reader;
        reader.append(big.left(4096));
        QCOMPARE(reader.state(), PtpUsbContainerReader::NeedMore);
        // Taking too early returns nothing and must leave the 4096 buffered bytes in place, or the
        // joined container below would lack its start.
        QVERIFY(reader.takeContainer().isEmpty());
        reader.append(big.mid(4096));
        QCOMPARE(reader.state(), PtpUsbContainerReader::Complete);
        QCOMPARE(reader.takeContainer(), big);
        QCOMPARE(reader.bufferedSize(), 0);
    }

    // The first container is 12 + 500 = 512 bytes, a full high-speed bulk packet, so no short
    // packet marks its end. Only the length field tells where the response begins.
    void readerKeepsSurplus()
    {
        // No zero-length packet: the response arrives in the data's transfer.
        const QByteArray first = data(QByteArray(500, 'a'));
        const QByteArray second = response(0x2001);
        PtpUsbContainerReader reader;
        // Five bytes of the response cover its length field and one byte more. Once the first
        // container is taken they must stay buffered as the start of the next.
        reader.append(first + second.left(5));
        QCOMPARE(reader.takeContainer(), first);
        QCOMPARE(reader.state(), PtpUsbContainerReader::NeedMore);
        reader.append(second.mid(5));
        QCOMPARE(reader.takeContainer(), second);
    }

    void readerRefusesImpossibleLengths_data()
    {
        QTest::addColumn<quint32>("length");
        QTest::newRow("shorter than a header") << quint32(8);
        QTest::newRow("zero") << quint32(0);
        QTest::newRow("claims two gigabytes") << quint32(0x7FFF0010);
    }
    void readerRefusesImpossibleLengths()
    {
        QFETCH(quint32, length);
        PtpUsbContainerReader reader;
        // Only eight bytes are given, fewer than a header. The length field alone must settle the
        // matter, since waiting for the claimed size would never end.
        reader.append(u32(length) + u16(3) + u16(0x2001));
        QCOMPARE(reader.state(), PtpUsbContainerReader::Invalid);
        QVERIFY(reader.takeContainer().isEmpty());
        QVERIFY(!reader.errorString().isEmpty());
    }

    void readerOneByteAtATime()
    {
        const QByteArray stream = data(u32(1)) + container(4, 0x4002, 0, u32(9)) + response(0x2001);
        PtpUsbContainerReader reader;
        QList<QByteArray> containers;
        for (char c : stream) {
            reader.append(&c, 1);
            // Taking a container has to move the state off Complete, or this loop would not
            // finish.
            while (reader.state() == PtpUsbContainerReader::Complete)
                containers.append(reader.takeContainer());
        }
        QCOMPARE(containers.size(), 3);
        // Joined in order, the pieces must equal the input, which shows that no byte was lost,
        // repeated or moved between containers.
        QCOMPARE(containers.join(), stream);
    }
};

// The Q_OBJECT class lives in this .cpp, so its moc output is included below, after the class
// definition.
LQ_TEST_MAIN_CORE(TestPtpCommand)
#include "tst_ptpcommand.moc"
