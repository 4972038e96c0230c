// The sun's day: the worked numbers of the published formulas, the phase of a
// moment, the reference positions of the NOAA equations for places on both
// hemispheres and on both sides of the date line, and the life of the
// position request (fix, error, new day, another thread).

#include "lqtest.h"

#include "gpsfixtures.h"
#include "suncalcfixtures.h"

#include "image/suncalc.h"

#include <QFile>
#include <QNmeaPositionInfoSource>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <pty.h>
#include <unistd.h>

using namespace suncalcfixtures;

namespace {

// Gives signed milliseconds, because the tests subtract these values. SunCalc hands out quint64,
// so its side is cast to qint64 before a difference is taken.
qint64 utc(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC).toMSecsSinceEpoch();
}

// A source that also has a last known position.
class RememberingSource : public gpsfixtures::FakeSource
{
public:
    using FakeSource::FakeSource;
    // Left at its default this is an invalid position, which stands for a source that remembers
    // nothing. The flag passed to lastKnownPosition makes no difference to the answer.
    QGeoPositionInfo last;
    QGeoPositionInfo lastKnownPosition(bool = false) const override { return last; }
};

// Hands SunCalc its position sources and keeps a record of them for the test. The factory captures
// this object by pointer, so a Sources must be declared before the SunCalc that uses it and so be
// destroyed after it.
struct Sources
{
    // Guarded pointers, since a source belongs to the parent it was made with and may be deleted
    // while the test runs. A deleted source turns null but keeps its place, so the size still
    // tells how many were ever made.
    QList<QPointer<RememberingSource>> made;
    // Noted before the check of `none`, so a call that yields no source leaves its trace too.
    // initFromAnotherThread depends on that.
    QList<QThread*> threads;
    // Copied into a source when it is made, so it has to be set before the call that starts the
    // request.
    QGeoPositionInfo last;
    bool none = false;
    SunCalc::SourceFactory factory()
    {
        return [this](QObject* parent) -> QGeoPositionInfoSource* {
            threads << QThread::currentThread();
            if (none)
                return nullptr;
            auto* source = new RememberingSource(parent);
            source->last = last;
            made << source;
            return source;
        };
    }
    // Null before the first source and also after the newest one was deleted. Tests use it without
    // a check right after a call that must have made a source.
    RememberingSource* current() const { return made.isEmpty() ? nullptr : made.last().data(); }
};

// Every altitude-crossing time with its altitude and direction.
struct Crossing
{
    // The name is the SunCalc property that timeOf reads. The altitude is in degrees, negative
    // below the horizon, and the flag tells the reference search which side of noon to look on.
    const char* name;
    double altitude;
    bool morning;
};
// The order matters: the first fourteen entries mirror each other around noon, entry i with entry
// 13 - i, for example sunrise at 4 with sunset at 9. The symmetry test pairs them by index, so
// dayStart and dayEnd stay behind them at 14 and 15.
const Crossing crossings[] = {
    {"nightEnd", -18, true},      {"nauticalDawn", -12, true}, {"dawn", -6, true},
    {"dawnBlueEnd", -4, true},    {"sunrise", -0.833, true},   {"sunriseEnd", -0.3, true},
    {"goldenHourEnd", 6, true},   {"goldenHour", 6, false},    {"sunsetStart", -0.3, false},
    {"sunset", -0.833, false},    {"duskBlue", -4, false},     {"dusk", -6, false},
    {"nauticalDusk", -12, false}, {"night", -18, false},       {"dayStart", 0, true},
    {"dayEnd", 0, false},
};

// A name that is no property gives an invalid QVariant and so 0, the same value as a crossing that
// does not happen that day. The names in the tables must therefore match the properties exactly.
quint64 timeOf(const SunCalc& sun, const char* name)
{
    return sun.property(name).toULongLong();
}

} // namespace

