// PtpDeviceBase: session, properties, events, capture, busy waits and the
// pool jobs. Storages, objects, downloads and thumbnails are in
// ptpdevicebaseobjects.cpp.

#include "ptp/ptpdevicebase.h"

#include "device/dslrbuffer.h"
#include "device/dslrcommunicatorbase.h"
#include "image/dslrimagemanager.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpcommunicatorusb.h"
#include "ptp/ptpdeviceinfo.h"
#include "ptp/ptpobjectinfo.h"
#include "ptp/ptpproperty.h"
#include "ptp/ptpstorageinfo.h"
#include "core/dslrsettings.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

namespace {

constexpr quint16 kOpGetDeviceInfo = 0x1001;
constexpr quint16 kOpOpenSession = 0x1002;
constexpr quint16 kOpCloseSession = 0x1003;
constexpr quint16 kOpGetStorageIds = 0x1004;
constexpr quint16 kOpInitiateCapture = 0x100E;
constexpr quint16 kOpGetDevicePropDesc = 0x1014;
constexpr quint16 kOpGetDevicePropValue = 0x1015;
constexpr quint16 kOpSetDevicePropValue = 0x1016;

constexpr quint16 kEventObjectAdded = 0x4002;
constexpr quint16 kEventStoreAdded = 0x4004;
constexpr quint16 kEventStoreRemoved = 0x4005;
constexpr quint16 kEventDevicePropChanged = 0x4006;
constexpr quint16 kEventStorageInfoChanged = 0x400C;
constexpr quint16 kEventCaptureComplete = 0x400D;

constexpr quint16 kCanonVendorId = 0x04A9;
constexpr quint32 kSessionId = 1;
// Canon cameras over PTP/IP expect their own session id.
constexpr quint32 kCanonPtpIpSessionId = 0x41;

// An event container carries at most five parameters.
constexpr int kMaxEventParams = 5;

} // namespace

PtpDeviceBase::PtpDeviceBase(DslrCommunicatorBase* communicator, QObject* parent)
    : DslrDeviceBase(communicator, parent)
    , m_deviceInfo(new PtpDeviceInfo(this))
{
    // Registered by name so that the pointer type can travel as an argument of queued signals.
    qRegisterMetaType<PtpObjectInfo*>("PtpObjectInfo*");
}

PtpDeviceBase::~PtpDeviceBase()
{
    // The pool jobs capture `this`, so they must have ended before the storages or any other
    // member goes.
    stopJobs();
    QMutexLocker locker(&m_storageMutex);
    qDeleteAll(m_storages);
    m_storages.clear();
}

// ---------------------------------------------------------------------------
// Transport

bool PtpDeviceBase::execute(PtpCommand* command) const
{
    DslrCommunicatorBase* transport = communicator();
    // True means only that the transaction took place; a refusal by the camera also counts.
    // Callers that need an OK answer go through executeOk().
    return command && transport && transport->execute(command);
}

bool PtpDeviceBase::executeOk(PtpCommand* command) const
{
    return execute(command) && command->isResponseOk();
}

// Null covers three cases alike: the command was not carried out, the camera refused it, or the
// answer held no data. A caller that must tell them apart looks at the command's response code.
DslrBuffer* PtpDeviceBase::executeForData(PtpCommand* command) const
{
    if (!executeOk(command))
        return nullptr;
    // A dataset of the bare 12-byte header carries nothing to read.
    const DslrBuffer* data = command->dataIn();
    if (!data || data->size() <= 12)
        return nullptr;
    return command->takeDataIn();
}

// Sorts the answer to a frame request into a frame, no frame this time, or a failure that is
// noted. `notInLiveview` is the response code by which the camera says that live view is off; 0
// means there is no such code, and then every answer but OK is noted as a failure.
DslrBuffer* PtpDeviceBase::executeForLvFrame(PtpCommand* command, quint16 notInLiveview)
{
    if (!execute(command)) {
        noteLvFrameFailed(QStringLiteral("the camera did not answer"));
        return nullptr;
    }
    const quint16 answer = command->responseCode();
    if (answer == ResponseOk) {
        // An empty answer is no picture this time, not a failure.
        const DslrBuffer* data = command->dataIn();
        return data && data->size() > 12 ? command->takeDataIn() : nullptr;
    }
    // Tested before the busy answer, so a driver that passes ResponseDeviceBusy as its
    // `notInLiveview` code gets the refusal noted and not a busy failure.
    if (notInLiveview != 0 && answer == notInLiveview)
        noteLvFrameRefused();
    else if (answer == ResponseDeviceBusy)
        noteLvFrameFailed(QStringLiteral("the camera was busy"));
    else
        noteLvFrameFailed(QStringLiteral("the camera refused to send it"));
    return nullptr;
}

