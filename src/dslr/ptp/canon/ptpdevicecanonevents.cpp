// PtpDeviceCanon: the event poll, the records of the camera's event list and
// the reactions to property changes.

#include "ptp/canon/ptpdevicecanon.h"

#include "automation/dslrlrtimelapse.h"
#include "device/dslrbuffer.h"
#include "device/dslrdevicesettings.h"
#include "ptp/canon/canoneventparser.h"
#include "ptp/ptpcanoncustomfunc.h"
#include "ptp/ptpcanoncustomfunction.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpobjectinfo.h"
#include "ptp/ptpproperty.h"

#include <memory>

namespace {
constexpr quint16 kOpEventList = 0x9116;
constexpr quint16 kBatteryLevel = 0x5001;

// Release states of the on-screen shooting information.
constexpr quint16 kReleaseDone = 3;
constexpr quint16 kReleaseHeld = 4;

// Drive modes that shoot continuously.
bool isContinuousDrive(quint32 mode)
{
    return mode == 1 || mode == 4 || mode == 5 || mode == 20;
}
}

// ---------------------------------------------------------------------------
// Poll

bool PtpDeviceCanon::pollEventList()
{
    PtpCommand poll(kOpEventList);
    poll.setShortOperation();
    if (!executeOk(&poll))
        return false;
    parseEventRecords(poll.dataIn());
    return true;
}

void PtpDeviceCanon::checkEvents()
{
    if (!isOperationSupported(kOpEventList))
        return;
    if (!pollEventList())
        return;
    const qint64 time = now();
    // The first call refreshes at once because the stamp is still 0. After that the gap must
    // exceed 10000 ms: from a stamp of 50000, a poll at 60000 does nothing and one at 60001
    // refreshes. The subtraction is unsigned, so a clock set back gives a huge gap and a refresh,
    // not a long silence.
    if (m_lastBatteryRefresh == 0 || quint64(time) - quint64(m_lastBatteryRefresh) > quint64(BatteryRefreshMs)) {
        refreshPropertyDescription(kBatteryLevel);
        // The stamp is set whatever came of the refresh, so a refused one is also not repeated
        // before the interval is over.
        m_lastBatteryRefresh = time;
    }
}

// ---------------------------------------------------------------------------
// Records

void PtpDeviceCanon::parseEventRecords(DslrBuffer* dataIn)
{
    QString error;
    const QList<CanonEventRecord> records = CanonEventParser::split(dataIn, &error);
    if (!error.isEmpty())
        qCWarning(lcPtp).noquote() << "event list:" << error << "- handling the" << records.size()
                                   << "whole records before it";
    for (const CanonEventRecord& record : records) {
        // Looked at before each record, not once per list, because handling a record can take
        // several camera operations and the closing may begin meanwhile. The rest of the list is
        // then dropped.
        if (isClosing())
            return;
        handleRecord(record);
    }
}

void PtpDeviceCanon::handleRecord(const CanonEventRecord& record)
{
    switch (record.type) {
    case CanonEventParser::NewObject:
    case CanonEventParser::NewObjectOnCard: {
        quint32 handle = 0;
        // A payload too short for the handle makes the read fail, and the record is passed over
        // without ending the list.
        if (CanonEventParser::readU32(record, 0, &handle))
            onNewObject(handle);
        break;
    }
    case CanonEventParser::PushedObject:
    case CanonEventParser::PushedObjectEx:
        onPushedObject(record);
        break;
    case CanonEventParser::ObjectChanged: {
        quint32 handle = 0;
        if (CanonEventParser::readU32(record, 0, &handle))
            refreshObjectInfo(handle);
        break;
    }
    case CanonEventParser::PropertyValue:
        onPropertyValue(record);
        break;
    case CanonEventParser::PropertyValues:
        onPropertyValues(record);
        break;
    case CanonEventParser::CaptureStateOld:
    case CanonEventParser::CaptureState: {
        // The newer form counts from its arrival, even when its state is
        // missing.
        if (record.type == CanonEventParser::CaptureState)
            m_hasCaptureStateRecords = true;
        // A record without a state still leaves the flag above set, but changes nothing about the
        // running capture.
        quint32 state = 0;
        if (CanonEventParser::readU32(record, 0, &state))
            onCaptureState(record.type, state);
        break;
    }
    case CanonEventParser::ShootingInfo:
        onShootingInfo(record);
        break;
    default:
        break;
    }
}

bool PtpDeviceCanon::capturesToBufferMemory() const
{
    // The ramp keeps its frames on the card and fetches only samples.
    DslrDeviceSettings* settings = deviceSettings();
    return settings && settings->captureToSdram() && !isRampingOn();
}

