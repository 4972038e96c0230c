/*
 * Drives a Sony camera through JSON-RPC calls: it starts and closes the session, turns the
 * camera's event entries into device state and properties, and writes property values back.
 * Blocking calls use a command on the stack and run(). One long poll at a time lives on the heap,
 * moves to the transport's thread and comes back through a queued signal. Both kinds of getEvent
 * answer end in handleEvent, which passes their entries one by one to applyEventEntry. A count of
 * short reads tells whether a long-poll answer may be older than state already applied. The start
 * properties must exist before the first event, because several entry types only update a property
 * and never create it.
 */
#include "sonyrpcdevice.h"

#include "device/ssdpdevice.h"
#include "image/dslrimagemanager.h"
#include "sony/sonyrpccommand.h"
#include "sony/sonyrpccommunicator.h"
#include "sony/sonyrpcproperty.h"

#include <QJsonObject>
#include <QMutexLocker>
#include <QThread>

#include <cmath>
#include <limits>

namespace {
// The entry types of the camera's event feed, in the feed's own order; an
// empty text stands for a position the feed leaves unused.
QStringList eventTypeNameList()
{
    // Only membership counts for applyEventEntry, which drops a type that is not listed here. A
    // new branch there therefore needs its type in this list too, or it is never reached.
    const char* const names[] = {
        "availableApiList", "cameraStatus", "zoomInformation", "liveviewStatus", "liveviewOrientation",
        "takePicture", "", "", "", "", "storageInformation", "beepMode", "cameraFunction", "movieQuality",
        "stillSize", "cameraFunctionResult", "steadyMode", "viewAngle", "exposureMode", "postviewImageSize",
        "selfTimer", "shootMode", "", "", "", "exposureCompensation", "flashMode", "fNumber", "focusMode",
        "isoSpeedRate", "", "programShift", "shutterSpeed", "whiteBalance", "touchAFPosition", "focusStatus",
        "zoomSetting", "stillQuality", "contShootingMode", "contShootingSpeed", "contShooting", "flipSetting",
        "sceneSelection", "intervalTime", "colorSetting", "movieFileFormat", "", "", "", "", "", "",
        "infraredRemoteControl", "tvColorSystem", "trackingFocusStatus", "trackingFocus", "batteryInfo",
        "recordingTime", "numberOfShots", "autoPowerOff", "loopRecTime", "audioRecording",
        "windNoiseReduction", "silentShooting", "bulbCapturingTime", "bulbShooting"};
    QStringList list;
    for (const char* name : names)
        list.append(QString::fromLatin1(name));
    return list;
}

// The properties made at start, in this order.
const quint16 kStartProperties[] = {
    SonyRpcDevice::BatteryLevel, SonyRpcDevice::ShutterSpeed,  SonyRpcDevice::FNumber,
    SonyRpcDevice::IsoSpeedRate, SonyRpcDevice::ExposureCompensation, SonyRpcDevice::WhiteBalance,
    SonyRpcDevice::FocusMode,    SonyRpcDevice::ExposureMode,  SonyRpcDevice::PostviewImageSize,
    SonyRpcDevice::StillQuality,
};

// A missing key or a value that is not a string gives an empty string, so callers need no check of
// their own.
QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

// A missing key or a value that is not an array gives an empty array.
QJsonArray array(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toArray();
}
} // namespace

SonyRpcDevice::SonyRpcDevice(DslrCommunicatorBase* transport, QObject* parent)
    : DslrDeviceBase(transport, parent)
    , m_eventTypeNames(eventTypeNameList())
{
}

SonyRpcDevice::~SonyRpcDevice()
{
    // A camera that goes without a normal close still has its long poll on
    // the wire; its answer must not come looking for this object.
    if (m_longCommand) {
        // Cleared before the abort, so nothing here refers to a command the transport is about to
        // delete.
        m_longCommand = nullptr;
        if (SonyRpcCommunicator* transport = sonyCommunicator())
            transport->abortLongRunningCommands();
    }
}

SonyRpcCommunicator* SonyRpcDevice::sonyCommunicator() const
{
    // Null when there is no transport or it is of another kind; callers test for that before using
    // it.
    return qobject_cast<SonyRpcCommunicator*>(communicator());
}

