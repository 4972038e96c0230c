#include "image/positionsourcefactory.h"

#include <QGeoPositionInfoSource>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPosition, "lq.image.position")

QGeoPositionInfoSource* PositionSourceFactory::createDefaultSource(QObject* parent)
{
    QGeoPositionInfoSource* source = nullptr;
    if (qEnvironmentVariableIsSet("QT_NMEA_SERIAL_PORT")) {
        // The plugin reads the port's name from the variable itself.
        source = QGeoPositionInfoSource::createSource(QStringLiteral("serialnmea"), parent);
        if (!source)
            qCWarning(lcPosition) << "cannot read positions from the serial port"
                                  << qEnvironmentVariable("QT_NMEA_SERIAL_PORT");
    } else {
        source = QGeoPositionInfoSource::createDefaultSource(parent);
    }
    qCDebug(lcPosition) << "position source:" << (source ? source->sourceName() : QStringLiteral("none"));
    return source;
}