// Each test builds its own SunCalc and injects the clock before any position or request, so no
// result depends on the real date. Qt Test runs a `_data` slot before the test of the same name,
// once to fill its rows.
class TestSunCalc : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before all other slots, so it also covers the tests that only call
    // setPosition and never set a factory of their own.
    void initTestCase()
    {
        // Nothing here may reach a real location service.
        SunCalc::setDefaultSourceFactory([](QObject*) { return nullptr; });
    }

    void newSunCalcIsEmpty()
    {
        SunCalc sun;
        for (const Crossing& c : crossings)
            QCOMPARE(timeOf(sun, c.name), quint64(0));
        QCOMPARE(sun.dayHigh(), quint64(0));
        QCOMPARE(sun.nightLow(), quint64(0));
        // Unknown is NaN and not 0, since 0, 0 is a real place; noPositionGivesNoTimes later
        // delivers exactly that as a fix.
        QVERIFY(std::isnan(sun.latitude()) && std::isnan(sun.longitude()));
        QVERIFY(!sun.hasValidTimes());
        // Leaves a text behind first, so the check two lines on proves that currentPhaseText
        // clears it. Without this the text could be empty merely because nothing had ever set it.
        sun.setCurrentTxt(QStringLiteral("x"));
        QCOMPARE(sun.currentPhaseText(quint64(utc(2017, 11, 20, 12, 0))), quint16(0));
        QCOMPARE(sun.currentTxt(), QString());
    }

    // The published formulas' numbers for 20 November 2017 at 48 N 11 E.
    void workedExample()
    {
        ZoneScope zone("Europe/Berlin");
        TestClock clock;
        // 11:00 UTC is 12:00 in Berlin in winter, well inside the local day, so this test does not
        // touch the choice of the date.
        clock.set(utc(2017, 11, 20, 11, 0));
        SunCalc sun;
        sun.setClock(clock);
        sun.setPosition(quint64(clock()), 48, 11);
        // The numbers hang together. nightLow is 12 hours before dayHigh, at 23:03:06.513 of the
        // evening before. Sunrise is 4:31:53.903 before noon, and the same span after 11:03:06.513
        // gives the sunset at 15:35:00.416, one millisecond from the listed value through
        // rounding.
        const struct {
            const char* name;
            qint64 expected;
        } rows[] = {
            {"dayHigh", utc(2017, 11, 20, 11, 3, 6, 513)},  {"nightLow", utc(2017, 11, 19, 23, 3, 6, 513)},
            {"dawn", utc(2017, 11, 20, 5, 56, 48, 200)},    {"sunrise", utc(2017, 11, 20, 6, 31, 12, 610)},
            {"sunset", utc(2017, 11, 20, 15, 35, 0, 417)},  {"dusk", utc(2017, 11, 20, 16, 9, 24, 826)},
            {"nauticalDusk", utc(2017, 11, 20, 16, 47, 30, 442)}, {"night", utc(2017, 11, 20, 17, 24, 20, 202)},
        };
        for (const auto& row : rows) {
            const qint64 got = qint64(timeOf(sun, row.name));
            // One millisecond is the room left for rounding. The difference is signed, as an early
            // result would wrap to a huge number in unsigned arithmetic.
            QVERIFY2(std::llabs(got - row.expected) <= 1,
                     qPrintable(QStringLiteral("%1: %2 ms off").arg(row.name).arg(got - row.expected)));
        }
        QVERIFY(sun.hasValidTimes());
        QCOMPARE(sun.calcTime(), quint64(clock()));
    }

    // On this date the sun stands about 20 degrees south of the equator, so at 80 N it peaks near
    // 90 - 80 - 20 = -10 degrees. It passes -18 and -12 but never reaches -6, which is why dawn
    // and everything brighter must be 0.
    void latitude80HasOnlyTheDarkTwilights()
    {
        ZoneScope zone("Europe/Berlin");
        TestClock clock;
        clock.set(utc(2017, 11, 20, 11, 0));
        SunCalc sun;
        sun.setClock(clock);
        sun.setPosition(quint64(clock()), 80, 11);
        for (const char* name : {"dawn", "dawnBlueEnd", "sunrise", "sunriseEnd", "goldenHourEnd", "goldenHour",
                                 "sunsetStart", "sunset", "duskBlue", "dusk", "dayStart", "dayEnd"})
            QVERIFY2(timeOf(sun, name) == 0, name);
        // dayHigh belongs in this list because the sun has a highest point even on a day when it
        // does not rise.
        for (const char* name : {"nightEnd", "nauticalDawn", "nauticalDusk", "night", "dayHigh"})
            QVERIFY2(timeOf(sun, name) != 0, name);
        // Polar night: still a phase, from the bands that remain; the
        // nautical band has no end without a dawn.
        QCOMPARE(int(sun.currentPhaseText((sun.nightEnd() + sun.nauticalDawn()) / 2)), int(SunCalc::PhaseAstronomical));
        QCOMPARE(sun.currentTxt(), QStringLiteral("AM/Night/Astronomical"));
        // One millisecond before noon keeps the afternoon bit off, so the 0 shows that no band
        // matched, although the sun then stands between -12 and -6 degrees.
        QCOMPARE(int(sun.currentPhaseText(sun.dayHigh() - 1)), 0);
        QCOMPARE(sun.currentTxt(), QStringLiteral("AM/Night"));
    }

    void phase_data()
    {
        // The bits are written as numbers so that a change of the flag values fails here. From the
        // rows: 0x01 is day, 0x02 astronomical, 0x04 nautical, 0x08 blue, 0x10 civil, 0x20 golden
        // and 0x40 afternoon.
        QTest::addColumn<qint64>("time");
        QTest::addColumn<int>("bits");
        QTest::addColumn<QString>("text");
        // 06:00 lies just after the dawn of 05:56:48 and before the sun reaches -4 degrees, so the
        // civil and blue bands overlap: 0x10 + 0x08 = 0x18.
        QTest::newRow("06:00 civil and blue") << utc(2017, 11, 20, 6, 0) << 0x18 << "AM/Night/Civil/Blue";
        // By 06:20 the blue band is over and the golden one has begun, while sunrise is still to
        // come at 06:31:12. Hence golden with civil, and the text still says night.
        QTest::newRow("06:20 golden and civil") << utc(2017, 11, 20, 6, 20) << 0x30 << "AM/Night/Golden/Civil";
        QTest::newRow("12:00 day") << utc(2017, 11, 20, 12, 0) << 0x41 << "PM/Day";
        // Between dusk at 16:09:24 and nauticalDusk at 16:47:30, and after the noon of 11:03: 0x40
        // + 0x04.
        QTest::newRow("16:30 nautical") << utc(2017, 11, 20, 16, 30) << 0x44 << "PM/Night/Nautical";
        // No bit is set, yet there is a text. The last row returns 0 as well, but with an empty
        // text, because its moment is outside the day computed. So 0 alone does not tell deep
        // night from no answer.
        QTest::newRow("01:00 night") << utc(2017, 11, 20, 1, 0) << 0x00 << "AM/Night";
        QTest::newRow("17:00 astronomical") << utc(2017, 11, 20, 17, 0) << 0x42 << "PM/Night/Astronomical";
        QTest::newRow("another day") << utc(2017, 11, 21, 12, 0) << 0x00 << "";
    }
    void phase()
    {
        QFETCH(qint64, time);
        QFETCH(int, bits);
        QFETCH(QString, text);
        ZoneScope zone("Europe/Berlin");
        TestClock clock;
        clock.set(utc(2017, 11, 20, 11, 0));
        SunCalc sun;
        sun.setClock(clock);
        sun.setPosition(quint64(clock()), 48, 11);
        // The phase follows from the time passed in, not from the clock, which stays at 11:00 UTC
        // for all rows. This call also sets the text, so it must come before currentTxt is read.
        QCOMPARE(int(sun.currentPhaseText(quint64(time))), bits);
        QCOMPARE(sun.currentTxt(), text);
    }

    // Both bounds of a band count.
    void phaseAtTheBounds()
    {
        ZoneScope zone("Europe/Berlin");
        TestClock clock;
        clock.set(utc(2017, 11, 20, 11, 0));
        SunCalc sun;
        sun.setClock(clock);
        sun.setPosition(quint64(clock()), 48, 11);
        // At -4 degrees the blue band ends and the golden one starts, inside the civil band, so
        // all three hold at once: 0x20 + 0x10 + 0x08 = 0x38.
        QCOMPARE(int(sun.currentPhaseText(sun.dawnBlueEnd())), 0x38);
        QCOMPARE(sun.currentTxt(), QStringLiteral("AM/Night/Golden/Civil/Blue"));
        // Masked to the day bit, since at 0 degrees other bands hold too.
        QCOMPARE(int(sun.currentPhaseText(sun.dayStart())) & 0x01, 0x01);
        QCOMPARE(int(sun.currentPhaseText(sun.dayEnd())) & 0x01, 0x01);
        // Noon itself already counts as afternoon; one millisecond earlier does not.
        QCOMPARE(int(sun.currentPhaseText(sun.dayHigh())) & 0x40, 0x40);
        QVERIFY(sun.currentTxt().startsWith(QLatin1String("PM/")));
        QCOMPARE(int(sun.currentPhaseText(sun.dayHigh() - 1)) & 0x40, 0);
    }

    // The sun above the horizon all day is day, all day.
    void midnightSunIsDay()
    {
        ZoneScope zone("Europe/Oslo");
        TestClock clock;
        clock.set(localMs(QDate(2024, 6, 21), QTime(0, 30)));
        SunCalc sun;
        sun.setClock(clock);
        sun.setPosition(quint64(clock()), 69.65, 18.96);
        // At 69.65 N the June sun sinks no lower than about 69.65 + 23.44 - 90 = 3 degrees, so it
        // never crosses 0. Polar night leaves the same two zeros, so the phase has to tell the
        // cases apart by something other than these times.
        QCOMPARE(sun.dayStart(), quint64(0));
        QCOMPARE(sun.dayEnd(), quint64(0));
        // The day bit alone is expected. The golden bit stays off although the sun is only some 3
        // degrees high, as it never passes the -4 degrees where the morning's golden band begins.
        QCOMPARE(int(sun.currentPhaseText(quint64(clock()))), int(SunCalc::PhaseDay));
        QCOMPARE(sun.currentTxt(), QStringLiteral("AM/Day"));
        // Polar night in the same place is night.
        clock.set(localMs(QDate(2024, 12, 21), QTime(12, 0)));
        // Moving the clock does not recompute the times by itself; a new setPosition call does it
        // for the moment passed.
        sun.setPosition(quint64(clock()), 69.65, 18.96);
        QCOMPARE(int(sun.currentPhaseText(quint64(clock()))) & 0x01, 0);
    }

    void symmetry_data() { places(); }
    void symmetry()
    {
        QFETCH(QByteArray, zone);
        QFETCH(double, lat);
        QFETCH(double, lng);
        QFETCH(QDate, date);
        ZoneScope zs(zone);
        TestClock clock;
        clock.set(localMs(date, QTime(10, 0)));
        SunCalc sun;
        sun.setClock(clock);
        sun.setPosition(quint64(clock()), lat, lng);
        const qint64 high = qint64(sun.dayHigh());
        // 43200000 ms are 12 hours: nightLow is the low point before this noon, not the one after
        // it.
        QVERIFY(std::llabs(high - qint64(sun.nightLow()) - 43200000) <= 1);
        for (int i = 0; i < 7; ++i) {
            const quint64 a = timeOf(sun, crossings[i].name), b = timeOf(sun, crossings[13 - i].name);
            // A given altitude is crossed on both sides of noon or on neither, so one zero without
            // the other is an error.
            QCOMPARE(a == 0, b == 0);
            // Compares the span from the morning crossing to noon with the span from noon to its
            // evening partner.
            if (a)
                QVERIFY2(std::llabs((high - qint64(a)) - (qint64(b) - high)) <= 1, crossings[i].name);
        }
        QCOMPARE(sun.dayStart() == 0, sun.dayEnd() == 0);
        if (sun.dayStart())
            QVERIFY(std::llabs((high - qint64(sun.dayStart())) - (qint64(sun.dayEnd()) - high)) <= 1);
    }

    void againstNoaa_data() { places(); }
    // Holds each time against an independent reference in up to three ways: noon by minutes, a
    // crossing by the reference altitude at that moment, and at moderate latitudes the main
    // crossings by minutes as well. A time of 0 is checked against the range of altitudes the
    // reference reaches that day.
    void againstNoaa()
    {
        QFETCH(QByteArray, zone);
        QFETCH(double, lat);
        QFETCH(double, lng);
        QFETCH(QDate, date);
        QFETCH(QTime, clockTime);
        ZoneScope zs(zone);
        TestClock clock;
        // The rows use 00:20, 10:00 and 23:40, so a calculation that slips to the neighbouring day
        // near midnight shows up in the date check below.
        clock.set(localMs(date, clockTime));
        SunCalc sun;
        sun.setClock(clock);
        sun.setPosition(quint64(clock()), lat, lng);

        const qint64 high = qint64(sun.dayHigh());
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(high).date(), date);
        const double noonGap = std::fabs(minutesFromNoaaNoon(high, lat, lng));
        QVERIFY2(noonGap <= 2, qPrintable(QStringLiteral("noon %1 min from the reference").arg(noonGap)));

        // The reference's lowest and highest altitude over the day.
        double low = 90, top = -90;
        // Samples every two minutes from 12 hours before noon to 12 hours after it, 721 points in
        // all, which covers both low points and the peak.
        for (qint64 t = high - 43200000; t <= high + 43200000; t += 120000) {
            const double e = noaa(t, lat, lng).elevation;
            low = std::min(low, e);
            top = std::max(top, e);
        }
        double worstAltitude = 0, worstMinutes = 0;
        for (const Crossing& c : crossings) {
            const qint64 t = qint64(timeOf(sun, c.name));
            if (t == 0) {
                // A missing crossing is accepted when the reference misses that altitude too, or
                // passes it by less than 0.75 degrees. Tromso in December peaks near -3, below
                // -0.833 + 0.75 = -0.083, so its missing sunrise is right.
                QVERIFY2(top < c.altitude + 0.75 || low > c.altitude - 0.75,
                         qPrintable(QStringLiteral("%1 is 0, the reference goes from %2 to %3").arg(c.name).arg(low).arg(top)));
                continue;
            }
            // A crossing may fall on the day before or after, as night can come after local
            // midnight. daysTo is signed, so both directions are tested.
            QVERIFY2(QDateTime::fromMSecsSinceEpoch(t).date().daysTo(date) <= 1
                         && date.daysTo(QDateTime::fromMSecsSinceEpoch(t).date()) <= 1,
                     c.name);
            const double gap = std::fabs(noaa(t, lat, lng).elevation - c.altitude);
            worstAltitude = std::max(worstAltitude, gap);
            QVERIFY2(gap <= 0.75, qPrintable(QStringLiteral("%1: the reference altitude is %2 off").arg(c.name).arg(gap)));
            // The partial names also catch sunriseEnd and sunsetStart, which the next condition
            // takes out again. What remains is sunrise, sunset, dawn and dusk.
            const bool timed = QByteArray(c.name).contains("unrise") || QByteArray(c.name).contains("unset")
                || QByteArray(c.name) == "dawn" || QByteArray(c.name) == "dusk";
            // Far from the equator the sun crosses an altitude at a flat angle, and a small error
            // in degrees grows into many minutes. Tromso and McMurdo are therefore judged by
            // altitude alone.
            if (timed && std::fabs(lat) <= 55 && QByteArray(c.name) != "sunriseEnd" && QByteArray(c.name) != "sunsetStart") {
                // Searches near t for the reference's own crossing of this altitude; a negative
                // result means it found none.
                const qint64 ref = noaaCrossing(t, c.altitude, c.morning, lat, lng);
                QVERIFY2(ref >= 0, c.name);
                const double minutes = std::fabs(double(ref - t)) / 60000;
                worstMinutes = std::max(worstMinutes, minutes);
                QVERIFY2(minutes <= 4, qPrintable(QStringLiteral("%1: %2 min from the reference").arg(c.name).arg(minutes)));
            }
        }
        qInfo("%s: noon %.2f min, altitude %.3f deg, rise/set/dawn/dusk %.2f min", QTest::currentDataTag(), noonGap,
              worstAltitude, worstMinutes);
    }

    // Where clocks run more than 12 hours ahead of the sun, the day's noon
    // is still the noon of the local date.
    void transitOnTheLocalDate_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<double>("lng");
        QTest::addColumn<QTime>("clockTime");
        for (const QTime t : {QTime(0, 5), QTime(12, 0), QTime(23, 55)}) {
            const QByteArray at = t.toString("HHmm").toLatin1();
            // Samoa's clocks run at UTC+13 while its longitude puts the sun at -171.76 / 15 =
            // -11.45 hours, a gap of over 24 hours. Its noon of 21 December falls at about 23:25
            // UTC on the 20th, so taking the UTC date would pick the wrong day.
            QTest::newRow("Samoa " + at) << QByteArray("Pacific/Apia") << -171.76 << t;
            QTest::newRow("Kiritimati " + at) << QByteArray("Pacific/Kiritimati") << -157.43 << t;
            QTest::newRow("Chatham " + at) << QByteArray("Pacific/Chatham") << -176.56 << t;
            // Nearly the same longitude as Samoa but at UTC-11, so the calendar is a day behind.
            // With Berlin it guards against a correction that is applied where none is needed.
            QTest::newRow("Pago Pago " + at) << QByteArray("Pacific/Pago_Pago") << -170.7 << t;
            QTest::newRow("Berlin " + at) << QByteArray("Europe/Berlin") << 11.0 << t;
        }
    }
    void transitOnTheLocalDate()
    {
        QFETCH(QByteArray, zone);
        QFETCH(double, lng);
        QFETCH(QTime, clockTime);
        ZoneScope zs(zone);
        TestClock clock;
        const QDate date(2024, 12, 21);
        clock.set(localMs(date, clockTime));
        SunCalc sun;
        sun.setClock(clock);
        // At 10 degrees south the sun rises and sets every day of the year, so sunrise and sunset
        // are never 0 here.
        sun.setPosition(quint64(clock()), -10, lng);
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(qint64(sun.dayHigh())).date(), date);
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(qint64(sun.sunrise())).date(), date);
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(qint64(sun.sunset())).date(), date);
        QVERIFY(std::fabs(minutesFromNoaaNoon(qint64(sun.dayHigh()), -10, lng)) <= 2);
    }

    // No position at all: no times, never times for a stand-in place; the
    // position stays NaN. A fix that comes later brings the times.
    void noPositionGivesNoTimes_data()
    {
        QTest::addColumn<bool>("withSource");
        QTest::newRow("no source") << false;
        QTest::newRow("source without a last position") << true;
    }
    void noPositionGivesNoTimes()
    {
        QFETCH(bool, withSource);
        ZoneScope zone("UTC");
        TestClock clock;
        clock.set(utc(2024, 3, 20, 9, 0));
        Sources sources;
        sources.none = !withSource;
        SunCalc sun;
        sun.setClock(clock);
        sun.setSourceFactory(sources.factory());
        sun.resetTimes();
        QVERIFY(!sun.hasValidTimes());
        QVERIFY(!sun.hasValidGps());
        QVERIFY(std::isnan(sun.latitude()) && std::isnan(sun.longitude()));
        for (const Crossing& c : crossings)
            QCOMPARE(timeOf(sun, c.name), quint64(0));
        QCOMPARE(sun.dayHigh(), quint64(0));
        QCOMPARE(sun.nightLow(), quint64(0));
        QCOMPARE(sun.calcTime(), quint64(0));
        // Asking directly for a calculation changes nothing either: without a position it returns
        // 0 and leaves the times empty.
        QCOMPARE(sun.calculateTimes(quint64(clock())), quint16(0));
        QCOMPARE(sun.dayHigh(), quint64(0));
        QVERIFY(!sun.updateCurrent());
        QCOMPARE(sun.currentTxt(), QString());
        if (!withSource)
            return;
        QVERIFY(!sources.made.isEmpty() && sources.made.last());
        // Latitude 0 and longitude 0 are a valid fix and must bring times; a test for zero would
        // take them for no position.
        sources.made.last()->deliver(QGeoCoordinate(0, 0));
        QVERIFY(sun.hasValidTimes());
        QVERIFY(sun.dayHigh() != 0 && sun.sunrise() != 0);
    }

    // The first call starts the request; calls before the answer keep it;
    // the fix makes the next call true.
    void updateCurrentWaitsForTheFix()
    {
        ZoneScope zone("Europe/Berlin");
        TestClock clock;
        clock.set(localMs(QDate(2024, 3, 20), QTime(12, 0)));
        Sources sources;
        SunCalc sun;
        sun.setClock(clock);
        sun.setSourceFactory(sources.factory());
        QSignalSpy current(&sun, &SunCalc::suncalcCurrentChanged);
        QVERIFY(!sun.updateCurrent());
        QCOMPARE(sources.made.size(), 1);
        QCOMPARE(sources.current()->requests, 1);
        QVERIFY(sun.requestPending());
        QVERIFY(!sun.hasValidTimes()); // none before a position is known
        QVERIFY(!sun.updateCurrent());
        QVERIFY(!sun.updateCurrent());
        // Counts both sources and requests, because a needless restart could show as a second
        // source or as a second request on the first one.
        QCOMPARE(sources.made.size(), 1);
        QCOMPARE(sources.current()->requests, 1);

        sources.current()->deliver(QGeoCoordinate(48.14, 11.58));
        QVERIFY(sun.hasValidGps());
        QCOMPARE(sun.latitude(), 48.14);
        QVERIFY(sun.updateCurrent());
        // No afternoon bit at 12:00 on the clock: at 11.58 E the sun's noon on this day comes at
        // about 12:21 Berlin time.
        QCOMPARE(int(sun.suncalcCurrent()), int(SunCalc::PhaseDay));
        QCOMPARE(current.count(), 1);
        QCOMPARE(sun.currentTxt(), QStringLiteral("AM/Day"));
        // The midpoint between nauticalDusk and night is surely inside the astronomical band,
        // without a fixed time in the test.
        clock.set(qint64(sun.nauticalDusk() + sun.night()) / 2);
        QVERIFY(sun.updateCurrent());
        QCOMPARE(int(sun.suncalcCurrent()), int(SunCalc::PhaseAfternoon | SunCalc::PhaseAstronomical));
        QCOMPARE(current.count(), 2);
        QCOMPARE(sun.currentTxt(), QStringLiteral("PM/Night/Astronomical"));
    }

    // The day ends with a fix held: the next call computes the new day at
    // once from it and asks for a fresh fix; the call after is true.
    void midnightWithAHeldFix()
    {
        ZoneScope zone("Europe/Berlin");
        TestClock clock;
        clock.set(localMs(QDate(2024, 3, 20), QTime(23, 50)));
        Sources sources;
        SunCalc sun;
        sun.setClock(clock);
        sun.setSourceFactory(sources.factory());
        sun.resetTimes();
        sources.current()->deliver(QGeoCoordinate(48.14, 11.58));
        QVERIFY(sun.updateCurrent());
        const quint64 firstNoon = sun.dayHigh();

        clock.set(localMs(QDate(2024, 3, 21), QTime(0, 10)));
        // False although the times are already those of the new day: the return value and
        // hasValidTimes answer different questions, so a caller must not read false as having no
        // times.
        QVERIFY(!sun.updateCurrent());
        QVERIFY(sun.hasValidTimes());
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(qint64(sun.calcTime())).date(), QDate(2024, 3, 21));
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(qint64(sun.dayHigh())).date(), QDate(2024, 3, 21));
        // 86000000 ms is 400 seconds short of a full day, which leaves room for the small daily
        // shift of the sun's noon.
        QVERIFY(sun.dayHigh() > firstNoon + 86000000);
        QCOMPARE(sources.made.size(), 2);
        QCOMPARE(sources.current()->requests, 1);
        // True without a second fix having been delivered; the position held is enough once the
        // new day is computed.
        QVERIFY(sun.updateCurrent());
        QCOMPARE(sun.currentTxt(), QStringLiteral("AM/Night"));
    }

    // Times of a later date than today (the clock was set back) are not
    // today's: they are computed again.
    void clockSetBack()
    {
        ZoneScope zone("Europe/Berlin");
        TestClock clock;
        clock.set(localMs(QDate(2024, 6, 22), QTime(15, 0)));
        Sources sources;
        SunCalc sun;
        sun.setClock(clock);
        sun.setSourceFactory(sources.factory());
        sun.resetTimes();
        sources.current()->deliver(QGeoCoordinate(48.14, 11.58));
        QVERIFY(sun.updateCurrent());
        clock.set(localMs(QDate(2024, 6, 21), QTime(15, 0)));
        // Takes the same path as a new day, so the stored date must be compared for being
        // different, not for being earlier.
        QVERIFY(!sun.updateCurrent());
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(qint64(sun.dayHigh())).date(), QDate(2024, 6, 21));
        QVERIFY(sun.updateCurrent());
        QCOMPARE(int(sun.suncalcCurrent()), int(SunCalc::PhaseDay | SunCalc::PhaseAfternoon));
    }

    // A restart ("Calc") with a position held has times at once.
    void restartWithAHeldPosition()
    {
        ZoneScope zone("Europe/Berlin");
        TestClock clock;
        clock.set(localMs(QDate(2024, 3, 20), QTime(12, 0)));
        Sources sources;
        SunCalc sun;
        sun.setClock(clock);
        sun.setSourceFactory(sources.factory());
        sun.resetTimes();
        sources.current()->deliver(QGeoCoordinate(-33.87, 151.21));
        const quint64 noon = sun.dayHigh();
        // Attached after the first fix, so it counts just the changes of the restart.
        QSignalSpy valid(&sun, &SunCalc::hasValidTimesChanged);
        sun.resetTimes();
        QCOMPARE(valid.count(), 2); // cleared, then valid again at once
        QVERIFY(sun.hasValidTimes());
        QCOMPARE(sun.dayHigh(), noon);
        QCOMPARE(sun.latitude(), -33.87);
        QCOMPARE(sources.made.size(), 2);
        // The replaced source is either deleted already or still a child of sun, which then
        // deletes it; in neither case is it left without an owner.
        QVERIFY(sources.made.first().isNull() || sources.made.first()->parent() == &sun);
        QCOMPARE(sources.current()->requests, 1);
        QVERIFY(sun.updateCurrent());
    }

    // The last known position comes first; an answer without a position
    // keeps it.
    void lastKnownPositionFirst()
    {
        ZoneScope zone("UTC");
        TestClock clock;
        clock.set(utc(2024, 3, 20, 9, 0));
        Sources sources;
        sources.last = QGeoPositionInfo(QGeoCoordinate(10, 20), QDateTime::currentDateTimeUtc());
        SunCalc sun;
        sun.setClock(clock);
        sun.setSourceFactory(sources.factory());
        sun.resetTimes();
        QCOMPARE(sun.latitude(), 10.0);
        QCOMPARE(sun.longitude(), 20.0);
        QVERIFY(sun.hasValidGps());
        // An answer without a position ends the request, but must not overwrite the position held.
        sources.current()->deliverInvalid();
        QCOMPARE(sun.latitude(), 10.0);
        QVERIFY(!sun.requestPending());
    }

    // An error is signalled once, keeps the times and the position, and the
    // next call starts a new request.
    void errorOnce()
    {
        ZoneScope zone("UTC");
        TestClock clock;
        clock.set(utc(2024, 3, 20, 9, 0));
        Sources sources;
        SunCalc sun;
        sun.setClock(clock);
        sun.setSourceFactory(sources.factory());
        sun.resetTimes();
        sources.current()->deliver(QGeoCoordinate(48, 11));
        QVERIFY(sun.updateCurrent());
        // Starts a second request while times and a position are held, so that the failure below
        // has something it could wrongly wipe out.
        sun.resetTimes();
        const quint64 noon = sun.dayHigh();
        QSignalSpy errors(&sun, &SunCalc::errorGettingGpsLocation);
        sources.current()->fail();
        QCOMPARE(errors.count(), 1);
        // The fix no longer counts as valid, yet latitude and times remain: the flag and the
        // values are separate state.
        QVERIFY(!sun.hasValidGps());
        QCOMPARE(sun.dayHigh(), noon);
        QCOMPARE(sun.latitude(), 48.0);
        QVERIFY(!sun.updateCurrent());
        // One source from each resetTimes and a third from updateCurrent, which starts again after
        // the error.
        QCOMPARE(sources.made.size(), 3);
        QCOMPARE(errors.count(), 1);
    }

    // From another thread the start runs later on the owner's thread.
    void initFromAnotherThread()
    {
        Sources sources;
        sources.none = true;
        SunCalc sun;
        sun.setSourceFactory(sources.factory());
        QThread* other = QThread::create([&sun] { sun.initGpsSource(); });
        other->start();
        // The thread holds sun by reference, so it must have ended before sun can go out of scope.
        QVERIFY(other->wait(lqtest::scaled(10000)));
        delete other;
        // The other thread is finished and the factory still has not run, so the call was merely
        // queued. It needs this thread's event loop, which the wait below keeps turning.
        QVERIFY(sources.threads.isEmpty());
        QVERIFY(lqtest::waitFor([&] { return !sources.threads.isEmpty(); }, lqtest::scaled(10000), "the start"));
        QCOMPARE(sources.threads.first(), QThread::currentThread());
        // Without a source and without a position held it computed nothing.
        QVERIFY(!sun.hasValidTimes());
        QVERIFY(std::isnan(sun.latitude()));
    }

    // Qt's NMEA parser reading a receiver's log: the fix moves the times.
    void nmeaFix()
    {
        ZoneScope zone("Europe/Berlin");
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("fix.nmea"));
        {
            // The inner scope closes the file, so everything is on disk before the source opens it
            // for reading.
            QFile file(log);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(gpsfixtures::fix(48.0, 11.0, 500).repeated(3));
        }
        TestClock clock;
        clock.set(utc(2017, 11, 20, 11, 0));
        SunCalc sun;
        sun.setClock(clock);
        // Captures the path by value, so the factory does not depend on a local variable when it
        // is called.
        sun.setSourceFactory([log](QObject* parent) -> QGeoPositionInfoSource* {
            // Simulation mode replays the log at the pace of its time stamps, so the fix comes
            // through the event loop and has to be waited for.
            auto* source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode, parent);
            // Owned by the source, so the file lives as long as the parser that reads it.
            auto* device = new QFile(log, source);
            if (!device->open(QIODevice::ReadOnly))
                return nullptr;
            source->setDevice(device);
            return source;
        });
        sun.resetTimes();
        QVERIFY(lqtest::waitFor([&] { return sun.hasValidGps(); }, lqtest::scaled(15000), "the NMEA fix"));
        QVERIFY(std::fabs(sun.latitude() - 48) < 1e-4);
        // Two seconds is ample: an error of 0.0001 degrees in longitude moves the sun's times by
        // 0.024 seconds, at 240 seconds a degree.
        QVERIFY(std::llabs(qint64(sun.sunrise()) - utc(2017, 11, 20, 6, 31, 12, 610)) < 2000);
    }

    // A USB receiver on a pseudo-terminal through the computer's position
    // source: its fix moves the times.
    void serialReceiver()
    {
        ZoneScope zone("Europe/Berlin");
        int master = -1, slave = -1;
        char name[256] = {};
        // The test writes to the master side as the receiver would; `name` receives the path of
        // the slave side, which the program opens as its serial port.
        QVERIFY(::openpty(&master, &slave, name, nullptr, nullptr) == 0);
        // Must be set before the source is made, as the plugin learns its port from it.
        qputenv("QT_NMEA_SERIAL_PORT", name);
        TestClock clock;
        clock.set(utc(2017, 11, 20, 11, 0));
        {
            // The inner scope ends sun and its source before the variable is cleared and both ends
            // of the terminal are closed.
            SunCalc sun;
            sun.setClock(clock);
            sun.setSourceFactory({}); // the computer's own source
            gpsfixtures::withPositionPlugins([&sun] {
                sun.resetTimes();
                return 0;
            });
            QVERIFY(sun.positionSource());
            QCOMPARE(sun.positionSource()->sourceName(), QStringLiteral("serialnmea"));
            QVERIFY(sun.requestPending());
            const QByteArray sentences = gpsfixtures::fix(48.0, 11.0, 500);
            QTimer receiver;
            // Sends the whole set of sentences again at every tick, so a reader that opens the
            // port late or starts in mid-sentence still gets a complete one.
            connect(&receiver, &QTimer::timeout,
                    [&] { QCOMPARE(::write(master, sentences.constData(), size_t(sentences.size())), ssize_t(sentences.size())); });
            receiver.start(100);
            QVERIFY(lqtest::waitFor([&] { return sun.hasValidGps(); }, lqtest::scaled(15000), "the receiver's fix"));
            receiver.stop();
            QVERIFY(std::fabs(sun.longitude() - 11) < 1e-4);
            QVERIFY(std::llabs(qint64(sun.sunset()) - utc(2017, 11, 20, 15, 35, 0, 417)) < 2000);
            QVERIFY(sun.updateCurrent());
        }
        qunsetenv("QT_NMEA_SERIAL_PORT");
        ::close(slave);
        ::close(master);
    }

