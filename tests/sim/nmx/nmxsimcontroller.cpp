/*
 * Turns each decoded request into a change or reading of an in-memory model and encodes the reply
 * as a wire frame. handle() is the way in: it first brings motors and program up to the caller's
 * time, then drops requests for another address and passes the rest by sub-address to the
 * controller, motor, camera or key-frame handler. The handlers pull arguments out of the payload
 * with the bounded readers and build their replies through frame(). Time comes only from nowMs, so
 * nothing moves between requests, and successive calls need times that do not go backwards.
 */
#include "nmxsimcontroller.h"

#include <QtGlobal>
#include <cmath>
#include <cstring>

namespace {

// Bounded payload readers: a request too short for its command is refused.
bool readU8(const QByteArray& p, int offset, quint8* out)
{
    if (p.size() < offset + 1)
        return false;
    *out = quint8(p.at(offset));
    return true;
}

// Big-endian, as are all multi-byte values here: 01 2C reads as 300. The quint8 casts matter
// because char may be signed, and a byte of 0x80 or more would otherwise spread its sign bit over
// the high byte.
bool readU16(const QByteArray& p, int offset, quint16* out)
{
    if (p.size() < offset + 2)
        return false;
    *out = quint16((quint8(p.at(offset)) << 8) | quint8(p.at(offset + 1)));
    return true;
}

bool readU32(const QByteArray& p, int offset, quint32* out)
{
    if (p.size() < offset + 4)
        return false;
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | quint8(p.at(offset + i));
    *out = v;
    return true;
}

// Takes the four bytes as the bit pattern of a float, so 3F 80 00 00 gives 1.0. NaN and infinity
// pass through; a caller that feeds the value into the motion model has to test for them.
bool readFloat(const QByteArray& p, int offset, float* out)
{
    quint32 bits = 0;
    if (!readU32(p, offset, &bits))
        return false;
    std::memcpy(out, &bits, sizeof(bits));
    return true;
}

} // namespace

NmxSimController::NmxSimController(quint8 address)
    : m_address(address)
{
}

QByteArray NmxSimController::frame(quint8 address, quint8 subAddress, quint8 status, const QByteArray& payload)
{
    // The explicit length is needed because the literal holds zero bytes, at which a plain C
    // string would end.
    QByteArray out("\x00\x00\x00\x00\x00\xFF", 6);
    out.append(char(address));
    out.append(char(subAddress));
    out.append(char(status));
    // The length field is a single byte, so a payload must stay within 255 bytes.
    out.append(char(quint8(payload.size())));
    out.append(payload);
    return out;
}

// One type byte followed by the value, high byte first, in 1, 2 or 4 bytes. A version of 68 as
// TypeUInt16 becomes 02 00 44. Negative values go out in two's complement, since the cast to
// quint64 keeps their low bits: -1 as TypeInt32 is 03 FF FF FF FF.
QByteArray NmxSimController::typed(ValueType type, qint64 value)
{
    QByteArray out;
    out.append(char(type));
    int width = 4;
    switch (type) {
    case TypeUInt8:
        width = 1;
        break;
    case TypeInt16:
    case TypeUInt16:
        width = 2;
        break;
    // The 32-bit types and TypeFixed100 all take four bytes; a fixed-point value must arrive here
    // already multiplied by 100.
    default:
        width = 4;
        break;
    }
    for (int i = width - 1; i >= 0; --i)
        out.append(char((quint64(value) >> (8 * i)) & 0xFF));
    return out;
}

QByteArray NmxSimController::text(const QByteArray& latin1)
{
    QByteArray out;
    out.append(char(TypeText));
    out.append(latin1);
    out.append('\0');
    return out;
}

NmxSimController::Answer NmxSimController::value(quint8 subAddress, ValueType type, qint64 v) const
{
    return {true, frame(m_address, subAddress, 1, typed(type, v))};
}

// Success without data is still a typed zero byte, not an empty payload. For address 3 and
// sub-address 0 the whole frame is 00 00 00 00 00 FF 03 00 01 02 00 00.
NmxSimController::Answer NmxSimController::ack(quint8 subAddress) const
{
    return value(subAddress, TypeUInt8, 0);
}

// A refusal is a real reply with status 0 and no payload, unlike a default Answer, which means
// that nothing is sent.
NmxSimController::Answer NmxSimController::refuse(quint8 subAddress) const
{
    return {true, frame(m_address, subAddress, 0, QByteArray())};
}

