// The simulated Canon's shooting and focusing: the release stages (a half
// press, a full press that shoots, lifts the mirror or opens a bulb or
// continuous exposure held until its let-go, and the stage-3 exposure with
// the mirror up), the single release and bulb operations of bodies without
// stages, autofocus that reports its AF frame (0xD1D3), the lens drive, and
// the two structured properties: a custom-function block it decodes and
// reports back, and flash settings written in 72-byte blocks between the
// lock and unlock of its controls, reported as a rebuilt record.

#include "simcamera.h"
#include "simcanonrecords.h"
#include "simpersonality.h"
#include "simwire.h"

namespace lqsim {

namespace {

using canonsim::deliverPictures;
using canonsim::queueCaptureState;
using canonsim::queuePropertyValue;
using canonsim::queueStructuredValue;
using canonsim::shoot;

constexpr quint16 kShutterSpeed = 0xD102;
constexpr quint16 kExposureMode = 0xD105;
constexpr quint16 kDriveMode = 0xD106;
constexpr quint16 kMirror = 0xD1BF;
constexpr quint16 kCustomFunctions = 0xD1A0;
constexpr quint16 kFlash = 0xD1CB;
constexpr quint16 kAfFrames = 0xD1D3;
// Mirror property: 1 lock-up enabled, 2 the mirror is up.
constexpr quint32 kMirrorEnabled = 1;
constexpr quint32 kMirrorUp = 2;

// A property the body lacks reads as 0, which matches no mirror state, no bulb value and not drive
// mode 1, so its full press takes the plain single shot.
quint32 valueOf(SimCamera& cam, quint16 code)
{
    const SimProperty* p = cam.property(code);
    return p ? p->current.toUInt() : 0;
}

// Stores the value without checking what the property accepts, then queues the change for the
// computer. If the property is missing, nothing is stored or queued.
void setValue(SimCamera& cam, quint16 code, quint32 value)
{
    if (SimProperty* p = cam.property(code)) {
        p->current = value;
        queuePropertyValue(cam, code);
    }
}

bool isBulb(SimCamera& cam)
{
    return valueOf(cam, kShutterSpeed) == 0x0C || valueOf(cam, kExposureMode) == 4;
}

// The mirror property goes back to 1, not 0, so lock-up stays enabled and the next full press
// lifts the mirror again.
void mirrorDown(SimCamera& cam)
{
    if (valueOf(cam, kMirror) == kMirrorUp)
        setValue(cam, kMirror, kMirrorEnabled);
}

void closeExposure(SimCamera& cam)
{
    deliverPictures(cam);
    queueCaptureState(cam, false);
}

// ---- Release ----

SimReply press(SimCamera& cam, const SimRequest& rq)
{
    SimCanonShooting& s = cam.vendor().canonShooting;
    const quint32 stage = rq.param(0);
    // Tested before anything else, so a refused press moves no mirror, opens no exposure and
    // triggers no unplug.
    if (s.refuseStage == stage)
        return SimReply::error(Rc::DeviceBusy);
    // The order of the tests matters: with lock-up enabled the press lifts the mirror even in bulb
    // or continuous mode, and those branches are reached only when the property is not 1.
    if (stage == 2) {
        if (valueOf(cam, kMirror) == kMirrorEnabled) {
            // Lock-up: the full press lifts the mirror and exposes nothing.
            setValue(cam, kMirror, kMirrorUp);
        } else if (isBulb(cam)) {
            queueCaptureState(cam, true);
            // A bulb opened by a full press ends at the let-go of stage 1. The let-go of stage 2
            // that comes before it leaves the exposure open.
            s.openUntilStage = 1;
        } else if (valueOf(cam, kDriveMode) == 1) {
            queueCaptureState(cam, true);
            // A continuous press delivers once here and once more from closeExposure() at the
            // let-go of stage 2, so one press and let-go give two deliveries.
            deliverPictures(cam);
            s.openUntilStage = 2;
        } else {
            shoot(cam);
        }
    } else if (stage == 3) {
        if (isBulb(cam)) {
            queueCaptureState(cam, true);
            s.openUntilStage = 3;
        } else {
            shoot(cam);
            mirrorDown(cam);
        }
    }
    // Runs after the stage has taken effect, so the exposure is already made or open when the
    // fault is injected. The value 0 turns the hook off.
    if (s.unplugAfterStage != 0 && s.unplugAfterStage == stage)
        cam.injectFault(SimFault::Unplug, 0, 1);
    return SimReply::ok();
}

// Ends the exposure that press() left open, but only at the stage recorded in openUntilStage. Any
// other let-go, or one with nothing open, is answered with ok and changes nothing.
SimReply letGo(SimCamera& cam, const SimRequest& rq)
{
    SimCanonShooting& s = cam.vendor().canonShooting;
    const quint32 stage = rq.param(0);
    if (s.openUntilStage != 0 && stage == s.openUntilStage) {
        s.openUntilStage = 0;
        closeExposure(cam);
        if (stage == 3)
            mirrorDown(cam);
    }
    return SimReply::ok();
}

SimReply singleRelease(SimCamera& cam, const SimRequest&)
{
    shoot(cam);
    return SimReply::ok();
}

SimReply bulbStart(SimCamera& cam, const SimRequest&)
{
    SimCanonShooting& s = cam.vendor().canonShooting;
    if (s.bulbOperationOpen)
        return SimReply::error(Rc::DeviceBusy);
    s.bulbOperationOpen = true;
    queueCaptureState(cam, true);
    return SimReply::ok();
}

// Ending with no bulb open still succeeds but delivers nothing, so a repeated end cannot produce a
// second set of pictures. This flag is separate from openUntilStage, which the staged release
// uses.
SimReply bulbEnd(SimCamera& cam, const SimRequest&)
{
    SimCanonShooting& s = cam.vendor().canonShooting;
    if (s.bulbOperationOpen) {
        s.bulbOperationOpen = false;
        closeExposure(cam);
    }
    return SimReply::ok();
}

// ---- Focus ----

QByteArray afFrameRecord()
{
    // 8 bytes and two u16 not used, then the AF coordinate space and a frame.
    SimWriter w;
    w.zeros(8).u16(1).u16(0).u16(6000).u16(4000).u16(300).u16(200);
    return w.data();
}

SimReply startAutofocus(SimCamera& cam, const SimRequest&)
{
    queueStructuredValue(cam, kAfFrames, afFrameRecord());
    return SimReply::ok();
}

SimReply ok(SimCamera&, const SimRequest&)
{
    return SimReply::ok();
}

// ---- Controls lock ----

SimReply lockControls(SimCamera& cam, const SimRequest&)
{
    cam.vendor().canonShooting.controlsLocked = true;
    return SimReply::ok();
}

SimReply unlockControls(SimCamera& cam, const SimRequest&)
{
    SimCanonShooting& s = cam.vendor().canonShooting;
    s.controlsLocked = false;
    // Unlocking drops a block that was not closed, so after the next lock a new block of kind 2 is
    // needed before any setting.
    s.flashBlockOpen = false;
    return SimReply::ok();
}

// ---- Custom functions ----

// The values the simulated body takes for a function.
bool customValueAllowed(quint32 id, quint32 value)
{
    switch (id) {
    case 0x101: case 0x103: case 0x203: case 0x60F: case 0x811:
        return value <= 1;
    default:
        return value <= 3;
    }
}

// Decodes a block; false when it is malformed or holds a value the body
// does not take (nothing is kept then).
bool decodeCustomBlock(const QByteArray& block, const QMap<quint32, quint32>& known, QMap<quint32, quint32>* values)
{
    SimReader r(block);
    const quint32 size = r.u32();
    const quint32 groups = r.u32();
    // The size word must equal the real length, and the group count is held to what fits at 12
    // bytes per group header. With 24 bytes left, 2 groups pass and 3 are refused before the loop
    // starts.
    if (!r.ok() || size != quint32(block.size()) || groups > quint32(r.remaining() / 12))
        return false;
    // Starts from the known values, so functions the block does not mention keep theirs.
    QMap<quint32, quint32> out = known;
    for (quint32 g = 0; g < groups; ++g) {
        r.u32();
        r.u32();
        const quint32 functions = r.u32();
        if (!r.ok() || functions > quint32(r.remaining() / 8))
            return false;
        for (quint32 f = 0; f < functions; ++f) {
            const quint32 id = r.u32();
            const quint32 n = r.u32();
            // A function needs at least one value and an id the body already has. Dividing the
            // remaining bytes by 4 avoids the overflow that multiplying n could cause.
            if (!r.ok() || n == 0 || n > quint32(r.remaining() / 4) || !known.contains(id))
                return false;
            const quint32 first = r.u32();
            // Only the first value is kept; the others are read so that the next function starts
            // at the right byte.
            for (quint32 i = 1; i < n; ++i)
                r.u32();
            if (!customValueAllowed(id, first))
                return false;
            out.insert(id, first);
        }
    }
    if (!r.ok())
        return false;
    *values = out;
    return true;
}

// ---- Flash ----

struct FlashPlace
{
    // Compared as a whole with the mask word of the block, so a mask with two bits set matches no
    // entry. Several settings share an offset, and the mask alone tells them apart.
    quint16 mask;
    quint16 id;
    // Counted from byte 31 of the block: offset 14 is byte 45.
    int offset;
};

// Where the settings of an E-TTL wireless flash (type 17, mode 0, wireless
// on) are in a setting block: the body knows its flash by the mask.
const FlashPlace kFlashPlaces[] = {
    {0x0001, 3, 14}, {0x0002, 5, 14}, {0x0008, 8, 14}, {0x0004, 7, 18}, {0x0020, 9, 16}, {0x0010, 10, 17},
    {0x0400, 11, 15}, {0x0100, 12, 19}, {0x0200, 15, 15}, {0x0800, 13, 20}, {0x1000, 14, 21},
};

bool flashValueAllowed(quint16 id, quint8 value)
{
    switch (id) {
    case 7:
        // Takes 0 or an odd number up to 15: 7 passes, 8 is refused.
        return value <= 15 && (value == 0 || value % 2 == 1);
    case 11:
        return value <= 2;
    case 12:
        return value >= 1 && value <= 4;
    default:
        return true;
    }
}

// Builds 33 bytes from the stored settings; a setting missing from the map is written as 0.
QByteArray flashRecord(const QMap<quint16, quint8>& f)
{
    SimWriter w;
    w.u32(0).u8(4).u8(17).u8(f.value(3)).u8(f.value(5)).u8(f.value(6)).zeros(16);
    // Settings 15 and 11 share one byte. As writeFlashBlock() stores them they use bit 3 and bits
    // 0 to 1, so 8 and 2 combine to 10 without a clash.
    w.u8(quint8(f.value(8) + 16)).u8(quint8(f.value(15) | f.value(11)));
    for (quint16 id : {9, 10, 7, 12, 13, 14})
        w.u8(f.value(id));
    return w.data();
}

// Takes one block of a sequence: kind 2 opens it, each kind 4 stores one setting at once, and kind
// 6 closes it and queues the rebuilt record. The computer therefore sees one report per sequence.
SimReply writeFlashBlock(SimCamera& cam, const QByteArray& value)
{
    SimCanonShooting& s = cam.vendor().canonShooting;
    if (!s.controlsLocked)
        return SimReply::error(Rc::AccessDenied);
    // `value` starts at offset 20 of the 72-byte block.
    if (value.size() != 52)
        return SimReply::error(Rc::InvalidParameter);
    const auto byte = [&value](int blockOffset) { return quint8(value.at(blockOffset - 20)); };
    const quint8 kind = byte(24);
    if (kind == 2) {
        s.flashBlockOpen = true;
        return SimReply::ok();
    }
    if (!s.flashBlockOpen)
        return SimReply::error(Rc::InvalidParameter);
    if (kind == 6) {
        s.flashBlockOpen = false;
        queueStructuredValue(cam, kFlash, flashRecord(s.flash));
        return SimReply::ok();
    }
    if (kind != 4)
        return SimReply::error(Rc::InvalidParameter);
    // The mask is stored low byte first: bytes 0x00 and 0x04 give 0x0400, which selects setting
    // 11.
    const quint16 mask = quint16(byte(29) | (byte(30) << 8));
    if (mask == 0) {
        // A zero mask carries setting 6, taken as byte 28 less 4, so a byte of 5 stores 1.
        s.flash.insert(6, quint8(byte(28) - 4));
        return SimReply::ok();
    }
    for (const FlashPlace& place : kFlashPlaces) {
        if (place.mask != mask)
            continue;
        quint8 v = byte(31 + place.offset);
        if (place.id == 5 && v == 16)
            v = 1;
        if (!flashValueAllowed(place.id, v))
            return SimReply::error(Rc::InvalidDevicePropValue);
        // Setting 15 accepts any byte but keeps only bit 3, so 0x0A is stored as 8 and cannot
        // spill into the bits of setting 11.
        if (place.id == 11 || place.id == 15)
            v = place.id == 11 ? (v & 3) : (v & 8);
        s.flash.insert(place.id, v);
        return SimReply::ok();
    }
    return SimReply::error(Rc::InvalidDevicePropValue);
}

} // namespace

namespace canonsim {

void queueStructuredValues(SimCamera& cam)
{
    const SimCanonShooting& s = cam.vendor().canonShooting;
    if (!s.customBlock.isEmpty())
        queueStructuredValue(cam, kCustomFunctions, s.customBlock);
    if (!s.flash.isEmpty())
        queueStructuredValue(cam, kFlash, flashRecord(s.flash));
}

// True means the write was handled here and *reply is filled in, even with an error. False leaves
// *reply untouched, as for another code or a property whose stored state is empty.
bool writeStructured(SimCamera& cam, quint16 code, const QByteArray& value, SimReply* reply)
{
    SimCanonShooting& s = cam.vendor().canonShooting;
    if (code == kCustomFunctions && !s.customBlock.isEmpty()) {
        QMap<quint32, quint32> values;
        if (!decodeCustomBlock(value, s.customValues, &values)) {
            *reply = SimReply::error(Rc::InvalidDevicePropValue);
            return true;
        }
        s.customValues = values;
        s.customBlock = value;
        queueStructuredValue(cam, kCustomFunctions, value);
        *reply = SimReply::ok();
        return true;
    }
    if (code == kFlash && !s.flash.isEmpty()) {
        *reply = writeFlashBlock(cam, value);
        return true;
    }
    return false;
}

// Must run before installCanonLiveViewHandlers(), which wraps the handlers it finds for 0x9154 and
// 0x9160. In the other order these inserts would replace the wrappers and the frames would carry
// no focus result.
void installCanonCaptureHandlers(QHash<quint16, SimHandler>& t)
{
    t.insert(0x910F, singleRelease);
    t.insert(0x911B, lockControls);
    t.insert(0x911C, unlockControls);
    t.insert(0x9125, bulbStart);
    t.insert(0x9126, bulbEnd);
    t.insert(0x9128, press);
    t.insert(0x9129, letGo);
    t.insert(0x9154, startAutofocus);
    t.insert(0x9155, ok);
    t.insert(0x9160, ok);
}

} // namespace canonsim

// ---------------------------------------------------------------------------
// Test hooks

void canonSetReleaseFaults(SimCamera& camera, quint32 refuseStage, quint32 unplugAfterStage)
{
    camera.runLocked([&] {
        camera.vendor().canonShooting.refuseStage = refuseStage;
        camera.vendor().canonShooting.unplugAfterStage = unplugAfterStage;
    });
}

void canonSetCustomFunctions(SimCamera& camera, const QByteArray& block)
{
    camera.runLocked([&] {
        QMap<quint32, quint32> values;
        // Every function of the block is one the body has.
        SimReader r(block);
        r.u32();
        const quint32 groups = r.u32();
        for (quint32 g = 0; g < groups && r.ok(); ++g) {
            r.u32();
            r.u32();
            const quint32 functions = r.u32();
            for (quint32 f = 0; f < functions && r.ok(); ++f) {
                const quint32 id = r.u32();
                const quint32 n = r.u32();
                for (quint32 i = 0; i < n && r.ok(); ++i) {
                    const quint32 v = r.u32();
                    if (i == 0)
                        values.insert(id, v);
                }
            }
        }
        // These ids become the set that decodeCustomBlock() accepts in later writes.
        camera.vendor().canonShooting.customValues = values;
        camera.vendor().canonShooting.customBlock = block;
        // With event mode off nothing is queued, but the block is stored, so
        // queueStructuredValues() can still report it later.
        if (camera.vendor().canonEventMode != 0)
            queueStructuredValue(camera, kCustomFunctions, block);
    });
}

void canonSetFlash(SimCamera& camera, const QMap<quint16, quint8>& settings)
{
    camera.runLocked([&] {
        camera.vendor().canonShooting.flash = settings;
        if (camera.vendor().canonEventMode != 0)
            queueStructuredValue(camera, kFlash, flashRecord(settings));
    });
}

QMap<quint16, quint8> canonFlash(SimCamera& camera)
{
    QMap<quint16, quint8> out;
    camera.runLocked([&] { out = camera.vendor().canonShooting.flash; });
    return out;
}

QMap<quint32, quint32> canonCustomValues(SimCamera& camera)
{
    QMap<quint32, quint32> out;
    camera.runLocked([&] { out = camera.vendor().canonShooting.customValues; });
    return out;
}

} // namespace lqsim
