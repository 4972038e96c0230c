/*
 * Checks how a command's request is laid out in bytes, how its reply is judged and decoded, and
 * how a stream of bytes is cut into reply frames, all without a port or simulator. Tables of hex
 * frames feed most tests. A frame is 00 five times, FF, address, sub-address, then the command in
 * a request or the status in a reply, a length byte and that many payload bytes. A reply's payload
 * starts with a type byte, followed by the value. Two tests complete a command from a second
 * thread while the test's thread waits on it.
 */
#include "lqtest.h"

#include "moco/mococommand.h"
#include "moco/mococommunicatorserial.h"

#include <thread>

Q_DECLARE_METATYPE(QVariant)

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

} // namespace

class TestMocoCommand : public QObject
{
    Q_OBJECT

private slots:
    void requestBytes_data();
    void requestBytes();
    void lengthByteWrapsAtByteBoundary();
    void replyDecoding_data();
    void replyDecoding();
    void errorFlagMakesAnyReplyUseless();
    void resetStartsTheNextRequest();
    void completionBeforeWaitIsNotLost();
    void waiterWakesOnCompletionFromAnotherThread();
    void framing_data();
    void framing();
};

void TestMocoCommand::requestBytes_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("subAddress");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("payload"); // "u8:2,u16:4660,..."
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("identity name") << 3 << 0 << 1 << "u8:2" << hex("00 00 00 00 00 FF 03 00 01 01 02");
    QTest::newRow("no payload") << 3 << 1 << 106 << "" << hex("00 00 00 00 00 FF 03 01 6A 00");
    QTest::newRow("u16 big endian") << 3 << 1 << 5 << "u16:4660" << hex("00 00 00 00 00 FF 03 01 05 02 12 34");
    // -2 becomes 4294967294 as a quint32, which is FF FF FF FE.
    QTest::newRow("u32 negative as two's complement") << 3 << 1 << 16 << "u32:-2"
                                                      << hex("00 00 00 00 00 FF 03 01 10 04 FF FF FF FE");
    QTest::newRow("float one") << 3 << 2 << 14 << "f:1.0" << hex("00 00 00 00 00 FF 03 02 0E 04 3F 80 00 00");
    // -8000 is -1.953125 * 2^12, which as an IEEE single is C5 FA 00 00, sent with the high byte
    // first.
    QTest::newRow("float negative speed") << 3 << 2 << 13 << "f:-8000" << hex("00 00 00 00 00 FF 03 02 0D 04 C5 FA 00 00");
    // Two appends share one length byte: 1 byte for the direction and 4 for the steps give 05, and
    // 150 is 96 in hex.
    QTest::newRow("step move: direction then steps") << 3 << 2 << 15 << "u8:1,u32:150"
                                                     << hex("00 00 00 00 00 FF 03 02 0F 05 01 00 00 00 96");
    QTest::newRow("broadcast address") << 0 << 0 << 101 << "" << hex("00 00 00 00 00 FF 00 00 65 00");
    // 70000 does not fit 16 bits; 70000 - 65536 = 4464, which is 11 70 in hex.
    QTest::newRow("max shots keeps low 16 bits") << 7 << 4 << 6 << "u16:70000" << hex("00 00 00 00 00 FF 07 04 06 02 11 70");
}

void TestMocoCommand::requestBytes()
{
    QFETCH(int, address);
    QFETCH(int, subAddress);
    QFETCH(int, command);
    QFETCH(QString, payload);
    QFETCH(QByteArray, expected);

    MocoCommand cmd{quint8(address), quint8(subAddress), quint8(command)};
    QCOMPARE(cmd.timeout(), quint64(300));
    // Empty parts are skipped, so a row with no payload appends nothing and its length byte stays
    // 0.
    for (const QString& item : payload.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString kind = item.section(QLatin1Char(':'), 0, 0);
        const QString value = item.section(QLatin1Char(':'), 1);
        // The values are parsed wider than they are sent and then cast, so that -2 and 70000 wrap
        // as they would in a caller. Parsing them straight into the narrow type would give 0.
        if (kind == QLatin1String("u8"))
            cmd.appendUInt8(quint8(value.toInt()));
        else if (kind == QLatin1String("u16"))
            cmd.appendUInt16(quint16(value.toLongLong()));
        else if (kind == QLatin1String("u32"))
            cmd.appendUInt32(quint32(value.toLongLong()));
        else
            cmd.appendFloat(value.toFloat());
    }
    QCOMPARE(cmd.request().toHex(' '), expected.toHex(' '));
}

void TestMocoCommand::lengthByteWrapsAtByteBoundary()
{
    MocoCommand cmd(3, 0, 1);
    for (int i = 0; i < 300; ++i)
        cmd.appendUInt8(quint8(i));
    // The 10 header bytes and all 300 payload bytes are there, but the length at index 9 has only
    // one byte and holds 300 - 256 = 44.
    QCOMPARE(cmd.request().size(), 310);
    QCOMPARE(quint8(cmd.request().at(9)), quint8(300 % 256));
}

