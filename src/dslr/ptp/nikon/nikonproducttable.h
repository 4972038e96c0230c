#pragma once

#include <QList>

// What the Nikon driver does differently by USB product id (for Nikon
// cameras over Wi-Fi, the id the discovery assigned from the model name).
// Capabilities are decided from the DeviceInfo operation list wherever the
// camera reports them; this table holds only what a model leaves out or
// gets wrong.
class NikonProductTable
{
public:
    // Models whose aperture may be ramped by the exposure-ramping engine.
    static bool hasApertureRamping(quint16 productId);

    // Operations the model supports without listing them in its DeviceInfo,
    // in the order they are added; empty for a model that lists its own.
    static QList<quint16> unlistedOperations(quint16 productId);

    // Models whose shutter-speed description must be read again once the
    // missing operations are known (their DeviceInfo leaves 0xD100 out).
    static bool needsShutterSpeedRefresh(quint16 productId);

    // The handle under which a picture in the buffer memory is read. Older
    // models always use 0xFFFF0001, whatever their 0xC101 event says.
    static quint32 bufferObjectHandle(quint16 productId, quint32 eventHandle);
};
