// The relay wire format as both sides build and cut it, checked against
// byte-exact fixtures, and the readers' answers to frames that do not add up.

#include "lqtest.h"
#include "relaybytes.h"

#include "device/dslrbuffer.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptprelayframe.h"

using namespace relaybytes;

// Builds frames with PtpRelayFrame and PtpCommand and compares them with bytes put together by
// hand, then hands good and broken bytes to the matching readers. Apart from the greeting, a frame
// is a 4-byte length that counts itself, followed by containers that open with a 12-byte header:
// length, type, code and transaction id. Stream readers answer Complete, NeedMore or Malformed;
// parsers of a whole frame answer true or false. The slots share no state, so their order is free,
// and one with a _data partner runs once per row.
class TestRelayFrame : public QObject
{
    Q_OBJECT
private slots:
    void greetingBytes();
    void openRequestBytes();
    void requestWithDataOut();
    void replyWithDataAndResponse();
    void replyWithResponseOnly();
    void listReplyLayout();
    void listReplyNamesStaySingleByte();
    void takeListEntry_data();
    void takeListEntry();
    void forwardedReplyCarriesClientId();
    void failureReply();
    void takeFrameSplitsPartialAndCoalesced();
    void takeFrameRefuses_data();
    void takeFrameRefuses();
    void bigEndianLength();
    void takeGreeting_data();
    void takeGreeting();
    void parseRequest_data();
    void parseRequest();
    void parseReplyRefuses_data();
    void parseReplyRefuses();
};

void TestRelayFrame::greetingBytes()
{
    // 0x1d is 29: 4 bytes of length, two 16-bit fields holding 1, 20 characters of name and the
    // closing NUL.
    const QByteArray expected = QByteArray::fromHex("1d00000001000100") + "qLumenquartersServer" + QByteArray(1, '\0');
    QCOMPARE(PtpRelayFrame::greeting(), expected);
    QCOMPARE(PtpRelayFrame::greeting().size(), 29);
}

void TestRelayFrame::openRequestBytes()
{
    PtpCommand command(PtpRelayFrame::RequestOpen);
    command.addParam(0x04B0).addParam(0x0430);
    // 0x18 is 24 for the whole frame, 0x14 is 20 for the command container: 12 bytes of header and
    // two 4-byte parameters. The literal is split inside the transaction id 01000000.
    QCOMPARE(command.relayPacket(1),
             QByteArray::fromHex("180000001400000001000100010000" "00b004000030040000"));
    // Building the packet also leaves the id on the command.
    QCOMPARE(command.transactionId(), 1u);
}

void TestRelayFrame::requestWithDataOut()
{
    PtpCommand command(0x1016);
    command.addParam(0x5007);
    // The first 12 bytes are room for the container header. Filled with 0x55, they show up in the
    // comparison if relayPacket fails to write over them.
    command.setDataOut(new DslrBuffer(QByteArray(12, '\x55') + u16(0x0190)));
    const QByteArray packet = command.relayPacket(7);
    // 4 for the length, 16 for the command with one parameter, 14 for the data container with its
    // 2 bytes of payload.
    QCOMPARE(packet.size(), 34);
    QCOMPARE(packet, u32(34) + container(1, 0x1016, 7, u32(0x5007)) + container(2, 0x1016, 7, u16(0x0190)));
}

void TestRelayFrame::replyWithDataAndResponse()
{
    PtpCommand command(0x1014);
    const QByteArray data = container(2, 0x1014, 9, u32(0xAABBCCDD));
    QVERIFY(command.readRelayReply(u32(32) + data + response(0x2001, 9)));
    // The data is kept with its container header, so the payload starts at byte 12.
    QCOMPARE(command.dataIn()->byteArray(), data);
    QVERIFY(command.isResponseOk());
}

void TestRelayFrame::replyWithResponseOnly()
{
    PtpCommand command(0x1002);
    // True says that the frame could be taken apart, not that the request succeeded: a reply with
    // 0x201E is accepted just as one with 0x2001.
    QVERIFY(command.readRelayReply(frame(response(0x201E, 3))));
    QVERIFY(!command.hasData());
    QCOMPARE(command.responseCode(), quint16(0x201E));
}