QString SonyRpcDevice::apiVersion(const QString& method) const
{
    QMutexLocker lock(&m_versionMutex);
    // A method the camera did not list gets "1.0", the same version a new SonyRpcCommand starts
    // with.
    return m_methodVersions.value(method, QStringLiteral("1.0"));
}

QHash<QString, QString> SonyRpcDevice::methodVersions() const
{
    QMutexLocker lock(&m_versionMutex);
    return m_methodVersions;
}

SonyRpcProperty* SonyRpcDevice::sonyProperty(quint16 code) const
{
    // Null both for an unknown code and for a code held by a property of another class.
    return qobject_cast<SonyRpcProperty*>(dslrProperty(code));
}

SonyRpcProperty* SonyRpcDevice::ensureProperty(quint16 code)
{
    if (SonyRpcProperty* property = sonyProperty(code))
        return property;
    // The code is taken by a property that is not a SonyRpcProperty. Adding a second one under the
    // same code would clash, so the caller gets null and skips its update.
    if (hasDslrProperty(code))
        return nullptr;
    auto* property = new SonyRpcProperty(this, code, this);
    addDslrProperty(property);
    return property;
}

bool SonyRpcDevice::run(SonyRpcCommand& command)
{
    DslrCommunicatorBase* transport = communicator();
    // True says only that the call went through. The camera may still have answered with an error,
    // so callers that use the answer also ask hasError().
    return transport && transport->execute(&command);
}

bool SonyRpcDevice::isCameraBusy() const
{
    // The flag has a mutex of its own, so it can be read while handleEvent holds the event mutex.
    QMutexLocker lock(&m_cameraBusyMutex);
    return m_cameraBusy;
}

void SonyRpcDevice::setCameraBusy(bool value)
{
    QMutexLocker lock(&m_cameraBusyMutex);
    m_cameraBusy = value;
}

void SonyRpcDevice::mergeMethodTypes(const QJsonArray& entries)
{
    // Held for the whole merge, so a reader on another thread sees the table either before or
    // after it, not half filled.
    QMutexLocker lock(&m_versionMutex);
    for (const QJsonValue& value : entries) {
        // An entry is an array with the method name at 0 and its version at 3. A shorter or
        // malformed entry yields empty strings and is skipped below.
        const QJsonArray entry = value.toArray();
        const QString name = entry.at(0).toString();
        const QString version = entry.at(3).toString();
        // An entry without a name or a version says nothing usable.
        if (name.isEmpty() || version.isEmpty())
            continue;
        // A method may be listed once per version; the greatest text wins. With "1.0" followed by
        // "1.4" the table ends at "1.4", and another "1.0" after that changes nothing.
        auto it = m_methodVersions.find(name);
        if (it == m_methodVersions.end())
            m_methodVersions.insert(name, version);
        else if (*it < version)
            *it = version;
    }
}

// ---------------------------------------------------------------------------
// Start and close

bool SonyRpcDevice::initializeDevice()
{
    if (SonyRpcCommunicator* transport = sonyCommunicator()) {
        if (QSharedPointer<SsdpDevice> description = transport->ssdpDevice()) {
            setVendorName(description->manufacturer());
            setProductName(description->friendlyName());
        }
    }
    // Made before any call to the camera: the entries for shutter speed, aperture, ISO, focus
    // mode, white balance and exposure compensation look their property up with sonyProperty and
    // are dropped if it does not exist.
    for (quint16 code : kStartProperties)
        ensureProperty(code);

    // Asked before the first getEvent, whose version comes from this table. If the call fails the
    // table stays as it is and apiVersion falls back to "1.0". The entries are taken from
    // "results" in the whole reply object, not from resultArray().
    SonyRpcCommand methodTypes(QStringLiteral("getMethodTypes"));
    methodTypes.appendParam(QString());
    if (run(methodTypes) && !methodTypes.hasError())
        mergeMethodTypes(methodTypes.replyObject().value(QStringLiteral("results")).toArray());

    SonyRpcCommand versions(QStringLiteral("getVersions"));
    run(versions);

    SonyRpcCommand apiList(QStringLiteral("getAvailableApiList"));
    // Without a list of methods the start still counts as done, but the device then has only its
    // empty properties: no live view or movie flags, no registration with the image manager and no
    // first event read.
    if (!run(apiList) || apiList.hasError() || apiList.resultArray().isEmpty())
        return true;
    QStringList methods;
    // The names sit in an array inside the result array, as in [["getEvent", "startRecMode"]],
    // hence the at(0).
    for (const QJsonValue& name : apiList.resultArray().at(0).toArray())
        methods.append(name.toString());

    // Called only when the camera lists it, and its outcome does not affect the rest of the start.
    // The list is not read again afterwards, so the getEvent test below uses the names from before
    // this call.
    if (methods.contains(QStringLiteral("startRecMode"))) {
        SonyRpcCommand startRecMode(QStringLiteral("startRecMode"));
        run(startRecMode);
    }
    setHasLiveview(true);
    setHasMovieRecording(true);
    setIsLiveviewMovieMode(false);
    DslrImageManager::instance()->registerCamera(deviceId(), productName());
    // A short read, which blocks until it is answered, so the properties can get their first
    // values before the start returns.
    if (methods.contains(QStringLiteral("getEvent")))
        requestEvent(false);
    return true;
}

