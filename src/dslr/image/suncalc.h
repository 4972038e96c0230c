#pragma once

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>

// The sun's day at the computer's position: the moments at which the sun
// crosses the altitudes of golden hour, sunrise and sunset, blue hour and the
// three twilights, the solar noon and the midnight before it, and the phase
// of the day a moment falls into. Times are milliseconds since the epoch, 0
// for an altitude the sun does not reach that day. Each user owns its own
// instance, which belongs to the thread that made it (the sun dialog's on the
// GUI thread, an exposure ramp's on its camera's thread).
class SunCalc : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qulonglong nightLow READ nightLow WRITE setNightLow NOTIFY nightLowChanged)
    Q_PROPERTY(qulonglong nightEnd READ nightEnd WRITE setNightEnd NOTIFY nightEndChanged)
    Q_PROPERTY(qulonglong nauticalDawn READ nauticalDawn WRITE setNauticalDawn NOTIFY nauticalDawnChanged)
    Q_PROPERTY(qulonglong dawn READ dawn WRITE setDawn NOTIFY dawnChanged)
    Q_PROPERTY(qulonglong dawnBlueEnd READ dawnBlueEnd WRITE setDawnBlueEnd NOTIFY dawnBlueEndChanged)
    Q_PROPERTY(qulonglong sunrise READ sunrise WRITE setSunrise NOTIFY sunriseChanged)
    Q_PROPERTY(qulonglong sunriseEnd READ sunriseEnd WRITE setSunriseEnd NOTIFY sunriseEndChanged)
    Q_PROPERTY(qulonglong goldenHourEnd READ goldenHourEnd WRITE setGoldenHourEnd NOTIFY goldenHourEndChanged)
    Q_PROPERTY(qulonglong dayHigh READ dayHigh WRITE setDayHigh NOTIFY dayHighChanged)
    Q_PROPERTY(qulonglong goldenHour READ goldenHour WRITE setGoldenHour NOTIFY goldenHourChanged)
    Q_PROPERTY(qulonglong sunsetStart READ sunsetStart WRITE setSunsetStart NOTIFY sunsetStartChanged)
    Q_PROPERTY(qulonglong sunset READ sunset WRITE setSunset NOTIFY sunsetChanged)
    Q_PROPERTY(qulonglong duskBlue READ duskBlue WRITE setDuskBlue NOTIFY duskBlueChanged)
    Q_PROPERTY(qulonglong dusk READ dusk WRITE setDusk NOTIFY duskChanged)
    Q_PROPERTY(qulonglong nauticalDusk READ nauticalDusk WRITE setNauticalDusk NOTIFY nauticalDuskChanged)
    Q_PROPERTY(qulonglong night READ night WRITE setNight NOTIFY nightChanged)
    Q_PROPERTY(qulonglong dayStart READ dayStart WRITE setDayStart NOTIFY dayStartChanged)
    Q_PROPERTY(qulonglong dayEnd READ dayEnd WRITE setDayEnd NOTIFY dayEndChanged)
    Q_PROPERTY(qulonglong calcTime READ calcTime WRITE setCalcTime NOTIFY calcTimeChanged)
    Q_PROPERTY(bool hasValidTimes READ hasValidTimes WRITE setHasValidTimes NOTIFY hasValidTimesChanged)
    Q_PROPERTY(double latitude READ latitude NOTIFY latitudeChanged)
    Q_PROPERTY(double longitude READ longitude NOTIFY longitudeChanged)
    Q_PROPERTY(ushort suncalcCurrent READ suncalcCurrent WRITE setSuncalcCurrent NOTIFY suncalcCurrentChanged)
    Q_PROPERTY(QString currentTxt READ currentTxt WRITE setCurrentTxt NOTIFY currentTxtChanged)

