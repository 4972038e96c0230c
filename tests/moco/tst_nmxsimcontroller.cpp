/*
 * Sends requests straight to a simulated NMX controller in memory and checks its answers after
 * decoding them with MocoCommand. The usual path is a payload built high byte first by u8, u16 or
 * u32, passed through ask() to handle(), and the reply turned back into a QVariant. Time is an
 * argument in milliseconds, so moves, programs and camera cycles are tested by asking again with a
 * later time, without waiting. Each test builds its own controller, so no state passes between
 * tests, and within a test the times given never go backwards.
 */
#include "lqtest.h"

#include "moco/mococommand.h"

#include "nmxsimcontroller.h"

// The simulated controller's answers, checked with the application's own
// decoder: what the link tests rely on the simulator to say.
class TestNmxSimController : public QObject
{
    Q_OBJECT

private slots:
    void identity();
    void silentRequests_data();
    void silentRequests();
    void queriesAnswerTheirDocumentedTypes_data();
    void queriesAnswerTheirDocumentedTypes();
    void setCommandsAreReadBack_data();
    void setCommandsAreReadBack();
    void programStatusOnTheWire();
    void stepMoveTravelsAndStops();
    void continuousMoveAndMotorsToStart();
    void cameraTriggerCycle();
    void keyFramesAreRead();
    void shortPayloadIsRefused();

private:
    static QVariant ask(NmxSimController& c, quint8 sub, quint8 command, const QByteArray& payload = QByteArray(),
                        qint64 now = 0, bool* valid = nullptr);
};

// Sends one request under the controller's own address. A null QVariant means it kept silent.
// valid is true only for an answer that is also a complete reply, so a refusal has to be checked
// through valid and not through the value.
QVariant TestNmxSimController::ask(NmxSimController& c, quint8 sub, quint8 command, const QByteArray& payload,
                                   qint64 now, bool* valid)
{
    const NmxSimController::Answer a = c.handle(c.address(), sub, command, payload, now);
    if (valid)
        *valid = a.answered && MocoCommand::replyComplete(a.reply);
    if (!a.answered)
        return QVariant();
    return MocoCommand::decodeValue(a.reply);
}

namespace {
QByteArray u8(quint8 v) { return QByteArray(1, char(v)); }
// High byte first, the order the controller reads: u16(300) gives 01 2C.
QByteArray u16(quint16 v) { return QByteArray().append(char(v >> 8)).append(char(v & 0xFF)); }
// Also high byte first. A negative number goes in as its two's complement, so quint32(-1500)
// becomes FF FF FA 24.
QByteArray u32(quint32 v)
{
    return QByteArray().append(char(v >> 24)).append(char((v >> 16) & 0xFF)).append(char((v >> 8) & 0xFF))
        .append(char(v & 0xFF));
}
} // namespace

void TestNmxSimController::identity()
{
    NmxSimController c(3);
    // Built beside the raw request so that the reply can be fed back through setReply() and read
    // with value(). ask() goes through the static decoder functions instead.
    MocoCommand name(3, 0, 1);
    name.appendUInt8(2);
    const NmxSimController::Answer a = c.handle(3, 0, 1, u8(2), 0);
    QVERIFY(a.answered);
    name.setReply(a.reply, false);
    QVERIFY(name.isComplete());
    QCOMPARE(name.value().toString(), QStringLiteral("OMAXISVX"));
    QCOMPARE(ask(c, 0, 1, u8(3)).toUInt(), 68u);
    bool valid = true;
    // An unknown selector must give no valid reply. valid starts as true, so the check depends on
    // ask() having written it.
    ask(c, 0, 1, u8(9), 0, &valid);
    QVERIFY(!valid);
}

void TestNmxSimController::silentRequests_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("sub");
    QTest::addColumn<int>("command");
    QTest::newRow("broadcast") << 0 << 0 << 101;
    QTest::newRow("another address") << 4 << 0 << 101;
    // Speed commands get no reply even at the right address, unlike the two rows above, where the
    // address is what silences a status query.
    QTest::newRow("motor speed 1") << 3 << 1 << 13;
    QTest::newRow("motor speed 3") << 3 << 3 << 13;
}

void TestNmxSimController::silentRequests()
{
    QFETCH(int, address);
    QFETCH(int, sub);
    QFETCH(int, command);
    NmxSimController c(3);
    // 0x447A0000 is 1000.0 as an IEEE 754 float, a speed the motor rows can read.
    QVERIFY(!c.handle(quint8(address), quint8(sub), quint8(command), u32(0x447A0000), 0).answered);
}