void SonyRpcDevice::closeDeviceImpl()
{
    // The long poll is given up first: its answer would come to a camera
    // that is going away.
    if (m_longCommand) {
        // Cleared first: an answer already queued for this thread then fails the pointer
        // comparison in onLongEventFinished and is ignored.
        m_longCommand = nullptr;
        if (SonyRpcCommunicator* transport = sonyCommunicator())
            transport->abortLongRunningCommands();
    }
    // onLongEventFinished will not clear this for a poll that was given up, and while it is set
    // requestEvent(true) sends nothing.
    m_eventRequestPending = false;
    // Live view is stopped before the recording mode it runs in. Neither result is looked at, as
    // closing goes on even when the camera no longer answers.
    SonyRpcCommand stopLiveview(QStringLiteral("stopLiveview"));
    run(stopLiveview);
    SonyRpcCommand stopRecMode(QStringLiteral("stopRecMode"));
    run(stopRecMode);
}

// ---------------------------------------------------------------------------
// Events

void SonyRpcDevice::pollEvents()
{
    // Returns without waiting for the answer, and does nothing while an earlier poll is still out,
    // so it can be called repeatedly.
    requestEvent(true);
}

void SonyRpcDevice::readBackProperties()
{
    // Blocks until the camera's current state has been read and applied.
    requestEvent(false);
}

void SonyRpcDevice::requestEvent(bool longPolling)
{
    SonyRpcCommunicator* transport = sonyCommunicator();
    if (!transport)
        return;
    if (!longPolling) {
        // Counted before the call and whatever its outcome, so a long poll that is out at this
        // moment is treated as overtaken.
        ++m_shortEventReads;
        SonyRpcCommand event(QStringLiteral("getEvent"));
        event.appendParam(false);
        event.setVersion(apiVersion(QStringLiteral("getEvent")));
        if (run(event) && !event.hasError())
            handleEvent(event.resultArray());
        return;
    }
    if (m_eventRequestPending)
        return;
    // Cleared again in three places: when the answer was handled, when the request could not be
    // sent, and at close.
    m_eventRequestPending = true;
    // Made without a parent, since Qt does not move an object that has one to another thread.
    auto* command = new SonyRpcCommand(QStringLiteral("getEvent"));
    command->appendParam(true);
    command->setVersion(apiVersion(QStringLiteral("getEvent")));
    command->setLongRunning(true);
    // The signal is emitted on the transport's thread. The queued connection brings the slot to
    // this object's thread, where the poll's pointer and counters are used without a lock.
    connect(command, &SonyRpcCommand::longRunningCommandFinished, this, &SonyRpcDevice::onLongEventFinished,
            Qt::QueuedConnection);
    // The request lives where its reply does; the transport keeps it while
    // it is on the wire and it is deleted there.
    command->moveToThread(transport->thread());
    m_longCommand = command;
    // The mark onLongEventFinished compares with. If it is 4 here and a property write then reads
    // the state back, the count becomes 5 and the pending answer is known to be overtaken.
    m_shortReadsAtLongPoll = m_shortEventReads;
    if (!transport->execute(command)) {
        // Never sent: nobody else knows the command.
        m_longCommand = nullptr;
        delete command;
        m_eventRequestPending = false;
    }
}

