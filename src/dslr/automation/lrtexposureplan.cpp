/*
 * Stateless arithmetic that picks new positions in a camera's shutter, ISO and aperture lists. A
 * manual step moves one property by itself, while a correction spends its steps on one property
 * until that reaches its limit and carries the rest to the next. The vendor decides which way the
 * shutter list runs, and an unrecognised vendor gets its input back unchanged.
 */
#include "automation/lrtexposureplan.h"

#include <algorithm>

LrtExposurePlan::Vendor LrtExposurePlan::vendorOf(quint16 usbVendorId)
{
    switch (usbVendorId) {
    case 0x04A9:
        return VendorCanon;
    case 0x04B0:
        return VendorNikon;
    case 0x054C:
        return VendorSony;
    default:
        return VendorOther;
    }
}

int LrtExposurePlan::step(Vendor vendor, Property property, int i, int step, bool increase,
                          const QVariantList& values)
{
    const int count = values.size();
    if (vendor == VendorOther)
        return i;
    // Canon lists long shutter times first; Nikon and the others last.
    const bool reversed = property == Shutter && vendor == VendorCanon;
    // Sony shutter positions are not moved by a manual step.
    if (property == Shutter && vendor == VendorSony)
        return i;
    // Increasing means a longer time for the shutter, so Canon at position 10 with a step of 3
    // goes to 7, where Nikon goes to 13.
    int next = (increase != reversed) ? i + step : i - step;
    // Canon's first shutter and ISO entries are automatic settings, never a
    // ramp value.
    const int floor = (vendor == VendorCanon && property != Aperture) || (vendor == VendorSony && property == Iso)
        ? 1
        : 0;
    if (next < floor)
        next = floor;
    // The upper bound is applied after the floor, so an empty list yields -1 and not the floor.
    if (next >= count)
        next = count - 1;
    if (property == Shutter && vendor == VendorNikon) {
        while (next > 0 && next < count && values.at(next).toUInt() >= 0xFFFFFFFDu)
            --next;
    }
    return next;
}

LrtExposurePlan::Positions LrtExposurePlan::increase(Vendor vendor, const Positions& from, const Limits& limits,
                                                      int n, bool useAperture)
{
    if (vendor == VendorOther)
        return from;
    Positions to = from;
    // The steps not yet placed. Nikon at 48 with a limit of 50 and n = 3 reaches 51, is set back
    // to 50 and carries 1.
    int carry = 0;
    const int slowest = limits.slowestShutter;
    if (vendor == VendorNikon) {
        // A longer time has a higher position.
        if (to.shutter < slowest) {
            to.shutter += n;
            if (to.shutter > slowest) {
                carry = to.shutter - slowest;
                to.shutter = slowest;
            }
        } else {
            carry = n;
        }
    } else {
        if (to.shutter > slowest) {
            to.shutter -= n;
            if (to.shutter < slowest) {
                carry = slowest - to.shutter;
                to.shutter = slowest;
            }
        } else {
            carry = n;
        }
    }
    if (carry == 0)
        return to;
    // Lower aperture positions are wider. Without aperture use the whole carry goes to ISO.
    if (useAperture) {
        to.aperture -= carry;
        if (to.aperture < limits.wideAperture) {
            carry = limits.wideAperture - to.aperture;
            to.aperture = limits.wideAperture;
        } else {
            carry = 0;
        }
    }
    // Steps beyond maxIso are dropped, so at the limits a correction can be smaller than asked.
    to.iso = std::min(to.iso + carry, limits.maxIso);
    return to;
}

LrtExposurePlan::Positions LrtExposurePlan::decrease(Vendor vendor, const Positions& from, const Limits& limits,
                                                      int n, bool useAperture, int shutterCount)
{
    if (vendor == VendorOther)
        return from;
    Positions to = from;
    int carry = 0;
    if (to.iso > limits.minIso) {
        to.iso -= n;
        if (to.iso < limits.minIso) {
            carry = limits.minIso - to.iso;
            to.iso = limits.minIso;
        }
    } else {
        carry = n;
    }
    if (carry == 0)
        return to;
    if (useAperture) {
        to.aperture += carry;
        if (to.aperture > limits.smallAperture) {
            carry = to.aperture - limits.smallAperture;
            to.aperture = limits.smallAperture;
        } else {
            carry = 0;
        }
    }
    // Shorter times lie towards 0 for Nikon and towards the end of the list for the others; the
    // list end is the only limit here.
    if (vendor == VendorNikon)
        to.shutter = std::max(to.shutter - carry, 0);
    else
        to.shutter = std::min(to.shutter + carry, shutterCount - 1);
    return to;
}
