#include "ptp/panasonic/ptpdevicepanasonic.h"

#include "automation/dslrlrtimelapse.h"
#include "device/dslrcommunicatorbase.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpcommunicatorusb.h"
#include "ptp/ptpobjectinfo.h"
#include "ptp/ptpproperty.h"
#include "core/dslrsettings.h"

#include <QFile>
#include <QtEndian>

namespace {

constexpr quint16 kOpInitiateCapture = 0x100E;

constexpr quint16 kEventObjectAdded = 0x4002;
constexpr quint16 kEventDevicePropChanged = 0x4006;
constexpr quint16 kEventStoreAdded = 0x4004;
constexpr quint16 kEventStorageInfoChanged = 0x400C;
constexpr quint16 kEventCaptureComplete = 0x400D;

constexpr quint16 kPropVendorShutterSpeed = 0xD001;
constexpr quint16 kPropExposureTime = 0x500D;
constexpr quint16 kPropFNumber = 0x5007;
constexpr quint16 kPropExposureIndex = 0x500F;

constexpr quint16 kFormatJpeg = 0x3801;

// An event container: u32 length, u16 type, u16 code, u32 transaction id,
// then the first parameter.
constexpr int kEventHeaderSize = 12;
constexpr int kEventCodeOffset = 6;
constexpr int kEventParamOffset = 12;

} // namespace

PtpDevicePanasonic::PtpDevicePanasonic(DslrCommunicatorBase* communicator, QObject* parent)
    : PtpDeviceBase(communicator, parent)
{
}

PtpDevicePanasonic::~PtpDevicePanasonic()
{
    // The sample jobs call this driver's members: they must end before any
    // of it goes.
    stopJobs();
}

// ---------------------------------------------------------------------------
// Exposure properties

DslrPropertyBase* PtpDevicePanasonic::shutterSpeedProperty() const
{
    if (DslrPropertyBase* vendor = dslrProperty(kPropVendorShutterSpeed))
        return vendor;
    return dslrProperty(kPropExposureTime);
}

DslrPropertyBase* PtpDevicePanasonic::apertureProperty() const
{
    return dslrProperty(kPropFNumber);
}

DslrPropertyBase* PtpDevicePanasonic::isoProperty() const
{
    return dslrProperty(kPropExposureIndex);
}

// ---------------------------------------------------------------------------
// Capture

bool PtpDevicePanasonic::readsEvents() const
{
    DslrCommunicatorBase* transport = communicator();
    return transport && transport->communicatorType() == DslrCommunicatorBase::COMMUNICATOR_USB
        && qobject_cast<PtpCommunicatorUsb*>(transport);
}

bool PtpDevicePanasonic::performCaptureImpl(quint64, bool, bool)
{
    // The capture runs until CaptureComplete: a request meanwhile (the audio
    // trigger asks once per loud sound block) finds the camera busy and is
    // not released again.
    setIsPerformingCapture(true);
    PtpCommand command(kOpInitiateCapture);
    if (!execute(&command) || !command.isResponseOk()) {
        qCWarning(lcPtp) << "InitiateCapture was not taken, answer" << Qt::hex << command.responseCode();
        tellReleaseRefused(command.responseCode());
        // The base finishes the capture that did not start.
        setIsPerformingCapture(false);
        return false;
    }
    if (!readsEvents()) {
        // No CaptureComplete can reach us over this transport: the capture
        // the camera took is over as far as we can know.
        finishCaptureLater();
    }
    return true;
}

// ---------------------------------------------------------------------------
// Events

void PtpDevicePanasonic::checkEvents()
{
    if (!readsEvents() || isClosing())
        return;
    const QByteArray event = readUsbEvent();
    if (event.size() < kEventHeaderSize)
        return;
    const auto* bytes = reinterpret_cast<const uchar*>(event.constData());
    // The container's own length may not promise more than arrived, nor is a
    // container that calls itself shorter than its header an event.
    const quint32 declared = qFromLittleEndian<quint32>(bytes);
    const int length = int(qMin<quint32>(declared, quint32(event.size())));
    if (length < kEventHeaderSize) {
        qCDebug(lcPtp) << "event container of" << declared << "bytes skipped";
        return;
    }
    const quint16 code = qFromLittleEndian<quint16>(bytes + kEventCodeOffset);
    QList<quint32> params;
    if (length >= kEventParamOffset + 4)
        params.append(qFromLittleEndian<quint32>(bytes + kEventParamOffset));
    handleEvent(code, params);
}

void PtpDevicePanasonic::handleEvent(quint16 code, const QList<quint32>& params)
{
    const quint32 parameter = params.value(0, 0);
    switch (code) {
    case kEventObjectAdded:
        onObjectAdded(parameter);
        break;
    case kEventDevicePropChanged:
        refreshPropertyDescription(quint16(parameter));
        break;
    case kEventStoreAdded:
    case kEventStorageInfoChanged:
        // A card put in: a new store, or a known slot that now holds one.
        registerStorage(parameter);
        break;
    case kEventCaptureComplete:
        captureFinished();
        notifyCaptureComplete();
        break;
    default:
        break;
    }
}

void PtpDevicePanasonic::onObjectAdded(quint32 handle)
{
    std::shared_ptr<PtpObjectInfo> info(getObjectInfo(handle));
    if (!info)
        return;
    DslrLrTimelapse* ramping = lrTimelapse();
    if (!ramping || (!ramping->isLrtMode() && !ramping->isLrtAutoEnabled())) {
        // Shown among the card's pictures; it stays on the card.
        announceNewObject(info.get());
        return;
    }
    // While exposure ramping runs only JPEG frames matter, as samples; the
    // others stay on the card unseen.
    if (info->objectFormat() != kFormatJpeg)
        return;
    // The poll goes on while the sample comes over; the transport's queue
    // keeps the two apart on the wire. A refused job frees the object with
    // the job.
    if (!startJob([this, info]() { downloadSample(info); }))
        qCDebug(lcPtp) << "camera is going; sample" << handle << "left on the card";
}

// ---------------------------------------------------------------------------
// Exposure-ramping samples

void PtpDevicePanasonic::downloadSample(const std::shared_ptr<PtpObjectInfo>& object)
{
    DslrLrTimelapse* ramping = lrTimelapse();
    if (!object || !ramping || !ramping->onImageCaptured())
        return;
    downloadRampingSample(object.get(), DownloadChunkSize);
}