void SonyRpcDevice::onLongEventFinished(SonyRpcCommand* cmd, bool isTimeout)
{
    // An answer of a request given up at close (or a stray one) is not read:
    // its command may already be gone with the transport.
    if (!cmd || cmd != m_longCommand)
        return;
    // From here a second delivery for the same command is taken for a stray one and dropped.
    m_longCommand = nullptr;
    // Compared before the answer is handled, so short reads made during the handling do not count
    // against it.
    const bool overtaken = m_shortEventReads != m_shortReadsAtLongPoll;
    if (!isTimeout && !cmd->hasError())
        handleEvent(cmd->resultArray(), !overtaken);
    // The command belongs to the transport's thread, so it is deleted by that thread's event loop
    // and not here. It is not to be used after this line.
    cmd->deleteLater();
    // Cleared only after the answer is handled, so no second poll goes out while the entries are
    // being applied.
    m_eventRequestPending = false;
    // The camera was read while this answer waited: which of the two is
    // newer is not known, so its settings are read once more now.
    if (overtaken && !isTimeout)
        requestEvent(false);
}

void SonyRpcDevice::handleEvent(const QJsonArray& result, bool stateToo)
{
    // Held over all entries of one answer, so two answers are not mixed. It stays locked during
    // the camera calls some entries make, such as the white balance query.
    QMutexLocker lock(&m_eventMutex);
    for (const QJsonValue& element : result) {
        // Positions with nothing to report are null. An answer like [null, {"type":
        // "cameraStatus"}, [{"type": "storageInformation"}]] gives two entries, the second one
        // unwrapped below.
        if (element.isNull())
            continue;
        QJsonObject entry;
        if (element.isArray()) {
            const QJsonArray list = element.toArray();
            if (list.isEmpty())
                continue;
            // Only the first object of a nested list is read.
            entry = list.at(0).toObject();
        } else {
            entry = element.toObject();
        }
        if (entry.isEmpty())
            continue;
        applyEventEntry(entry, stateToo);
    }
}