bool PtpDeviceCanon::picturesGoToSaveFolder() const
{
    // With the card as the destination a pushed picture is declined and a
    // new one only announced: the card keeps them all.
    DslrDeviceSettings* settings = deviceSettings();
    // Differs from capturesToBufferMemory while the ramp is on: that one is then false whatever
    // the setting, this one true, so that the fetched samples are still kept.
    return (settings && settings->captureToSdram()) || isRampingOn();
}

bool PtpDeviceCanon::isRampingOn() const
{
    DslrLrTimelapse* ramping = lrTimelapse();
    return ramping && (ramping->isLrtMode() || ramping->isLrtAutoEnabled());
}

void PtpDeviceCanon::onNewObject(quint32 handle)
{
    // Pushed pictures and ramping samples come by their own records.
    if (isRampingOn())
        return;
    DslrDeviceSettings* settings = deviceSettings();
    if (settings && settings->captureToSdram())
        return;
    // The info is owned here and gone when this method returns. Without one, nothing is announced.
    std::unique_ptr<PtpObjectInfo> info(getObjectInfo(handle));
    if (info)
        announceNewObject(info.get());
}

void PtpDeviceCanon::onPushedObject(const CanonEventRecord& record)
{
    CanonObjectRecord pushed;
    if (!CanonEventParser::readObject(record, &pushed)) {
        qCWarning(lcPtp) << "pushed-object record of" << record.payload.size() << "bytes is too short";
        return;
    }
    // Ownership goes to the job, which deletes the object at the end of transferObject. If
    // startJob refuses, the job does not run and the object has to be deleted here.
    auto* object = new PtpObjectInfo(pushed.handle, pushed.format, pushed.size, pushed.fileName);
    // The poll goes on while the object comes over; the transport's queue
    // keeps the two apart on the wire.
    if (!startJob([this, object]() { transferObject(object); })) {
        qCDebug(lcPtp) << "camera is going; pushed object" << pushed.handle << "not taken";
        delete object;
    }
}

void PtpDeviceCanon::onPropertyValue(const CanonEventRecord& record)
{
    quint16 code = 0;
    QByteArray value;
    if (!CanonEventParser::readProperty(record, &code, &value))
        return;
    PtpProperty* property = ptpProperty(code);
    bool isNew = false;
    if (!property) {
        // The code is listed but not as a PTP property. Adding another under the same code would
        // give it two entries, so the record is dropped.
        if (hasDslrProperty(code)) {
            qCWarning(lcPtp) << "property" << Qt::hex << code << "is not a PTP property here";
            return;
        }
        // A code reported for the first time gets its property here, so the list grows with what
        // the camera sends. It is added before its value is read, and isNew tells the reader that
        // there was no earlier value.
        property = new PtpProperty(this, code, this);
        addDslrProperty(property);
        isNew = true;
    }
    // The value is read from its own record's bytes only.
    DslrBuffer bytes(value);
    property->readCanonValue(bytes, value.size(), isNew);
    propertyUpdated(property);
}

void PtpDeviceCanon::onPropertyValues(const CanonEventRecord& record)
{
    quint16 code = 0;
    QByteArray list;
    if (!CanonEventParser::readProperty(record, &code, &list))
        return;
    PtpProperty* property = ptpProperty(code);
    // Allowed values do not create a property: a list that comes before the first value record of
    // its code is lost.
    if (!property)
        return;
    DslrBuffer bytes(list);
    property->readCanonValueList(bytes);
    // The reactions run for a new list too, so the shutter speed and program mode signals also go
    // out when just the allowed values were sent.
    propertyUpdated(property);
}

void PtpDeviceCanon::onCaptureState(quint32 type, quint32 state)
{
    // The two forms number their states differently: 0 is the end of a capture in the old form but
    // its start in the newer one. A camera that sends both would have its captures ended as they
    // begin, so the old form is ignored once the newer has been seen.
    if (type == CanonEventParser::CaptureStateOld) {
        if (m_hasCaptureStateRecords)
            return;
        if (state == 0) {
            notifyCaptureComplete();
            captureFinished();
        } else if (state == 1) {
            setIsPerformingCapture(true);
            setIsPerformingBulbCapture(isBulbModeEnabled());
        }
        return;
    }
    // During autofocus the newer form's states are dropped, its end states included. The old form
    // has been dealt with above and does not pass this check.
    if (isPerformingAf())
        return;
    switch (state) {
    case 0:
        setIsPerformingCapture(true);
        setIsPerformingBulbCapture(isBulbModeEnabled());
        break;
    case 1:
        captureFinished();
        break;
    case 2:
        notifyCaptureComplete();
        break;
    default:
        break;
    }
}