// Earlier spans plus the current one, where a start of -1 means that no span is open. Running 3000
// ms, pausing for 5000 ms and running another 1000 ms gives 4000.
qint64 NmxSimController::programRunTimeMs(qint64 nowMs) const
{
    return m_runAccumulatedMs + (m_runStartedMs >= 0 ? nowMs - m_runStartedMs : 0);
}

quint32 NmxSimController::programProgress(qint64 nowMs) const
{
    // A program of zero length counts as complete, which also keeps the division below from
    // dividing by zero.
    if (programDurationMs == 0)
        return 100;
    return quint32(qMin<qint64>(100, programRunTimeMs(nowMs) * 100 / programDurationMs));
}

// Looks at step moves only; joystick motion and stuckRunning do not count here, though motor query
// 107 reports both.
bool NmxSimController::motorsMoving() const
{
    for (const Motor& m : motors) {
        if (m.stepMoveActive)
            return true;
    }
    return false;
}

void NmxSimController::advance(qint64 nowMs)
{
    // A clock that steps back counts as no time passed, so motors never run in reverse because of
    // it.
    const double seconds = double(qMax<qint64>(0, nowMs - m_lastAdvanceMs)) / 1000.0;
    m_lastAdvanceMs = nowMs;
    for (Motor& m : motors) {
        // Timed moves are interpolated from their start instead of being summed up, so the result
        // does not depend on how often requests arrive. From 0 to 1000 with moveTimeMs 2000, the
        // position after 500 ms is 250.
        if (m.stepMoveActive && moveTimeMs > 0) {
            const qint64 elapsed = nowMs - m.moveStartMs;
            if (elapsed >= moveTimeMs) {
                m.position = m.target;
                m.stepMoveActive = false;
            } else {
                m.position = m.moveFrom + (m.target - m.moveFrom) * double(elapsed) / double(moveTimeMs);
            }
        } else if (m.stepMoveActive) {
            // At 4000 steps per second, 250 ms allows 1000 steps. A motor with no more than that
            // left lands exactly on the target, so it cannot overshoot and swing back.
            const double step = stepSpeed * seconds;
            const double distance = m.target - m.position;
            if (std::fabs(distance) <= step) {
                m.position = m.target;
                m.stepMoveActive = false;
            } else {
                m.position += distance > 0 ? step : -step;
            }
        } else if (joystickMode && m.continuousSpeed != 0.0f) {
            m.position += double(m.continuousSpeed) * seconds;
        }
    }
    // The run time is pinned to the duration when the program ends, so later queries still report
    // the full time and 100 percent until a new start or a stop clears it.
    if (programStatusRaw == 2 && programRunTimeMs(nowMs) >= qint64(programDurationMs)) {
        m_runAccumulatedMs = programDurationMs;
        m_runStartedMs = -1;
        programStatusRaw = 0;
    }
}

NmxSimController::Answer NmxSimController::handle(quint8 address, quint8 subAddress, quint8 command,
                                                  const QByteArray& payload, qint64 nowMs)
{
    // Runs before the address check, so even a request that gets no answer moves the model on. The
    // handlers rely on it: a move begun at nowMs must not be credited with time that passed before
    // it.
    advance(nowMs);
    // Address 0 is the broadcast address: every device listens, none answers.
    if (address == 0 || address != m_address)
        return {};
    switch (subAddress) {
    case 0:
        return controllerRequest(command, payload, nowMs);
    case 1:
    case 2:
    case 3:
        return motorRequest(motors[subAddress - 1], subAddress, command, payload, nowMs);
    case 4:
        return cameraRequest(command, payload, nowMs);
    case 5:
        return keyFrameRequest(command, payload);
    default:
        return refuse(subAddress);
    }
}