// The values of a controller that nothing has changed yet. The type of the literal matters as much
// as its number: 0 expects a signed int, 0u an unsigned one.
void TestNmxSimController::queriesAnswerTheirDocumentedTypes_data()
{
    QTest::addColumn<int>("sub");
    QTest::addColumn<int>("query");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("status") << 0 << 101 << QVariant(0);
    QTest::newRow("voltage raw hundredths") << 0 << 107 << QVariant(1210);
    QTest::newRow("current") << 0 << 108 << QVariant(85);
    QTest::newRow("mode") << 0 << 118 << QVariant(0);
    QTest::newRow("joystick") << 0 << 120 << QVariant(0);
    QTest::newRow("ping-pong") << 0 << 121 << QVariant(0);
    QTest::newRow("progress") << 0 << 123 << QVariant(0u);
    QTest::newRow("124") << 0 << 124 << QVariant(0);
    QTest::newRow("run time") << 0 << 125 << QVariant(0u);
    QTest::newRow("motors moving") << 0 << 128 << QVariant(0);
    QTest::newRow("can start") << 0 << 129 << QVariant(1);
    QTest::newRow("140") << 0 << 140 << QVariant(0);
    QTest::newRow("motor position") << 2 << 106 << QVariant(0);
    QTest::newRow("motor microsteps") << 2 << 102 << QVariant(16);
    QTest::newRow("motor easing") << 1 << 110 << QVariant(1);
    QTest::newRow("motor travel") << 3 << 113 << QVariant(0u);
    QTest::newRow("camera trigger time") << 4 << 102 << QVariant(100u);
    QTest::newRow("camera interval") << 4 << 108 << QVariant(1000u);
    QTest::newRow("camera shots") << 4 << 109 << QVariant(0);
    QTest::newRow("key-frame status") << 5 << 120 << QVariant(0);
}

void TestNmxSimController::queriesAnswerTheirDocumentedTypes()
{
    QFETCH(int, sub);
    QFETCH(int, query);
    QFETCH(QVariant, expected);
    NmxSimController c(3);
    bool valid = false;
    const QVariant v = ask(c, quint8(sub), quint8(query), QByteArray(), 0, &valid);
    QVERIFY(valid);
    // QVariant compares a signed 0 and an unsigned 0 as equal, so the type is checked on its own
    // first.
    QCOMPARE(v.userType(), expected.userType());
    QCOMPARE(v, expected);
}

// Each row pairs a set command with the query that reads the same setting on the same sub-address.
// The expected value is a qint64 so that one column holds signed positions such as -1500 and
// unsigned times alike.
void TestNmxSimController::setCommandsAreReadBack_data()
{
    QTest::addColumn<int>("sub");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("query");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("mode video") << 0 << 22 << u8(2) << 118 << qint64(2);
    QTest::newRow("joystick on") << 0 << 23 << u8(1) << 120 << qint64(1);
    QTest::newRow("ping-pong on") << 0 << 24 << u8(1) << 121 << qint64(1);
    QTest::newRow("motor enable") << 1 << 3 << u8(1) << 100 << qint64(1);
    QTest::newRow("motor sleep") << 2 << 2 << u8(1) << 117 << qint64(1);
    QTest::newRow("backlash") << 2 << 5 << u16(300) << 101 << qint64(300);
    QTest::newRow("microsteps") << 3 << 6 << u8(4) << 102 << qint64(4);
    QTest::newRow("direction") << 3 << 8 << u8(0) << 103 << qint64(0);
    QTest::newRow("start position negative") << 1 << 16 << u32(quint32(-1500)) << 111 << qint64(-1500);
    QTest::newRow("end position") << 1 << 17 << u32(9000) << 112 << qint64(9000);
    QTest::newRow("easing") << 1 << 18 << u8(3) << 110 << qint64(3);
    QTest::newRow("lead-in") << 2 << 19 << u32(100) << 114 << qint64(100);
    QTest::newRow("travel") << 2 << 20 << u32(2000) << 113 << qint64(2000);
    QTest::newRow("accel") << 2 << 21 << u32(250) << 115 << qint64(250);
    QTest::newRow("decel") << 2 << 22 << u32(300) << 116 << qint64(300);
    QTest::newRow("lead-out") << 2 << 25 << u32(50) << 119 << qint64(50);
    QTest::newRow("camera enable") << 4 << 2 << u8(1) << 100 << qint64(1);
    QTest::newRow("trigger time") << 4 << 4 << u32(2500) << 102 << qint64(2500);
    QTest::newRow("focus time") << 4 << 5 << u16(400) << 103 << qint64(400);
    // 4464 is 0x1170, two different bytes, so a swapped byte order would read back as 28689.
    QTest::newRow("max shots") << 4 << 6 << u16(4464) << 104 << qint64(4464);
    QTest::newRow("exposure delay") << 4 << 7 << u16(120) << 105 << qint64(120);
    QTest::newRow("focus with shutter") << 4 << 8 << u8(1) << 106 << qint64(1);
    QTest::newRow("mirror up") << 4 << 9 << u8(1) << 107 << qint64(1);
    QTest::newRow("interval") << 4 << 10 << u32(5000) << 108 << qint64(5000);
}

