#pragma once
// The driver of Panasonic cameras on PTP (USB vendor id 0x04DA). These
// cameras speak standard PTP only: the driver sends no vendor operation and
// sets no capability flag (no live view, movie, mirror-up, focus drive or
// host mode). What it adds to the generic PTP camera:
// - the capture is a bare InitiateCapture; it runs (isPerformingCapture)
//   until the camera's CaptureComplete event, except where no event can
//   arrive (below);
// - events come one per poll from the USB interrupt endpoint, and only there:
//   over the relay and PTP/IP none are read;
// - new pictures are announced to the image store and stay on the card; while
//   exposure ramping runs, a JPEG goes to the ramping engine as a sample and
//   any other picture is dropped (it stays on the card, nothing is sent);
// - the shutter speed is the vendor's 0xD001 when the camera has it, else the
//   standard 0x500D; aperture 0x5007, ISO 0x500F.
// Property writes (standard SetDevicePropValue with the value encoded for the
// vendor, read back on request), the object listing and the chunked download
// are the generic camera's, unchanged.
//
// Everything runs on the device thread except the sample download, a pool
// job; the destructor joins those jobs before anything of the driver goes.

#include "ptp/ptpdevicebase.h"

#include <QString>

#include <memory>

class PtpObjectInfo;

class PtpDevicePanasonic : public PtpDeviceBase
{
    Q_OBJECT
public:
    static constexpr quint16 VendorId = 0x04DA;

    explicit PtpDevicePanasonic(DslrCommunicatorBase* communicator, QObject* parent = nullptr);
    ~PtpDevicePanasonic() override;

    DslrPropertyBase* shutterSpeedProperty() const override;
    DslrPropertyBase* apertureProperty() const override;
    DslrPropertyBase* isoProperty() const override;

    // Whether this camera's events reach us: only a USB transport carries
    // the interrupt endpoint.
    bool readsEvents() const;

protected:
    // InitiateCapture, its arguments ignored. False when the camera did not
    // take it, so that the base finishes the capture at once.
    bool performCaptureImpl(quint64 bulbTime, bool af, bool isIntervalCapture) override;
    // At most one event per poll, from the USB interrupt endpoint only.
    void checkEvents() override;
    void handleEvent(quint16 code, const QList<quint32>& params) override;

private:
    // ObjectAdded: announced, handed to exposure ramping, or dropped.
    void onObjectAdded(quint32 handle);
    // On the pool: asks the ramping engine whether it wants this frame and,
    // when it does, downloads the sample and passes it on.
    void downloadSample(const std::shared_ptr<PtpObjectInfo>& object);
};