quint16 PtpDeviceBase::sendOperation(quint16 operationCode, const QList<quint32>& params)
{
    PtpCommand command(operationCode);
    for (quint32 param : params)
        command.addParam(param);
    // 0 stands for an operation that was not carried out; a refusal comes back as the camera's own
    // code.
    if (!execute(&command))
        return 0;
    return command.responseCode();
}

bool PtpDeviceBase::isTransportReady() const
{
    DslrCommunicatorBase* transport = communicator();
    return transport && transport->isStarted() && transport->isInitialized();
}

// ---------------------------------------------------------------------------
// Session and DeviceInfo

bool PtpDeviceBase::initializeDevice()
{
    // Ends a session an earlier run may have left open; the answer does not
    // matter (no session is the usual case).
    sendOperation(kOpCloseSession);

    DslrCommunicatorBase* transport = communicator();
    const bool canonOverPtpIp = transport && transport->usbVendorId() == kCanonVendorId
        && transport->communicatorType() == DslrCommunicatorBase::COMMUNICATOR_PTPIP;
    PtpCommand open(kOpOpenSession);
    open.addParam(canonOverPtpIp ? kCanonPtpIpSessionId : kSessionId);
    if (!execute(&open)) {
        qCWarning(lcPtp) << "OpenSession was not carried out";
        return false;
    }
    const quint16 answer = open.responseCode();
    // A session that is still open, for example because the CloseSession above was not carried
    // out, is used as it stands.
    if (answer != ResponseOk && answer != ResponseSessionAlreadyOpen) {
        qCWarning(lcPtp) << "camera refused the session, answer" << Qt::hex << answer;
        return false;
    }
    return initializeSession();
}

// Runs after OpenSession and again from proxyModeEnded(), so every step must bear being repeated.
// The order counts: DeviceInfo supplies the codes that readPropertyDescriptions() walks, and
// updateCapabilities() comes once properties and storages have been read.
bool PtpDeviceBase::initializeSession()
{
    prepareSession();

    PtpCommand info(kOpGetDeviceInfo);
    if (executeOk(&info)) {
        // Read into a fresh dataset: the lists are appended to, and a
        // dataset cut short must not replace a good earlier one.
        PtpDeviceInfo fresh;
        if (fresh.parse(info.dataIn())) {
            m_deviceInfo->assign(fresh);
            setVendorName(m_deviceInfo->manufacturer());
            setProductName(m_deviceInfo->model());
            setDeviceSerial(m_deviceInfo->serialNumber());
        } else {
            qCWarning(lcPtp) << "unusable DeviceInfo:" << fresh.errorString();
        }
    } else {
        qCWarning(lcPtp) << "GetDeviceInfo failed, answer" << Qt::hex << info.responseCode();
    }

    // This check decides whether set-up goes on, not the success of GetDeviceInfo itself: when a
    // repeated run fails to read it, the lists of the earlier run are still in m_deviceInfo and
    // are used.
    if (m_deviceInfo->properties().isEmpty()) {
        qCWarning(lcPtp) << "camera lists no device property; it cannot be used";
        return false;
    }

    readPropertyDescriptions();
    deviceInfoReceived();
    DslrImageManager::instance()->registerCamera(deviceId(), productName());
    registerStorages();
    updateCapabilities();

    // Done as a pool job so that the session is ready without waiting for the card's contents.
    if (DslrSettings::instance()->loadSdCardImages())
        startJob([this]() { loadCardObjects(); });
    return true;
}

bool PtpDeviceBase::isOperationSupported(quint16 operationCode) const
{
    return m_deviceInfo->isOperationSupported(operationCode);
}

double PtpDeviceBase::apertureToFNumber(const QVariant& value) const
{
    // The raw value is the f-number times 100: 560 gives 5.6.
    return value.toDouble() / 100.0;
}

// 0.0 means that the camera has no aperture property.
double PtpDeviceBase::fNumber() const
{
    const DslrPropertyBase* aperture = apertureProperty();
    return aperture ? apertureToFNumber(aperture->currentValue()) : 0.0;
}