void TestNmxSimController::setCommandsAreReadBack()
{
    QFETCH(int, sub);
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(int, query);
    QFETCH(qint64, expected);
    NmxSimController c(3);
    bool valid = false;
    // The set command must itself be answered with a complete reply; the query one millisecond
    // later shows that the value was stored.
    ask(c, quint8(sub), quint8(command), payload, 0, &valid);
    QVERIFY(valid);
    QCOMPARE(ask(c, quint8(sub), quint8(query), QByteArray(), 1, &valid).toLongLong(), expected);
    QVERIFY(valid);
}

// Takes a program through start, pause, resume, its natural end and a stop. Run time counts only
// the stretches in which it ran.
void TestNmxSimController::programStatusOnTheWire()
{
    NmxSimController c(3);
    c.programDurationMs = 1000;
    ask(c, 0, 2, QByteArray(), 0);
    QCOMPARE(ask(c, 0, 101, QByteArray(), 10).toInt(), 2); // running
    ask(c, 0, 3, QByteArray(), 300);
    QCOMPARE(ask(c, 0, 101, QByteArray(), 400).toInt(), 1); // paused
    // Asked at 400, but the pause at 300 froze the run time there.
    QCOMPARE(ask(c, 0, 125, QByteArray(), 400).toUInt(), 300u);
    ask(c, 0, 2, QByteArray(), 500);
    // 300 ms before the pause and 200 since the resume at 500 make 500 of 1000, hence 50 percent.
    // At 1300 the sum is 300 + 800 = 1100, past the duration.
    QCOMPARE(ask(c, 0, 123, QByteArray(), 700).toUInt(), 50u);
    // Ends by itself when its duration has run.
    QCOMPARE(ask(c, 0, 101, QByteArray(), 1300).toInt(), 0);
    ask(c, 0, 2, QByteArray(), 1400);
    ask(c, 0, 4, QByteArray(), 1500);
    QCOMPARE(ask(c, 0, 101, QByteArray(), 1500).toInt(), 0);
    // Stop, unlike pause, puts the run time back to 0, although 100 ms had run since 1400.
    QCOMPARE(ask(c, 0, 125, QByteArray(), 1500).toUInt(), 0u);
}

void TestNmxSimController::stepMoveTravelsAndStops()
{
    NmxSimController c(3);
    // 1000 steps a second is one step a millisecond, so distances and times can be read off
    // against each other. Sub-address 2 is motors[1]: motor addresses count from 1, the array from
    // 0.
    c.stepSpeed = 1000.0;
    c.motors[1].position = 250;
    // Direction 0 lowers the position.
    ask(c, 2, 15, u8(0) + u32(150), 0);
    QCOMPARE(ask(c, 2, 107, QByteArray(), 50).toInt(), 1);
    const int midway = ask(c, 2, 106, QByteArray(), 50).toInt();
    // About 200 is due after 50 ms. The bounds accept anything strictly between start and target
    // and leave the exact course of the move open.
    QVERIFY2(midway < 250 && midway > 100, qPrintable(QString::number(midway)));
    QCOMPARE(ask(c, 2, 107, QByteArray(), 200).toInt(), 0);
    // The 150 steps take 150 ms; after that the position rests at 250 - 150 = 100.
    QCOMPARE(ask(c, 2, 106, QByteArray(), 200).toInt(), 100);
    // Direction 1 raises it.
    ask(c, 2, 15, u8(1) + u32(150), 200);
    QCOMPARE(ask(c, 2, 106, QByteArray(), 400).toInt(), 250);
    // Stop now ends a move where it is.
    ask(c, 2, 15, u8(1) + u32(1000), 400);
    ask(c, 2, 4, QByteArray(), 500);
    QCOMPARE(ask(c, 2, 107, QByteArray(), 600).toInt(), 0);
    // Stopped after 100 ms, so 100 of the 1000 steps were made: 250 + 100, and still so 400 ms
    // later.
    QCOMPARE(ask(c, 2, 106, QByteArray(), 900).toInt(), 350);
}

