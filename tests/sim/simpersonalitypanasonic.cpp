// The Panasonic personality: the generic camera's operations and events (no
// vendor operation at all), the vendor id and texts of a Panasonic body, its
// own shutter-speed property 0xD001 beside the standard exposure
// properties, and a raw file beside the JPEG when the image quality asks for
// one. Its events leave by the interrupt endpoint only, as the standard has
// it: InitiateCapture raises ObjectAdded per file, then CaptureComplete; a
// dial turned raises DevicePropChanged; a card inserted raises StoreAdded.

#include "simobjectstore.h"
#include "simpersonality.h"

namespace lqsim {

SimPersonality SimPersonality::panasonic(bool vendorShutterSpeed)
{
    SimPersonality p = generic();
    p.name = QStringLiteral("panasonic");
    p.usbVendorId = 0x04DA;
    p.usbProductId = 0x2382;
    p.manufacturer = QStringLiteral("Panasonic");
    p.model = QStringLiteral("DC-G9");
    p.deviceVersion = QStringLiteral("2.1");
    p.serialNumber = QStringLiteral("WF7AB001234");
    p.vendorEventPoll = false;
    p.filePrefix = QStringLiteral("P100");
    p.rawExtension = QStringLiteral("RW2");
    p.rawFormat = Fmt::Undefined;

    using P = SimProperty;
    // Image quality: 4 and above write a raw file beside the JPEG.
    p.setProperty(P::enumeration(0x5004, Dt::UInt8, 2u, {1u, 2u, 4u, 5u}));
    p.setProperty(P::enumeration(0x5007, Dt::UInt16, 560u, {170u, 280u, 400u, 560u, 800u, 1100u, 1600u}));
    p.setProperty(P::enumeration(0x500D, Dt::UInt32, 80u, {10u, 40u, 80u, 166u, 333u, 10000u}));
    p.setProperty(P::enumeration(0x500F, Dt::UInt16, 200u, {100u, 200u, 400u, 800u, 1600u, 3200u}));
    // Steps of the vendor's own shutter-speed table, 1/4000 s to 60 s.
    if (vendorShutterSpeed)
        p.setProperty(P::enumeration(0xD001, Dt::UInt16, 0x0C0u,
                                     {0x030u, 0x060u, 0x090u, 0x0C0u, 0x0F0u, 0x120u, 0x150u, 0x180u}));
    return p;
}

} // namespace lqsim