// Adds one line for each condition that is not met; an empty text means that all of them are.
QString PtpDeviceBase::lrTimelapseRequirements() const
{
    QString text;
    if (!isManualExposureMode())
        text += QStringLiteral("  - Camera is not in M mode\n");
    if (isAutoIsoEnabled())
        text += QStringLiteral("  - Auto ISO is enabled\n");
    if (!isRawPlusJpeg() && !isJpegOnly())
        text += QStringLiteral("  - Image format is not RAW+JPG or JPG\n");
    if (isBulbModeEnabled())
        text += QStringLiteral("  - Shutter speed is set to BULB\n");
    return text;
}

// Called on another thread, this posts itself to the device thread and returns before anything has
// been read. The call goes by name, so the method has to stay a slot or invokable, and a rename
// must change the string too.
void PtpDeviceBase::proxyModeEnded()
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "proxyModeEnded", Qt::QueuedConnection);
        return;
    }
    if (!isInitialized())
        return;
    // The relay client may have changed anything: read it all again before
    // the local poll resumes.
    initializeSession();
    setIsProxyDevice(false);
}

void PtpDeviceBase::closeDeviceImpl()
{
    DslrCommunicatorBase* transport = communicator();
    if (transport && transport->isNewerServer()) {
        // The camera stays in the relay server's hands.
        setIsLiveviewStarted(false);
        return;
    }
    leaveRemoteMode();
}

// ---------------------------------------------------------------------------
// Properties

PtpProperty* PtpDeviceBase::ptpProperty(quint16 code) const
{
    // Null for an unknown code and also for a property of another class;
    // applyPropertyDescription() tells the two apart with hasDslrProperty().
    return qobject_cast<PtpProperty*>(dslrProperty(code));
}

void PtpDeviceBase::readPropertyDescriptions()
{
    const QList<quint16> codes = m_deviceInfo->properties();
    for (quint16 code : codes) {
        // Each description is a transaction of its own, so a transport that goes away ends the
        // loop here and does not fail once for every code left.
        if (!isTransportReady())
            return;
        refreshPropertyDescription(code);
    }
}

void PtpDeviceBase::refreshPropertyDescription(quint16 code)
{
    PtpCommand command(kOpGetDevicePropDesc);
    command.addParam(code);
    command.setShortOperation();
    // After a failed or refused read the property keeps the description it had.
    if (executeOk(&command))
        applyPropertyDescription(code, command.dataIn());
}

void PtpDeviceBase::applyPropertyDescription(quint16 code, DslrBuffer* dataIn)
{
    if (!dataIn || dataIn->size() <= 12)
        return;
    PtpProperty* property = ptpProperty(code);
    if (!property) {
        if (hasDslrProperty(code)) {
            qCWarning(lcPtp) << "property" << Qt::hex << code << "is not a PTP property here";
            return;
        }
        // The first description of a code creates its property; later ones refill the same object.
        property = new PtpProperty(this, code, this);
        addDslrProperty(property);
    }
    if (!property->readDescription(dataIn))
        qCWarning(lcPtp) << "description of property" << Qt::hex << code << ":" << property->errorString();
    // The hook also runs after a description that could not be read, so a driver must not take the
    // call as proof of a good one.
    propertyUpdated(property);
}

PtpProperty* PtpDeviceBase::refreshPropertyValue(quint16 code)
{
    return readPropertyValue(ptpProperty(code));
}

PtpProperty* PtpDeviceBase::readPropertyValue(PtpProperty* property)
{
    // The property is returned whether or not its value could be refreshed; null says only that
    // there is none.
    if (!property)
        return property;
    PtpCommand command(kOpGetDevicePropValue);
    command.addParam(property->propertyCode());
    command.setShortOperation();
    if (executeOk(&command)) {
        if (!property->readCurrentValue(command.dataIn()))
            qCWarning(lcPtp) << "value of property" << Qt::hex << property->propertyCode() << ":"
                             << property->errorString();
        propertyUpdated(property);
    }
    return property;
}

quint16 PtpDeviceBase::writePropertyValue(quint16 code, const QVariant& value, bool update, quint16 subCode)
{
    // ResponseNotCarried keeps a missing transport apart from a refusal, which comes back as the
    // camera's code.
    if (!isTransportReady())
        return ResponseNotCarried;
    return setDevicePropValue(code, value, update, subCode);
}