public:
    // Phase bits of a moment.
    enum Phase : quint16 {
        PhaseDay = 0x01,
        PhaseAstronomical = 0x02,
        PhaseNautical = 0x04,
        PhaseBlue = 0x08,
        PhaseCivil = 0x10,
        PhaseGolden = 0x20,
        PhaseAfternoon = 0x40,
    };

    // "Now" in milliseconds since the epoch.
    using Clock = std::function<qint64()>;
    // Makes the position source, a child of the given object; null when none.
    using SourceFactory = std::function<QGeoPositionInfoSource*(QObject*)>;

    explicit SunCalc(QObject* parent = nullptr);
    ~SunCalc() override;

    // What every SunCalc made afterwards starts with: the system clock and the
    // computer's position source unless set otherwise. An empty function
    // restores the default.
    static void setDefaultClock(Clock clock);
    static void setDefaultSourceFactory(SourceFactory factory);
    void setClock(Clock clock);
    void setSourceFactory(SourceFactory factory);
    qint64 now() const;

    quint64 nightLow() const { return m_times[NightLow]; }
    quint64 nightEnd() const { return m_times[NightEnd]; }
    quint64 nauticalDawn() const { return m_times[NauticalDawn]; }
    quint64 dawn() const { return m_times[Dawn]; }
    quint64 dawnBlueEnd() const { return m_times[DawnBlueEnd]; }
    quint64 sunrise() const { return m_times[Sunrise]; }
    quint64 sunriseEnd() const { return m_times[SunriseEnd]; }
    quint64 goldenHourEnd() const { return m_times[GoldenHourEnd]; }
    quint64 dayHigh() const { return m_times[DayHigh]; }
    quint64 goldenHour() const { return m_times[GoldenHour]; }
    quint64 sunsetStart() const { return m_times[SunsetStart]; }
    quint64 sunset() const { return m_times[Sunset]; }
    quint64 duskBlue() const { return m_times[DuskBlue]; }
    quint64 dusk() const { return m_times[Dusk]; }
    quint64 nauticalDusk() const { return m_times[NauticalDusk]; }
    quint64 night() const { return m_times[Night]; }
    quint64 dayStart() const { return m_times[DayStart]; }
    quint64 dayEnd() const { return m_times[DayEnd]; }
    quint64 calcTime() const { return m_calcTime; }
    bool hasValidTimes() const { return m_hasValidTimes; }
    bool hasValidGps() const { return m_hasValidGps; }
    double latitude() const { return m_latitude; }
    double longitude() const { return m_longitude; }
    quint16 suncalcCurrent() const { return m_suncalcCurrent; }
    QString currentTxt() const { return m_currentTxt; }
    // Whether the single position request is still unanswered.
    bool requestPending() const { return m_requestPending; }
    QGeoPositionInfoSource* positionSource() const { return m_source; }

    void setNightLow(quint64 value) { setTime(NightLow, value); }
    void setNightEnd(quint64 value) { setTime(NightEnd, value); }
    void setNauticalDawn(quint64 value) { setTime(NauticalDawn, value); }
    void setDawn(quint64 value) { setTime(Dawn, value); }
    void setDawnBlueEnd(quint64 value) { setTime(DawnBlueEnd, value); }
    void setSunrise(quint64 value) { setTime(Sunrise, value); }
    void setSunriseEnd(quint64 value) { setTime(SunriseEnd, value); }
    void setGoldenHourEnd(quint64 value) { setTime(GoldenHourEnd, value); }
    void setDayHigh(quint64 value) { setTime(DayHigh, value); }
    void setGoldenHour(quint64 value) { setTime(GoldenHour, value); }
    void setSunsetStart(quint64 value) { setTime(SunsetStart, value); }
    void setSunset(quint64 value) { setTime(Sunset, value); }
    void setDuskBlue(quint64 value) { setTime(DuskBlue, value); }
    void setDusk(quint64 value) { setTime(Dusk, value); }
    void setNauticalDusk(quint64 value) { setTime(NauticalDusk, value); }
    void setNight(quint64 value) { setTime(Night, value); }
    void setDayStart(quint64 value) { setTime(DayStart, value); }
    void setDayEnd(quint64 value) { setTime(DayEnd, value); }
    void setCalcTime(quint64 value);
    void setHasValidTimes(bool value);
    void setSuncalcCurrent(quint16 value);
    void setCurrentTxt(const QString& value);

    // (Re)starts the position source and gives times at once from the
    // position held, else from the source's last known one; without either
    // there are no times until a fix arrives. From another thread it runs
    // later on the owner's thread.
    Q_INVOKABLE void initGpsSource();
    // Forgets the times and starts again.
    void resetTimes();
    // Brings the times up to date for today, or starts doing so; true when
    // suncalcCurrent now describes the current moment.
    bool updateCurrent();
    quint16 setPosition(quint64 time, double latitude, double longitude);
    // All times for today's local date at the position held; the phase bits
    // of the current moment. Without a position every time is 0 and the
    // times are not valid.
    quint16 calculateTimes(quint64 time);
    // The phase bits of `time`; currentTxt becomes its phase text.
    quint16 currentPhaseText(quint64 time);

Q_SIGNALS:
    void nightLowChanged();
    void nightEndChanged();
    void nauticalDawnChanged();
    void dawnChanged();
    void dawnBlueEndChanged();
    void sunriseChanged();
    void sunriseEndChanged();
    void goldenHourEndChanged();
    void dayHighChanged();
    void goldenHourChanged();
    void sunsetStartChanged();
    void sunsetChanged();
    void duskBlueChanged();
    void duskChanged();
    void nauticalDuskChanged();
    void nightChanged();
    void dayStartChanged();
    void dayEndChanged();
    void longitudeChanged();
    void latitudeChanged();
    void suncalcCurrentChanged();
    void calcTimeChanged();
    void hasValidTimesChanged();
    void hasValidGpsChanged();
    void currentTxtChanged();
    void errorGettingGpsLocation();

public Q_SLOTS:
    void onPositionUpdated(const QGeoPositionInfo& info);
    void onPositionError(QGeoPositionInfoSource::Error error);

private:
    enum TimeIndex {
        NightLow, NightEnd, NauticalDawn, Dawn, DawnBlueEnd, Sunrise, SunriseEnd, GoldenHourEnd, DayHigh,
        GoldenHour, SunsetStart, Sunset, DuskBlue, Dusk, NauticalDusk, Night, DayStart, DayEnd, TimeCount
    };

    void setTime(int index, quint64 value);
    void clearTimes();
    void setHasValidGps(bool value);
    void onRequestTimeout();
    bool isToday(quint64 time) const;

    // Sun altitudes in degrees whose crossings are computed, with the
    // morning and evening time each one gives.
    QList<double> m_angles;
    QPointer<QGeoPositionInfoSource> m_source;
    double m_latitude;
    double m_longitude;
    const double m_rad;
    const double m_e;
    quint64 m_calcTime = 0;
    std::array<quint64, TimeCount> m_times{};
    quint16 m_suncalcCurrent = 0;
    bool m_hasValidTimes = false;
    bool m_hasValidGps = false;
    QString m_currentTxt;
    // The sun stays above 0 degrees all day (the midnight sun): no crossing,
    // yet every moment of the day is day.
    bool m_sunNeverSets = false;
    bool m_requestPending = false;
    Clock m_clock;
    SourceFactory m_sourceFactory;
};
