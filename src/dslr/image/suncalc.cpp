/*
 * Works out the sun's times for the current local day at the position held, and tells which phase
 * of the day it is now. initGpsSource() asks a position source for a fix; the answer passes
 * through onPositionUpdated() and setPosition() to calculateTimes(), which fills m_times and
 * signals the values that changed. A time of 0 means there is none, as when the sun does not reach
 * that height. updateCurrent() reads the phase from those times, or starts over once they are no
 * longer today's. The mutex covers the shared defaults only, not an object's own state.
 */
#include "image/suncalc.h"

#include "image/positionsourcefactory.h"

#include <QDateTime>
#include <QMutex>
#include <QThread>

#include <cmath>
#include <limits>

namespace {

// Stands for "no position". It equals nothing, not even itself, so it has to be tested with
// std::isnan().
const double Nan = std::numeric_limits<double>::quiet_NaN();
const double TwoPi = 2 * M_PI;
const qint64 J2000 = 2451545;

// Guards the defaults that tests set before an owner makes its SunCalc on
// another thread.
QMutex defaultsMutex;
SunCalc::Clock defaultClock;
SunCalc::SourceFactory defaultFactory;

// Converts a Julian date to milliseconds since 1970. Julian days begin at noon, hence the half
// day: 2451545.0 gives 10957.5 days, which is noon UTC on 1 January 2000. A NaN, the mark of a
// height the sun does not reach, becomes 0.
quint64 fromJulian(double j)
{
    if (std::isnan(j))
        return 0;
    return quint64((j + 0.5 - 2440588) * 86400000);
}

QDate localDate(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs).date();
}

} // namespace

// The order of the angles is fixed: the i-th height in degrees belongs to the i-th entries of
// morning[] and evening[] in calculateTimes(), so -0.833 at index 3 gives sunrise and sunset.
// Index 1, the plain horizon, also decides m_sunNeverSets. m_e is computed from m_rad, so m_rad
// must be declared before it in the class.
SunCalc::SunCalc(QObject* parent)
    : QObject(parent)
    , m_angles({6, 0, -0.3, -0.833, -4, -6, -12, -18})
    , m_latitude(Nan)
    , m_longitude(Nan)
    , m_rad(M_PI / 180)
    , m_e(m_rad * 23.4397)
{
    // Copied once, here: a default set later does not reach an object that already exists, for
    // which setClock() and setSourceFactory() are meant.
    QMutexLocker locker(&defaultsMutex);
    m_clock = defaultClock;
    m_sourceFactory = defaultFactory;
}

SunCalc::~SunCalc() = default;

void SunCalc::setDefaultClock(Clock clock)
{
    QMutexLocker locker(&defaultsMutex);
    defaultClock = std::move(clock);
}

void SunCalc::setDefaultSourceFactory(SourceFactory factory)
{
    QMutexLocker locker(&defaultsMutex);
    defaultFactory = std::move(factory);
}

void SunCalc::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void SunCalc::setSourceFactory(SourceFactory factory)
{
    m_sourceFactory = std::move(factory);
}

qint64 SunCalc::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

// The index must be below TimeCount, as it is not checked. Values are signalled one by one, so a
// directly connected handler can see new times beside old ones while calculateTimes() is still
// running.
void SunCalc::setTime(int index, quint64 value)
{
    if (m_times[size_t(index)] == value)
        return;
    m_times[size_t(index)] = value;
    switch (index) {
    case NightLow: Q_EMIT nightLowChanged(); break;
    case NightEnd: Q_EMIT nightEndChanged(); break;
    case NauticalDawn: Q_EMIT nauticalDawnChanged(); break;
    case Dawn: Q_EMIT dawnChanged(); break;
    case DawnBlueEnd: Q_EMIT dawnBlueEndChanged(); break;
    case Sunrise: Q_EMIT sunriseChanged(); break;
    case SunriseEnd: Q_EMIT sunriseEndChanged(); break;
    case GoldenHourEnd: Q_EMIT goldenHourEndChanged(); break;
    case DayHigh: Q_EMIT dayHighChanged(); break;
    case GoldenHour: Q_EMIT goldenHourChanged(); break;
    case SunsetStart: Q_EMIT sunsetStartChanged(); break;
    case Sunset: Q_EMIT sunsetChanged(); break;
    case DuskBlue: Q_EMIT duskBlueChanged(); break;
    case Dusk: Q_EMIT duskChanged(); break;
    case NauticalDusk: Q_EMIT nauticalDuskChanged(); break;
    case Night: Q_EMIT nightChanged(); break;
    case DayStart: Q_EMIT dayStartChanged(); break;
    case DayEnd: Q_EMIT dayEndChanged(); break;
    default: break;
    }
}