bool PtpDeviceBase::setDslrPropertyValueImpl(DslrPropertyBase* property, const QVariant& value,
                                             quint16 subPropertyCode)
{
    auto* ptp = qobject_cast<PtpProperty*>(property);
    if (!ptp || !isTransportReady())
        return false;
    // The write goes through the driver's hook, and its answer is not passed on: true means that
    // the write was attempted. setPropertyValueImpl() below is the one that returns true only for
    // an OK answer.
    sendPropertyValue(ptp, value, true, subPropertyCode);
    return true;
}

bool PtpDeviceBase::setPropertyValueImpl(DslrPropertyBase* property, const QVariant& value, bool update,
                                         quint16 subPropertyCode)
{
    if (!property || !isTransportReady())
        return false;
    return setDevicePropValue(property->propertyCode(), value, update, subPropertyCode) == ResponseOk;
}

// ---------------------------------------------------------------------------
// The driver's hooks: what a standard camera does

void PtpDeviceBase::propertyUpdated(PtpProperty*) {}

void PtpDeviceBase::prepareSession() {}

void PtpDeviceBase::deviceInfoReceived() {}

void PtpDeviceBase::updateCapabilities() {}

void PtpDeviceBase::leaveRemoteMode() {}

quint16 PtpDeviceBase::sendPropertyValue(PtpProperty* property, const QVariant& value, bool update, quint16 subCode)
{
    if (!property)
        return ResponseUndefined;
    return setDevicePropValue(property->propertyCode(), value, update, subCode);
}

// ResponseUndefined marks a local refusal with nothing sent: either the property is unknown or
// neither encoder can write the value. ResponseNotCarried means that the transport failed, and any
// other code is the camera's. The sub code is not used at this level.
quint16 PtpDeviceBase::setDevicePropValue(quint16 code, const QVariant& value, bool update, quint16)
{
    PtpProperty* property = ptpProperty(code);
    if (!property)
        return ResponseUndefined;
    // The vendor's encoder where the vendor id has one, the standard layout
    // for every other camera.
    DslrBuffer* data = property->encodeValue(value);
    if (!data)
        data = property->encodeGenericValue(value);
    if (!data) {
        qCWarning(lcPtp) << "value" << value << "cannot be written to property" << Qt::hex << code;
        return ResponseUndefined;
    }
    PtpCommand command(kOpSetDevicePropValue);
    command.addParam(code);
    command.setDataOut(data);
    if (!execute(&command))
        return ResponseNotCarried;
    const quint16 answer = command.responseCode();
    // The whole description is read back, not just the value, because it also carries the values
    // the camera allows. The result stays that of the write, even if this read fails.
    if (answer == ResponseOk && update)
        refreshPropertyDescription(code);
    return answer;
}

void PtpDeviceBase::checkEvents()
{
    // The limit keeps a camera with a long run of events from holding the caller; what is left
    // waits for the next poll.
    for (int i = 0; i < MaxEventsPerPoll; ++i) {
        if (isClosing())
            return;
        const QByteArray event = readUsbEvent();
        // An empty read means that nothing is pending, and fewer than 12 bytes cannot hold the
        // container header. Either one ends this poll.
        if (event.size() < 12)
            return;
        const auto* bytes = reinterpret_cast<const uchar*>(event.constData());
        // The declared length may not promise more than arrived.
        const int length = int(qMin<quint32>(qFromLittleEndian<quint32>(bytes), quint32(event.size())));
        // The code sits behind the 4-byte length and the 2-byte container type. The minimum above
        // is taken unsigned, before the conversion to int, so a declared 0xFFFFFFFF becomes the
        // received size and not a negative length.
        const quint16 code = qFromLittleEndian<quint16>(bytes + 6);
        QList<quint32> params;
        // Only whole parameters inside the length are taken: a length of 20 gives those at offsets
        // 12 and 16, and a length of 22 gives the same two. A length below 16 gives none.
        for (int at = 12; at + 4 <= length && params.size() < kMaxEventParams; at += 4)
            params.append(qFromLittleEndian<quint32>(bytes + at));
        handleEvent(code, params);
    }
}

void PtpDeviceBase::prepareStorageIdsCommand(PtpCommand*) {}

void PtpDeviceBase::preparePartialDownload(PtpCommand*, PtpObjectInfo*, const QString&, quint32, bool) {}

bool PtpDeviceBase::listObjectHandles(quint32, QList<quint32>&)
{
    return false;
}

// ---------------------------------------------------------------------------
// Events

void PtpDeviceBase::pollEvents()
{
    checkEvents();
}

