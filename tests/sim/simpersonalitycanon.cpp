// The Canon personality: the generic camera's standard operations and 0x5001
// in its DeviceInfo, the vendor's operations, and properties that live in the
// event list as on a real body. The first list after the event mode is set
// carries every property's value (0xC189) and allowed values (0xC18A); later
// lists carry the values asked for with 0x9127, those written with 0x9110
// (checked against the allowed values) and those a test turns on the "dial".
// A shot pushes its picture to the computer (0xC186, or 0xC1A9 on newer
// products) when bit 0x4 of 0xD11C is set and holds it until 0x9117; one
// declined with 0x9118 goes to the card when it is closed. A picture stored
// on the card, either way, is announced there (0xC1A7). Capture states come
// as 0xC1F4, or as 0xC18B on older products.

#include "simcamera.h"
#include "simcanonrecords.h"
#include "simpersonality.h"

namespace lqsim {

namespace {

using P = SimProperty;

constexpr quint32 kRecValue = 0xC189;
constexpr quint32 kRecValues = 0xC18A;
constexpr quint32 kRecStateOld = 0xC18B;
constexpr quint32 kRecState = 0xC1F4;
constexpr quint32 kRecPushed = 0xC186;
constexpr quint32 kRecPushedEx = 0xC1A9;
constexpr quint32 kRecOnCard = 0xC1A7;
constexpr quint32 kDestinationHost = 0x4;

// Canon properties whose value is text.
bool isTextProperty(quint16 code)
{
    return code == 0xD115 || code == 0xD1AF || code == 0xD1D0 || code == 0xD1D1;
}

// Older bodies report the capture state in the older record; newer ones
// push with the longer object record.
bool usesOlderCaptureState(quint16 product)
{
    return product < 0x3200;
}

bool usesLongPushRecord(quint16 product)
{
    return product >= 0x3250;
}

QByteArray record(quint32 type, const QByteArray& payload)
{
    return canonsim::eventRecord(type, payload);
}

QByteArray valueRecord(const SimProperty& p)
{
    SimWriter w;
    w.u32(p.code);
    if (isTextProperty(p.code))
        w.bytes(p.current.toString().toLatin1()).u8(0);
    else
        w.u32(p.current.toUInt());
    return record(kRecValue, w.data());
}

QByteArray valuesRecord(const SimProperty& p)
{
    SimWriter w;
    w.u32(p.code).u32(3).u32(quint32(p.values.size()));
    for (const QVariant& v : p.values)
        w.u32(v.toUInt());
    return record(kRecValues, w.data());
}

void queue(SimCamera& cam, const QByteArray& bytes)
{
    canonsim::queueRecord(cam, bytes);
}

void queueValue(SimCamera& cam, quint16 code)
{
    if (const SimProperty* p = cam.property(code))
        queue(cam, valueRecord(*p));
}

void queueFullDump(SimCamera& cam)
{
    for (const SimProperty& p : cam.personality().hiddenProperties) {
        const SimProperty* now = cam.property(p.code);
        if (!now)
            continue;
        queue(cam, valueRecord(*now));
        if (now->form == SimProperty::Enumeration)
            queue(cam, valuesRecord(*now));
    }
    canonsim::queueStructuredValues(cam);
}

QByteArray pushRecord(quint16 product, quint32 handle, quint16 format, quint32 size, const QByteArray& name)
{
    SimWriter w;
    w.u32(handle).u32(format).u32(0).u32(size).u32(0);
    if (usesLongPushRecord(product))
        w.u32(0);
    w.bytes(name).u8(0);
    return record(usesLongPushRecord(product) ? kRecPushedEx : kRecPushed, w.data());
}

// Every picture that lands on the card is announced by its card handle, as a
// body does for a shot it stores there.
void announceOnCard(SimCamera& cam, quint32 handle)
{
    const SimObject* o = cam.store().object(handle);
    if (!o)
        return;
    SimWriter w;
    w.u32(handle).zeros(7 * 4).bytes(o->name.toLatin1()).u8(0);
    queue(cam, record(kRecOnCard, w.data()));
}

quint32 pushHeld(SimCamera& cam, quint32 handle)
{
    const SimObject* o = cam.store().object(handle);
    if (!o)
        return 0;
    cam.vendor().canonHeld.append(handle);
    queue(cam, pushRecord(cam.personality().usbProductId, handle, o->format, o->size, o->name.toLatin1()));
    return handle;
}

} // namespace

namespace canonsim {

QByteArray eventRecord(quint32 type, const QByteArray& payload)
{
    SimWriter w;
    w.u32(quint32(8 + payload.size())).u32(type).bytes(payload);
    return w.data();
}

void queueRecord(SimCamera& cam, const QByteArray& bytes)
{
    cam.vendor().canonRecords.append(bytes);
}

void queuePropertyValue(SimCamera& cam, quint16 code)
{
    queueValue(cam, code);
}

void queueStructuredValue(SimCamera& cam, quint16 code, const QByteArray& value)
{
    SimWriter w;
    w.u32(code).bytes(value);
    queue(cam, record(kRecValue, w.data()));
}

void queueCaptureState(SimCamera& cam, bool start)
{
    SimWriter w;
    if (usesOlderCaptureState(cam.personality().usbProductId)) {
        w.u32(start ? 1 : 0);
        queue(cam, record(kRecStateOld, w.data()));
    } else if (start) {
        w.u32(0);
        queue(cam, record(kRecState, w.data()));
    } else {
        w.u32(1);
        queue(cam, record(kRecState, w.data()));
        SimWriter notify;
        notify.u32(2);
        queue(cam, record(kRecState, notify.data()));
    }
}

quint32 deliverPictures(SimCamera& cam)
{
    const SimProperty* destination = cam.property(0xD11C);
    const bool toHost = destination && (destination->current.toUInt() & kDestinationHost);
    const QVector<quint32> handles = cam.captureObjects(0, toHost);
    for (quint32 h : handles) {
        if (toHost)
            pushHeld(cam, h);
        else
            announceOnCard(cam, h);
    }
    return handles.value(0);
}

quint32 shoot(SimCamera& cam)
{
    queueCaptureState(cam, true);
    const quint32 handle = deliverPictures(cam);
    queueCaptureState(cam, false);
    return handle;
}

} // namespace canonsim

namespace {

using canonsim::shoot;

// ---- Operations ----

SimReply canonOk(SimCamera&, const SimRequest&)
{
    return SimReply::ok();
}

SimReply canonRemoteMode(SimCamera& cam, const SimRequest& rq)
{
    cam.vendor().canonRemoteMode = rq.param(0);
    return SimReply::ok();
}

SimReply canonEventMode(SimCamera& cam, const SimRequest& rq)
{
    const quint32 before = cam.vendor().canonEventMode;
    cam.vendor().canonEventMode = rq.param(0);
    // The camera tells everything once the computer follows its events.
    if (before == 0 && rq.param(0) != 0)
        queueFullDump(cam);
    return SimReply::ok();
}

SimReply canonEventList(SimCamera& cam, const SimRequest&)
{
    QByteArray data;
    data.swap(cam.vendor().canonRecords);
    // The list ends with an empty record.
    SimWriter end;
    end.u32(8).u32(0);
    return SimReply::withData(data + end.data());
}

SimReply canonRequestProperty(SimCamera& cam, const SimRequest& rq)
{
    const quint16 code = quint16(rq.param(0));
    if (!cam.property(code))
        return SimReply::error(Rc::DevicePropNotSupported);
    queueValue(cam, code);
    return SimReply::ok();
}

SimReply canonSetProperty(SimCamera& cam, const SimRequest& rq)
{
    SimReader r(rq.dataOut);
    const quint32 size = r.u32();
    const quint32 code = r.u32();
    if (!r.ok() || size < 12 || size > quint32(rq.dataOut.size()) || code > 0xFFFF)
        return SimReply::error(Rc::InvalidParameter);
    SimReply structured;
    if (canonsim::writeStructured(cam, quint16(code), rq.dataOut.mid(8, int(size) - 8), &structured))
        return structured;
    SimProperty* p = cam.property(quint16(code));
    if (!p)
        return SimReply::error(Rc::DevicePropNotSupported);
    if (!p->writable)
        return SimReply::error(Rc::AccessDenied);
    QVariant value;
    if (isTextProperty(p->code)) {
        QByteArray text = rq.dataOut.mid(8, int(size) - 8);
        const int nul = text.indexOf('\0');
        if (nul >= 0)
            text.truncate(nul);
        value = QString::fromLatin1(text);
    } else {
        const quint32 v = r.u32();
        if (!r.ok())
            return SimReply::error(Rc::InvalidParameter);
        value = v;
        if (p->form == SimProperty::Enumeration && !p->accepts(value)) {
            bool listed = false;
            for (const QVariant& allowed : p->values)
                listed = listed || allowed.toUInt() == v;
            if (!listed)
                return SimReply::error(Rc::InvalidDevicePropValue);
        }
    }
    p->current = value;
    queueValue(cam, p->code);
    return SimReply::ok();
}

SimReply canonPartialRead(SimCamera& cam, const SimRequest& rq)
{
    const SimObject* o = cam.store().object(rq.param(0));
    if (!o || o->isFolder())
        return SimReply::error(Rc::InvalidObjectHandle);
    if (rq.param(1) > o->size)
        return SimReply::error(Rc::InvalidParameter);
    return SimReply::withData(cam.store().read(o->handle, rq.param(1), rq.param(2)));
}

SimReply canonTransferDeclined(SimCamera& cam, const SimRequest& rq)
{
    if (!cam.vendor().canonHeld.contains(rq.param(0)))
        return SimReply::error(Rc::InvalidObjectHandle);
    if (!cam.vendor().canonDeclined.contains(rq.param(0)))
        cam.vendor().canonDeclined.append(rq.param(0));
    return SimReply::ok();
}

SimReply canonTransferDone(SimCamera& cam, const SimRequest& rq)
{
    const quint32 handle = rq.param(0);
    SimVendorState& v = cam.vendor();
    if (!v.canonHeld.removeOne(handle)) {
        // A picture on the card has no transfer to close; nothing changes.
        const SimObject* onCard = cam.store().object(handle);
        return onCard && !onCard->isFolder() ? SimReply::ok() : SimReply::error(Rc::InvalidObjectHandle);
    }
    const SimObject* o = cam.store().object(handle);
    if (v.canonDeclined.removeOne(handle) && o) {
        // Not taken: the picture is written to the card after all, under
        // its card handle, and announced like any picture stored there.
        const QString name = o->name;
        const quint16 format = o->format;
        const QByteArray thumb = o->thumb;
        const QByteArray data = cam.store().read(handle, 0, o->size);
        announceOnCard(cam, cam.store().addFile(cam.defaultStorageId(), cam.defaultFolder(), name, data, format, thumb));
    }
    cam.store().remove(handle);
    return SimReply::ok();
}

SimReply canonStorageDataset(SimCamera& cam, const SimRequest&)
{
    // A short dataset: the storage ids, as some initiators ask for them.
    SimWriter w;
    w.u32Array(cam.store().storageIds());
    return SimReply::withData(w.data());
}

} // namespace

void installCanonHandlers(QHash<quint16, SimHandler>& t)
{
    t.insert(0x902F, canonOk);
    t.insert(0x9107, canonPartialRead);
    t.insert(0x9108, canonStorageDataset);
    t.insert(0x9110, canonSetProperty);
    t.insert(0x9114, canonRemoteMode);
    t.insert(0x9115, canonEventMode);
    t.insert(0x9116, canonEventList);
    t.insert(0x9117, canonTransferDone);
    t.insert(0x9118, canonTransferDeclined);
    t.insert(0x911A, canonOk);
    t.insert(0x9127, canonRequestProperty);
    t.insert(0x912C, canonPartialRead);
    t.insert(0x913D, canonOk);
    t.insert(0x913F, canonOk);
    t.insert(0xA1E8, canonOk);
    canonsim::installCanonCaptureHandlers(t);
    canonsim::installCanonLiveViewHandlers(t);
}

SimPersonality SimPersonality::canon(quint16 productId)
{
    SimPersonality p = generic();
    p.name = QStringLiteral("canon");
    p.usbVendorId = 0x04A9;
    p.usbProductId = productId;
    p.vendorExtensionId = 0x0000000B;
    p.vendorExtensionVersion = 100;
    p.vendorExtensionDesc = QStringLiteral("microsoft.com: 1.0;");
    p.manufacturer = QStringLiteral("Canon Inc.");
    p.model = QStringLiteral("Canon EOS Sim %1").arg(productId, 4, 16, QLatin1Char('0'));
    p.deviceVersion = QStringLiteral("3-1.1.0");
    p.serialNumber = QStringLiteral("0123456789ab");
    // The standard operations a body lists, without the standard property
    // writes and captures it does through its own.
    p.operations = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009, 0x100A,
                    0x100B, 0x1014, 0x101B};
    p.addOperations({0x902F, 0x9107, 0x9108, 0x9110, 0x9114, 0x9115, 0x9116, 0x9117, 0x9118, 0x911A, 0x911B,
                     0x911C, 0x9127, 0x9128, 0x9129, 0x912C, 0x913D, 0x913F, 0x9154, 0x9155, 0x9160, 0xA1E8});
    p.addOperations({0x9133, 0x9134, 0x9153, 0x9158, 0x9159}); // live view
    p.events = {0x4002, 0x4006, 0xC181, 0xC186, 0xC189, 0xC18A, 0xC1A7, 0xC1F4};
    p.captureFormats = {Fmt::Jpeg, Fmt::CanonCr2};
    p.imageFormats = {Fmt::Association, Fmt::Jpeg, Fmt::CanonCr2};
    p.dataOutOperations = {0x9110};
    p.vendorEventPoll = false;
    p.filePrefix = QStringLiteral("IMG_");
    p.rawExtension = QStringLiteral("CR2");
    p.rawFormat = Fmt::CanonCr2;