void PtpDeviceCanon::onShootingInfo(const CanonEventRecord& record)
{
    const CanonShootingInfo info = CanonEventParser::readShootingInfo(record);
    if (info.hasReleaseState) {
        // A held release makes the next done state end the capture but not the bulb exposure. With
        // the states 4, 3, 3 the first 3 just clears the held mark and the second ends the bulb; a
        // 3 with no 4 before it ends both at once.
        if (info.releaseState == kReleaseHeld) {
            m_releaseHeld = true;
        } else if (info.releaseState == kReleaseDone) {
            setIsPerformingCapture(false);
            if (m_releaseHeld)
                m_releaseHeld = false;
            else
                setIsPerformingBulbCapture(false);
        }
    }
    // The indicator counts in eighths: 4 becomes 0.5 and 8 becomes 1.0.
    if (info.hasExposureIndicator)
        setExposureIndicatorValue(info.exposureIndicator * 0.125);
    // The arrival of the block is enough to end a running autofocus; what it holds is not looked
    // at here.
    if (info.hasAfBlock && isPerformingAf())
        stopAutofocus();
    if (info.truncated)
        qCWarning(lcPtp) << "shooting information of" << record.payload.size() << "bytes ends inside a block";
}

// ---------------------------------------------------------------------------
// Reactions to property changes

void PtpDeviceCanon::propertyUpdated(PtpProperty* property)
{
    if (!property)
        return;
    const QVariant value = property->currentValue();
    switch (property->propertyCode()) {
    case 0xD102: {
        PtpProperty* mode = ptpProperty(0xD105);
        // Bulb is either mode 4 in 0xD105 or shutter value 12. The mode is asked here as well so
        // that a shutter record in mode 4 does not clear the flag; without 0xD105 the shutter
        // value alone decides.
        setIsBulbModeEnabled(mode ? mode->currentValue().toUInt() == 4 || value.toUInt() == 12 : value.toUInt() == 12);
        emit shutterSpeedChanged(property);
        break;
    }
    case 0xD105:
        setIsBulbModeEnabled(value.toUInt() == 4);
        // Where the camera has 0xD138, that property announces the program mode, and a signal from
        // here would name the wrong one.
        if (!hasDslrProperty(0xD138))
            emit exposureProgramModeChanged(property);
        break;
    case 0xD138:
        emit exposureProgramModeChanged(property);
        break;
    case 0xD106:
        // The release code reads this flag to decide whether the full press is kept down until
        // continuous shooting is stopped.
        setIsContinousCaptureEnabled(isContinuousDrive(value.toUInt()));
        break;
    case 0xD108:
        setIsLvManualFocusEnabled(value.toInt() != 3);
        break;
    case 0xD11B:
        setRemainingFreeImages(QStringLiteral("[%1]").arg(value.toUInt()));
        break;
    case 0xD1A0:
        // 0xD13A decides about the lock-up when the camera has it; the custom function 0x60F is
        // consulted just in its absence.
        if (PtpProperty* mirror = ptpProperty(0xD13A)) {
            setIsMirrorUpEnabled(mirror->currentValue().toInt() == 1);
        } else if (auto* functions = value.value<PtpCanonCustomFunc*>()) {
            if (PtpCanonCustomFunction* mirrorUp = functions->customFunction(0x60F)) {
                setHasMirrorUp(true);
                if (mirrorUp->value(0) == 1)
                    setIsMirrorUpEnabled(true);
            }
        }
        break;
    case 0xD1AF:
        setDeviceSerial(value.toString());
        break;
    case 0xD1B0:
        if (value.toUInt() == 1) {
            // The camera waits for the computer to take the output.
            if (!m_answeringLiveViewOutput) {
                // The write polls the event list, which may report 1 again and lead back here. The
                // flag makes that inner pass skip the write, and it must be cleared afterwards or
                // the next request would go unanswered.
                m_answeringLiveViewOutput = true;
                writePropertyValue(0xD1B0, 2, true);
                m_answeringLiveViewOutput = false;
            }
            break;
        }
        // Reached for values other than 1, so a waiting output leaves both flags as they were. 0
        // clears both, 2 means live view without movie mode, and 3 sets both.
        setIsLiveviewStarted(value.toUInt() != 0);
        setIsLiveviewMovieMode(value.toUInt() == 3);
        break;
    case 0xD1B8:
        // 4 is the value startMovieRecordingImpl writes. Following the record keeps the flag right
        // when the camera changes the recording by itself.
        setIsMovieRecordingStarted(value.toInt() == 4);
        break;
    case 0xD1BF:
        // The two flags exclude each other: 1 is lock-up enabled, 2 is mirror up with the enabled
        // flag cleared. This is why release() tests both before it chooses the stage-3 exposure.
        setIsMirrorUpEnabled(value.toInt() == 1);
        setIsMirrorUp(value.toInt() == 2);
        break;
    case 0xD1D3:
        if (isPerformingAf())
            stopAutofocus();
        break;
    default:
        break;
    }
}