void SonyRpcDevice::applyEventEntry(const QJsonObject& entry, bool stateToo)
{
    const QString type = text(entry, "type");
    // The test for an empty type is needed: the name list contains empty texts for unused
    // positions, so contains() alone would accept an entry without a type.
    if (type.isEmpty() || !m_eventTypeNames.contains(type))
        return;
    // New pictures are told once: they are fetched whatever the age of the
    // answer. Everything else is the camera's state at the time it answered.
    const bool news = type == QLatin1String("takePicture") || type == QLatin1String("bulbShooting");
    // An overtaken long-poll answer with takePicture and fNumber entries still fetches its
    // pictures, while its fNumber is left to the short read that follows.
    if (!stateToo && !news)
        return;

    if (type == QLatin1String("cameraStatus")) {
        // Compared in lower case. "idle" clears both flags and "stillcapturing" sets both; any
        // other status, even an empty one, marks the camera busy and leaves the capture flag as it
        // was.
        const QString status = text(entry, "cameraStatus").toLower();
        if (status == QLatin1String("idle")) {
            setIsPerformingCapture(false);
            setCameraBusy(false);
        } else if (status == QLatin1String("stillcapturing")) {
            setIsPerformingCapture(true);
            setCameraBusy(true);
        } else {
            setCameraBusy(true);
        }
    } else if (type == QLatin1String("zoomInformation")) {
        setLvZoomValue(entry.value(QStringLiteral("zoomPosition")).toInt(0));
    } else if (type == QLatin1String("liveviewStatus")) {
        setIsLiveviewStarted(entry.value(QStringLiteral("liveviewStatus")).toBool(false));
    } else if (type == QLatin1String("takePicture")) {
        downloadPostviewUrls(array(entry, "takePictureUrl"));
    } else if (type == QLatin1String("storageInformation")) {
        applyStorageInformation(entry);
    } else if (type == QLatin1String("cameraFunction")) {
        // A function other than the two named here leaves host mode unchanged.
        const QString function = text(entry, "currentCameraFunction");
        if (function == QLatin1String("Contents Transfer")) {
            setIsHostModeEnabled(true);
            listContents();
        } else if (function == QLatin1String("Remote Shooting")) {
            setIsHostModeEnabled(false);
        }
    } else if (type == QLatin1String("exposureMode")) {
        if (SonyRpcProperty* property = ensureProperty(ExposureMode)) {
            property->setCandidates(entry.value(QStringLiteral("currentExposureMode")),
                                    array(entry, "exposureModeCandidates"));
            // Emitted after the candidates are set, so receivers read the new mode from the
            // property.
            emit exposureProgramModeChanged(property);
        }
    } else if (type == QLatin1String("postviewImageSize")) {
        if (SonyRpcProperty* property = ensureProperty(PostviewImageSize))
            property->setCandidates(entry.value(QStringLiteral("currentPostviewImageSize")),
                                    array(entry, "postviewImageSizeCandidates"));
    } else if (type == QLatin1String("shootMode")) {
        // This property is not among those made at start, so the first shootMode entry creates it.
        if (SonyRpcProperty* property = ensureProperty(ShootMode))
            property->setCandidates(entry.value(QStringLiteral("currentShootMode")), array(entry, "shootModeCandidates"));
        // Taken from the entry itself, so the flag follows the camera even when no property could
        // be made.
        setIsLiveviewMovieMode(text(entry, "currentShootMode") == QLatin1String("movie"));
    } else if (type == QLatin1String("exposureCompensation")) {
        // The camera sends a range instead of a list. Current, minimum and maximum are counts of
        // steps, and formatPropertyValue uses the step index to turn a count into an exposure
        // value.
        if (SonyRpcProperty* property = sonyProperty(ExposureCompensation))
            property->setRange(entry.value(QStringLiteral("currentExposureCompensation")),
                               entry.value(QStringLiteral("minExposureCompensation")),
                               entry.value(QStringLiteral("maxExposureCompensation")),
                               entry.value(QStringLiteral("stepIndexOfExposureCompensation")));
    } else if (type == QLatin1String("fNumber")) {
        if (SonyRpcProperty* property = sonyProperty(FNumber))
            property->setCandidates(entry.value(QStringLiteral("currentFNumber")), array(entry, "fNumberCandidates"));
    } else if (type == QLatin1String("focusMode")) {
        if (SonyRpcProperty* property = sonyProperty(FocusMode))
            property->setCandidates(entry.value(QStringLiteral("currentFocusMode")), array(entry, "focusModeCandidates"));
    } else if (type == QLatin1String("isoSpeedRate")) {
        if (SonyRpcProperty* property = sonyProperty(IsoSpeedRate))
            property->setCandidates(entry.value(QStringLiteral("currentIsoSpeedRate")),
                                    array(entry, "isoSpeedRateCandidates"));
    } else if (type == QLatin1String("shutterSpeed")) {
        if (SonyRpcProperty* property = sonyProperty(ShutterSpeed)) {
            property->setCandidates(entry.value(QStringLiteral("currentShutterSpeed")),
                                    array(entry, "shutterSpeedCandidates"));
            // Set before the signal, so a receiver that asks for bulb mode gets the answer that
            // fits the new speed.
            setIsBulbModeEnabled(property->currentValue().toString().toLower() == QLatin1String("bulb"));
            emit shutterSpeedChanged(property);
        }
    } else if (type == QLatin1String("whiteBalance")) {
        if (SonyRpcProperty* property = sonyProperty(WhiteBalance)) {
            // With this flag set the candidates have to be asked for in a call of their own; if
            // that fails the property keeps what it had. Without it only the current mode is
            // updated and the candidates stay.
            if (entry.value(QStringLiteral("checkAvailability")).toBool(false)) {
                SonyRpcCommand available(QStringLiteral("getAvailableWhiteBalance"));
                if (run(available) && !available.hasError())
                    property->setWhiteBalanceCandidates(available.resultArray());
            } else {
                property->setCurrent(entry.value(QStringLiteral("currentWhiteBalanceMode")));
            }
        }
    } else if (type == QLatin1String("stillQuality")) {
        // The keys differ from the pattern of the other entries: the current value is under
        // "stillQuality" and the list under "candidate".
        if (SonyRpcProperty* property = ensureProperty(StillQuality))
            property->setCandidates(entry.value(QStringLiteral("stillQuality")), array(entry, "candidate"));
    } else if (type == QLatin1String("bulbShooting")) {
        downloadBulbShootingUrls(array(entry, "bulbShootingUrl"));
    }
    // batteryInfo is read and not applied: the battery level stays empty.
}