void TestMocoCommand::replyDecoding_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("header");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QVariant>("value");

    const QVariant none;
    // The length counts the type byte too: 03 stands for type 2 and the two bytes 01 2C, which
    // make 300.
    QTest::newRow("type 2, 300") << hex("00 00 00 00 00 FF 03 00 01 03 02 01 2C") << true << true << true << QVariant(300);
    QTest::newRow("type 0") << hex("00 00 00 00 00 FF 03 00 01 02 00 07") << true << true << true << QVariant(7);
    QTest::newRow("type 1 negative") << hex("00 00 00 00 00 FF 03 00 01 03 01 FF FE") << true << true << true << QVariant(-2);
    QTest::newRow("type 3 negative") << hex("00 00 00 00 00 FF 03 01 01 05 03 FF FF FF FE") << true << true << true << QVariant(-2);
    // The same four bytes as in the type 3 row, read without a sign. The result is an unsigned
    // QVariant, since 4294967294 does not fit an int.
    QTest::newRow("type 4 above int range") << hex("00 00 00 00 00 FF 03 01 01 05 04 FF FF FF FE") << true << true << true
                                            << QVariant(4294967294u);
    // Type 5 is a signed 32-bit count of hundredths: 04 D2 is 1234, giving 12.34, and in the next
    // row FF FF FF 9C is -100, giving -1.0.
    QTest::newRow("type 5 hundredths") << hex("00 00 00 00 00 FF 03 00 01 05 05 00 00 04 D2") << true << true << true
                                       << QVariant(12.34);
    QTest::newRow("type 5 negative") << hex("00 00 00 00 00 FF 03 00 01 05 05 FF FF FF 9C") << true << true << true
                                     << QVariant(-1.0);
    // The text ends at the first zero byte, so the 41 after it, an A, is dropped although the
    // length of 11 covers it.
    QTest::newRow("type 6 zero-terminated") << hex("00 00 00 00 00 FF 03 00 01 0B 06 4F 4D 41 58 49 53 56 58 00 41")
                                            << true << true << true << QVariant(QStringLiteral("OMAXISVX"));
    QTest::newRow("type 6 runs to the end") << hex("00 00 00 00 00 FF 03 00 01 07 06 4F 4D 41 58 49 53")
                                            << true << true << true << QVariant(QStringLiteral("OMAXIS"));
    QTest::newRow("type 6 Latin-1") << hex("00 00 00 00 00 FF 03 00 01 03 06 E9 00")
                                    << true << true << true << QVariant(QString(QChar(0xE9)));
    // With length 0 there is not even a type byte. This counts as type 0 with value 0, and so does
    // type 0 without its value byte, whereas the numeric types 1 to 5 give no value when bytes are
    // lacking.
    QTest::newRow("exactly a header reads as type 0") << hex("00 00 00 00 00 FF 03 00 01 00") << true << true << true
                                                      << QVariant(0);
    QTest::newRow("type 0 without its value byte") << hex("00 00 00 00 00 FF 03 00 01 01 00") << true << true << true
                                                   << QVariant(0);
    QTest::newRow("status 0") << hex("00 00 00 00 00 FF 03 00 00 03 02 01 2C") << true << false << false << none;
    QTest::newRow("status 2") << hex("00 00 00 00 00 FF 03 00 02 03 02 01 2C") << true << false << false << none;
    QTest::newRow("unknown type 7") << hex("00 00 00 00 00 FF 03 00 01 02 07 01") << true << false << false << none;
    // 85 is 133 unsigned but -123 as a signed byte, which a check for types up to 6 alone would
    // let through.
    QTest::newRow("type above 127 is not negative") << hex("00 00 00 00 00 FF 03 00 01 02 85 01") << true << false
                                                    << false << none;
    QTest::newRow("shorter than a header") << hex("00 00 00 00 00 FF 03 00 01") << false << false << false << none;
    QTest::newRow("empty") << QByteArray() << false << false << false << none;
    // Length 5 asks for 10 + 5 = 15 bytes and only 13 are there. The reply is valid by its status
    // and type, but not complete, so it has no value.
    QTest::newRow("length promises more than arrived") << hex("00 00 00 00 00 FF 03 00 01 05 03 00 00") << true << true
                                                       << false << none;
    // A consistent frame whose type needs more value bytes than it carries:
    // nothing is read past the reply.
    QTest::newRow("type 3 with two value bytes") << hex("00 00 00 00 00 FF 03 00 01 03 03 12 34") << true << true
                                                 << true << none;
    QTest::newRow("type 1 with no value bytes") << hex("00 00 00 00 00 FF 03 00 01 01 01") << true << true << true
                                                << none;
    QTest::newRow("type 5 with three value bytes") << hex("00 00 00 00 00 FF 03 00 01 04 05 00 04 D2") << true << true
                                                   << true << none;
    QTest::newRow("type 4 with no value bytes") << hex("00 00 00 00 00 FF 03 00 01 01 04") << true << true << true
                                                << none;
    // A negative length cannot come from a sound frame: no value, whatever follows.
    QTest::newRow("negative length") << hex("00 00 00 00 00 FF 03 00 01 85 03 00 00 00 05") << true << true << false
                                     << none;
    // As a signed byte FF is -1, so the frame would end before its own header does; the bytes that
    // follow must not be taken for a value.
    QTest::newRow("length -1") << hex("00 00 00 00 00 FF 03 00 01 FF 02 01 2C") << true << true << false << none;
}