NmxSimController::Answer NmxSimController::controllerRequest(quint8 command, const QByteArray& payload, qint64 nowMs)
{
    quint8 b = 0;
    switch (command) {
    case 1:
        if (!readU8(payload, 0, &b))
            return refuse(0);
        if (b == 2)
            return {true, frame(m_address, 0, 1, text(name.toLatin1()))};
        if (b == 3)
            return value(0, TypeUInt16, version);
        return refuse(0);
    // Only a stopped program starts from zero; a paused one keeps its accumulated time. A start
    // while running changes nothing but is still acknowledged. The program is a clock only and
    // does not drive the motors.
    case 2: // start or resume
        if (programStatusRaw != 2) {
            if (programStatusRaw == 0)
                m_runAccumulatedMs = 0;
            m_runStartedMs = nowMs;
            programStatusRaw = 2;
        }
        return ack(0);
    case 3: // pause
        if (programStatusRaw == 2) {
            m_runAccumulatedMs += nowMs - m_runStartedMs;
            m_runStartedMs = -1;
            programStatusRaw = 1;
        }
        return ack(0);
    // Clears the run time as well, so unlike a program that ran to its end, a stopped one reports
    // a run time of 0.
    case 4: // stop
        programStatusRaw = 0;
        m_runStartedMs = -1;
        m_runAccumulatedMs = 0;
        return ack(0);
    // The argument must be present, but its value is not stored.
    case 14:
        return readU8(payload, 0, &b) ? ack(0) : refuse(0);
    case 22:
        if (!readU8(payload, 0, &b) || b > 2)
            return refuse(0);
        programMode = b;
        return ack(0);
    case 23:
        if (!readU8(payload, 0, &b))
            return refuse(0);
        // Leaving joystick mode ends continuous motion; its speed is kept
        // as the speed of the next step moves.
        joystickMode = b == 1;
        return ack(0);
    case 24:
        if (!readU8(payload, 0, &b))
            return refuse(0);
        pingPong = b == 1;
        return ack(0);
    case 25:
        for (Motor& m : motors) {
            m.continuousSpeed = 0.0f;
            beginStepMove(m, m.programStart, nowMs);
            if (!m.stepMoveActive)
                m.position = m.programStart;
        }
        return ack(0);
    // Positions are fractional while a motor travels, so the captured point is rounded to a whole
    // step, as it is for the end point below.
    case 26:
        for (Motor& m : motors)
            m.programStart = qint32(std::lround(m.position));
        return ack(0);
    case 27:
        for (Motor& m : motors)
            m.programEnd = qint32(std::lround(m.position));
        return ack(0);
    case 101:
        return value(0, TypeUInt8, programStatusRaw);
    case 107:
        return value(0, TypeInt32, voltageHundredths);
    case 108:
        return value(0, TypeInt32, currentHundredths);
    case 118:
        return value(0, TypeUInt8, programMode);
    case 120:
        return value(0, TypeUInt8, joystickMode ? 1 : 0);
    case 121:
        return value(0, TypeUInt8, pingPong ? 1 : 0);
    case 123:
        return value(0, TypeUInt32, programProgress(nowMs));
    case 124:
    case 140:
        return value(0, TypeUInt8, 0);
    case 125:
        return value(0, TypeUInt32, programRunTimeMs(nowMs));
    case 128:
        return value(0, TypeUInt8, motorsMoving() ? 1 : 0);
    case 129:
        return value(0, TypeUInt8, canStart ? 1 : 0);
    default:
        return refuse(0);
    }
}

// Replaces any move in progress, starting from where the motor is now. A target equal to the
// current position leaves the motor idle, so a zero-length move never reads as running.
void NmxSimController::beginStepMove(Motor& m, double target, qint64 nowMs)
{
    m.target = target;
    m.moveFrom = m.position;
    m.moveStartMs = nowMs;
    m.stepMoveActive = m.target != m.position;
}

void NmxSimController::loadKeyFrameFixture()
{
    const int counts[3] = {2, 0, 5};
    for (int a = 0; a < 3; ++a) {
        axes[a].value = 1000 * (a + 1);
        // Clearing first lets the fixture be loaded again without doubling the key frames. The
        // empty middle axis exercises the case where every index is refused.
        axes[a].keyFrames.clear();
        for (int i = 0; i < counts[a]; ++i) {
            KeyFrame k;
            for (int v = 0; v < 3; ++v)
                k.values[v] = a * 100 + i * 10 + v + 0.25;
            axes[a].keyFrames.append(k);
        }
    }
}

