// The simulated Nikon's shutter, autofocus, lens and recording over time:
// the handlers wrap the plain Nikon ones, which still make the pictures and
// their events once the exposure is over.

#include "simcamera.h"
#include "simnikoncapture.h"

#include <QElapsedTimer>

namespace lqsim {

namespace {

constexpr quint16 kBulbOpen = 0xA200;
constexpr quint16 kOutOfFocus = 0xA002;
constexpr quint16 kAtEnd = 0xA00C;
constexpr quint16 kMovedLess = 0xA00E;
constexpr quint32 kBulbShutter = 0xFFFFFFFFu;
constexpr quint32 kMirrorUpMode = 0x8012u;
constexpr int kAfBusyPolls = 2;
constexpr qint64 kInstantExposureMs = 50;

qint64 nowMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

SimNikonCaptureState& state(SimCamera& cam)
{
    return cam.vendor().nikonCapture;
}

// 0xD100 holds numerator << 16 | denominator; 0 for bulb and anything odd.
qint64 exposureMs(quint32 shutter)
{
    const quint32 numerator = shutter >> 16, denominator = shutter & 0xFFFF;
    if (shutter == kBulbShutter || denominator == 0)
        return 0;
    return qint64(numerator) * 1000 / denominator;
}

// The release each capture operation stands for, as the plain handlers take
// it: 0x9207 with (AF, destination), 0x90C0 into the buffer memory.
SimRequest releaseRequest(quint16 code, quint32 tid, bool toBuffer)
{
    SimRequest rq;
    rq.tid = tid;
    if (code == 0x90C0 || code == 0x90CB || (code == 0x100E && toBuffer)) {
        rq.code = 0x90C0;
        rq.params = {0xFFFFFFFFu};
    } else {
        rq.code = 0x9207;
        rq.params = {0xFFFFFFFFu, toBuffer ? 1u : 0u};
    }
    return rq;
}

// The picture of the finished exposure: an HDR shot switches HDR off
// (announced before the picture), then the plain handler makes the files
// and their events.
void finishExposure(SimCamera& cam, const QHash<quint16, SimHandler>& plain)
{
    SimNikonCaptureState& s = state(cam);
    if (!s.capturePending)
        return;
    s.capturePending = false;
    s.exposureEndMs = 0;
    if (cam.hasProperty(0xD130) && cam.propertyValue(0xD130).toUInt() > 0)
        cam.setPropertyValue(0xD130, 0u);
    const SimRequest rq = releaseRequest(s.captureOperation, s.captureTid, s.captureToBuffer);
    const SimHandler handler = plain.value(rq.code);
    if (handler)
        handler(cam, rq);
}

// An exposure whose time is up ends at the next question the computer asks.
void finishIfDue(SimCamera& cam, const QHash<quint16, SimHandler>& plain)
{
    SimNikonCaptureState& s = state(cam);
    if (s.capturePending && !s.bulbOpen && nowMs() >= s.exposureEndMs)
        finishExposure(cam, plain);
}

SimReply release(SimCamera& cam, const SimRequest& rq, const QHash<quint16, SimHandler>& plain, bool toBuffer)
{
    SimNikonCaptureState& s = state(cam);
    finishIfDue(cam, plain);
    if (s.capturePending)
        return SimReply::error(Rc::DeviceBusy);
    ++s.releases;

    // Mirror-up mode: the first release raises the mirror, the second shoots.
    if (cam.propertyValue(0x5013).toUInt() == kMirrorUpMode && !s.mirrorRaised) {
        s.mirrorRaised = true;
        if (cam.hasProperty(0xD1F6))
            cam.setPropertyValue(0xD1F6, 1u);
        cam.raiseEvent(0xC106);
        return SimReply::ok();
    }
    if (s.mirrorRaised) {
        s.mirrorRaised = false;
        if (cam.hasProperty(0xD1F6))
            cam.setPropertyValue(0xD1F6, 0u);
    }

    if (!toBuffer && cam.defaultStorageId() == 0)
        return SimReply::error(Rc::StoreNotAvailable);
    s.capturePending = true;
    s.captureOperation = rq.code;
    s.captureTid = rq.tid;
    s.captureToBuffer = toBuffer;
    const quint32 shutter = cam.propertyValue(0xD100).toUInt();
    if (shutter == kBulbShutter && cam.propertyValue(0x500E).toUInt() == 1) {
        s.bulbOpen = true;
        return SimReply::ok();
    }
    const qint64 ms = exposureMs(shutter);
    s.exposureEndMs = nowMs() + ms;
    // A short exposure is over before the computer could ask.
    if (ms < kInstantExposureMs)
        finishExposure(cam, plain);
    return SimReply::ok();
}

} // namespace

void installNikonCaptureHandlers(QHash<quint16, SimHandler>& t)
{
    // The plain handlers, which make the pictures once an exposure is over.
    const QHash<quint16, SimHandler> plain = t;

    t.insert(0x9207, [plain](SimCamera& cam, const SimRequest& rq) {
        return release(cam, rq, plain, rq.param(1) == 1);
    });
    t.insert(0x90C0, [plain](SimCamera& cam, const SimRequest& rq) { return release(cam, rq, plain, true); });
    t.insert(0x90CB, [plain](SimCamera& cam, const SimRequest& rq) { return release(cam, rq, plain, true); });
    t.insert(0x100E, [plain](SimCamera& cam, const SimRequest& rq) { return release(cam, rq, plain, false); });

    t.insert(0x920C, [plain](SimCamera& cam, const SimRequest&) {
        SimNikonCaptureState& s = state(cam);
        if (s.bulbOpen) {
            s.bulbOpen = false;
            finishExposure(cam, plain);
        }
        return SimReply::ok();
    });

    t.insert(0x941D, [](SimCamera& cam, const SimRequest&) {
        SimNikonCaptureState& s = state(cam);
        if (s.mirrorRaised) {
            s.mirrorRaised = false;
            if (cam.hasProperty(0xD1F6))
                cam.setPropertyValue(0xD1F6, 0u);
        }
        return SimReply::ok();
    });

    t.insert(0x90C1, [](SimCamera& cam, const SimRequest&) {
        SimNikonCaptureState& s = state(cam);
        s.afBusyPolls = kAfBusyPolls;
        s.afResult = s.afFails ? kOutOfFocus : quint16(Rc::Ok);
        return SimReply::ok();
    });

    t.insert(0x9204, [](SimCamera& cam, const SimRequest& rq) {
        SimNikonCaptureState& s = state(cam);
        const quint32 direction = rq.param(0);
        const int steps = int(rq.param(1));
        if ((direction != 1 && direction != 2) || steps <= 0)
            return SimReply::error(Rc::InvalidParameter);
        s.driveBusyPolls = 1;
        if (!s.driveScript.isEmpty()) {
            s.driveResult = s.driveScript.takeFirst();
            if (s.driveResult == Rc::DeviceBusy)
                s.driveStuck = true;
            return SimReply::ok();
        }
        const int room = direction == 1 ? s.lensPosition : s.lensRange - s.lensPosition;
        const int moved = qMin(room, steps);
        s.lensPosition += direction == 1 ? -moved : moved;
        s.driveResult = moved == 0 ? kAtEnd : moved < steps ? kMovedLess : quint16(Rc::Ok);
        return SimReply::ok();
    });

    const SimHandler plainReady = plain.value(0x90C8);
    t.insert(0x90C8, [plain, plainReady](SimCamera& cam, const SimRequest& rq) {
        SimNikonCaptureState& s = state(cam);
        finishIfDue(cam, plain);
        if (s.driveStuck)
            return SimReply::error(Rc::DeviceBusy);
        if (s.capturePending && !s.bulbOpen)
            return SimReply::error(Rc::DeviceBusy);
        if (s.bulbOpen)
            return SimReply::error(kBulbOpen);
        if (s.afBusyPolls > 0) {
            if (--s.afBusyPolls > 0)
                return SimReply::error(Rc::DeviceBusy);
            return s.afResult == Rc::Ok ? SimReply::ok() : SimReply::error(s.afResult);
        }
        if (s.driveBusyPolls > 0) {
            --s.driveBusyPolls;
            return SimReply::error(Rc::DeviceBusy);
        }
        if (s.driveResult != 0) {
            const quint16 result = s.driveResult;
            s.driveResult = 0;
            return result == Rc::Ok ? SimReply::ok() : SimReply::error(result);
        }
        return plainReady ? plainReady(cam, rq) : SimReply::ok();
    });

    // The event polls also end an exposure whose time is up.
    for (quint16 poll : {quint16(0x941C), quint16(0x90C7)}) {
        const SimHandler inner = plain.value(poll);
        if (!inner)
            continue;
        t.insert(poll, [plain, inner](SimCamera& cam, const SimRequest& rq) {
            finishIfDue(cam, plain);
            return inner(cam, rq);
        });
    }
}

void nikonStopRecordingByCamera(SimCamera& camera)
{
    camera.runLocked([&camera]() {
        const quint32 recording = camera.propertyValue(0xD0A4).toUInt();
        camera.setPropertyValue(0xD0A4, recording & ~0x400u);
    });
}

} // namespace lqsim