    p.properties = {P::range(0x5001, Dt::UInt8, 75, 0, 100, 1, false)}; // battery level
    // Reported through the event list only.
    p.hiddenProperties = {
        P::enumeration(0xD101, Dt::UInt32, 0x30u, {0x20u, 0x28u, 0x30u, 0x38u, 0x40u}),            // aperture
        P::enumeration(0xD102, Dt::UInt32, 0x68u, {0x10u, 0x38u, 0x60u, 0x68u, 0x70u, 0x78u}),      // shutter speed
        P::enumeration(0xD103, Dt::UInt32, 0x50u, {0x48u, 0x50u, 0x58u, 0x60u, 0x68u}),             // ISO
        P::enumeration(0xD104, Dt::UInt32, 0x00u, {0xF8u, 0xFDu, 0x00u, 0x03u, 0x08u}),             // compensation
        P::enumeration(0xD105, Dt::UInt32, 3u, {0u, 1u, 2u, 3u, 4u}),                              // exposure mode
        P::enumeration(0xD106, Dt::UInt32, 0u, {0u, 1u}),                                          // drive mode
        P::enumeration(0xD108, Dt::UInt32, 0u, {0u, 1u, 2u, 3u}),                                  // AF mode
        P::enumeration(0xD109, Dt::UInt32, 0u, {0u, 1u, 2u}),                                      // white balance
        P::plain(0xD11B, Dt::UInt32, 999u, false),                                                 // free images
        P::plain(0xD11C, Dt::UInt32, 1u),                                                          // destination
        P::plain(0xD14B, Dt::UInt32, 0u),
        P::plain(0xD17C, Dt::UInt32, 1767225600u),                                                 // clock
        P::plain(0xD17E, Dt::UInt32, 0u),
        P::enumeration(0xD1B0, Dt::UInt32, 0u, {0u, 1u, 2u, 3u, 8u}),                              // live-view output
        P::plain(0xD1B8, Dt::UInt32, 0u),                                                          // movie recording
        P::plain(0xD1B3, Dt::UInt32, 1u),                                                          // live-view start
        P::plain(0xD1C1, Dt::UInt32, 0u),                                                          // live-view start
        P::enumeration(0xD1BA, Dt::UInt32, 0u, {0u, 1u, 2u}),                                      // live-view AF mode
        P::enumeration(0xD1BF, Dt::UInt32, 0u, {0u, 1u}),                                          // mirror up
        P::plain(0xD115, Dt::Str, QStringLiteral("Sim Artist")),
        P::plain(0xD1AF, Dt::Str, QStringLiteral("083012345678"), false),                          // body serial
        P::plain(0xD1D0, Dt::Str, QStringLiteral("Sim Owner")),
        P::plain(0xD1D1, Dt::Str, QStringLiteral("")),
    };
    installCanonHandlers(p.handlers);
    // A new session starts the camera's modes afresh: the next event mode
    // brings the full report again.
    for (quint16 code : {quint16(0x1002), quint16(0x1003)}) {
        const SimHandler standard = p.handlers.value(code);
        p.handlers.insert(code, [standard](SimCamera& cam, const SimRequest& rq) {
            const SimReply reply = standard(cam, rq);
            if (reply.code == Rc::Ok) {
                cam.vendor().canonRemoteMode = 0;
                cam.vendor().canonEventMode = 0;
                cam.vendor().canonRecords.clear();
                if (rq.code == 0x1003)
                    canonsim::endCanonLiveView(cam);
            }
            return reply;
        });
    }
    return p;
}