void SunCalc::setCalcTime(quint64 value)
{
    if (m_calcTime == value)
        return;
    m_calcTime = value;
    Q_EMIT calcTimeChanged();
}

void SunCalc::setHasValidTimes(bool value)
{
    if (m_hasValidTimes == value)
        return;
    m_hasValidTimes = value;
    Q_EMIT hasValidTimesChanged();
}

void SunCalc::setHasValidGps(bool value)
{
    if (m_hasValidGps == value)
        return;
    m_hasValidGps = value;
    Q_EMIT hasValidGpsChanged();
}

void SunCalc::setSuncalcCurrent(quint16 value)
{
    if (m_suncalcCurrent == value)
        return;
    m_suncalcCurrent = value;
    Q_EMIT suncalcCurrentChanged();
}

void SunCalc::setCurrentTxt(const QString& value)
{
    if (m_currentTxt == value)
        return;
    m_currentTxt = value;
    Q_EMIT currentTxtChanged();
}

bool SunCalc::isToday(quint64 time) const
{
    // Compares calendar days in local time, not a span of 24 hours: 23:59 and 00:01 two minutes
    // later are different days.
    return localDate(qint64(time)) == localDate(now());
}

void SunCalc::initGpsSource()
{
    // The source becomes a child of this object and must be made in its thread. A call from
    // another thread is queued there, so nothing has been set up yet when it returns. The call
    // goes by name, which needs the method to stay known to the meta-object system.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "initGpsSource", Qt::AutoConnection);
        return;
    }
    // deleteLater() leaves the old source alive until the event loop runs, so it is disconnected
    // first: a late answer from it would otherwise clear m_requestPending for the new request.
    if (m_source) {
        disconnect(m_source, nullptr, this, nullptr);
        m_source->deleteLater();
        m_source = nullptr;
    }
    m_requestPending = false;

    QGeoPositionInfoSource* source =
        m_sourceFactory ? m_sourceFactory(this) : PositionSourceFactory::createDefaultSource(this);
    if (!source) {
        // A position already held still gives today's times.
        if (m_hasValidGps)
            calculateTimes(quint64(now()));
        else
            setPosition(quint64(now()), Nan, Nan);
        return;
    }
    m_source = source;
    source->setUpdateInterval(0);
    connect(source, &QGeoPositionInfoSource::positionUpdated, this, &SunCalc::onPositionUpdated);
    connect(source, QOverload<QGeoPositionInfoSource::Error>::of(&QGeoPositionInfoSource::error), this,
            &SunCalc::onPositionError);
    connect(source, &QGeoPositionInfoSource::updateTimeout, this, &SunCalc::onRequestTimeout);
    source->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);

    if (m_hasValidGps) {
        // A restart (a new day, "Calc") has its times at once from the
        // position held; the fresh fix refines them when it comes.
        calculateTimes(quint64(now()));
    } else {
        // A remembered fix of any method, not just satellite, serves for the first times. It runs
        // through onPositionUpdated(), which clears m_requestPending, so the flag can be set only
        // after this.
        const QGeoPositionInfo last = source->lastKnownPosition(false);
        if (last.isValid())
            onPositionUpdated(last);
        else
            setPosition(quint64(now()), Nan, Nan);
    }
    // The source may answer from inside the request.
    m_requestPending = true;
    source->requestUpdate(0);
}

void SunCalc::clearTimes()
{
    setCalcTime(0);
    for (int i = 0; i < TimeCount; ++i)
        setTime(i, 0);
    m_sunNeverSets = false;
    setHasValidTimes(false);
    setCurrentTxt(QString());
}

// Unlike clearTimes() this leaves the single times in place. They count as invalid until
// initGpsSource() has computed them anew or, without a position, cleared them.
void SunCalc::resetTimes()
{
    setCalcTime(0);
    setHasValidTimes(false);
    initGpsSource();
}

// Returns true only when the phase was read from times that were already today's. A call that has
// just renewed them still returns false, and the next one reports the phase.
bool SunCalc::updateCurrent()
{
    const bool current = m_hasValidTimes && m_hasValidGps && m_calcTime != 0 && isToday(m_calcTime);
    if (!current) {
        if (m_requestPending && m_source) {
            // The answer is on its way: a new source would only lose it. A
            // position held still brings the times to today.
            if (m_hasValidGps && m_hasValidTimes)
                calculateTimes(quint64(now()));
            return false;
        }
        resetTimes();
        return false;
    }
    // The one place where the phase bits are stored; calculateTimes() merely returns them.
    setSuncalcCurrent(currentPhaseText(quint64(now())));
    return true;
}