void SonyRpcDevice::applyStorageInformation(const QJsonObject& storage)
{
    const int images = storage.value(QStringLiteral("numberOfRecordableImages")).toInt(0);
    QString remaining;
    // A count of -1 means there is none to show, and the recording time is used instead. 120
    // images give "[ 120 ]", -1 with 45 minutes gives "[ 45 min]", and -1 with 0 minutes gives
    // "[E]". A missing count reads as 0 and shows "[ 0 ]".
    if (images != -1) {
        remaining = QStringLiteral("[ %1 ]").arg(images);
    } else {
        const int minutes = storage.value(QStringLiteral("recordableTime")).toInt(0);
        remaining = minutes != 0 ? QStringLiteral("[ %1 min]").arg(minutes) : QStringLiteral("[E]");
    }
    setRemainingFreeImages(remaining);
}

// ---------------------------------------------------------------------------
// Property writes

bool SonyRpcDevice::setDslrPropertyValueImpl(DslrPropertyBase* property, const QVariant& value, quint16)
{
    // Both write entry points end in writeProperty; the arguments they leave unnamed have no
    // effect here.
    return writeProperty(property, value);
}

bool SonyRpcDevice::setPropertyValueImpl(DslrPropertyBase* property, const QVariant& value, bool, quint16)
{
    return writeProperty(property, value);
}

bool SonyRpcDevice::writeProperty(DslrPropertyBase* property, const QVariant& value)
{
    if (!property)
        return false;
    // Autofocus is switched off for the duration of the write and started again afterwards,
    // whether or not the write succeeded.
    const bool afWasOn = isPerformingAf();
    if (afWasOn)
        performAfImpl(false);

    QString method;
    QJsonArray params;
    const QString valueText = value.toString();
    switch (property->propertyCode()) {
    case PostviewImageSize:
        method = QStringLiteral("setPostviewImageSize");
        params = {valueText};
        break;
    case StillQuality:
        method = QStringLiteral("setStillQuality");
        params = {valueText};
        break;
    case WhiteBalance:
        method = QStringLiteral("setWhiteBalance");
        params = {valueText, false, 0};
        break;
    case FNumber:
        method = QStringLiteral("setFNumber");
        params = {valueText};
        break;
    case FocusMode:
        method = QStringLiteral("setFocusMode");
        params = {valueText};
        break;
    case ShutterSpeed:
        method = QStringLiteral("setShutterSpeed");
        params = {valueText};
        break;
    case ExposureMode:
        method = QStringLiteral("setExposureMode");
        params = {valueText};
        break;
    case IsoSpeedRate:
        method = QStringLiteral("setIsoSpeedRate");
        params = {valueText};
        break;
    case ExposureCompensation:
        method = QStringLiteral("setExposureCompensation");
        // Sent as a number of steps, while the other settings go out as text. With thirds as the
        // step, 2 stands for about 0.7. A value that is not a number becomes 0.
        params = {value.toInt()};
        break;
    case ShootMode:
        method = QStringLiteral("setShootMode");
        params = {valueText};
        break;
    // A code without a setter, such as BatteryLevel, leaves the method empty: nothing is sent and
    // the write returns false.
    default:
        break;
    }

    bool ok = false;
    if (!method.isEmpty()) {
        SonyRpcCommand command(method);
        for (const QJsonValue& param : qAsConst(params))
            command.appendParam(param);
        // A failed transport and an error answer are both retried. The sleep blocks the calling
        // thread and also follows the last failed attempt, so a write that fails throughout takes
        // WriteAttempts pauses on top of its calls.
        for (int attempt = 0; attempt < WriteAttempts && !ok; ++attempt) {
            if (run(command) && !command.hasError()) {
                ok = true;
                break;
            }
            // Drops the old answer and keeps method and parameters, so the same command can be
            // sent again.
            command.resetReply();
            QThread::msleep(WriteRetryPauseMs);
        }
    }
    // Focuses again at the last stored touch position.
    if (afWasOn)
        changeLvFocusImpl(m_touchAfX, m_touchAfY);
    // The camera may settle on another value or change related settings, so its state is read
    // back. This also marks a pending long poll as overtaken.
    if (ok)
        requestEvent(false);
    return ok;
}

// ---------------------------------------------------------------------------
// Values

