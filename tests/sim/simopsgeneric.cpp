// The standard PTP operations of the simulated camera and the generic
// personality built on them.

#include "simcamera.h"
#include "simpersonality.h"

namespace lqsim {

namespace {

// Maps PTP operation codes to stateless functions that check the request's parameters in turn,
// return the first error that applies, and otherwise read or change the SimCamera and build the
// reply. What must last between requests (session, store, property values, vendor state) is held
// by the camera. generic() fills a personality with its tables and installs these functions in its
// handler hash. A vendor personality such as canon() starts from that result, then edits the lists
// and adds or wraps handlers, so the order of those steps matters.
SimReply getDeviceInfo(SimCamera& cam, const SimRequest&)
{
    return SimReply::withData(cam.deviceInfoDataset());
}

// Opens a session under the id in the first parameter. Id 0 is refused before the open-session
// check, so it gets InvalidParameter even while a session is open. The Canon wrapper around this
// handler resets its modes only on Rc::Ok, so a refused open must not return Ok.
SimReply openSession(SimCamera& cam, const SimRequest& rq)
{
    if (rq.param(0) == 0)
        return SimReply::error(Rc::InvalidParameter);
    if (cam.isSessionOpen()) {
        SimReply r = SimReply::error(Rc::SessionAlreadyOpen);
        // The refusal carries the id of the session already open, not the one requested: with
        // session 1 open, a request for 5 is answered with 1.
        r.params = {cam.sessionId()};
        return r;
    }
    cam.openSession(rq.param(0));
    return SimReply::ok();
}

SimReply closeSession(SimCamera& cam, const SimRequest&)
{
    cam.closeSession();
    // The live-view flag sits in the vendor state, so it is cleared here, along with the session,
    // for every personality that uses this handler.
    cam.vendor().liveView = false;
    return SimReply::ok();
}

SimReply getStorageIds(SimCamera& cam, const SimRequest&)
{
    SimWriter w;
    w.u32Array(cam.store().storageIds());
    return SimReply::withData(w.data());
}

SimReply getStorageInfo(SimCamera& cam, const SimRequest& rq)
{
    const QByteArray info = cam.store().storageInfo(rq.param(0));
    // An empty dataset means the id was not found, and the id's form picks the error. A nonzero id
    // whose low 16 bits are zero, such as 0x00010000, gives StoreNotAvailable; 0x00020001 or plain
    // 0 gives InvalidStorageId.
    if (info.isEmpty())
        return SimReply::error((rq.param(0) & 0xFFFF) == 0 && rq.param(0) ? Rc::StoreNotAvailable : Rc::InvalidStorageId);
    return SimReply::withData(info);
}

// Accepts the wildcard 0xFFFFFFFF, which stands for all stores, or the id of an existing one. Zero
// has no special meaning here, unlike in initiateCapture.
bool validStorageParam(SimCamera& cam, quint32 id)
{
    return id == 0xFFFFFFFF || cam.store().storage(id) != nullptr;
}

SimReply getNumObjects(SimCamera& cam, const SimRequest& rq)
{
    if (!validStorageParam(cam, rq.param(0)))
        return SimReply::error(Rc::InvalidStorageId);
    SimReply r;
    r.params = {quint32(cam.store().handles(rq.param(0), quint16(rq.param(1)), rq.param(2)).size())};
    return r;
}

SimReply getObjectHandles(SimCamera& cam, const SimRequest& rq)
{
    if (!validStorageParam(cam, rq.param(0)))
        return SimReply::error(Rc::InvalidStorageId);
    const quint32 parent = rq.param(2);
    // 0 and 0xFFFFFFFF are special parent values rather than handles, so they skip the lookup and
    // go to handles() as they are. Any other value must name an existing folder; a file's handle
    // is refused.
    if (parent != 0 && parent != 0xFFFFFFFF) {
        const SimObject* o = cam.store().object(parent);
        if (!o || !o->isFolder())
            return SimReply::error(Rc::InvalidParentObject);
    }
    SimWriter w;
    w.u32Array(cam.store().handles(rq.param(0), quint16(rq.param(1)), parent));
    return SimReply::withData(w.data());
}

SimReply getObjectInfo(SimCamera& cam, const SimRequest& rq)
{
    const QByteArray info = cam.store().objectInfo(rq.param(0));
    return info.isEmpty() ? SimReply::error(Rc::InvalidObjectHandle) : SimReply::withData(info);
}

SimReply getObject(SimCamera& cam, const SimRequest& rq)
{
    const SimObject* o = cam.store().object(rq.param(0));
    if (!o || o->isFolder())
        return SimReply::error(Rc::InvalidObjectHandle);
    SimReply r = SimReply::withData(QByteArray());
    // view() also receives the reply's keep member, so data and keep have to travel together in
    // the same reply.
    r.data = cam.store().view(o->handle, 0, o->size, &r.keep);
    return r;
}

SimReply getPartialObject(SimCamera& cam, const SimRequest& rq)
{
    const SimObject* o = cam.store().object(rq.param(0));
    if (!o || o->isFolder())
        return SimReply::error(Rc::InvalidObjectHandle);
    const quint32 offset = rq.param(1);
    const quint32 maxBytes = rq.param(2);
    // An offset equal to the size passes: for a 1000-byte object, 1000 is accepted and 1001
    // refused.
    if (offset > o->size)
        return SimReply::error(Rc::InvalidParameter);
    SimReply r = SimReply::withData(QByteArray());
    r.data = cam.store().view(o->handle, offset, maxBytes, &r.keep);
    // The count comes from the data obtained, not from maxBytes, so the initiator learns how much
    // this reply really carries.
    r.params = {quint32(r.data.size())};
    return r;
}

SimReply getThumb(SimCamera& cam, const SimRequest& rq)
{
    const SimObject* o = cam.store().object(rq.param(0));
    if (!o)
        return SimReply::error(Rc::InvalidObjectHandle);
    // A missing thumbnail has its own error, so the initiator can tell it from a bad handle.
    if (o->thumb.isEmpty())
        return SimReply::error(Rc::NoThumbnailPresent);
    return SimReply::withData(o->thumb);
}

SimReply deleteObject(SimCamera& cam, const SimRequest& rq)
{
    const SimObject* o = cam.store().object(rq.param(0));
    if (!o)
        return SimReply::error(Rc::InvalidObjectHandle);
    if (o->protectedObject)
        return SimReply::error(Rc::AccessDenied);
    if (!cam.store().remove(rq.param(0)))
        return SimReply::error(Rc::GeneralError);
    // Raised only once the removal has succeeded. The handle is taken from the request because o
    // must not be used after remove().
    cam.raiseEvent(0x4003 /* ObjectRemoved */, {rq.param(0)});
    return SimReply::ok();
}

SimReply initiateCapture(SimCamera& cam, const SimRequest& rq)
{
    const quint32 storage = rq.param(0);
    // Storage 0 leaves the choice of store to the camera. All parameter checks come before
    // captureObjects(), so a refused request creates no picture.
    if (storage != 0 && !cam.store().storage(storage))
        return SimReply::error(Rc::InvalidStorageId);
    const quint16 format = quint16(rq.param(1));
    if (format != 0 && format != Fmt::Jpeg)
        return SimReply::error(Rc::InvalidObjectFormatCode);
    if (cam.defaultStorageId() == 0)
        return SimReply::error(Rc::StoreNotAvailable);
    // One shot may yield several objects. The second argument is the one Canon's deliverPictures()
    // sets for pictures bound for the host; here it is always false.
    const QVector<quint32> handles = cam.captureObjects(storage, false);
    if (handles.isEmpty())
        return SimReply::error(Rc::StoreFull);
    for (quint32 h : handles)
        cam.raiseEvent(0x4002 /* ObjectAdded */, {h});
    // Follows the ObjectAdded events, so every handle is announced before the capture is reported
    // complete. It carries the transaction id of this request, which lets the initiator match it
    // to its own capture.
    cam.raiseEvent(0x400D /* CaptureComplete */, {rq.tid});
    return SimReply::ok();
}

SimReply getDevicePropDesc(SimCamera& cam, const SimRequest& rq)
{
    const SimProperty* p = cam.property(quint16(rq.param(0)));
    return p ? SimReply::withData(p->descriptor()) : SimReply::error(Rc::DevicePropNotSupported);
}

SimReply getDevicePropValue(SimCamera& cam, const SimRequest& rq)
{
    const SimProperty* p = cam.property(quint16(rq.param(0)));
    return p ? SimReply::withData(p->valueBytes()) : SimReply::error(Rc::DevicePropNotSupported);
}

SimReply setDevicePropValue(SimCamera& cam, const SimRequest& rq)
{
    SimProperty* p = cam.property(quint16(rq.param(0)));
    if (!p)
        return SimReply::error(Rc::DevicePropNotSupported);
    if (!p->writable)
        return SimReply::error(Rc::AccessDenied);
    QVariant v;
    // The payload is decoded by the property's own data type, so undecodable bytes give a format
    // error, while a well-formed value outside the allowed ones fails at accepts() below.
    if (!SimProperty::decodeValue(p->dataType, rq.dataOut, &v))
        return SimReply::error(Rc::InvalidDevicePropFormat);
    if (!p->accepts(v))
        return SimReply::error(Rc::InvalidDevicePropValue);
    // Writing the value already set succeeds silently. With white balance at 2, writing 4 raises
    // one event, and writing 4 again raises none.
    if (p->current != v) {
        p->current = v;
        cam.raiseEvent(0x4006 /* DevicePropChanged */, {p->code});
    }
    return SimReply::ok();
}

SimReply resetDevicePropValue(SimCamera& cam, const SimRequest& rq)
{
    SimProperty* p = cam.property(quint16(rq.param(0)));
    if (!p)
        return SimReply::error(Rc::DevicePropNotSupported);
    p->current = p->factory;
    return SimReply::ok();
}

} // namespace

// Insertion replaces an existing entry for the same code, so this has to run before vendor
// handlers are installed, or it would overwrite their versions. canon() relies on that order when
// it fetches the handlers for 0x1002 and 0x1003 and wraps them.
void installGenericHandlers(QHash<quint16, SimHandler>& t)
{
    t.insert(0x1001, getDeviceInfo);
    t.insert(0x1002, openSession);
    t.insert(0x1003, closeSession);
    t.insert(0x1004, getStorageIds);
    t.insert(0x1005, getStorageInfo);
    t.insert(0x1006, getNumObjects);
    t.insert(0x1007, getObjectHandles);
    t.insert(0x1008, getObjectInfo);
    t.insert(0x1009, getObject);
    t.insert(0x100A, getThumb);
    t.insert(0x100B, deleteObject);
    t.insert(0x100E, initiateCapture);
    t.insert(0x1014, getDevicePropDesc);
    t.insert(0x1015, getDevicePropValue);
    t.insert(0x1016, setDevicePropValue);
    t.insert(0x1017, resetDevicePropValue);
    t.insert(0x101B, getPartialObject);
}

SimPersonality SimPersonality::generic()
{
    SimPersonality p;
    p.name = QStringLiteral("generic");
    p.usbVendorId = 0x1d6b;  // not a camera maker: the generic camera has no vendor driver
    p.usbProductId = 0x0150;
    p.standardVersion = 100;
    p.manufacturer = QStringLiteral("Lumen Simulations");
    p.model = QStringLiteral("SimCam 100");
    p.deviceVersion = QStringLiteral("1.0.0");
    p.serialNumber = QStringLiteral("SIM0000000001");
    // This list and the handler table are separate: canon() drops 0x100E from its list, yet the
    // handler installed below stays in its table. A new standard operation needs an entry in both.
    p.operations = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009,
                    0x100A, 0x100B, 0x100E, 0x1014, 0x1015, 0x1016, 0x1017, 0x101B};
    p.events = {0x4002, 0x4003, 0x4004, 0x4005, 0x4006, 0x400C, 0x400D};
    p.captureFormats = {Fmt::Jpeg};
    p.imageFormats = {Fmt::Association, Fmt::Jpeg, Fmt::Undefined};
    // Of the handlers here, only setDevicePropValue reads rq.dataOut.
    p.dataOutOperations = {0x1016};
    p.filePrefix = QStringLiteral("IMG_");

