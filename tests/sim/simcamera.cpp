/*
 * Answers a host's requests as a camera would, from a personality that supplies the operations,
 * properties and handlers. handle() draws a fault, checks that the request may run, calls the
 * personality's handler with the camera itself and logs the outcome. raiseEvent() passes changes
 * to the event sinks and, for personalities that are polled, to a queue as well. Shared state is
 * guarded by m_lock, which has to be recursive because locking methods call one another and
 * handlers and sinks run while it is held.
 */
#include "simcamera.h"

#include <QDateTime>

#include <chrono>

namespace lqsim {

namespace {
const int kMaxQueuedEvents = 1024; // a camera nobody polls must not grow without bound
const int kMaxLogEntries = 100000;
const int kMaxLoggedDataOut = 1024;
}

SimCamera::SimCamera(const SimPersonality& personality)
    : m_personality(personality)
    , m_store(new SimObjectStore)
    , m_liveView(new SimLiveView)
{
    for (const SimProperty& p : m_personality.properties)
        m_props.insert(p.code, p);
    // Hidden properties can be read and set like the rest, but listedPropertyCodes() leaves them
    // out of the device info.
    for (const SimProperty& p : m_personality.hiddenProperties)
        m_props.insert(p.code, p);

    SimStorage card;
    // The upper half of a storage ID names the slot and the lower half the medium in it, so
    // 0x00010001 is slot 1 with a card and 0x00010000 the same slot empty.
    card.id = 0x00010001;
    card.description = QStringLiteral("SD card slot 1");
    card.label = QStringLiteral("SIMCARD");
    card.capacity = quint64(32) * 1024 * 1024 * 1024;
    m_store->addStorage(card);
    const quint32 dcim = m_store->addFolder(card.id, 0, QStringLiteral("DCIM"));
    // Cut to five letters to make the eight-character folder name cameras use: nikon gives
    // 100NIKON, generic 100GENER.
    m_folder = m_store->addFolder(card.id, dcim, QStringLiteral("100%1").arg(m_personality.name.toUpper().left(5)));
}

SimCamera::~SimCamera() = default;

bool SimCamera::expectsDataOut(quint16 code) const
{
    QMutexLocker l(&m_lock);
    return m_personality.dataOutOperations.contains(code);
}

bool SimCamera::isOperationSupported(quint16 code) const
{
    QMutexLocker l(&m_lock);
    return m_personality.operations.contains(code);
}

// Returns the fault of the first rule, in the order injected, whose opcode is 0 or equals code,
// and uses up one of its counts. A rule with remaining at -1 is never used up and hides later ones
// that match the same code.
SimFault SimCamera::takeFault(quint16 code)
{
    for (int i = 0; i < m_faults.size(); ++i) {
        FaultRule& r = m_faults[i];
        if (r.opcode != 0 && r.opcode != code)
            continue;
        const SimFault f = r.fault;
        if (r.remaining > 0 && --r.remaining == 0)
            m_faults.removeAt(i);
        return f;
    }
    return SimFault::None;
}

SimReply SimCamera::handle(const SimRequest& request)
{
    const qint64 receivedNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    QMutexLocker l(&m_lock);
    SimReply reply;
    const SimFault fault = takeFault(request.code);
    const auto handler = m_personality.handlers.constFind(request.code);

    // A busy fault comes before the checks and keeps the handler from running, so the request
    // changes nothing in the camera. Other faults let the handler do its work first, and a fault
    // is spent even if the request is then refused.
    if (fault == SimFault::DeviceBusy) {
        reply = SimReply::error(Rc::DeviceBusy);
    } else if (handler == m_personality.handlers.constEnd()
               || (!m_personality.operations.contains(request.code)
                   && !m_personality.hiddenOperations.contains(request.code))) {
        reply = SimReply::error(Rc::OperationNotSupported);
    } else if (m_sessionId == 0 && request.code != 0x1001 && request.code != 0x1002) {
        // 0x1001 (GetDeviceInfo) and 0x1002 (OpenSession) must work without a session, or none
        // could be opened.
        reply = SimReply::error(Rc::SessionNotOpen);
    } else if (m_personality.dataOutOperations.contains(request.code) && !request.hasDataOut) {
        reply = SimReply::error(Rc::IncompleteTransfer);
    } else {
        reply = (*handler)(*this, request);
    }

    // hasData stays true, so the reply still has a data phase, with nothing in it.
    if (fault == SimFault::ZeroLengthChunk && reply.hasData)
        reply.data.clear();
    if (fault != SimFault::DeviceBusy && fault != SimFault::ZeroLengthChunk)
        reply.fault = fault;

    SimOpRecord rec;
    rec.code = request.code;
    rec.tid = request.tid;
    rec.params = request.params;
    // -1 means no data phase, which keeps it apart from an empty one logged as 0.
    rec.dataOutSize = request.hasDataOut ? request.dataOut.size() : -1;
    // Property values are small; object uploads would only swell the log.
    if (request.hasDataOut && request.dataOut.size() <= kMaxLoggedDataOut)
        rec.dataOut = request.dataOut;
    rec.response = reply.code;
    rec.dataInSize = reply.hasData ? reply.data.size() : -1;
    rec.fault = fault;
    rec.receivedNs = receivedNs;
    if (m_log.size() >= kMaxLogEntries)
        m_log.removeFirst();
    m_log.append(rec);
    return reply;
}

void SimCamera::injectFault(SimFault fault, quint16 opcode, int count)
{
    QMutexLocker l(&m_lock);
    if (fault == SimFault::None || count == 0)
        return;
    m_faults.append({fault, opcode, count < 0 ? -1 : count});
}

void SimCamera::clearFaults()
{
    QMutexLocker l(&m_lock);
    m_faults.clear();
}

int SimCamera::pendingFaults() const
{
    QMutexLocker l(&m_lock);
    return m_faults.size();
}

quint32 SimCamera::defaultStorageId() const
{
    QMutexLocker l(&m_lock);
    // A lower half of 0 is a slot without a card; if no storage has a medium the result is 0.
    for (quint32 id : m_store->storageIds()) {
        if (id & 0xFFFF)
            return id;
    }
    return 0;
}

quint32 SimCamera::defaultFolder() const
{
    QMutexLocker l(&m_lock);
    return m_folder;
}

// Captures continue the numbering after the files a test put on the card,
// so a new picture never takes the name of an existing one.
void SimCamera::noteFileName(const QString& name)
{
    QString digits;
    for (QChar c : name) {
        if (c.isDigit())
            digits.append(c);
        else if (!digits.isEmpty())
            break;
    }
    // IMG_0042.JPG yields 42: the first run of digits counts and later ones are ignored. Six
    // digits at most keep toInt() from overflowing, and qMax() keeps a lower number from turning
    // the counter back.
    m_fileNumber = qMax(m_fileNumber, digits.left(6).toInt());
}

quint32 SimCamera::addObject(const QString& name, const QByteArray& data, quint16 format, const QByteArray& thumb, quint32 storageId)
{
    QMutexLocker l(&m_lock);
    noteFileName(name);
    const quint32 sid = storageId ? storageId : defaultStorageId();
    // m_folder lies on the card made in the constructor; on other storages the file goes to the
    // root, parent 0.
    const quint32 parent = sid == 0x00010001 ? m_folder : 0;
    return m_store->addFile(sid, parent, name, data, format, thumb);
}

quint32 SimCamera::addJpeg(const QString& name, int width, int height, int seed)
{
    // Pictures are generated before locking, so requests are not held up meanwhile.
    const QByteArray data = SimFixtures::jpeg(width, height, seed, name);
    const QByteArray thumb = SimFixtures::jpeg(160, 120, seed);
    QMutexLocker l(&m_lock);
    noteFileName(name);
    const quint32 sid = defaultStorageId();
    return m_store->addFile(sid, sid == 0x00010001 ? m_folder : 0, name, data, Fmt::Jpeg, thumb, width, height);
}

quint32 SimCamera::addRaw(const QString& name, int size, int seed)
{
    const QByteArray data = SimFixtures::raw(size, seed);
    const QByteArray thumb = SimFixtures::jpeg(160, 120, seed);
    QMutexLocker l(&m_lock);
    noteFileName(name);
    const quint32 sid = defaultStorageId();
    return m_store->addFile(sid, sid == 0x00010001 ? m_folder : 0, name, data, m_personality.rawFormat, thumb, 6000, 4000);
}

void SimCamera::setCaptureOrientation(int orientation)
{
    QMutexLocker l(&m_lock);
    m_captureOrientation = orientation;
}

quint32 SimCamera::addOrientedJpeg(const QString& name, int width, int height, int orientation)
{
    QByteArray thumb;
    const QByteArray data = SimFixtures::orientedJpeg(width, height, orientation, &thumb);
    QMutexLocker l(&m_lock);
    noteFileName(name);
    const quint32 sid = defaultStorageId();
    return m_store->addFile(sid, sid == 0x00010001 ? m_folder : 0, name, data, Fmt::Jpeg, thumb, width, height);
}

QByteArray SimCamera::objectData(quint32 handle) const
{
    QMutexLocker l(&m_lock);
    const SimObject* o = m_store->object(handle);
    return o ? m_store->read(handle, 0, o->size) : QByteArray();
}

QVector<quint32> SimCamera::fileHandles() const
{
    QMutexLocker l(&m_lock);
    QVector<quint32> out;
    // 0xFFFFFFFF asks for all storages; the folders among the handles are filtered out.
    for (quint32 h : m_store->handles(0xFFFFFFFF, 0, 0)) {
        if (!m_store->object(h)->isFolder())
            out.append(h);
    }
    return out;
}

bool SimCamera::hasObject(quint32 handle) const
{
    QMutexLocker l(&m_lock);
    return m_store->object(handle) != nullptr;
}

int SimCamera::objectCount() const
{
    QMutexLocker l(&m_lock);
    return m_store->count();
}

void SimCamera::setCardPresent(bool present, bool event)
{
    QMutexLocker l(&m_lock);
    m_store->setCardPresent(1, present);
    if (event)
        raiseEvent(present ? 0x4004 /* StoreAdded */ : 0x4005 /* StoreRemoved */, {present ? 0x00010001u : 0x00010000u});
}

// Live view shows in a property for nikon and canon, and in the plain flag for the rest. value()
// on a missing property gives a default one, whose value reads as 0 and so as off.
bool SimCamera::reportsLiveView() const
{
    QMutexLocker l(&m_lock);
    if (m_personality.name == QLatin1String("nikon"))
        return m_props.value(0xD1A2).current.toUInt() == 1;
    if (m_personality.name == QLatin1String("canon"))
        return m_props.value(0xD1B0).current.toUInt() != 0;
    return m_vendor.liveView;
}

// Clears the flag and both vendors' properties without raising an event, so the host is not told.
void SimCamera::endLiveViewQuietly()
{
    QMutexLocker l(&m_lock);
    m_vendor.liveView = false;
    for (quint16 code : {quint16(0xD1A2), quint16(0xD1B0)}) {
        auto it = m_props.find(code);
        if (it != m_props.end())
            it->current = 0u;
    }
}

QVariant SimCamera::propertyValue(quint16 code) const
{
    QMutexLocker l(&m_lock);
    auto it = m_props.constFind(code);
    return it == m_props.constEnd() ? QVariant() : it->current;
}

// Writes the value as the camera itself would: the writable flag is not consulted, and a requested
// event goes out even if the value is the same.
bool SimCamera::setPropertyValue(quint16 code, const QVariant& value, bool event)
{
    QMutexLocker l(&m_lock);
    auto it = m_props.find(code);
    if (it == m_props.end())
        return false;
    it->current = value;
    if (event)
        raiseEvent(0x4006, {code});
    return true;
}

bool SimCamera::setPropertyWritable(quint16 code, bool writable)
{
    QMutexLocker l(&m_lock);
    auto it = m_props.find(code);
    if (it == m_props.end())
        return false;
    it->writable = writable;
    return true;
}

bool SimCamera::hasProperty(quint16 code) const
{
    QMutexLocker l(&m_lock);
    return m_props.contains(code);
}

void SimCamera::runLocked(const std::function<void()>& call)
{
    QMutexLocker l(&m_lock);
    call();
}

// Takes no lock and points into m_props, so the result must be used while m_lock is held, as it is
// when handle() runs a handler.
SimProperty* SimCamera::property(quint16 code)
{
    auto it = m_props.find(code);
    return it == m_props.end() ? nullptr : &it.value();
}

QVector<quint16> SimCamera::listedPropertyCodes() const
{
    QVector<quint16> out;
    for (const SimProperty& p : m_personality.properties)
        out.append(p.code);
    return out;
}

void SimCamera::raiseEvent(quint16 code, const QVector<quint32>& params)
{
    QMutexLocker l(&m_lock);
    SimEvent e;
    e.code = code;
    e.params = params;
    if (m_personality.vendorEventPoll) {
        if (m_vendorEvents.size() >= kMaxQueuedEvents)
            m_vendorEvents.removeFirst();
        m_vendorEvents.append(e);
    }
    deliver(e);
}

// Sinks run at once on the raising thread with m_lock held; one that waited for another thread
// needing the camera would deadlock.
void SimCamera::deliver(const SimEvent& e)
{
    for (const auto& sink : qAsConst(m_sinks))
        sink(e);
}

int SimCamera::addEventSink(std::function<void(const SimEvent&)> sink)
{
    QMutexLocker l(&m_lock);
    const int id = m_nextSink++;
    m_sinks.insert(id, std::move(sink));
    return id;
}

void SimCamera::removeEventSink(int id)
{
    QMutexLocker l(&m_lock);
    m_sinks.remove(id);
}

QVector<SimEvent> SimCamera::takeVendorEvents()
{
    QMutexLocker l(&m_lock);
    QVector<SimEvent> out;
    // Swapping empties the queue and hands it over in one step under the lock, so no event is lost
    // or returned twice.
    out.swap(m_vendorEvents);
    return out;
}

QVector<SimOpRecord> SimCamera::operationLog() const
{
    QMutexLocker l(&m_lock);
    return m_log;
}

QVector<quint16> SimCamera::operationCodes() const
{
    QMutexLocker l(&m_lock);
    QVector<quint16> out;
    for (const SimOpRecord& r : m_log)
        out.append(r.code);
    return out;
}

// Refused and faulted requests count too, since handle() logs them all.
int SimCamera::operationCount(quint16 code) const
{
    QMutexLocker l(&m_lock);
    int n = 0;
    for (const SimOpRecord& r : m_log)
        n += r.code == code ? 1 : 0;
    return n;
}

void SimCamera::clearLog()
{
    QMutexLocker l(&m_lock);
    m_log.clear();
}

bool SimCamera::isSessionOpen() const
{
    QMutexLocker l(&m_lock);
    return m_sessionId != 0;
}

quint32 SimCamera::sessionId() const
{
    QMutexLocker l(&m_lock);
    return m_sessionId;
}

void SimCamera::hostConnected()
{
    QMutexLocker l(&m_lock);
    ++m_hosts;
}

void SimCamera::hostGone()
{
    QMutexLocker l(&m_lock);
    if (m_hosts > 0)
        --m_hosts;
    // Only the last host's going ends the session: with two hosts the first departure takes the
    // count from 2 to 1 and stops here.
    if (m_hosts > 0 || m_sessionId == 0)
        return;
    // The personality's own end of a session, so each vendor's modes end
    // as they do when the computer closes the session itself. Nothing
    // arrived: the operation log stays as it was.
    const auto close = m_personality.handlers.constFind(0x1003);
    SimRequest request;
    request.code = 0x1003;
    // Called directly instead of through handle(), so it uses up no injected fault. The session
    // and live view are reset below as well, which covers a personality without a close handler.
    if (close != m_personality.handlers.constEnd())
        (*close)(*this, request);
    m_sessionId = 0;
    m_vendor.liveView = false;
    ++m_sessionsEndedByLoss;
}

int SimCamera::connectedHosts() const
{
    QMutexLocker l(&m_lock);
    return m_hosts;
}

int SimCamera::sessionsEndedByLoss() const
{
    QMutexLocker l(&m_lock);
    return m_sessionsEndedByLoss;
}

QByteArray SimCamera::liveViewJpeg()
{
    return m_liveView->takeFrame().jpeg;
}

int SimCamera::liveViewFramesServed() const
{
    return m_liveView->framesServed();
}

QByteArray SimCamera::deviceInfoDataset() const
{
    const SimPersonality& p = m_personality;
    SimWriter w;
    // Hosts read this dataset by position, so the fields must stay in the order PTP gives
    // DeviceInfo.
    w.u16(p.standardVersion).u32(p.vendorExtensionId).u16(p.vendorExtensionVersion);
    w.ptpString(p.vendorExtensionDesc).u16(p.functionalMode);
    w.u16Array(p.operations).u16Array(p.events).u16Array(listedPropertyCodes());
    w.u16Array(p.captureFormats).u16Array(p.imageFormats);
    w.ptpString(p.manufacturer).ptpString(p.model).ptpString(p.deviceVersion).ptpString(p.serialNumber);
    return w.data();
}

QVector<quint32> SimCamera::captureObjects(quint32 storageId, bool toBufferMemory)
{
    QMutexLocker l(&m_lock);
    QVector<quint32> out;
    const quint32 sid = toBufferMemory ? 0 : (storageId ? storageId : defaultStorageId());
    // Stops before a file number is taken when the store has no such storage; captures to buffer
    // memory use storage 0 and skip the check.
    if (!toBufferMemory && !m_store->storage(sid))
        return out;
    const quint32 parent = sid == 0x00010001 ? m_folder : 0;
    const int number = nextFileNumber();
    const QString base = QStringLiteral("%1%2").arg(m_personality.filePrefix).arg(number, 4, 10, QLatin1Char('0'));
    QByteArray thumb = SimFixtures::jpeg(160, 120, 1000 + number);
    int width = 1200, height = 800;
    QByteArray jpeg;
    // A scene takes precedence over a set orientation and is given width and height by pointer, so
    // it can change them.
    if (m_vendor.nikonScene.on)
        jpeg = nikonSceneCapture(*this, &width, &height);
    else if (m_captureOrientation != 0)
        jpeg = SimFixtures::orientedJpeg(width, height, m_captureOrientation, &thumb);
    else
        jpeg = SimFixtures::jpeg(width, height, 1000 + number, base);
    out.append(m_store->addFile(sid, parent, base + QStringLiteral(".JPG"), jpeg, Fmt::Jpeg, thumb, width, height));
    // Image quality (0x5004) at "RAW + JPEG" or above writes a raw file too.
    const SimProperty* quality = m_props.contains(0x5004) ? &m_props[0x5004] : nullptr;
    // The raw file shares the JPEG's base name and number. The quality has to be 4 or more, and
    // the generic personality writes none.
    if (quality && quality->current.toUInt() >= 4 && m_personality.name != QLatin1String("generic"))
        out.append(m_store->addFile(sid, parent, base + QLatin1Char('.') + m_personality.rawExtension,
                                    SimFixtures::raw(3 * 1024 * 1024 + 777, 1000 + number), m_personality.rawFormat, thumb, 6000, 4000));
    out.removeAll(0);
    for (quint32 h : out) {
        const SimObject* o = m_store->object(h);
        // Keeps a copy of the bytes, so capturedData() does not depend on the picture still being
        // in the store. The eight newest objects stay; at RAW + JPEG that is four captures.
        m_captured.append({h, m_store->read(h, 0, o ? o->size : 0)});
        if (m_captured.size() > 8)
            m_captured.removeFirst();
    }
    return out;
}

QVector<quint32> SimCamera::capturedHandles() const
{
    QMutexLocker l(&m_lock);
    QVector<quint32> out;
    for (const auto& c : m_captured)
        out.append(c.first);
    return out;
}

QByteArray SimCamera::capturedData(quint32 handle) const
{
    QMutexLocker l(&m_lock);
    for (const auto& c : m_captured) {
        if (c.first == handle)
            return c.second;
    }
    return {};
}

} // namespace lqsim