QByteArray PtpDeviceBase::readUsbEvent()
{
    DslrCommunicatorBase* transport = communicator();
    // Events are read here over USB only. On any other transport the empty result ends
    // checkEvents() at its first pass.
    if (!transport || transport->communicatorType() != DslrCommunicatorBase::COMMUNICATOR_USB)
        return QByteArray();
    auto* usb = qobject_cast<PtpCommunicatorUsb*>(transport);
    return usb ? usb->readEvent() : QByteArray();
}

void PtpDeviceBase::handleEvent(quint16 code, const QList<quint32>& params)
{
    // An event without parameters is handled as if its first one were 0.
    const quint32 p0 = params.value(0, 0);
    switch (code) {
    case kEventObjectAdded: {
        // The download runs beside the poll; the transport's queue keeps the
        // two apart on the wire.
        if (!startJob([this, p0]() { downloadNewObject(p0); }))
            qCDebug(lcPtp) << "camera is going; new object" << p0 << "left on the card";
        break;
    }
    // The property code is the low 16 bits of the parameter. Reading the full description also
    // creates a property that was not known before.
    case kEventDevicePropChanged:
        refreshPropertyDescription(quint16(p0));
        break;
    // Both events take the same path, so registerStorage() has to cope with a storage that is
    // already known.
    case kEventStoreAdded:
    case kEventStorageInfoChanged:
        registerStorage(p0);
        break;
    // The mask clears the low half of the id, which is the logical part: 0x00010001 becomes
    // 0x00010000.
    case kEventStoreRemoved:
        // The entry stays, without its logical part: no longer available.
        storageInfo(p0 & 0xFFFF0000u);
        break;
    case kEventCaptureComplete:
        captureFinished();
        notifyCaptureComplete();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Capture

bool PtpDeviceBase::performCaptureImpl(quint64, bool, bool)
{
    PtpCommand command(kOpInitiateCapture);
    // Raised before the command goes out, so that it already holds during the busy retries. After
    // a success it stays up, since true means only that the camera accepted the release; the end
    // is reported by the CaptureComplete event in handleEvent().
    setIsPerformingCapture(true);
    // executeWhileBusy() also returns true when it gives up on a busy camera, so the answer itself
    // has to be tested as well.
    if (executeWhileBusy(&command) && command.isResponseOk())
        return true;
    qCWarning(lcPtp) << "InitiateCapture failed, answer" << Qt::hex << command.responseCode();
    tellReleaseRefused(command.responseCode());
    // The base finishes the capture that did not start.
    setIsPerformingCapture(false);
    return false;
}

void PtpDeviceBase::tellReleaseRefused(quint16 response)
{
    // Only a missing card leads to a notice for the user; other refusals end with the log line of
    // the caller.
    if (response != ResponseStoreNotAvailable)
        return;
    reportSequenceNotice(QStringLiteral("There is no memory card in the camera %1: the picture was not taken. Put a "
                                        "card in the camera.")
                             .arg(productName()));
}

// ---------------------------------------------------------------------------
// Busy waits

quint16 PtpDeviceBase::deviceReadyOperation() const
{
    // Used as a probe: waitDeviceReady() looks at the response code and not at the storage ids. A
    // driver whose camera has an operation for this purpose can return that one.
    return kOpGetStorageIds;
}

void PtpDeviceBase::setBusyWaitTimeout(int ms)
{
    // A negative time becomes 0, and with 0 a busy camera is asked once and not again, unless the
    // caller of executeWhileBusy() gives its own time.
    m_busyWaitTimeoutMs = qMax(0, ms);
}

// Sleeps between two tries and returns whether another one makes sense. The deadline is in
// milliseconds of the system clock, the same clock that executeWhileBusy() adds its time-out to.
bool PtpDeviceBase::busyWaitStep(int intervalMs, qint64 deadline) const
{
    if (isClosing() || jobsStopped() || !isTransportReady())
        return false;
    const qint64 remaining = deadline - QDateTime::currentMSecsSinceEpoch();
    if (remaining <= 0)
        return false;
    // The sleep is the interval, cut to the time left and held between 1 and 1000 ms: an interval
    // of 200 with 50 left sleeps 50, and one of 5000 with 8000 left sleeps 1000.
    QThread::msleep(ulong(qBound<qint64>(1, qMin<qint64>(intervalMs, remaining), 1000)));
    // Asked again because the device may have begun to close during the sleep; without this one
    // more command would go out.
    return !isClosing() && !jobsStopped() && isTransportReady();
}

// False means that the command is null or was not carried out. A camera that is still busy at the
// end gives true with ResponseDeviceBusy in the command, so callers must check the response code.
bool PtpDeviceBase::executeWhileBusy(PtpCommand* command, int intervalMs, int timeoutMs)
{
    if (!command)
        return false;
    // A negative `timeoutMs` selects the device's own busy time-out, which goes with the fixed
    // poll limit.
    const int timeout = timeoutMs >= 0 ? timeoutMs : busyWaitTimeout();
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + timeout;
    // A wait given its own time (an exposure) may take as many polls as
    // that time holds.
    const int maxPolls = timeoutMs >= 0 ? qMax(BusyWaitMaxPolls, timeout / qMax(1, intervalMs) + 1) : BusyWaitMaxPolls;
    // `poll` counts repeats, so the operation is sent at most maxPolls + 1 times. A caller's own
    // time of 30000 ms at an interval of 100 allows 30000 / 100 + 1 = 301 repeats, or
    // BusyWaitMaxPolls if that is larger. An interval of 0 is divided as 1.
    for (int poll = 0;; ++poll) {
        if (!execute(command))
            return false;
        // Any answer but busy ends the wait, refusals included.
        if (command->responseCode() != ResponseDeviceBusy)
            return true;
        // The camera stays busy: give up with its busy answer once the count
        // or the time is used up, or the transport or the camera goes.
        if (poll >= maxPolls || !busyWaitStep(intervalMs, deadline)) {
            qCWarning(lcPtp) << "camera still busy after" << poll + 1 << "tries of operation" << Qt::hex
                             << command->operationCode();
            return true;
        }
        // The same command object is sent again, so the replies of the busy try have to be dropped
        // first.
        command->clearReplies();
    }
}

// Returns 0 when the probe was not carried out and ResponseDeviceBusy when the camera did not
// become ready in time. Callers should compare with the code they want, because a non-zero result
// does not mean ready.
quint16 PtpDeviceBase::waitDeviceReady(int intervalMs, int timeoutMs)
{
    PtpCommand probe(deviceReadyOperation());
    if (!executeWhileBusy(&probe, intervalMs, timeoutMs))
        return 0;
    return probe.responseCode();
}

// ---------------------------------------------------------------------------
// Pool jobs

bool PtpDeviceBase::startJob(const std::function<void()>& job)
{
    {
        // The flag is tested and the job counted under one lock, so a job is either counted before
        // stopJobs() sets the flag, and then waited for, or refused.
        QMutexLocker locker(&m_jobMutex);
        if (m_jobsStopped)
            return false;
        ++m_runningJobs;
    }
    // A job still queued when stopJobs() sets the flag skips its work but is counted down all the
    // same. A job must not throw: the count-down would be skipped and stopJobs() would never
    // return.
    QtConcurrent::run([this, job]() {
        if (!m_jobsStopped)
            job();
        QMutexLocker locker(&m_jobMutex);
        // This has to stay the job's last use of the device: once the count is 0, stopJobs()
        // returns and the destructor goes on to take the members down.
        if (--m_runningJobs == 0)
            m_jobsDone.wakeAll();
    });
    return true;
}

// Returns only when no job is left. It must not be called from inside a job, which would then wait
// for its own end.
void PtpDeviceBase::stopJobs()
{
    {
        // Set under the lock that startJob() takes, so from here on the count can only fall. The
        // lock is released again before the transport is stopped, because jobs that end need it to
        // count themselves down.
        QMutexLocker locker(&m_jobMutex);
        m_jobsStopped = true;
        // With no job running the transport is left as it is.
        if (m_runningJobs == 0)
            return;
    }
    // The jobs only wait on the transport: stopping it fails every command
    // they wait for, and they check the flag between objects.
    if (DslrCommunicatorBase* transport = communicator())
        transport->stopCommunicator();
    QElapsedTimer timer;
    timer.start();
    QMutexLocker locker(&m_jobMutex);
    while (m_runningJobs > 0) {
        // The wait releases the mutex while it sleeps, which lets the jobs count down. The 5000 ms
        // only set how often the warning is logged and are no limit: giving up would leave a job
        // running on a destroyed device.
        if (!m_jobsDone.wait(&m_jobMutex, 5000))
            qCWarning(lcPtp) << m_runningJobs << "camera jobs still running after" << timer.elapsed() << "ms";
    }
}

int PtpDeviceBase::runningJobCount() const
{
    // Jobs that are queued in the pool but have not begun are included, since startJob() counts
    // them before handing them over.
    QMutexLocker locker(&m_jobMutex);
    return m_runningJobs;
}