void TestNmxSimController::continuousMoveAndMotorsToStart()
{
    NmxSimController c(3);
    c.stepSpeed = 1000.0;
    ask(c, 0, 23, u8(1)); // continuous motion needs joystick mode
    QVERIFY(!c.handle(3, 1, 13, u32(0xC47A0000), 0).answered); // -1000 steps/s, unanswered
    QCOMPARE(ask(c, 1, 107, QByteArray(), 100).toInt(), 1);
    // 500 ms at -1000 steps a second. Positions may go below zero.
    QCOMPARE(ask(c, 1, 106, QByteArray(), 500).toInt(), -500);
    // Speed zero ends the motion. Speed commands are not answered, so the effect is read through
    // query 107.
    c.handle(3, 1, 13, u32(0), 500);
    QCOMPARE(ask(c, 1, 107, QByteArray(), 600).toInt(), 0);

    ask(c, 1, 16, u32(0), 600);
    // Motor 1 stands at -500 and its start was just set to 0, so the way back takes 500 ms from
    // 600: still moving at 700, there by 1100.
    ask(c, 0, 25, QByteArray(), 600);
    QCOMPARE(ask(c, 0, 128, QByteArray(), 700).toInt(), 1);
    QCOMPARE(ask(c, 0, 128, QByteArray(), 1200).toInt(), 0);
    QCOMPARE(ask(c, 1, 106, QByteArray(), 1200).toInt(), 0);
    // Program start and end take the motors' positions.
    c.motors[2].position = 42;
    ask(c, 0, 27, QByteArray(), 1200);
    // Query 112 reads the end position, which command 27 filled from the 42 in motors[2], the
    // motor at sub-address 3.
    QCOMPARE(ask(c, 3, 112, QByteArray(), 1200).toInt(), 42);
}

void TestNmxSimController::cameraTriggerCycle()
{
    NmxSimController c(3);
    ask(c, 4, 4, u32(200), 0);
    ask(c, 4, 5, u16(50), 0);
    // Triggers at 1000. Trigger and focus time add up to 250 ms, so the camera is busy at 1100 and
    // has to be idle at 1300, with one shot counted.
    ask(c, 4, 3, QByteArray(), 1000);
    QCOMPARE(ask(c, 4, 101, QByteArray(), 1100).toInt(), 1);
    QCOMPARE(ask(c, 4, 101, QByteArray(), 1300).toInt(), 0);
    QCOMPARE(ask(c, 4, 109, QByteArray(), 1300).toInt(), 1);
}

void TestNmxSimController::keyFramesAreRead()
{
    NmxSimController c(3);
    NmxSimController::KeyFrame k;
    // The three numbers are exact in binary, so coding them for the reply loses nothing.
    k.values[0] = 1.5;
    k.values[1] = -2.25;
    k.values[2] = 100.0;
    c.axes[1].value = -7;
    c.axes[1].keyFrames = {NmxSimController::KeyFrame(), k};
    // Selects the axis for the reads that follow, as 100 and 101 name no axis themselves.
    ask(c, 5, 10, u16(1));
    QCOMPARE(ask(c, 5, 100).toInt(), 2);
    QCOMPARE(ask(c, 5, 101).toInt(), -7);
    // The payload is a frame index, and the command picks the entry of values: 131 reads
    // values[1], 132 reads values[2]. Frame 1 is k.
    QCOMPARE(ask(c, 5, 131, u16(1)).toDouble(), -2.25);
    QCOMPARE(ask(c, 5, 132, u16(1)).toDouble(), 100.0);
    bool valid = true;
    // The axis has frames 0 and 1, so index 2 is past the end. Selecting axis 3 is refused in the
    // same way below.
    ask(c, 5, 130, u16(2), 0, &valid);
    QVERIFY(!valid);
    ask(c, 5, 10, u16(3), 0, &valid);
    QVERIFY(!valid);

    // A pause with nothing running leaves the status at 0. After a start it goes to 1, on pause to
    // 2 and on stop back to 0.
    ask(c, 5, 21);
    QCOMPARE(ask(c, 5, 120).toInt(), 0);
    ask(c, 5, 20);
    QCOMPARE(ask(c, 5, 120).toInt(), 1);
    ask(c, 5, 21);
    QCOMPARE(ask(c, 5, 120).toInt(), 2);
    ask(c, 5, 22);
    QCOMPARE(ask(c, 5, 120).toInt(), 0);
}

void TestNmxSimController::shortPayloadIsRefused()
{
    NmxSimController c(3);
    bool valid = true;
    // A step move takes a direction byte and a four-byte distance; only three bytes are given
    // here. The refusal must leave the motor at rest, which the next query confirms.
    ask(c, 2, 15, u8(1) + u16(5), 0, &valid);
    QVERIFY(!valid);
    QCOMPARE(ask(c, 2, 107).toInt(), 0);
    // Two bytes where the trigger time takes four.
    ask(c, 4, 4, u16(5), 0, &valid);
    QVERIFY(!valid);
}

LQ_TEST_MAIN_CORE(TestNmxSimController)
#include "tst_nmxsimcontroller.moc"
