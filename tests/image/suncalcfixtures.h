#pragma once
// Support for the sun tests: the process's time zone switched per place, a
// clock the test sets, and the sun's position by the NOAA solar position
// equations as an independent reference.

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>

#include <cmath>
#include <ctime>
#include <memory>

namespace suncalcfixtures {

// Sets the local time zone of the process (TZ) and returns the old one.
inline QByteArray setZone(const QByteArray& zone)
{
    const QByteArray old = qgetenv("TZ");
    if (zone.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    ::tzset();
    return old;
}

// Restores the zone when it goes.
class ZoneScope
{
public:
    explicit ZoneScope(const QByteArray& zone)
        : m_old(setZone(zone))
    {
    }
    ~ZoneScope() { setZone(m_old); }

private:
    QByteArray m_old;
};

// A clock that shows what the test sets; shared with the SunCalc by value.
struct TestClock
{
    std::shared_ptr<qint64> now = std::make_shared<qint64>(0);
    qint64 operator()() const { return *now; }
    void set(const QDateTime& t) { *now = t.toMSecsSinceEpoch(); }
    void set(qint64 t) { *now = t; }
};

// `date` at `time` in the local zone of the process.
inline qint64 localMs(const QDate& date, const QTime& time)
{
    return QDateTime(date, time, Qt::LocalTime).toMSecsSinceEpoch();
}

inline double deg(double r) { return r * 180 / M_PI; }
inline double rad(double d) { return d * M_PI / 180; }

// The NOAA solar position equations (the Astronomical Algorithms
// approximation of the NOAA solar calculator) at one instant.
struct NoaaSun
{
    double elevation = 0; // geometric, degrees, no refraction
    double trueSolarMinutes = 0; // true solar time at the longitude, minutes
};

inline NoaaSun noaa(qint64 msecs, double lat, double lng)
{
    const double jd = double(msecs) / 86400000.0 + 2440587.5;
    const double t = (jd - 2451545.0) / 36525.0;
    const double l0 = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360.0);
    const double m = 357.52911 + t * (35999.05029 - 0.0001537 * t);
    const double e = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
    const double c = std::sin(rad(m)) * (1.914602 - t * (0.004817 + 0.000014 * t))
        + std::sin(rad(2 * m)) * (0.019993 - 0.000101 * t) + std::sin(rad(3 * m)) * 0.000289;
    const double trueLong = l0 + c;
    const double omega = 125.04 - 1934.136 * t;
    const double lambda = trueLong - 0.00569 - 0.00478 * std::sin(rad(omega));
    const double eps0 = 23 + (26 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60) / 60;
    const double eps = eps0 + 0.00256 * std::cos(rad(omega));
    const double decl = std::asin(std::sin(rad(eps)) * std::sin(rad(lambda)));
    const double y = std::pow(std::tan(rad(eps / 2)), 2);
    const double eot = 4 * deg(y * std::sin(2 * rad(l0)) - 2 * e * std::sin(rad(m))
                               + 4 * e * y * std::sin(rad(m)) * std::cos(2 * rad(l0))
                               - 0.5 * y * y * std::sin(4 * rad(l0)) - 1.25 * e * e * std::sin(2 * rad(m)));
    const double utcMinutes = std::fmod(double(msecs) / 60000.0, 1440.0);
    double tst = std::fmod(utcMinutes + eot + 4 * lng, 1440.0);
    if (tst < 0)
        tst += 1440;
    const double ha = tst / 4 - 180;
    const double cosZenith = std::sin(rad(lat)) * std::sin(decl) + std::cos(rad(lat)) * std::cos(decl) * std::cos(rad(ha));
    NoaaSun sun;
    sun.elevation = 90 - deg(std::acos(std::max(-1.0, std::min(1.0, cosZenith))));
    sun.trueSolarMinutes = tst;
    return sun;
}

// Minutes from the reference's solar noon nearest `msecs` to `msecs`.
inline double minutesFromNoaaNoon(qint64 msecs, double lat, double lng)
{
    double off = noaa(msecs, lat, lng).trueSolarMinutes - 720;
    while (off > 720)
        off -= 1440;
    while (off < -720)
        off += 1440;
    return off;
}

// The reference's crossing of `altitude` within `window` ms of `near`,
// rising (morning) or setting; -1 when there is none.
inline qint64 noaaCrossing(qint64 near, double altitude, bool rising, double lat, double lng,
                           qint64 window = 40 * 60000)
{
    const qint64 step = 10000;
    qint64 best = -1;
    double prev = noaa(near - window, lat, lng).elevation - altitude;
    for (qint64 t = near - window + step; t <= near + window; t += step) {
        const double cur = noaa(t, lat, lng).elevation - altitude;
        const bool crossed = rising ? (prev < 0 && cur >= 0) : (prev > 0 && cur <= 0);
        if (crossed) {
            const qint64 at = t - qint64(step * cur / (cur - prev));
            if (best < 0 || std::llabs(at - near) < std::llabs(best - near))
                best = at;
        }
        prev = cur;
    }
    return best;
}

} // namespace suncalcfixtures
