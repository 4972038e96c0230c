/*
 * Answers from fixed lists of USB product ids how a Nikon model departs from the default; the
 * lookups keep no state, and an id in no list gets false, an empty list or the event's own handle.
 */
#include "ptp/nikon/nikonproducttable.h"

namespace {
// The vendor operations these models answer but do not list.
const QList<quint16> kFullVendorSet = {0x90C1, 0x90C2, 0x90C7, 0x90C8, 0x9201, 0x9202,
                                       0x9203, 0x9204, 0x9205, 0x9207, 0x9504, 0x90CA};
// Has neither 0x90C8 nor 0x9207: unless DeviceInfo lists them, waitDeviceReady returns at once and
// a capture takes the path without 0x9207.
const QList<quint16> kLiveViewSet = {0x90C2, 0x90CA, 0x9201, 0x9202, 0x9203, 0x9204, 0x9205};
const QList<quint16> kPropertyListOnly = {0x90CA};
}

bool NikonProductTable::hasApertureRamping(quint16 productId)
{
    switch (productId) {
    case 0x042A:
    case 0x042B:
    case 0x042E:
    case 0x0435:
    case 0x0436:
    case 0x0437:
    case 0x043A:
    case 0x043B:
    case 0x043C:
    case 0x0441:
        return true;
    default:
        return false;
    }
}

QList<quint16> NikonProductTable::unlistedOperations(quint16 productId)
{
    switch (productId) {
    case 0x042C:
    case 0x0433:
    case 0x043D:
        return kFullVendorSet;
    case 0x0602:
        return kLiveViewSet;
    case 0x0427:
    case 0x0604:
    case 0x0607:
        return kPropertyListOnly;
    default:
        return {};
    }
}

// The same ids as the kFullVendorSet case of unlistedOperations; a change to one list has to be
// weighed for the other.
bool NikonProductTable::needsShutterSpeedRefresh(quint16 productId)
{
    return productId == 0x042C || productId == 0x0433 || productId == 0x043D;
}

quint32 NikonProductTable::bufferObjectHandle(quint16 productId, quint32 eventHandle)
{
    switch (productId) {
    case 0x0410:
    case 0x0412:
    case 0x0414:
    case 0x041E:
        return 0xFFFF0001u;
    default:
        return eventHandle;
    }
}
