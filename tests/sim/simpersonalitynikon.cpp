// The Nikon personality: vendor operations, events, properties and the
// live-view frame layout over the generic camera.

#include "simcamera.h"
#include "simpersonality.h"

#include <algorithm>

namespace lqsim {

namespace {

using P = SimProperty;

// The answer of a camera that refuses live view in its current state.
constexpr quint16 kLiveViewRefused = 0xA00A;

// Products whose live-view frame carries the information block at P+8 and
// the JPEG at P+384; the others listed use other offsets.
void frameOffsets(quint16 product, int* infoAt, int* jpegAt)
{
    static const QVector<quint16> at8 = {0x019A, 0x019C, 0x0229, 0x0349, 0x034C, 0x042C, 0x042D, 0x042F, 0x0430, 0x0431,
                                         0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
                                         0x043C, 0x043D, 0x043F, 0x0440, 0x0441, 0x0604, 0x0607, 0x060A, 0x060B};
    static const QVector<quint16> at0 = {0x0227, 0x0428, 0x0429, 0x042A, 0x042B, 0x042E, 0x0602, 0x0605};
    // A product in none of the lists gets the information block at 0 and the JPEG at 64. Those
    // listed here also keep the block at 0 but have the JPEG at 128.
    static const QVector<quint16> jpeg128 = {0x0421, 0x0423, 0x0426};
    *infoAt = at8.contains(product) ? 8 : 0;
    *jpegAt = jpeg128.contains(product) ? 128 : (at8.contains(product) || at0.contains(product)) ? 384 : 64;
}

SimReply nikonGetEvent(SimCamera& cam, const SimRequest&)
{
    // Short form: u16 count, then u16 code and exactly one u32 parameter.
    const QVector<SimEvent> events = cam.takeVendorEvents();
    SimWriter w;
    w.u16(quint16(events.size()));
    // Further parameters are dropped and an event without any gets 0, so every entry takes 6
    // bytes.
    for (const SimEvent& e : events)
        w.u16(e.code).u32(e.params.value(0));
    return SimReply::withData(w.data());
}

// The long form: a u32 count, then for each event its code, its number of parameters and all of
// them. An event without parameters takes 4 bytes, one with a single parameter 8. It draws on the
// same pending events as the short form.
SimReply nikonGetEventEx(SimCamera& cam, const SimRequest&)
{
    const QVector<SimEvent> events = cam.takeVendorEvents();
    SimWriter w;
    w.u32(quint32(events.size()));
    for (const SimEvent& e : events) {
        w.u16(e.code).u16(quint16(e.params.size()));
        for (quint32 p : e.params)
            w.u32(p);
    }
    return SimReply::withData(w.data());
}

// Each poll uses up one busy answer: with busyPolls at 2, two polls report busy and the third
// succeeds.
SimReply nikonDeviceReady(SimCamera& cam, const SimRequest&)
{
    if (cam.vendor().busyPolls > 0) {
        --cam.vendor().busyPolls;
        return SimReply::error(Rc::DeviceBusy);
    }
    return SimReply::ok();
}

SimReply nikonVendorPropCodes(SimCamera& cam, const SimRequest&)
{
    QVector<quint16> codes;
    for (const SimProperty& p : cam.personality().hiddenProperties)
        codes.append(p.code);
    SimWriter w;
    w.u16Array(codes);
    return SimReply::withData(w.data());
}

// Any value but 0 turns host mode on. Turning it off makes both properties read-only again but
// leaves the values written meanwhile.
SimReply nikonHostMode(SimCamera& cam, const SimRequest& rq)
{
    const bool on = rq.param(0) != 0;
    cam.vendor().hostMode = on;
    // The exposure program can be changed from the computer only in host mode.
    cam.setPropertyWritable(0x500E, on);
    cam.setPropertyWritable(0x5013, on);
    return SimReply::ok();
}

SimReply nikonStartLiveView(SimCamera& cam, const SimRequest&)
{
    // Bit 0 of 0xD1A4: live view only while pictures go to the computer.
    if ((cam.propertyValue(0xD1A4).toUInt() & 1u) && cam.propertyValue(0xD10B).toUInt() != 1)
        return SimReply::error(kLiveViewRefused);
    cam.vendor().liveView = true;
    // At least one busy poll follows the start; qMax keeps a longer wait left over from a capture.
    cam.vendor().busyPolls = qMax(cam.vendor().busyPolls, 1);
    cam.setPropertyValue(0xD1A2, 1, false);
    return SimReply::ok();
}

SimReply nikonEndLiveView(SimCamera& cam, const SimRequest&)
{
    // Ending twice is an error, so the state property changes only when live view was really on.
    if (!cam.vendor().liveView)
        return SimReply::error(Rc::NikonNotLiveView);
    cam.vendor().liveView = false;
    cam.setPropertyValue(0xD1A2, 0, false);
    return SimReply::ok();
}

SimReply nikonLiveViewImage(SimCamera& cam, const SimRequest&)
{
    if (!cam.vendor().liveView)
        return SimReply::error(Rc::NikonNotLiveView);
    int infoAt = 0, jpegAt = 0;
    frameOffsets(cam.personality().usbProductId, &infoAt, &jpegAt);
    const SimLiveView::Frame frame = cam.liveView().takeFrame();
    // The three faults that cut the frame short are answered here, before a header exists. The
    // others change single fields of an otherwise complete frame further down.
    if (frame.malformed == SimLiveView::Malformed::Tiny)
        return SimReply::withData(QByteArray());
    // Half a header and no JPEG: 192 bytes where the JPEG would start at 384.
    if (frame.malformed == SimLiveView::Malformed::ShortPayload)
        return SimReply::withData(QByteArray(jpegAt / 2, '\0'));
    // Ends just before the centre coordinates at infoAt + 12, so only part of the information
    // block is there.
    if (frame.malformed == SimLiveView::Malformed::ShortBlock)
        return SimReply::withData(QByteArray(infoAt + 12, '\x7F'));
    const QByteArray& jpeg = frame.jpeg;

    // Sensor-sized coordinates; the zoom (0xD1A3, 0..8) narrows what is shown.
    const int W = 6000, H = 4000;
    const int zoom = cam.propertyValue(0xD1A3).toInt();
    // The shown area is the full size times 2 / (2 + zoom): zoom 2 gives 3000 x 2000, zoom 8 gives
    // 1200 x 800.
    const int DW = zoom > 0 ? W * 2 / (2 + zoom) : W, DH = zoom > 0 ? H * 2 / (2 + zoom) : H;
    const int afX = cam.vendor().afX, afY = cam.vendor().afY;
    // Zoomed in, the view follows the AF point but stays on the sensor: at zoom 2 an afX of 100
    // gives a centre of 1500, half the shown width. Without zoom the centre is fixed.
    const int CX = zoom > 0 ? qBound(DW / 2, afX, W - DW / 2) : W / 2;
    const int CY = zoom > 0 ? qBound(DH / 2, afY, H - DH / 2) : H / 2;

    QByteArray head(jpegAt, '\0');
    // Writes the high byte first and ignores a position past the header, so the same layout code
    // serves headers of 64, 128 and 384 bytes.
    auto put16 = [&head](int at, int v) {
        if (at + 1 < head.size()) {
            head[at] = char((v >> 8) & 0xFF);
            head[at + 1] = char(v & 0xFF);
        }
    };
    // The two halves form one 32-bit JPEG length at the start of the header, whatever infoAt is.
    put16(0, jpeg.size() >> 16);
    put16(2, jpeg.size() & 0xFFFF);
    const int h = infoAt;
    put16(h + 4, W); put16(h + 6, H);
    put16(h + 8, frame.malformed == SimLiveView::Malformed::ZeroShownWidth ? 0 : DW);
    put16(h + 10, frame.malformed == SimLiveView::Malformed::ZeroShownHeight ? 0 : DH);
    put16(h + 12, CX); put16(h + 14, CY);
    put16(h + 16, 600); put16(h + 18, 400); put16(h + 20, afX); put16(h + 22, afY);
    put16(h + 38, 1800); // remaining live-view time
    // One detection area around the AF point; two models keep the list at
    // 50 instead of 62.
    const quint16 product = cam.personality().usbProductId;
    const int countAt = h + ((product == 0x0421 || product == 0x0423) ? 50 : 62);
    // A 64-byte header has no room for the list: 62 + 10 is 72, so it is left out there.
    if (countAt + 10 <= head.size()) {
        // The fault claims 255 areas although the code fills in one.
        head[countAt] = char(frame.malformed == SimLiveView::Malformed::DetectionCount255 ? 255 : 1);
        put16(countAt + 2, 300); put16(countAt + 4, 300); put16(countAt + 6, afX); put16(countAt + 8, afY);
    }
    // Sound levels, in movie live view only: level and peak of each channel.
    if (h + 347 < head.size() && cam.propertyValue(0xD1A6).toUInt() == 1) {
        head[h + 344] = 12; head[h + 345] = 13; head[h + 346] = 9; head[h + 347] = 11;
    }
    // The header is exactly jpegAt bytes long, so the JPEG starts where the product expects it.
    return SimReply::withData(head + jpeg);
}

SimReply nikonChangeAfArea(SimCamera& cam, const SimRequest& rq)
{
    // The limits are the sensor coordinates the frame reports, edges included. A refused point
    // leaves the old one in place.
    if (rq.param(0) > 6000 || rq.param(1) > 4000)
        return SimReply::error(Rc::InvalidParameter);
    cam.vendor().afX = int(rq.param(0));
    cam.vendor().afY = int(rq.param(1));
    return SimReply::ok();
}

SimReply nikonOk(SimCamera&, const SimRequest&)
{
    return SimReply::ok();
}

// Shared by both capture operations. Nothing is raised and no busy polls are set until objects
// exist, so a failed capture leaves that state alone.
SimReply nikonCapture(SimCamera& cam, bool toBufferMemory, quint32 tid)
{
    // Only a capture onto the card needs a storage; buffer memory works without one.
    if (!toBufferMemory && cam.defaultStorageId() == 0)
        return SimReply::error(Rc::StoreNotAvailable);
    const QVector<quint32> handles = cam.captureObjects(0, toBufferMemory);
    if (handles.isEmpty())
        return SimReply::error(Rc::StoreFull);
    cam.vendor().busyPolls = cam.personality().captureBusyPolls;
    // Each object is announced before the event that ends the capture, so a computer that stops
    // listening at the end event already has all handles. The two destinations use different event
    // codes.
    if (toBufferMemory) {
        // Just the first handle is remembered when a capture makes several objects.
        cam.vendor().bufferObjectHandle = handles.first();
        for (quint32 h : handles)
            cam.raiseEvent(0xC101, {h});
        cam.raiseEvent(0xC102);
    } else {
        for (quint32 h : handles)
            cam.raiseEvent(0x4002, {h});
        // The end event of a card capture carries the transaction id of the request, which ties it
        // to the operation that started it.
        cam.raiseEvent(0x400D, {tid});
    }
    return SimReply::ok();
}

SimReply nikonInitiateCaptureRecInSdram(SimCamera& cam, const SimRequest& rq)
{
    return nikonCapture(cam, true, rq.tid);
}

SimReply nikonInitiateCaptureRecInMedia(SimCamera& cam, const SimRequest& rq)
{
    // Second parameter: 1 records into buffer memory (the computer), 0 onto the card.
    return nikonCapture(cam, rq.param(1) == 1, rq.tid);
}

// Serves both 0x920A and 0x920B and tells them apart by the operation code. Only the start needs
// live view; a stop succeeds even when nothing is being recorded.
SimReply nikonMovie(SimCamera& cam, const SimRequest& rq)
{
    const bool start = rq.code == 0x920A;
    if (start && !cam.vendor().liveView)
        return SimReply::error(Rc::NikonNotLiveView);
    const quint32 state = cam.propertyValue(0xD0A4).toUInt();
    // Changes bit 0x400 alone and keeps the rest: a state of 0x401 becomes 0x001 on stop.
    cam.setPropertyValue(0xD0A4, start ? (state | 0x400u) : (state & ~0x400u));
    return SimReply::ok();
}

SimReply nikonStorageIds(SimCamera& cam, const SimRequest&)
{
    SimWriter w;
    w.u32Array(cam.store().storageIds());
    return SimReply::withData(w.data());
}

SimReply nikonPartialHighSpeed(SimCamera& cam, const SimRequest& rq)
{
    // Sequential reads: (handle, chunk size, 0); the camera keeps the offset.
    const quint32 handle = rq.param(0);
    const SimObject* o = cam.store().object(handle);
    if (!o || o->isFolder())
        return SimReply::error(Rc::InvalidObjectHandle);
    SimVendorState& v = cam.vendor();
    // Asking for a different object forgets the offsets kept so far, so returning to the first
    // object later starts it from 0 again.
    if (!v.sequentialOffset.contains(handle))
        v.sequentialOffset.clear();
    quint32& offset = v.sequentialOffset[handle];
    const QByteArray chunk = cam.store().read(handle, offset, rq.param(1));
    // Advances by the bytes really read, not by the chunk size asked for. An object of 2500 bytes
    // read in chunks of 1000 gives 1000, 1000 and 500.
    offset += quint32(chunk.size());
    // At the end the entry is removed, so the next request for the object begins a new pass. The
    // reference `offset` must not be used after this.
    if (offset >= o->size)
        v.sequentialOffset.remove(handle);
    return SimReply::withData(chunk);
}

// Remote flashes and flash groups: one property block per id.
QVector<SimProperty> flashProps(const QString& name)
{
    return {P::plain(0x1001, Dt::Str, name, false),
            P::plain(0x1002, Dt::UInt32, 2u, false),
            P::plain(0x1003, Dt::UInt8, 1u, false),
            P::plain(0x1004, Dt::UInt8, 0u, false)};
}

// Built afresh with default values on each call; what the computer wrote is kept in
// flashGroupValues and has to be laid over these.
QVector<SimProperty> groupProps(quint32 id)
{
    return {P::enumeration(0x4001, Dt::UInt8, 0u, {0u, 1u, 2u}),
            P::range(0x4002, Dt::Int8, 0, -18, 18, 1),
            P::plain(0x4009, Dt::UInt8, id <= 4 ? 1u : 0u, false)};
}

// One block holds the id, the number of properties and their descriptors. `only` picks a single
// code and 0 means all; a code that no property has gives a block with a count of 0.
QByteArray flashBlock(quint32 id, const QVector<SimProperty>& props, quint16 only)
{
    SimWriter w;
    w.u32(id);
    QVector<SimProperty> chosen;
    for (const SimProperty& p : props) {
        if (only == 0 || p.code == only)
            chosen.append(p);
    }
    w.u32(quint32(chosen.size()));
    for (const SimProperty& p : chosen)
        w.bytes(p.descriptor());
    return w.data();
}

SimReply nikonReadFlashes(SimCamera& cam, const SimRequest& rq)
{
    // Id 0 lists every flash the camera commands (see nikonAddFlash).
    const quint32 id = rq.param(0);
    const QMap<quint32, QString>& flashes = cam.vendor().nikonFlashes;
    // An unknown flash is an error, but id 0 with no flashes registered succeeds with an empty
    // list.
    if (id != 0 && !flashes.contains(id))
        return SimReply::error(Rc::InvalidParameter);
    const QList<quint32> ids = id != 0 ? QList<quint32>{id} : flashes.keys();
    SimWriter w;
    w.u32(quint32(ids.size()));
    for (quint32 each : ids)
        w.bytes(flashBlock(each, flashProps(flashes.value(each)), quint16(rq.param(1))));
    return SimReply::withData(w.data());
}

SimReply nikonReadFlashGroups(SimCamera& cam, const SimRequest& rq)
{
    const quint32 id = rq.param(0);
    // A group id is a single bit from 1 to 128: 8 & 7 is 0 and passes, 6 & 5 is 4 and is refused.
    // Zero needs its own test because it would pass the bit check.
    if (id == 0 || id > 128 || (id & (id - 1)) != 0)
        return SimReply::error(Rc::InvalidParameter);
    QVector<SimProperty> props = groupProps(id);
    const QMap<quint16, QVariant> written = cam.vendor().flashGroupValues.value(id);
    // Written values replace the defaults before the block is built, so a read shows what
    // nikonWriteFlashGroup() stored.
    for (SimProperty& p : props) {
        if (written.contains(p.code))
            p.current = written.value(p.code);
    }
    SimWriter w;
    w.u32(1).bytes(flashBlock(id, props, quint16(rq.param(1))));
    return SimReply::withData(w.data());
}

SimReply nikonWriteFlashGroup(SimCamera& cam, const SimRequest& rq)
{
    // u32 1, u32 group id, u32 1, u16 code, u16 type, value.
    SimReader r(rq.dataOut);
    const quint32 count = r.u32();
    const quint32 group = r.u32();
    r.u32();
    const quint16 code = r.u16();
    const quint16 type = r.u16();
    // One setting per request. Code 0x4009 lies outside the range and is refused here although
    // groups report it; codes 0x4003 to 0x4008 pass and end as unsupported below.
    if (!r.ok() || count != 1 || group == 0 || code < 0x4001 || code > 0x4008)
        return SimReply::error(Rc::InvalidParameter);
    QVariant v;
    // Everything after the type word is the value, decoded as the type the request names. Whether
    // that type suits the property is checked further down.
    if (!SimProperty::decodeValue(type, r.bytes(r.remaining()), &v))
        return SimReply::error(Rc::InvalidDevicePropFormat);
    const QVector<SimProperty> props = groupProps(group);
    for (const SimProperty& p : props) {
        if (p.code != code)
            continue;
        if (p.dataType != type || !p.accepts(v))
            return SimReply::error(Rc::InvalidDevicePropValue);
        // Reached only after the type and the allowed values have been checked, so a refused write
        // leaves the earlier value.
        cam.vendor().flashGroupValues[group][code] = v;
        return SimReply::ok();
    }
    // A setting this group does not have.
    return SimReply::error(Rc::DevicePropNotSupported);
}

} // namespace

void installNikonHandlers(QHash<quint16, SimHandler>& t)
{
    t.insert(0x90C0, nikonInitiateCaptureRecInSdram);
    t.insert(0x90C1, nikonOk);              // autofocus
    t.insert(0x90C2, nikonHostMode);
    t.insert(0x90C7, nikonGetEvent);
    t.insert(0x90C8, nikonDeviceReady);
    t.insert(0x90CA, nikonVendorPropCodes);
    // A closed session ends live view, and the live-view state says so.
    const SimHandler closeSession = t.value(0x1003);
    t.insert(0x1003, [closeSession](SimCamera& cam, const SimRequest& rq) {
        // The earlier handler runs first and its reply is passed on, but live view is cleared
        // whatever that reply is.
        const SimReply reply = closeSession ? closeSession(cam, rq) : SimReply::ok();
        cam.vendor().liveView = false;
        cam.setPropertyValue(0xD1A2, 0, false);
        return reply;
    });
    t.insert(0x9201, nikonStartLiveView);
    t.insert(0x9202, nikonEndLiveView);
    t.insert(0x9203, nikonLiveViewImage);
    t.insert(0x9204, nikonOk);              // focus drive
    t.insert(0x9205, nikonChangeAfArea);
    t.insert(0x9206, nikonOk);              // cancel autofocus
    t.insert(0x9207, nikonInitiateCaptureRecInMedia);
    t.insert(0x9209, nikonStorageIds);
    t.insert(0x920A, nikonMovie);
    t.insert(0x920B, nikonMovie);
    t.insert(0x920C, nikonOk);              // end bulb
    t.insert(0x9400, nikonPartialHighSpeed);
    t.insert(0x9415, nikonReadFlashes);
    t.insert(0x9418, nikonReadFlashGroups);
    t.insert(0x941A, nikonWriteFlashGroup);
    t.insert(0x941B, nikonOk);              // test flash
    t.insert(0x941C, nikonGetEventEx);
    t.insert(0x941D, nikonOk);              // cancel mirror up
    t.insert(0x9504, nikonOk);              // session preparation over PTP/IP
    // Exposure time, bulb, mirror-up, autofocus and the lens over these.
    installNikonCaptureHandlers(t);
}

SimPersonality SimPersonality::nikon(quint16 productId)
{
    // Has to come first: the lines below add to the generic operations, properties and handlers or
    // replace them.
    SimPersonality p = generic();
    p.name = QStringLiteral("nikon");
    p.usbVendorId = 0x04B0;
    p.usbProductId = productId;
    p.vendorExtensionId = 0x0000000A;
    p.vendorExtensionVersion = 100;
    p.vendorExtensionDesc = QStringLiteral("microsoft.com: 1.0");
    p.manufacturer = QStringLiteral("Nikon Corporation");
    // Other products get their id as four hexadecimal digits: 0x043F becomes "Nikon DSC 043f".
    p.model = productId == 0x0430 ? QStringLiteral("D7100") : QStringLiteral("Nikon DSC %1").arg(productId, 4, 16, QLatin1Char('0'));
    p.deviceVersion = QStringLiteral("V1.02");
    p.serialNumber = QStringLiteral("0000000000000000000000004201430");
    // Matches the vendor codes that installNikonHandlers() inserts itself, so a handler added or
    // removed there should be mirrored here.
    p.addOperations({0x90C0, 0x90C1, 0x90C2, 0x90C7, 0x90C8, 0x90CA, 0x9201, 0x9202, 0x9203, 0x9204, 0x9205,
                     0x9206, 0x9207, 0x9209, 0x920A, 0x920B, 0x920C, 0x9400, 0x9415, 0x9418, 0x941A, 0x941B,
                     0x941C, 0x941D, 0x9504});
    p.addEvents({0xC101, 0xC102, 0xC106, 0xC107, 0xC120, 0xC121, 0xC122, 0xC123});
    p.captureFormats = {Fmt::Jpeg};
    p.imageFormats = {Fmt::Association, Fmt::Jpeg, Fmt::Undefined};
    // The one operation in this list whose handler here reads data sent by the computer.
    p.dataOutOperations.insert(0x941A);
    p.vendorEventPoll = true;
    // After a successful capture nikonDeviceReady() answers busy twice before it reports ready.
    p.captureBusyPolls = 2;
    p.filePrefix = QStringLiteral("DSC_");
    p.rawExtension = QStringLiteral("NEF");
    p.rawFormat = Fmt::NikonNef;

    p.properties.erase(std::remove_if(p.properties.begin(), p.properties.end(),
                                      [](const SimProperty& q) { return q.code == 0x500D; }),
                       p.properties.end()); // Nikon uses 0xD100
    p.setProperty(P::enumeration(0x5004, Dt::UInt8, 2u, {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u}));   // image quality
    p.setProperty(P::enumeration(0x500A, Dt::UInt16, 0x8010u, {1u, 0x8010u, 0x8011u, 0x8012u})); // focus mode
    p.setProperty(P::enumeration(0x500E, Dt::UInt16, 1u, {1u, 2u, 3u, 4u}, false));           // host mode makes it writable
    p.setProperty(P::enumeration(0x5013, Dt::UInt16, 1u, {1u, 2u, 0x8010u, 0x8012u}, false)); // still capture mode
    p.setProperty(P::enumeration(0xD100, Dt::UInt32, 0x000100FAu,
                                 {0x00010FA0u, 0x000107D0u, 0x000103E8u, 0x000101F4u, 0x000100FAu, 0x0001007Du,
                                  0x0001003Cu, 0x0001001Eu, 0x0001000Fu, 0x00010008u, 0x00010004u, 0x00010002u,
                                  0x00010001u, 0x000A0001u, 0x001E0001u, 0xFFFFFFFFu}));       // shutter speed
    // Read-only for the computer; starting and ending live view and closing the session keep it in
    // step with the liveView flag.
    p.setProperty(P::plain(0xD1A2, Dt::UInt8, 0u, false));                                     // live-view state
    p.setProperty(P::plain(0xD0A4, Dt::UInt32, 0u, false));                                    // movie recording state
    // Starts at 0, so live view is not tied to the recording destination until bit 0 is set; then
    // 0xD10B must be 1.
    p.setProperty(P::enumeration(0xD1A4, Dt::UInt32, 0u, {0u, 1u}, false));                    // live-view prohibition
    p.setProperty(P::enumeration(0xD10B, Dt::UInt8, 0u, {0u, 1u}));                            // recording destination
    // The value 1 makes nikonLiveViewImage() add sound levels to headers large enough to hold
    // them.
    p.setProperty(P::enumeration(0xD1A6, Dt::UInt8, 0u, {0u, 1u}));                            // live-view mode (photo/movie)
    p.setProperty(P::plain(0xD1F0, Dt::UInt8, 0u));                                            // application mode
    p.setProperty(P::plain(0xD1F1, Dt::UInt16, 512u, false));                                  // remaining images
    p.setProperty(P::enumeration(0xD161, Dt::UInt8, 0u, {0u, 1u, 2u, 4u}));                    // AF mode
    p.setProperty(P::enumeration(0xD061, Dt::UInt8, 0u, {0u, 2u, 3u}));                        // live-view AF mode
    p.setProperty(P::enumeration(0xD054, Dt::UInt8, 0u, {0u, 1u}));                            // auto ISO
    p.setProperty(P::enumeration(0xD056, Dt::UInt8, 0u, {0u, 1u, 2u}));                        // EV step
    addNikonLevelProperties(p);                                                                // level sensor
    // Enough of the camera's own settings that every category of the camera
    // screen's properties panel holds buttons.
    p.setProperty(P::enumeration(0xD06A, Dt::UInt8, 0u, {0u, 1u, 2u}));                        // exposure delay
    p.setProperty(P::enumeration(0xD1A8, Dt::UInt32, 0x00010032u,
                                 {0x0001001Eu, 0x00010032u, 0x0001003Cu, 0x00010064u}));       // movie shutter speed
    p.setProperty(P::enumeration(0xD1A9, Dt::UInt16, 560u, {280u, 400u, 560u, 800u}));         // movie aperture
    p.setProperty(P::enumeration(0xD1AA, Dt::UInt32, 400u, {100u, 200u, 400u, 800u}));         // movie ISO
    p.setProperty(P::enumeration(0xD1AB, Dt::Int16, 0, {-1000, 0, 1000}));                     // movie exposure compensation
    p.setProperty(P::enumeration(0xD23A, Dt::UInt8, 2u, {2u, 4u, 5u}));                        // movie white balance
    p.setProperty(P::enumeration(0xD0C0, Dt::UInt8, 0u, {0u, 1u}));                            // bracketing
    p.setProperty(P::enumeration(0xD130, Dt::UInt8, 0u, {0u, 1u, 2u}));                        // HDR mode
    p.setProperty(P::enumeration(0x500C, Dt::UInt16, 2u, {2u, 3u, 0x8010u}));                  // flash mode
    p.setProperty(P::enumeration(0xD126, Dt::Int8, 0, {-6, 0, 6}));                            // internal flash compensation
    // Only reachable through the vendor property list (0x90CA).
    p.hiddenProperties = {P::range(0xD1A3, Dt::UInt8, 0u, 0u, 8u, 1u),                        // live-view zoom
                          P::enumeration(0xD1B1, Dt::Int8, 0, {-12, -6, 0, 6, 12}, false)};    // exposure indicator
    // The white-balance fine tune and the image comment, on the products
    // the dialog tests use (one of each fine-tune value coding).
    if (productId == 0x043F || productId == 0x043D)
        addNikonDialogProperties(p);
    // p.handlers must already hold the generic handlers at this point, because the session-close
    // wrapper picks up the existing one for 0x1003.
    installNikonHandlers(p.handlers);
    return p;
}

} // namespace lqsim
