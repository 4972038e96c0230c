// PtpDeviceNikon: session preparation, the vendor additions after DeviceInfo,
// capabilities, host mode, the remaining-images text and giving the camera back.

#include "ptp/nikon/ptpdevicenikon.h"

#include "device/dslrbuffer.h"
#include "device/dslrcommunicatorbase.h"
#include "ptp/nikon/nikonproducttable.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpdeviceinfo.h"
#include "ptp/ptpproperty.h"
#include "ptp/ptpstorageinfo.h"
#include "core/dslrsettings.h"

#include <QDateTime>

namespace {
constexpr quint16 kOpHostMode = 0x90C2;
constexpr quint16 kOpEventPollShort = 0x90C7;
constexpr quint16 kOpVendorPropertyCodes = 0x90CA;
constexpr quint16 kOpStartLiveView = 0x9201;
constexpr quint16 kOpFocusDrive = 0x9204;
constexpr quint16 kOpStorageList = 0x9209;
constexpr quint16 kOpStartMovie = 0x920A;
constexpr quint16 kOpEndBulb = 0x920C;
constexpr quint16 kOpReadFlashes = 0x9415;
constexpr quint16 kOpReadFlashGroups = 0x9418;
constexpr quint16 kOpEventPollLong = 0x941C;
constexpr quint16 kOpCancelMirrorUp = 0x941D;
constexpr quint16 kOpPrepareSession = 0x9504;
constexpr quint16 kOpSetDevicePropValue = 0x1016;

// Asked for over PTP/IP before anything else, in this order.
const QList<quint16> kPtpIpSessionProperties = {0xD250, 0xD251, 0xD241, 0xD244, 0xD247};
// The flash groups the camera is asked about, master first.
const QList<quint32> kFlashGroupIds = {1, 2, 4, 8, 16, 32, 64, 128};
}

// ---------------------------------------------------------------------------
// Session

void PtpDeviceNikon::prepareSession()
{
    // Only a camera reached over Wi-Fi wants these reads; over USB and the
    // relay the session needs nothing more.
    DslrCommunicatorBase* transport = communicator();
    if (!transport || transport->communicatorType() != DslrCommunicatorBase::COMMUNICATOR_PTPIP)
        return;
    for (quint16 code : kPtpIpSessionProperties)
        sendOperation(kOpPrepareSession, {code});
}

void PtpDeviceNikon::writeApplicationMode(quint8 value)
{
    PtpCommand command(kOpSetDevicePropValue);
    command.addParam(0xD1F0);
    QByteArray bytes(12, '\0');
    bytes.append(char(value));
    command.setDataOut(new DslrBuffer(bytes));
    execute(&command);
}

void PtpDeviceNikon::deviceInfoReceived()
{
    if (isOperationSupported(kOpStorageList)) {
        sendOperation(kOpStorageList);
        writeApplicationMode(1);
    }

    DslrCommunicatorBase* transport = communicator();
    const quint16 product = transport ? transport->usbProductId() : 0;
    if (NikonProductTable::hasApertureRamping(product))
        setHasApertureRamping(true);
    const QList<quint16> added = NikonProductTable::unlistedOperations(product);
    for (quint16 operation : added)
        deviceInfo()->addOperation(operation);
    if (NikonProductTable::needsShutterSpeedRefresh(product))
        refreshPropertyDescription(0xD100);

    if (isOperationSupported(kOpVendorPropertyCodes))
        loadVendorPropertyCodes();

    if (isOperationSupported(kOpEventPollLong))
        m_eventOperation = kOpEventPollLong;
    else if (isOperationSupported(kOpEventPollShort))
        m_eventOperation = kOpEventPollShort;
    else
        m_eventOperation = 0;
}

void PtpDeviceNikon::loadVendorPropertyCodes()
{
    PtpCommand command(kOpVendorPropertyCodes);
    if (!executeOk(&command))
        return;
    DslrBuffer* data = command.dataIn();
    if (!data || data->size() < 12)
        return;
    data->setPosition(12);
    QList<quint16> codes;
    // The array is read only as far as its bytes go.
    if (!data->readUInt16Array(codes))
        qCWarning(lcPtp) << "vendor property list promises more codes than it holds; using" << codes.size();
    for (quint16 code : codes) {
        if (!isTransportReady())
            return;
        refreshPropertyDescription(code);
    }
}