// ---------------------------------------------------------------------------
// Test hooks

void canonQueueRecords(SimCamera& camera, const QByteArray& records)
{
    camera.runLocked([&] { queue(camera, records); });
}

void canonQueueFault(SimCamera& camera, CanonRecordFault fault)
{
    camera.runLocked([&] {
        SimWriter w;
        switch (fault) {
        case CanonRecordFault::SizeZero:
            w.u32(0).u32(kRecValue).u32(0xD102).u32(0x10);
            break;
        case CanonRecordFault::SizeUnderHeader:
            w.u32(4).u32(kRecValue).u32(0xD102).u32(0x10);
            break;
        case CanonRecordFault::PastEnd:
            w.u32(0x7FFFFFF0).u32(kRecValue).u32(0xD102).u32(0x10);
            break;
        case CanonRecordFault::CountBeyondRecord:
            // Claims a thousand values, holds two; a value record follows.
            w.u32(8 + 4 + 8 + 8).u32(kRecValues).u32(0xD103).u32(3).u32(1000).u32(0x48).u32(0x50);
            w.bytes(record(kRecValue, QByteArray("\x03\xD1\x00\x00\x58\x00\x00\x00", 8)));
            break;
        case CanonRecordFault::NameWithPath: {
            const quint32 handle = camera.store().addFile(0, 0, QStringLiteral("x.CR2"), SimFixtures::raw(4096, 7),
                                                          Fmt::CanonCr2, QByteArray());
            camera.vendor().canonHeld.append(handle);
            w.bytes(pushRecord(camera.personality().usbProductId, handle, Fmt::CanonCr2, 4096, "../../x.CR2"));
            break;
        }
        }
        queue(camera, w.data());
    });
}

void canonTurnDial(SimCamera& camera, quint16 code, quint32 value)
{
    camera.runLocked([&] {
        if (SimProperty* p = camera.property(code)) {
            p->current = value;
            queueValue(camera, code);
        }
    });
}

quint32 canonShoot(SimCamera& camera)
{
    quint32 handle = 0;
    camera.runLocked([&] { handle = shoot(camera); });
    return handle;
}

quint32 canonPushObject(SimCamera& camera, const QString& name, const QByteArray& data, quint16 format)
{
    quint32 handle = 0;
    camera.runLocked([&] {
        handle = pushHeld(camera, camera.store().addFile(0, 0, name, data, format, QByteArray()));
    });
    return handle;
}

QVector<quint32> canonHeldObjects(SimCamera& camera)
{
    QVector<quint32> held;
    camera.runLocked([&] { held = camera.vendor().canonHeld; });
    return held;
}

} // namespace lqsim