void TestRelayFrame::listReplyLayout()
{
    PtpRelayFrame::ListEntry camera{0x04B0, 0x0430, QStringLiteral("Nikon"), QStringLiteral("D810")};
    const QByteArray reply = PtpRelayFrame::listReply(5, {camera});
    const QByteArray entries = u16(1) + u16(0x04B0) + u16(0x0430) + "Nikon" + QByteArray(1, '\0') + "D810" + QByteArray(1, '\0');
    // 2 for the count, 4 for the two ids, 6 for "Nikon" and 5 for "D810", each with its NUL.
    QCOMPARE(entries.size(), 17);
    // 4 + 29 + 12 make 45; the other 2 are zero bytes behind the response. The frame length counts
    // them, otherwise a reader cutting by it would find them at the start of the next frame.
    QCOMPARE(reply.size(), 47);
    QCOMPARE(reply, u32(47) + container(2, 2, 5, entries) + response(0x2001, 5) + QByteArray(2, '\0'));

    // The client's reader takes it apart again.
    PtpCommand command(2);
    QVERIFY(command.readRelayReply(reply));
    // The 12-byte header and the 17 bytes of entries. The two zero bytes behind the response do
    // not make the reader refuse the frame.
    QCOMPARE(command.dataIn()->size(), 29);
    QVERIFY(command.isResponseOk());
}

void TestRelayFrame::listReplyNamesStaySingleByte()
{
    // A name outside Latin-1 and one longer than a name may be: the frame
    // still measures what it holds, and the reader finds both entries where
    // they are.
    PtpRelayFrame::ListEntry first{1, 2, QStringLiteral("Ca\u0142on"), QString(300, QLatin1Char('x'))};
    PtpRelayFrame::ListEntry second{3, 4, QStringLiteral("B"), QStringLiteral("C")};
    const QByteArray reply = PtpRelayFrame::listReply(1, {first, second});
    QCOMPARE(PtpRelayFrame::u32At(reply, 0), quint32(reply.size()));
    // Cuts out the data container by its own length, which stands at byte 4, right behind the
    // frame length. The offsets below count from the start of this container.
    const QByteArray data = reply.mid(4, int(PtpRelayFrame::u32At(reply, 4)));
    QCOMPARE(PtpRelayFrame::u16At(data, 12), quint16(2));
    // 12 bytes of header and the 2-byte count come before the first entry.
    int offset = 14;
    PtpRelayFrame::ListEntry entry;
    QVERIFY(PtpRelayFrame::takeListEntry(data, &offset, &entry));
    QCOMPARE(entry.vendorId, quint16(1));
    QCOMPARE(entry.productId, quint16(2));
    // The character outside Latin-1 becomes one '?', so the name still takes one byte per
    // character.
    QCOMPARE(entry.manufacturer, QStringLiteral("Ca?on"));
    // The writer cuts the 300 characters to the limit, because takeListEntry refuses a longer name
    // instead of shortening it.
    QCOMPARE(entry.model, QString(PtpRelayFrame::MaximumNameLength, QLatin1Char('x')));
    QVERIFY(PtpRelayFrame::takeListEntry(data, &offset, &entry));
    QCOMPARE(entry.vendorId, quint16(3));
    QCOMPARE(entry.productId, quint16(4));
    QCOMPARE(entry.manufacturer, QStringLiteral("B"));
    QCOMPARE(entry.model, QStringLiteral("C"));
    QCOMPARE(offset, data.size());

    // A reader of the first edition (254 bytes at most, the NUL behind them
    // not taken) stays in step with what we write.
    DslrBuffer old(data);
    // The first name starts behind the header, the count and the two ids: 14 + 4.
    old.setPosition(18);
    QCOMPARE(old.readString(255), QStringLiteral("Ca?on"));
    QCOMPARE(old.readString(255), QString(PtpRelayFrame::MaximumNameLength, QLatin1Char('x')));
    // This read shows whether the old reader is in step: with a NUL left over it would take the
    // bytes 00 03 and get 0x0300 instead of 3.
    QCOMPARE(old.readUInt16(), quint16(3));
}

