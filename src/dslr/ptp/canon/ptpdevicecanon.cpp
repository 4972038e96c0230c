// PtpDeviceCanon: construction, the session (remote and event mode), the
// capabilities and finishing steps, giving the camera back, property writes
// with the camera's set-value operation (flash settings with their own
// block sequence) and the destination bit.

#include "ptp/canon/ptpdevicecanon.h"

#include "device/dslrbuffer.h"
#include "device/dslrcommunicatorbase.h"
#include "ptp/ptpcanoncustomfunc.h"
#include "ptp/ptpcanoncustomfunction.h"
#include "ptp/ptpcanonflashinfo.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpdeviceinfo.h"
#include "ptp/ptpproperty.h"
#include "core/dslrsettings.h"

#include <QDateTime>

namespace {
constexpr quint16 kOpGetDeviceInfo = 0x1001;
constexpr quint16 kOpRemoteMode = 0x9114;
constexpr quint16 kOpEventMode = 0x9115;
constexpr quint16 kOpRequestProperty = 0x9127;
constexpr quint16 kOpPtpIpHello = 0x902F;

// Remote mode: 1 normal, 5 over PTP/IP, 2 during the finishing steps.
constexpr quint32 kRemoteNormal = 1;
constexpr quint32 kRemoteFinishing = 2;
constexpr quint32 kRemotePtpIp = 5;
// Event mode: 1 over USB and the relay, 2 over PTP/IP, 0 when given back.
constexpr quint32 kEventsUsb = 1;
constexpr quint32 kEventsPtpIp = 2;
constexpr quint32 kEventsOff = 0;

constexpr quint32 kDestinationBit = 0x4;
}

PtpDeviceCanon::PtpDeviceCanon(DslrCommunicatorBase* communicator, QObject* parent)
    : PtpDeviceBase(communicator, parent)
{
}

PtpDeviceCanon::~PtpDeviceCanon()
{
    // The transfer jobs call this driver's members: they must end before
    // any of it goes.
    stopJobs();
}

void PtpDeviceCanon::setClock(const std::function<qint64()>& clock)
{
    m_clock = clock;
}

qint64 PtpDeviceCanon::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

bool PtpDeviceCanon::isOverPtpIp() const
{
    DslrCommunicatorBase* transport = communicator();
    return transport && transport->communicatorType() == DslrCommunicatorBase::COMMUNICATOR_PTPIP;
}

// ---------------------------------------------------------------------------
// Session

void PtpDeviceCanon::prepareSession()
{
    const bool ptpIp = isOverPtpIp();
    // A camera that refuses remote or event mode is left as it is; the
    // session goes on with what the standard gives.
    if (sendOperation(kOpRemoteMode, {ptpIp ? kRemotePtpIp : kRemoteNormal}) != ResponseOk)
        return;
    if (ptpIp)
        sendOperation(kOpPtpIpHello);
    if (sendOperation(kOpEventMode, {ptpIp ? kEventsPtpIp : kEventsUsb}) != ResponseOk)
        return;
    pollEventList();
    pollEventList();

    // What the camera does with these is not needed here; it expects them in
    // this order before it reports everything.
    sendOperation(0x913D, {0xFFF});
    sendOperation(0x913F, {0x01000000, 0x110, 0x21201020});
    sendOperation(0x913F, {0x01000000, 0x210, 0x21201000});
    sendOperation(0x9108);
    sendOperation(0xA1E8);

    refreshPropertyDescription(0x5001);
}

void PtpDeviceCanon::requestPropertyValue(quint16 code)
{
    if (!isOperationSupported(kOpRequestProperty))
        return;
    if (sendOperation(kOpRequestProperty, {code}) == ResponseOk)
        pollEventList();
}

void PtpDeviceCanon::updateCapabilities()
{
    setHasHostMode(false);
    setHasLiveview(hasDslrProperty(0xD1B0));
    setHasMovieRecording(hasDslrProperty(0xD1B8));
    setHasFocusMovement(isOperationSupported(OpFocusDrive));
    setHasMirrorUp(hasDslrProperty(0xD1BF));

    for (quint16 code : {quint16(0xD1D0), quint16(0xD115), quint16(0xD1D1), quint16(0xD1AF)})
        requestPropertyValue(code);
    pollEventList();

    if (!isOverPtpIp() && sendOperation(kOpRemoteMode, {kRemoteFinishing}) == ResponseOk) {
        PtpCommand info(kOpGetDeviceInfo);
        if (executeOk(&info)) {
            // Read and dropped: the camera wants it asked in this mode.
            PtpDeviceInfo scratch;
            scratch.parse(info.dataIn());
        }
        setDevicePropValue(0xD14B, 6, false, 0);
        sendOperation(kOpRemoteMode, {kRemoteNormal});
        pollEventList();
    }

    setDestinationBit();
    setHasAngleLevel(true);

    if (DslrSettings::instance()->syncDslrTime() && hasDslrProperty(0xD17C)) {
        writePropertyValue(0xD17C, uint(quint32(QDateTime::currentDateTimeUtc().toSecsSinceEpoch())), true);
        writePropertyValue(0xD17E, 1, true);
    }
}

