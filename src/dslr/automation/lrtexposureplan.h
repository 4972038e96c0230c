#pragma once

#include <QVariantList>
#include <QtGlobal>

// The arithmetic of exposure ramping on list positions: one manual step of a
// property, and one automatic correction that moves shutter, aperture and ISO
// in the order that keeps the picture quality best (brighten: longer shutter,
// then wider aperture, then higher ISO; darken: lower ISO, then smaller
// aperture, then shorter shutter). Nothing here talks to a camera.
class LrtExposurePlan
{
public:
    enum Vendor { VendorOther, VendorCanon, VendorNikon, VendorSony };
    enum Property { Shutter, Iso, Aperture };

    static Vendor vendorOf(quint16 usbVendorId);

    // Position `i` moved by one step of `step` positions for the vendor, in a
    // list of `values` (Nikon shutter lists end with bulb-like entries at
    // 0xFFFFFFFD and above, never chosen by a step).
    static int step(Vendor vendor, Property property, int i, int step, bool increase, const QVariantList& values);

    struct Positions
    {
        int shutter = -1;
        int iso = -1;
        int aperture = -1;
    };
    struct Limits
    {
        int slowestShutter = -1;
        int maxIso = -1;
        int minIso = -1;
        int wideAperture = -1;
        int smallAperture = -1;
    };
    // One correction of `step` positions; `shutterCount` is the length of the
    // shutter list. Vendors other than Canon, Nikon and Sony are unchanged.
    static Positions increase(Vendor vendor, const Positions& from, const Limits& limits, int step,
                              bool useAperture);
    static Positions decrease(Vendor vendor, const Positions& from, const Limits& limits, int step,
                              bool useAperture, int shutterCount);
};