void PtpDeviceNikon::updateCapabilities()
{
    setHasHostMode(isOperationSupported(kOpHostMode));
    setHasLiveview(isOperationSupported(kOpStartLiveView));
    setHasMovieRecording(isOperationSupported(kOpStartMovie));
    setHasMirrorUp(isOperationSupported(kOpCancelMirrorUp));
    if (hasMovieRecording()) {
        PtpProperty* mode = ptpProperty(0xD1A6);
        setIsLiveviewMovieMode(!mode || mode->currentValue().toUInt() == 1);
    }
    setHasBulbMode(isOperationSupported(kOpEndBulb));

    refreshPropertyValue(0xD1A2);
    refreshPropertyValue(0xD0A4);

    setHasAngleLevel(hasDslrProperty(0xD067));
    setHasAngleLevelPitching(hasDslrProperty(0xD07D));
    setHasAngleLevelYawing(hasDslrProperty(0xD07E));
    setHasFocusMovement(isOperationSupported(kOpFocusDrive));
    setHasFocusStep(hasFocusMovement());

    updateRemainingImages();
    updateHostModeState(true);

    m_afModeProperty = dslrProperty(0xD161);
    m_lvAfModeProperty = dslrProperty(0xD061);

    if (DslrSettings::instance()->syncDslrTime() && hasDslrProperty(0x5011))
        writePropertyValue(0x5011, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddThhmmss")), true);

    if (isOperationSupported(kOpReadFlashes))
        loadFlashes(0, 0);
    if (isOperationSupported(kOpReadFlashGroups)) {
        for (quint32 group : kFlashGroupIds)
            loadFlashGroups(group, 0);
    }
}

// ---------------------------------------------------------------------------
// Host mode and remaining images

void PtpDeviceNikon::changeHostModeImpl(bool on)
{
    if (!isOperationSupported(kOpHostMode))
        return;
    PtpCommand command(kOpHostMode);
    command.addParam(on ? 1 : 0);
    // Whatever the camera answered, its properties say what it did.
    if (execute(&command))
        updateHostModeState(true);
}

void PtpDeviceNikon::updateHostModeState(bool rewrite)
{
    PtpProperty* program = ptpProperty(0x500E);
    PtpProperty* captureMode = ptpProperty(0x5013);
    if (program && captureMode) {
        if (rewrite) {
            // The camera makes the exposure program writable from the
            // computer only in host mode; writing the values back makes it
            // report which state it is in.
            for (PtpProperty* property : {program, captureMode}) {
                writePropertyValue(property->propertyCode(), property->currentValue().toInt(), false);
                refreshPropertyDescription(property->propertyCode());
            }
        }
        setIsHostModeEnabled(program->isWritable() && captureMode->isWritable());
    } else {
        setIsHostModeEnabled(false);
    }
    if (hasDslrProperty(0xD1A6))
        refreshPropertyDescription(0xD1A6);
}

QString PtpDeviceNikon::remainingImagesText(quint16 remaining)
{
    // "[E]": the card is full or missing, the same text as a storage
    // without card below.
    return remaining != 0 ? QStringLiteral("[%1]").arg(remaining) : QStringLiteral("[E]");
}

void PtpDeviceNikon::updateRemainingImages()
{
    if (PtpProperty* remaining = ptpProperty(0xD1F1)) {
        setRemainingFreeImages(remainingImagesText(quint16(remaining->currentValue().toUInt())));
        return;
    }
    QStringList parts;
    for (quint32 id : storageIds()) {
        PtpStorageInfo* entry = storage(quint16(id >> 16));
        if (!entry)
            continue;
        QMutexLocker locker(entry->mutex());
        parts.append(entry->isAvailable() ? QStringLiteral("[%1]").arg(entry->freeSpaceInImages())
                                          : QStringLiteral("[E]"));
    }
    setRemainingFreeImages(parts.join(QLatin1Char('\n')));
}

// ---------------------------------------------------------------------------
// Giving the camera back

void PtpDeviceNikon::leaveRemoteMode()
{
    changeLiveviewModeImpl(false);
    // Pictures go to the card again, and the camera's own controls work.
    writePropertyValue(0xD10B, 0, false);
    sendOperation(kOpHostMode, {0});
    if (hasDslrProperty(0xD1F0))
        writeApplicationMode(0);
}