private:
    // Fills the rows shared by symmetry and againstNoaa. It is private and no slot, so Qt Test
    // does not run it as a test of its own.
    void places()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lng");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QTime>("clockTime");
        const struct {
            const char* name;
            const char* zone;
            double lat, lng;
        } where[] = {
            {"Munich", "Europe/Berlin", 48.14, 11.58},
            {"Buenos Aires", "America/Argentina/Buenos_Aires", -34.60, -58.38},
            {"Sydney", "Australia/Sydney", -33.87, 151.21},
            {"Quito", "America/Guayaquil", -0.18, -78.47},
            {"Singapore", "Asia/Singapore", 1.29, 103.85},
            {"Tromso", "Europe/Oslo", 69.65, 18.96},
            {"McMurdo", "Antarctica/McMurdo", -77.85, 166.67},
            {"Samoa", "Pacific/Apia", -13.83, -171.76},
            {"Tonga", "Pacific/Tongatapu", -21.14, -175.20},
            {"Fiji", "Pacific/Fiji", -18.14, 178.44},
            {"Kiritimati", "Pacific/Kiritimati", 1.87, -157.43},
            {"Chatham", "Pacific/Chatham", -43.95, -176.56},
        };
        // The equinoxes and solstices, where the sun's height above the equator is near zero or at
        // its extremes; the latter bring polar day and polar night to Tromso and McMurdo.
        const QDate dates[] = {QDate(2024, 3, 20), QDate(2024, 6, 21), QDate(2024, 9, 22), QDate(2024, 12, 21)};
        for (const auto& w : where) {
            for (const QDate& d : dates) {
                for (const QTime t : {QTime(0, 20), QTime(10, 0), QTime(23, 40)}) {
                    // Twelve places, four dates and three clock times make 144 rows, named like
                    // "Munich 0320 0020", so a failure tells its place, date and time.
                    QTest::newRow(qPrintable(QStringLiteral("%1 %2 %3").arg(w.name, d.toString("MMdd"), t.toString("HHmm"))))
                        << QByteArray(w.zone) << w.lat << w.lng << d << t;
                }
            }
        }
    }
};

LQ_TEST_MAIN_CORE(TestSunCalc)
#include "tst_suncalc.moc"