// Two entries as a server of another make may send them: the first with
// names of the given length, each followed by its NUL.
void TestRelayFrame::takeListEntry_data()
{
    QTest::addColumn<QByteArray>("entries");
    QTest::addColumn<bool>("ok");
    const auto name = [](int length) { return QByteArray(length, 'n') + QByteArray(1, '\0'); };
    const QByteArray next = u16(3) + u16(4) + name(1) + name(1);
    const int limit = PtpRelayFrame::MaximumNameLength;
    // The limit does not count the NUL. The next two rows go one byte over in one name at a time,
    // so that each name's check is tried by itself.
    QTest::newRow("names at the limit") << u16(1) + u16(2) + name(limit) + name(limit) + next << true;
    QTest::newRow("maker one over") << u16(1) + u16(2) + name(limit + 1) + name(1) + next << false;
    QTest::newRow("model one over") << u16(1) + u16(2) + name(1) + name(limit + 1) + next << false;
    QTest::newRow("far over") << u16(1) + u16(2) + name(5000) + name(1) + next << false;
    // The search for the NUL has to stop at the end of the data.
    QTest::newRow("no NUL before the end") << u16(1) + u16(2) + name(1) + QByteArray(20, 'n') << false;
    QTest::newRow("ids cut short") << u16(1) + QByteArray(1, '\2') << false;
    QTest::newRow("empty names") << u16(1) + u16(2) + name(0) + name(0) + next << true;
}

void TestRelayFrame::takeListEntry()
{
    QFETCH(QByteArray, entries);
    QFETCH(bool, ok);
    const QByteArray data = container(2, 2, 1, u16(2) + entries);
    int offset = 14;
    PtpRelayFrame::ListEntry entry;
    QCOMPARE(PtpRelayFrame::takeListEntry(data, &offset, &entry), ok);
    if (!ok) {
        // A refused entry leaves the caller's offset where it was.
        QCOMPARE(offset, 14);
        return;
    }
    QCOMPARE(entry.vendorId, quint16(1));
    QCOMPARE(entry.productId, quint16(2));
    // The second entry is read where it is: nothing of the first is left.
    QVERIFY(PtpRelayFrame::takeListEntry(data, &offset, &entry));
    QCOMPARE(entry.vendorId, quint16(3));
    QCOMPARE(entry.productId, quint16(4));
    QCOMPARE(entry.manufacturer, QStringLiteral("n"));
    QCOMPARE(offset, data.size());
}

void TestRelayFrame::forwardedReplyCarriesClientId()
{
    const QByteArray data = container(2, 0x1001, 812, QByteArray(300, 'd'));
    // 812 is the id in the camera's containers, 42 the one the client is waiting for. It has to be
    // replaced in the data and in the response alike.
    const QByteArray reply = PtpRelayFrame::replyFrame(data, response(0x2001, 812), 42);
    // 4 + (12 + 300) + 12.
    QCOMPARE(reply.size(), 328);
    QCOMPARE(reply, u32(328) + container(2, 0x1001, 42, QByteArray(300, 'd')) + response(0x2001, 42));
    // No data: the response alone.
    QCOMPARE(PtpRelayFrame::replyFrame(QByteArray(), response(0x2019, 5), 6), frame(response(0x2019, 6)));
}

void TestRelayFrame::failureReply()
{
    // A frame of 16 bytes holding one response container of 12: type 3, code 0x2002, then the id
    // of the request being answered.
    QCOMPARE(PtpRelayFrame::failureReply(77), QByteArray::fromHex("100000000c00000003000220") + u32(77));
}