quint16 SunCalc::setPosition(quint64 time, double latitude, double longitude)
{
    // One missing coordinate discards both, and calculateTimes() below then clears the times.
    if (std::isnan(latitude) || std::isnan(longitude)) {
        m_latitude = Nan;
        m_longitude = Nan;
        Q_EMIT latitudeChanged();
        Q_EMIT longitudeChanged();
    } else {
        setHasValidGps(true);
        // Also true when the held value is NaN, so the first fix is signalled.
        if (m_latitude != latitude) {
            m_latitude = latitude;
            Q_EMIT latitudeChanged();
        }
        if (m_longitude != longitude) {
            m_longitude = longitude;
            Q_EMIT longitudeChanged();
        }
    }
    return calculateTimes(time);
}

quint16 SunCalc::calculateTimes(quint64 time)
{
    if (std::isnan(m_latitude) || std::isnan(m_longitude)) {
        // Without a position there is no sun day to compute: times for some
        // stand-in place would be shown, or steer a ramp, as if they were
        // the photographer's.
        clearTimes();
        return 0;
    }
    // The given time is only noted as the moment of calculation. The day worked out is the one
    // now() falls on.
    setCalcTime(time);
    const double lat = m_latitude;
    const double lng = m_longitude;
    const double phi = m_rad * lat;
    // Longitude counted positive to the west, as the transit comes later there.
    const double lw = -(m_rad * lng);

    const qint64 current = now();
    const QDate today = localDate(current);
    const double d = double(today.toJulianDay() - J2000);
    // The transit nearest today's local noon, not the one nearest noon UTC:
    // where clocks run more than 12 hours ahead of the sun the latter falls
    // on tomorrow's local date.
    const int offset = QDateTime(today, QTime(12, 0), Qt::LocalTime).offsetFromUtc();
    // A whole number stands for noon UTC here, so at UTC+2 local noon is 7200 / 86400, about 0.083
    // days, earlier.
    const double localNoon = d - offset / 86400.0;
    // Adding 0.5 before the floor rounds to the nearest transit. At 175 degrees west with clocks
    // at UTC+13 this gives d - 1, a transit near 23:41 UTC the day before, which is 12:41 today by
    // local clocks.
    const double n = std::floor(localNoon - 0.0009 - lw / TwoPi + 0.5);
    const double ds = (lw + 0) / TwoPi + 0.0009 + n;
    const double M = (ds * 0.98560028 + 357.5291) * m_rad;
    const double C = (1.9148 * std::sin(M) + 0.02 * std::sin(2 * M) + 0.0003 * std::sin(3 * M)) * m_rad;
    const double L = C + M + m_rad * 102.9372 + M_PI;
    // The sun's declination. Its ecliptic latitude is taken as 0, so the second product vanishes.
    // The noon value serves for the whole day.
    const double dec = std::asin(std::sin(m_e) * std::cos(0) * std::sin(L) + std::cos(m_e) * std::sin(0));
    const double jNoon = ds + J2000 + 0.0053 * std::sin(M) - 0.0069 * std::sin(2 * L);

    // The solar midnight before today's noon, not the coming one.
    setTime(NightLow, fromJulian(jNoon - 0.5));
    setTime(DayHigh, fromJulian(jNoon));

    static const TimeIndex morning[] = {GoldenHourEnd, DayStart, SunriseEnd, Sunrise,
                                        DawnBlueEnd, Dawn, NauticalDawn, NightEnd};
    static const TimeIndex evening[] = {GoldenHour, DayEnd, SunsetStart, Sunset,
                                        DuskBlue, Dusk, NauticalDusk, Night};
    const double s = std::sin(dec) * std::sin(phi);
    const double c = std::cos(dec) * std::cos(phi);
    for (int i = 0; i < m_angles.size() && i < 8; ++i) {
        const double above = std::sin(m_angles.at(i) * m_rad) - s;
        // Hour angle at which the sun stands at this height. At latitude 60 with a declination of
        // 23.44, the horizon gives a cosine of about -0.751 and a real angle, while -18 degrees
        // gives about -1.42: acos() returns NaN, and both times become 0.
        const double w = std::acos(above / c);
        // A cosine below -1 at the horizon means that even the lowest point of the day lies above
        // it. Where c is not positive the ratio cannot be used, and the sign of the difference
        // decides.
        if (i == 1)
            m_sunNeverSets = c > 0 ? above / c < -1 : above < 0;
        // This is jNoon plus w as a part of a full turn, so an angle of a quarter turn puts the
        // evening time 6 hours after noon and, mirrored below, the morning time 6 hours before it.
        const double jSet = (w + lw) / TwoPi + 0.0009 + n + J2000 + 0.0053 * std::sin(M) - 0.0069 * std::sin(2 * L);
        const double jRise = jNoon - (jSet - jNoon);
        setTime(morning[i], fromJulian(jRise));
        setTime(evening[i], fromJulian(jSet));
    }
    // Valid says that the day was computed, not that each time exists: single ones may still be 0.
    setHasValidTimes(true);
    return currentPhaseText(quint64(current));
}

