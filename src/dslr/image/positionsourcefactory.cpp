#include "image/positionsourcefactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QGeoPositionInfoSource>
#include <QHash>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPluginLoader>

#include <algorithm>

Q_LOGGING_CATEGORY(lcPosition, "lq.image.position")

namespace {

// The position sources Qt offers, highest declared priority first, `last`
// after all the others.
QStringList sourcesByRank(const QString& last)
{
    QHash<QString, int> rank;
    for (const QString& libraryPath : QCoreApplication::libraryPaths()) {
        const QDir dir(libraryPath + QStringLiteral("/position"));
        for (const QString& file : dir.entryList(QDir::Files)) {
            // Reads the plugin's declaration only; nothing is loaded.
            const QJsonObject meta = QPluginLoader(dir.filePath(file)).metaData().value(QStringLiteral("MetaData")).toObject();
            const QString provider = meta.value(QStringLiteral("Provider")).toString();
            if (!provider.isEmpty() && !rank.contains(provider))
                rank.insert(provider, meta.value(QStringLiteral("Priority")).toInt());
        }
    }
    QStringList names = QGeoPositionInfoSource::availableSources();
    std::stable_sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
        if ((a == last) != (b == last))
            return b == last;
        return rank.value(a) > rank.value(b);
    });
    return names;
}

} // namespace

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
        // Qt's own choice ranks the plugins by the priority they declare and
        // takes those of equal rank in a different order at every start; the
        // serial NMEA one, without a port named, hunts for a receiver and says
        // on the terminal that it found none. So it comes last: a location
        // service answers first where there is one.
        const QStringList names = sourcesByRank(QStringLiteral("serialnmea"));
        for (const QString& name : names) {
            source = QGeoPositionInfoSource::createSource(name, parent);
            if (source)
                break;
        }
    }
    qCDebug(lcPosition) << "position source:" << (source ? source->sourceName() : QStringLiteral("none"));
    return source;
}