NmxSimController::Answer NmxSimController::motorRequest(Motor& m, quint8 sub, quint8 command, const QByteArray& payload,
                                                        qint64 nowMs)
{
    quint8 b = 0;
    quint16 w = 0;
    quint32 d = 0;
    float f = 0.0f;
    switch (command) {
    case 2:
        if (!readU8(payload, 0, &b))
            return refuse(sub);
        m.sleep = b == 1;
        return ack(sub);
    case 3:
        if (!readU8(payload, 0, &b))
            return refuse(sub);
        m.enabled = b == 1;
        return ack(sub);
    // Halts where the motor stands: both kinds of motion end, and the position is kept.
    case 4:
        m.stepMoveActive = false;
        m.continuousSpeed = 0.0f;
        return ack(sub);
    case 5:
        if (!readU16(payload, 0, &w))
            return refuse(sub);
        m.backlash = w;
        return ack(sub);
    case 6:
        if (!readU8(payload, 0, &b))
            return refuse(sub);
        m.microstep = b;
        return ack(sub);
    case 8:
        if (!readU8(payload, 0, &b))
            return refuse(sub);
        m.direction = b;
        return ack(sub);
    case 13:
        // The continuous-move speed is obeyed but never answered.
        if (readFloat(payload, 0, &f) && std::isfinite(f)) {
            m.continuousSpeed = f;
            // A non-zero speed cancels a step move, which advance() would otherwise put first. A
            // speed of zero leaves a step move running.
            if (f != 0.0f)
                m.stepMoveActive = false;
        }
        return {};
    case 14:
        if (!readFloat(payload, 0, &f))
            return refuse(sub);
        m.continuousRate = f;
        return ack(sub);
    // A relative move: one direction byte, then an unsigned step count. The position is rounded
    // first so that the target is a whole step: from 10.4, 100 steps forward ends at 110. The
    // count is made a double before it is negated, since negating it unsigned would wrap. A
    // running move is replaced, and the distance counts from the present position, not from the
    // old target.
    case 15:
        if (!readU8(payload, 0, &b) || !readU32(payload, 1, &d))
            return refuse(sub);
        m.continuousSpeed = 0.0f;
        m.position = std::round(m.position);
        beginStepMove(m, m.position + (b == 1 ? double(d) : -double(d)), nowMs);
        return ack(sub);
    case 16:
        if (!readU32(payload, 0, &d))
            return refuse(sub);
        // The unsigned bits are read as a signed position, so FF FF FF 9C means -100.
        m.programStart = qint32(d);
        return ack(sub);
    case 17:
        if (!readU32(payload, 0, &d))
            return refuse(sub);
        m.programEnd = qint32(d);
        return ack(sub);
    case 18:
        if (!readU8(payload, 0, &b) || b < 1 || b > 3)
            return refuse(sub);
        m.easing = b;
        return ack(sub);
    case 19:
    case 20:
    case 21:
    case 22:
    case 25: {
        if (!readU32(payload, 0, &d))
            return refuse(sub);
        // The five settings share one type and payload, so only the destination differs; command
        // 25 is the case left over, leadout.
        quint32* field = command == 19 ? &m.leadin : command == 20 ? &m.travel : command == 21 ? &m.accel
                       : command == 22 ? &m.decel : &m.leadout;
        *field = d;
        return ack(sub);
    }
    case 23:
    case 24:
        m.continuousSpeed = 0.0f;
        beginStepMove(m, command == 23 ? m.programStart : m.programEnd, nowMs);
        return ack(sub);
    // Back to the defaults of Motor, which also drops any move and sets the position to 0.
    case 27:
    {
        const bool stuck = m.stuckRunning; // a fault of the test, not of the motor's settings
        m = Motor();
        m.stuckRunning = stuck;
        return ack(sub);
    }
    case 100:
        return value(sub, TypeUInt8, m.enabled ? 1 : 0);
    case 101:
        return value(sub, TypeUInt16, m.backlash);
    case 102:
        return value(sub, TypeUInt8, m.microstep);
    case 103:
        return value(sub, TypeUInt8, m.direction);
    case 106:
        return value(sub, TypeInt32, std::lround(m.position));
    case 107:
        // Continuous speed counts only in joystick mode, matching the condition under which
        // advance() applies it.
        return value(sub, TypeUInt8,
                     (m.stuckRunning || m.stepMoveActive || (joystickMode && m.continuousSpeed != 0.0f)) ? 1 : 0);
    case 110:
        return value(sub, TypeUInt8, m.easing);
    case 111:
        return value(sub, TypeInt32, m.programStart);
    case 112:
        return value(sub, TypeInt32, m.programEnd);
    case 113:
        return value(sub, TypeUInt32, m.travel);
    case 114:
        return value(sub, TypeUInt32, m.leadin);
    case 115:
        return value(sub, TypeUInt32, m.accel);
    case 116:
        return value(sub, TypeUInt32, m.decel);
    case 117:
        return value(sub, TypeUInt8, m.sleep ? 1 : 0);
    case 119:
        return value(sub, TypeUInt32, m.leadout);
    case 104:
    case 105:
    case 108:
    case 109:
    case 118:
        return value(sub, TypeUInt8, 0);
    default:
        return refuse(sub);
    }
}