    using P = SimProperty;
    // Values are scaled integers: f-number 560 is f/5.6, focal length 5000 is 50 mm, and exposure
    // time 40 is 4 ms, or 1/250 s.
    p.properties = {
        P::range(0x5001, Dt::UInt8, 80, 0, 100, 10, false),                         // battery level
        P::enumeration(0x5003, Dt::Str, QStringLiteral("6000x4000"),
                       {QStringLiteral("6000x4000"), QStringLiteral("4496x3000"), QStringLiteral("2992x2000")}), // image size
        P::enumeration(0x5005, Dt::UInt16, 2, {2, 4, 5, 6, 7}),                        // white balance
        P::enumeration(0x5007, Dt::UInt16, 560, {280, 350, 400, 560, 800, 1100, 1600}), // f-number
        P::plain(0x5008, Dt::UInt32, 5000, false),                                     // focal length
        P::enumeration(0x500E, Dt::UInt16, 1, {1, 2, 3, 4}),                           // exposure program
        P::enumeration(0x500F, Dt::UInt16, 200, {100, 200, 400, 800, 1600, 3200, 6400}), // ISO
        P::range(0x5010, Dt::Int16, 0, -3000, 3000, 333),                              // exposure compensation
        P::plain(0x5011, Dt::Str, QStringLiteral("20260101T120000")),                  // date and time
        P::enumeration(0x500D, Dt::UInt32, 40u, {10u, 40u, 80u, 166u, 333u, 10000u}), // exposure time, 0.1 ms units
    };
    installGenericHandlers(p.handlers);
    return p;
}

// Appends codes not yet present and keeps the existing order, which DeviceInfo follows. Repeats
// within ops are dropped too: adding {0x902F, 0x1001, 0x902F} to {0x1001} gives {0x1001, 0x902F}.
void SimPersonality::addOperations(const QVector<quint16>& ops)
{
    for (quint16 op : ops) {
        if (!operations.contains(op))
            operations.append(op);
    }
}

void SimPersonality::addEvents(const QVector<quint16>& codes)
{
    for (quint16 c : codes) {
        if (!events.contains(c))
            events.append(c);
    }
}

void SimPersonality::setProperty(const SimProperty& prop)
{
    for (SimProperty& q : properties) {
        if (q.code == prop.code) {
            // Overwriting in place keeps the property's position in the DeviceInfo order.
            q = prop;
            return;
        }
    }
    properties.append(prop);
}

// Searches the listed properties only, so on a Canon personality 0x5001 is found but 0xD101, a
// hidden one, gives nullptr. The pointer refers into the vector, so don't keep it across a change
// to properties, such as an append by setProperty().
const SimProperty* SimPersonality::findProperty(quint16 code) const
{
    for (const SimProperty& q : properties) {
        if (q.code == code)
            return &q;
    }
    return nullptr;
}

} // namespace lqsim
