#pragma once

class QGeoPositionInfoSource;
class QObject;

// Where this computer's position comes from, for everyone who asks for it
// (the GPS tagger of downloads, the sun calculator): Qt's serial NMEA source
// when Qt's own QT_NMEA_SERIAL_PORT names a port, so a USB GPS receiver works
// without a location service; otherwise the platform's location service, and
// a search of the serial ports for a known receiver only where there is none.
class PositionSourceFactory
{
public:
    // Null when there is no source (no plugin, or the named port can't be
    // used). The source is a child of `parent`.
    static QGeoPositionInfoSource* createDefaultSource(QObject* parent);
};