void TestMocoCommand::replyDecoding()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, header);
    QFETCH(bool, valid);
    QFETCH(bool, complete);
    QFETCH(QVariant, value);

    MocoCommand cmd(3, 0, 101);
    QVERIFY(!cmd.isReplyValid());
    QVERIFY(!cmd.value().isValid());
    cmd.setReply(reply, false);
    QCOMPARE(cmd.hasReplyHeader(), header);
    QCOMPARE(cmd.isReplyValid(), valid);
    QCOMPARE(cmd.isComplete(), complete);
    const QVariant got = cmd.value();
    QCOMPARE(got.isValid(), value.isValid());
    if (value.isValid()) {
        // The types are compared first because comparing QVariants may convert between numeric
        // types, and an int could then pass for the unsigned value that the row expects.
        QCOMPARE(got.userType(), value.userType());
        // Hundredths have no exact binary form, so doubles are compared with a tolerance.
        // qFuzzyCompare does not work against 0, which no double row expects.
        if (value.userType() == QMetaType::Double)
            QVERIFY2(qFuzzyCompare(got.toDouble(), value.toDouble()), qPrintable(got.toString()));
        else
            QCOMPARE(got, value);
    } else {
        // Callers read an unusable value as 0 or as an empty text.
        QCOMPARE(got.toInt(), 0);
        QCOMPARE(got.toString(), QString());
    }
    // The same answer from the pure decoder that parsers use.
    QCOMPARE(MocoCommand::replyComplete(reply), complete);
    QCOMPARE(MocoCommand::decodeValue(reply).isValid(), value.isValid());

    // Every prefix of the reply decodes without reading past its end.
    for (int n = 0; n < reply.size(); ++n)
        (void)MocoCommand::decodeValue(reply.left(n));
}

void TestMocoCommand::errorFlagMakesAnyReplyUseless()
{
    MocoCommand cmd(3, 0, 101);
    // Without the error flag this is a sound reply, status 1 and type 0 with value 2. The flag
    // alone makes it invalid, while the header is still reported as present.
    cmd.setReply(hex("00 00 00 00 00 FF 03 00 01 02 00 02"), true);
    QVERIFY(cmd.isFinished());
    QVERIFY(cmd.isError());
    QVERIFY(cmd.hasReplyHeader());
    QVERIFY(!cmd.isReplyValid());
    QVERIFY(!cmd.isComplete());
    QVERIFY(!cmd.value().isValid());
}

void TestMocoCommand::resetStartsTheNextRequest()
{
    MocoCommand cmd(5, 0, 1);
    cmd.setTimeout(2000);
    cmd.appendUInt8(2);
    cmd.setReply(hex("00 00 00 00 00 FF 05 00 01 02 00 02"), false);
    QVERIFY(cmd.hasReplyHeader());

    // reset takes the command first and then the sub-address, the other way round from the
    // constructor: 118 is 76 in hex and lands behind the 04. Address and timeout stay, while
    // payload, reply and finished state go.
    cmd.reset(118, 4);
    QVERIFY(!cmd.isFinished());
    QVERIFY(!cmd.hasReplyHeader());
    QVERIFY(!cmd.isReplyValid());
    QCOMPARE(cmd.address(), quint8(5));
    QCOMPARE(cmd.timeout(), quint64(2000));
    QCOMPARE(cmd.request().toHex(' '), hex("00 00 00 00 00 FF 05 04 76 00").toHex(' '));
}

void TestMocoCommand::completionBeforeWaitIsNotLost()
{
    MocoCommand cmd(3, 0, 101);
    // The join puts the completion wholly before the wait. A wake-up that was not also remembered
    // in the command would be missed, and the wait would never end.
    std::thread link([&cmd] { cmd.setReply(hex("00 00 00 00 00 FF 03 00 01 02 00 02"), false); });
    link.join();
    // Already finished: returns at once (the watchdog ends the test otherwise).
    cmd.waitForReply();
    QVERIFY(cmd.isComplete());
}