void TestRelayFrame::takeFrameSplitsPartialAndCoalesced()
{
    const QByteArray a = frame(response(0x2001, 1));
    const QByteArray b = frame(container(2, 0x1001, 2, "abc") + response(0x2001, 2));
    const QByteArray stream = a + b;
    // Byte by byte: each frame comes out exactly when its last byte is in.
    QByteArray buffer;
    QList<QByteArray> frames;
    for (char c : stream) {
        buffer.append(c);
        QByteArray f;
        // A complete frame is removed from the buffer and handed over with its length field. The
        // loop goes on until what remains is no whole frame.
        while (PtpRelayFrame::takeFrame(buffer, &f) == PtpRelayFrame::Complete)
            frames.append(f);
    }
    QCOMPARE(frames, (QList<QByteArray>{a, b}));
    QVERIFY(buffer.isEmpty());
    // Both at once.
    buffer = stream;
    frames.clear();
    QByteArray f;
    while (PtpRelayFrame::takeFrame(buffer, &f) == PtpRelayFrame::Complete)
        frames.append(f);
    QCOMPARE(frames, (QList<QByteArray>{a, b}));
}

void TestRelayFrame::takeFrameRefuses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("length 0") << u32(0) + QByteArray(20, '\0');
    QTest::newRow("length 4") << u32(4);
    // 15 bytes are announced and 15 are there, so the refusal comes from the length itself: 4 + 12
    // is the least that holds a container.
    QTest::newRow("length under a header") << u32(15) + QByteArray(11, '\0');
    // Taken as a signed 32-bit number this length would be -16 and slip under a plain upper limit.
    QTest::newRow("huge length") << u32(0xFFFFFFF0) + QByteArray(12, '\0');
    // Only the length has arrived, and that is enough to refuse: the reader must not wait for a
    // body it would not accept.
    QTest::newRow("just over the cap") << u32(quint32(PtpRelayFrame::MaximumFrameSize) + 1);
}

void TestRelayFrame::takeFrameRefuses()
{
    QFETCH(QByteArray, bytes);
    QByteArray buffer = bytes;
    QByteArray f;
    QCOMPARE(PtpRelayFrame::takeFrame(buffer, &f), PtpRelayFrame::Malformed);
}

void TestRelayFrame::bigEndianLength()
{
    const QByteArray body = container(2, 2, 1, u16(0)) + response(0x2001, 1);
    QByteArray buffer = u32be(quint32(4 + body.size())) + body;
    QByteArray f;
    // The last argument concerns the frame length alone; the body is little-endian as usual.
    QCOMPARE(PtpRelayFrame::takeFrame(buffer, &f, PtpRelayFrame::MinimumFrameSize, true), PtpRelayFrame::Complete);
    QCOMPARE(f.size(), 4 + body.size());
    // The same bytes read the usual way announce a length far too long.
    buffer = u32be(quint32(4 + body.size())) + body;
    // The length is 4 + 14 + 12 = 30, sent as 00 00 00 1E. Read little-endian it is 0x1E000000,
    // over 500 million.
    QCOMPARE(PtpRelayFrame::takeFrame(buffer, &f), PtpRelayFrame::Malformed);
}

void TestRelayFrame::takeGreeting_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("name");
    QTest::newRow("newer") << greeting("qLumenquartersServer") << int(PtpRelayFrame::Complete) << "qLumenquartersServer";
    QTest::newRow("legacy") << greeting("LumenquartersServer") << int(PtpRelayFrame::Complete) << "LumenquartersServer";
    // The length of 29 can be read already, but only 10 bytes are there.
    QTest::newRow("first piece") << greeting("qLumenquartersServer").left(10) << int(PtpRelayFrame::NeedMore) << "";
    QTest::newRow("three bytes") << QByteArray("\x1d\0\0", 3) << int(PtpRelayFrame::NeedMore) << "";
    // 8 bytes are used up by the length and the two 16-bit fields.
    QTest::newRow("no room for a name") << u32(8) + u16(1) + u16(1) << int(PtpRelayFrame::Malformed) << "";
    QTest::newRow("huge") << u32(0x7FFFFFFF) + u16(1) + u16(1) << int(PtpRelayFrame::Malformed) << "";
    // The length ends the name when no NUL does: 4 + 4 + 3 = 11.
    QTest::newRow("name without NUL") << u32(11) + u16(1) + u16(1) + "abc" << int(PtpRelayFrame::Complete) << "abc";
}

