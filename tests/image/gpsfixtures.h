#pragma once
// Positions for the GPS tagging tests: NMEA sentences as a receiver sends
// them (checksummed), and a position source that the test drives by hand.

#include <QByteArray>
#include <QGeoPositionInfoSource>
#include <QtMath>

#include <cmath>

namespace gpsfixtures {

inline QByteArray sentence(const QByteArray& body)
{
    quint8 sum = 0;
    for (char c : body)
        sum ^= quint8(c);
    return '$' + body + '*' + QByteArray::number(sum, 16).toUpper().rightJustified(2, '0') + "\r\n";
}

// "ddmm.mmmm,N" or "dddmm.mmmm,E" for one coordinate.
inline QByteArray nmeaAngle(double value, int degreeDigits, char positive, char negative)
{
    const double a = std::fabs(value);
    const int d = int(std::floor(a));
    const double m = (a - d) * 60;
    return QByteArray::number(d).rightJustified(degreeDigits, '0')
        + QByteArray::number(m, 'f', 4).rightJustified(7, '0') + ',' + (value < 0 ? negative : positive);
}

// An RMC sentence (position, date) and, unless `withAltitude` is false, a
// GGA sentence (position, altitude) for 00:30:05 UTC on 2 January 2018.
inline QByteArray fix(double lat, double lon, double altitude, bool withAltitude = true)
{
    const QByteArray la = nmeaAngle(lat, 2, 'N', 'S');
    const QByteArray lo = nmeaAngle(lon, 3, 'E', 'W');
    QByteArray out = sentence("GPRMC,003005.00,A," + la + ',' + lo + ",0.0,0.0,020118,,,A");
    if (withAltitude)
        out += sentence("GPGGA,003005.00," + la + ',' + lo + ",1,08,1.0," + QByteArray::number(altitude, 'f', 3)
                        + ",M,0.0,M,,");
    return out;
}

// Qt Positioning hides every plugin not marked testable from a process that
// Qt Test runs (it looks for QT_QTESTLIB_RUNNING), and it decides only once:
// the first source of the process is made without that mark, so that the
// serial NMEA plugin can be found.
template <typename Make>
auto withPositionPlugins(Make make)
{
    const QByteArray mark = qgetenv("QT_QTESTLIB_RUNNING");
    qunsetenv("QT_QTESTLIB_RUNNING");
    auto made = make();
    if (!mark.isNull())
        qputenv("QT_QTESTLIB_RUNNING", mark);
    return made;
}

// A source that delivers what the test tells it to, and counts requests.
// No Q_OBJECT of its own: its slots override the base's virtual ones.
class FakeSource : public QGeoPositionInfoSource
{
public:
    explicit FakeSource(QObject* parent = nullptr)
        : QGeoPositionInfoSource(parent)
    {
    }
    QGeoPositionInfo lastKnownPosition(bool = false) const override { return QGeoPositionInfo(); }
    PositioningMethods supportedPositioningMethods() const override { return AllPositioningMethods; }
    int minimumUpdateInterval() const override { return 0; }
    Error error() const override { return NoError; }

    int requests = 0;
    int stops = 0;

    void deliver(const QGeoCoordinate& c) { emit positionUpdated(QGeoPositionInfo(c, QDateTime::currentDateTimeUtc())); }
    void deliverInvalid() { emit positionUpdated(QGeoPositionInfo()); }
    void fail() { emit QGeoPositionInfoSource::error(AccessError); }

    void startUpdates() override {}
    void stopUpdates() override { ++stops; }
    void requestUpdate(int = 0) override { ++requests; }
};

} // namespace gpsfixtures