void TestMocoCommand::waiterWakesOnCompletionFromAnotherThread()
{
    for (int round = 0; round < 50; ++round) {
        MocoCommand cmd(3, 0, 101);
        std::thread link([&cmd, round] {
            // Odd rounds delay the reply so that the waiter is most likely asleep by then; even
            // rounds let reply and wait race each other.
            if (round % 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Even an empty reply without the error flag finishes the command and wakes the
            // waiter; it is just not a valid one.
            cmd.setReply(QByteArray(), false);
        });
        cmd.waitForReply();
        // The join comes before the checks because a failed QVERIFY returns from the function, and
        // destroying a std::thread that was not joined ends the program. The thread also uses
        // `cmd`, which goes at the end of the round.
        link.join();
        QVERIFY(cmd.isFinished());
        QVERIFY(!cmd.isReplyValid());
    }
}

void TestMocoCommand::framing_data()
{
    QTest::addColumn<QStringList>("chunks");   // hex, as they arrive
    QTest::addColumn<QStringList>("frames");   // hex, as they are cut
    QTest::addColumn<QByteArray>("rest");

    // mid(2) drops one of the six 00 bytes, leaving the frame start of five 00 and FF. With the 7
    // bytes behind it the reply has 13 bytes, or 26 hex digits, so left(14) in the rows below
    // means 7 bytes.
    const QString reply = QStringLiteral("000000000000FF").mid(2) + QStringLiteral("0300010302012C");
    QTest::newRow("reply") << QStringList{reply} << QStringList{reply} << QByteArray();
    QTest::newRow("two stray bytes ahead") << QStringList{QStringLiteral("AABB") + reply} << QStringList{reply}
                                           << QByteArray();
    QTest::newRow("split 7 + 6") << QStringList{reply.left(14), reply.mid(14)} << QStringList{reply} << QByteArray();
    // The header announces 3 more bytes, so nothing is cut and all 10 bytes stay in the buffer for
    // the next read.
    QTest::newRow("header arrives before its value") << QStringList{reply.left(20)} << QStringList{}
                                                     << hex("00 00 00 00 00 FF 03 00 01 03");
    QTest::newRow("two replies in one read") << QStringList{reply + reply} << QStringList{reply, reply} << QByteArray();
    // A frame start has 6 bytes, so the last 5 of the 11 could still be the beginning of one; they
    // are kept and the 6 before them dropped.
    QTest::newRow("no frame start keeps a possible start") << QStringList{QStringLiteral("AAAAAAAAAAAA0300010100")}
                                                           << QStringList{} << hex("03 00 01 01 00");
    QTest::newRow("start pattern across reads") << QStringList{QStringLiteral("AA000000"), QStringLiteral("0000FF") + reply.mid(12)}
                                                << QStringList{reply} << QByteArray();
    // 85 is a length of -123. The 10 header bytes are taken out and an empty frame is handed over,
    // so the buffer moves on instead of meeting the same header for ever.
    QTest::newRow("negative length drops the header") << QStringList{QStringLiteral("0000000000FF03000185030000")}
                                                      << QStringList{QString()} << hex("03 00 00");
    // 10 - 1 = 9, so the frame lacks its length byte, yet that byte leaves the buffer as well.
    QTest::newRow("length -1 gives a short frame") << QStringList{QStringLiteral("0000000000FF030001FF")}
                                                   << QStringList{QStringLiteral("0000000000FF030001")} << QByteArray();
}

void TestMocoCommand::framing()
{
    QFETCH(QStringList, chunks);
    QFETCH(QStringList, frames);
    QFETCH(QByteArray, rest);

    // The buffer lives across the chunks, as what one read leaves over has to be completed by the
    // next.
    QByteArray buffer;
    QStringList cut;
    for (const QString& chunk : chunks) {
        buffer.append(QByteArray::fromHex(chunk.toLatin1()));
        QByteArray frame;
        // takeFrame cuts one frame per call, so it is called until it has none left. The guard
        // ends the loop if it keeps reporting frames without using up the buffer; the comparison
        // then fails instead of the test hanging.
        int guard = 0;
        while (MocoCommunicatorSerial::takeFrame(buffer, &frame) && ++guard < 100)
            cut.append(QString::fromLatin1(frame.toHex().toUpper()));
    }
    QStringList expected;
    for (const QString& f : frames)
        expected.append(f.toUpper());
    QCOMPARE(cut, expected);
    // The bytes left over are checked too, since a frame cut right but with too much or too little
    // removed would spoil the next one.
    QCOMPARE(buffer.toHex(' '), rest.toHex(' '));
}

LQ_TEST_MAIN_CORE(TestMocoCommand)
#include "tst_mococommand.moc"