void TestRelayFrame::takeGreeting()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(QString, name);
    QByteArray buffer = bytes;
    PtpRelayFrame::Greeting g;
    QCOMPARE(int(PtpRelayFrame::takeGreeting(buffer, &g)), status);
    if (status == PtpRelayFrame::Complete) {
        QCOMPARE(g.name, name);
        // A greeting taken is also removed, so that the next frame starts at the front of the
        // buffer.
        QVERIFY(buffer.isEmpty());
    }
}

void TestRelayFrame::parseRequest_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("params");
    QTest::addColumn<int>("dataOut");
    QTest::newRow("open") << frame(container(1, 1, 1, u32(0x4B0) + u32(0x430))) << true << 2 << 0;
    // The data out is counted with its header: 12 + 2 = 14.
    QTest::newRow("with data") << frame(container(1, 0x1016, 3, u32(0x5007)) + container(2, 0x1016, 3, u16(1))) << true << 1 << 14;
    QTest::newRow("command length under a header") << u32(16) + u32(8) + u16(1) + u16(0x1001) + u32(1) << false << 0 << 0;
    // (L - 12) / 4 must not wrap around for a length below 12.
    QTest::newRow("command length 0") << u32(16) + u32(0) + u16(1) + u16(0x1001) + u32(1) << false << 0 << 0;
    QTest::newRow("command length past the frame") << u32(20) + u32(0x7FFFFFF0) + u16(1) + u16(0x1001) + u32(1) + u32(5) << false << 0 << 0;
    // The container length 14 leaves 2 bytes for parameters, which take 4 each.
    QTest::newRow("parameter cut in half") << u32(18) + u32(14) + u16(1) + u16(0x1001) + u32(1) + u16(5) << false << 0 << 0;
    QTest::newRow("data tail shorter than a header") << frame(container(1, 0x1016, 3) + QByteArray(5, 'x')) << false << 0 << 0;
    // The frame is 16 bytes long but announces 99; parseRequest compares the two itself.
    QTest::newRow("frame length disagrees") << u32(99) + container(1, 0x1001, 1) << false << 0 << 0;
    QTest::newRow("not a command container") << frame(container(3, 0x1001, 1)) << false << 0 << 0;
}

void TestRelayFrame::parseRequest()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    PtpRelayFrame::Request request;
    QCOMPARE(PtpRelayFrame::parseRequest(bytes, &request), valid);
    if (!valid)
        return;
    // Refused rows carry zeros in these columns only as fillers, so they are not compared.
    QFETCH(int, params);
    QFETCH(int, dataOut);
    QCOMPARE(request.params.size(), params);
    QCOMPARE(request.dataOut.size(), dataOut);
}

void TestRelayFrame::parseReplyRefuses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("short") << u32(8) + u32(4);
    // The frame length 28 is right (4 + 12 + 12), which leaves the data length of 400 as the one
    // thing to refuse.
    QTest::newRow("data length past the frame") << u32(28) + u32(400) + u16(2) + u16(0x1001) + u32(1) + response(0x2001, 1);
    QTest::newRow("data length under a header") << u32(28) + u32(4) + u16(2) + u16(0x1001) + u32(1) + response(0x2001, 1);
    // Here the data container is sound and only the response behind it is broken.
    QTest::newRow("response length past the frame") << frame(container(2, 0x1001, 1, "ab") + u32(5000) + u16(3) + u16(0x2001) + u32(1));
    QTest::newRow("response length under a header") << frame(container(2, 0x1001, 1, "ab") + u32(3) + u16(3) + u16(0x2001) + u32(1));
}

void TestRelayFrame::parseReplyRefuses()
{
    QFETCH(QByteArray, bytes);
    PtpCommand command(0x1001);
    QVERIFY(!command.readRelayReply(bytes));
    // Holds for the rows with a sound data container too: a refused reply must not leave half of
    // itself on the command.
    QVERIFY(!command.hasData());
    QVERIFY(!command.hasResponse());
}

// The class with Q_OBJECT is defined in this .cpp, so the moc output has to be included below it;
// without it the meta-object code would be missing.
LQ_TEST_MAIN_CORE(TestRelayFrame)
#include "tst_relayframe.moc"