quint16 SunCalc::currentPhaseText(quint64 time)
{
    quint16 bits = 0;
    QString text;
    // Times of another day say nothing about this moment: the text is then emptied and the bits
    // are 0.
    if (m_calcTime != 0 && localDate(qint64(time)) == localDate(qint64(m_calcTime))) {
        // Both ends belong to the band, so at the exact moment of a border two neighbours match. A
        // border of 0 rules the band out.
        const auto between = [time](quint64 low, quint64 high) {
            return low != 0 && high != 0 && low <= time && time <= high;
        };
        const quint64 dayStartTime = m_times[DayStart], dayEndTime = m_times[DayEnd];
        // On a day without sunset DayStart and DayEnd are 0, so the flag has to stand in for them.
        // Night has no bit of its own.
        if (between(dayStartTime, dayEndTime) || m_sunNeverSets) {
            text = QStringLiteral("Day");
            bits = PhaseDay;
        } else {
            text = QStringLiteral("Night");
        }
        struct Band {
            TimeIndex low, high;
            quint16 bit;
            const char* text;
        };
        const quint64 high = m_times[DayHigh];
        const bool afternoon = high != 0 && time >= high;
        // The bands overlap on purpose, and each match is added. With the sun at -2 degrees after
        // noon the text is "PM/Night/Golden/Civil"; at -5 degrees it is "PM/Night/Civil/Blue".
        static const Band afternoonBands[] = {
            {GoldenHour, DuskBlue, PhaseGolden, "/Golden"}, {Sunset, Dusk, PhaseCivil, "/Civil"},
            {DuskBlue, Dusk, PhaseBlue, "/Blue"}, {Dusk, NauticalDusk, PhaseNautical, "/Nautical"},
            {NauticalDusk, Night, PhaseAstronomical, "/Astronomical"},
        };
        static const Band morningBands[] = {
            {DawnBlueEnd, GoldenHourEnd, PhaseGolden, "/Golden"}, {Dawn, Sunrise, PhaseCivil, "/Civil"},
            {Dawn, DawnBlueEnd, PhaseBlue, "/Blue"}, {NauticalDawn, Dawn, PhaseNautical, "/Nautical"},
            {NightEnd, NauticalDawn, PhaseAstronomical, "/Astronomical"},
        };
        text.prepend(afternoon ? QStringLiteral("PM/") : QStringLiteral("AM/"));
        if (afternoon)
            bits |= PhaseAfternoon;
        const Band* bands = afternoon ? afternoonBands : morningBands;
        // The count must match the rows of both tables.
        for (int i = 0; i < 5; ++i) {
            if (between(m_times[bands[i].low], m_times[bands[i].high])) {
                bits |= bands[i].bit;
                text += QLatin1String(bands[i].text);
            }
        }
    }
    setCurrentTxt(text);
    return bits;
}

void SunCalc::onPositionUpdated(const QGeoPositionInfo& info)
{
    m_requestPending = false;
    const QGeoCoordinate coordinate = info.coordinate();
    // An answer without a position is no fix: the position held stays.
    if (!info.isValid() || !coordinate.isValid())
        return;
    // Uses the present moment, not the time of the fix, so that an old remembered position still
    // gives today's sun.
    setPosition(quint64(now()), coordinate.latitude(), coordinate.longitude());
}

void SunCalc::onPositionError(QGeoPositionInfoSource::Error error)
{
    Q_UNUSED(error)
    m_requestPending = false;
    // Coordinates and times stay as they are, but without this flag updateCurrent() no longer
    // accepts them and starts over with a new source.
    setHasValidGps(false);
    Q_EMIT errorGettingGpsLocation();
}

void SunCalc::onRequestTimeout()
{
    // With no request pending, updateCurrent() may start a new one when the times are out of date.
    // The position held is kept.
    m_requestPending = false;
}