NmxSimController::Answer NmxSimController::cameraRequest(quint8 command, const QByteArray& payload, qint64 nowMs)
{
    constexpr quint8 sub = 4;
    Camera& c = camera;
    quint8 b = 0;
    quint16 w = 0;
    quint32 d = 0;
    switch (command) {
    case 2:
        if (!readU8(payload, 0, &b))
            return refuse(sub);
        c.enabled = b == 1;
        return ack(sub);
    case 3: // expose now: focus, delay, then the trigger time
        // The busy period is fixed at this moment, so later changes to the times do not affect it.
        // With the default settings it lasts 0 + 0 + 100 ms. Another trigger while busy counts a
        // further shot and begins the period anew.
        c.busyUntilMs = nowMs + c.focusTime + c.exposureDelay + c.triggerTime;
        ++c.currentShots;
        return ack(sub);
    case 4:
    case 10:
        if (!readU32(payload, 0, &d))
            return refuse(sub);
        (command == 4 ? c.triggerTime : c.intervalTime) = d;
        return ack(sub);
    case 5:
    case 6:
    case 7:
        if (!readU16(payload, 0, &w))
            return refuse(sub);
        (command == 5 ? c.focusTime : command == 6 ? c.maxShots : c.exposureDelay) = w;
        return ack(sub);
    case 8:
    case 9:
        if (!readU8(payload, 0, &b))
            return refuse(sub);
        (command == 8 ? c.focusWithShutter : c.mirrorUp) = b == 1;
        return ack(sub);
    case 100:
        return value(sub, TypeUInt8, c.enabled ? 1 : 0);
    case 101:
        // Worked out from the clock on each query, so no step is needed to end an exposure; at
        // busyUntilMs itself the camera is already idle.
        return value(sub, TypeUInt8, nowMs < c.busyUntilMs ? 1 : 0);
    case 102:
        return value(sub, TypeUInt32, c.triggerTime);
    case 103:
        return value(sub, TypeUInt16, c.focusTime);
    case 104:
        return value(sub, TypeUInt16, c.maxShots);
    case 105:
        return value(sub, TypeUInt16, c.exposureDelay);
    case 106:
        return value(sub, TypeUInt8, c.focusWithShutter ? 1 : 0);
    case 107:
        return value(sub, TypeUInt8, c.mirrorUp ? 1 : 0);
    case 108:
        return value(sub, TypeUInt32, c.intervalTime);
    case 109:
        return value(sub, TypeUInt16, c.currentShots);
    default:
        return refuse(sub);
    }
}

NmxSimController::Answer NmxSimController::keyFrameRequest(quint8 command, const QByteArray& payload)
{
    constexpr quint8 sub = 5;
    quint16 w = 0;
    switch (command) {
    case 10:
        // The limit keeps selectedAxis a valid index into axes, which the queries below use
        // without checking. A refused request leaves the former selection in place.
        if (!readU16(payload, 0, &w) || w > 2)
            return refuse(sub);
        selectedAxis = w;
        return ack(sub);
    case 20:
        // Starts from stopped and resumes from paused alike.
        if (keyFrameStatus == 0 || keyFrameStatus == 2)
            keyFrameStatus = 1;
        return ack(sub);
    case 21:
        if (keyFrameStatus == 1)
            keyFrameStatus = 2;
        return ack(sub);
    case 22:
        keyFrameStatus = 0;
        return ack(sub);
    case 100:
        return value(sub, TypeUInt16, axes[selectedAxis].keyFrames.size());
    case 101:
        return value(sub, TypeInt32, axes[selectedAxis].value);
    case 107:
    case 121:
    case 122:
        return value(sub, TypeUInt8, 0);
    case 120:
        return value(sub, TypeUInt8, keyFrameStatus);
    case 123:
        // Not tied to the clock: a fixed 50 while running or paused, and 0 once stopped.
        return value(sub, TypeInt32, keyFrameStatus == 0 ? 0 : 50);
    case 130:
    case 131:
    case 132: {
        // The payload picks the key frame on the selected axis; an index past the end is refused
        // before the list is read.
        if (!readU16(payload, 0, &w) || w >= axes[selectedAxis].keyFrames.size())
            return refuse(sub);
        // Commands 130, 131 and 132 choose values 0, 1 and 2. With the fixture, axis 2, key frame
        // 3 and command 131 give 231.25, sent as 23125.
        const double v = axes[selectedAxis].keyFrames.at(w).values[command - 130];
        return value(sub, TypeFixed100, std::llround(v * 100.0));
    }
    default:
        return refuse(sub);
    }
}