double SonyRpcDevice::shutterRule(const QString& value)
{
    // Bulb has no fixed length; the largest double places it after every timed speed when speeds
    // are compared.
    if (value.compare(QLatin1String("bulb"), Qt::CaseInsensitive) == 0)
        return std::numeric_limits<double>::max();
    // Seconds are written with a quote mark: 2" gives 2 and 0.5" gives 0.5. Whatever follows the
    // mark is ignored.
    const int quote = value.indexOf(QLatin1Char('"'));
    if (quote > 0)
        return double(value.left(quote).toFloat());
    const int slash = value.indexOf(QLatin1Char('/'));
    if (slash > 0) {
        const float denominator = value.mid(slash + 1).toFloat();
        // A camera's "1/0" is no speed; it must not become infinity.
        if (denominator == 0.0f)
            return 0.0;
        // "1/250" gives about 0.004. The division is done in float, so compare the result with a
        // tolerance and not for equality with a double.
        return double(value.left(slash).toFloat() / denominator);
    }
    // A plain number is taken as seconds; text that is not a number gives 0.
    return double(value.toFloat());
}

void SonyRpcDevice::formatPropertyValue(DslrPropertyBase* property, const QVariant& value, double& number,
                                        QString& text) const
{
    // Both outputs are reset first, so a null property or a code not handled below returns 0 and
    // an empty text, not the caller's old values.
    number = 0.0;
    text.clear();
    if (!property)
        return;
    switch (property->propertyCode()) {
    case ShutterSpeed:
        text = value.toString();
        number = shutterRule(text);
        break;
    case ExposureCompensation: {
        // Step index 1 counts thirds and 2 counts halves: -2 thirds show as "-0.7" and 3 halves as
        // "1.5". With any other index the number stays 0 and the text is "0.0".
        const int step = property->stepValue().toInt();
        const double amount = value.toDouble();
        if (step == 1)
            number = amount * (1.0 / 3.0);
        else if (step == 2)
            number = amount * 0.5;
        text = QStringLiteral("%1").arg(number, 0, 'f', 1);
        break;
    }
    default:
        break;
    }
}

double SonyRpcDevice::shutterSpeedSeconds() const
{
    DslrPropertyBase* property = shutterSpeedProperty();
    // 0 means that the speed is missing or unreadable. Bulb returns the largest double, which
    // callers must catch before using it as a waiting time.
    return property ? shutterRule(property->currentValue().toString()) : 0.0;
}

double SonyRpcDevice::apertureToFNumber(const QVariant& value) const
{
    bool ok = false;
    const double number = value.toString().trimmed().toDouble(&ok);
    return ok && std::isfinite(number) && number > 0 ? number : 0.0;
}

double SonyRpcDevice::fNumber() const
{
    DslrPropertyBase* property = apertureProperty();
    return property ? apertureToFNumber(property->currentValue()) : 0.0;
}

QString SonyRpcDevice::lrTimelapseRequirements() const
{
    return QString();
}

DslrPropertyBase* SonyRpcDevice::shutterSpeedProperty() const
{
    // Null until initializeDevice has made the properties; the same holds for the other accessors
    // that look one up.
    return sonyProperty(ShutterSpeed);
}

DslrPropertyBase* SonyRpcDevice::apertureProperty() const
{
    return sonyProperty(FNumber);
}

DslrPropertyBase* SonyRpcDevice::isoProperty() const
{
    return sonyProperty(IsoSpeedRate);
}

DslrPropertyBase* SonyRpcDevice::exposureCompensationProperty() const
{
    return sonyProperty(ExposureCompensation);
}

DslrPropertyBase* SonyRpcDevice::flashCompensationProperty() const
{
    // There is no such setting among this device's properties, so callers must be ready for null.
    return nullptr;
}

DslrPropertyBase* SonyRpcDevice::whiteBalanceProperty() const
{
    return sonyProperty(WhiteBalance);
}

DslrPropertyBase* SonyRpcDevice::exposureProgramModeProperty() const
{
    return sonyProperty(ExposureMode);
}

DslrPropertyBase* SonyRpcDevice::batteryLevelProperty() const
{
    // Null although a BatteryLevel property is made at start: no event fills it, so there is no
    // level to offer.
    return nullptr;
}

DslrPropertyBase* SonyRpcDevice::focalLengthProperty() const
{
    return nullptr;
}