void PtpDeviceCanon::leaveRemoteMode()
{
    changeLiveviewModeImpl(false);
    sendOperation(kOpRemoteMode, {kRemoteNormal});
    sendOperation(kOpEventMode, {kEventsOff});
    clearDestinationBit();
}

// ---------------------------------------------------------------------------
// Property writes

quint16 PtpDeviceCanon::sendPropertyValue(PtpProperty* property, const QVariant& value, bool update, quint16 subCode)
{
    if (!property)
        return ResponseUndefined;
    return setDevicePropValue(property->propertyCode(), value, update, subCode);
}

quint16 PtpDeviceCanon::setDevicePropValue(quint16 code, const QVariant& value, bool, quint16 subCode)
{
    PtpProperty* property = ptpProperty(code);
    if (!property)
        return ResponseUndefined;
    if (code == 0xD1CB)
        return writeFlashSetting(value, subCode);

    // The encoder stores a custom function's new value at once (the screen
    // follows it); a write the camera does not take puts the old one back.
    PtpCanonCustomFunction* function = nullptr;
    int oldValue = 0;
    if (auto* functions = property->currentValue().value<PtpCanonCustomFunc*>()) {
        function = functions->customFunction(subCode);
        if (function)
            oldValue = function->value(0);
    }
    DslrBuffer* data = property->encodeCanonValue(value, subCode);
    if (!data) {
        qCWarning(lcPtp) << "value" << value << "cannot be written to property" << Qt::hex << code;
        return ResponseUndefined;
    }
    const quint16 answer = sendSetPropertyBlock(data);
    if (answer != ResponseOk) {
        qCWarning(lcPtp) << "camera did not take property" << Qt::hex << code << "answer" << answer;
        if (function)
            function->setValue(0, oldValue);
        return ResponseUndefined;
    }
    // The new value comes back in the camera's event records.
    checkEvents();
    return answer;
}

quint16 PtpDeviceCanon::sendSetPropertyBlock(DslrBuffer* block)
{
    PtpCommand command(OpSetPropertyValue);
    command.setDataOut(block);
    if (!execute(&command))
        return 0;
    return command.responseCode();
}

quint16 PtpDeviceCanon::writeFlashSetting(const QVariant& value, quint16 subCode)
{
    PtpProperty* property = ptpProperty(0xD1CB);
    auto* flash = property ? property->currentValue().value<PtpCanonFlashInfo*>() : nullptr;
    if (!flash)
        return ResponseUndefined;
    const quint8 byte = quint8(value.toUInt() & 0xFF);
    if (sendOperation(OpLockControls) != ResponseOk)
        return ResponseUndefined;
    sendSetPropertyBlock(PtpCanonFlashInfo::beginBlock());
    quint16 answer = sendSetPropertyBlock(flash->settingBlock(subCode, byte));
    if (answer == 0)
        answer = ResponseUndefined;
    // The camera's controls are given back whatever the setting's answer;
    // the flash object changes only with the camera's next record.
    sendSetPropertyBlock(PtpCanonFlashInfo::endBlock());
    sendOperation(OpUnlockControls);
    return answer;
}

// ---------------------------------------------------------------------------
// Destination bit

void PtpDeviceCanon::setDestinationBit()
{
    sendOperation(OpLockControls);
    if (PtpProperty* destination = ptpProperty(0xD11C)) {
        writePropertyValue(0xD11C, uint(destination->currentValue().toUInt() | kDestinationBit), true);
        sendOperation(OpDestinationSet, {0xFFFFFF, 0x1000, 1});
    }
    sendOperation(OpUnlockControls);
}

void PtpDeviceCanon::clearDestinationBit()
{
    sendOperation(OpLockControls);
    if (PtpProperty* destination = ptpProperty(0xD11C))
        writePropertyValue(0xD11C, uint(destination->currentValue().toUInt() & ~kDestinationBit), true);
    sendOperation(OpUnlockControls);
}
