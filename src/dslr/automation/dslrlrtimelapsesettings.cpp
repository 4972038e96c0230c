// Exposure ramping: the "lrtSettings" object of an exposure-ramping profile.
// The camera's "Last" profile also carries the running state, so a ramp
// resumes after a short interruption (a reconnection, a restart).

#include "automation/dslrlrtimelapse.h"

#include "device/dslrpropertybase.h"

#include <QDateTime>
#include <QJsonValue>

#include <cmath>

namespace {

const QString kSettings = QStringLiteral("lrtSettings");

// A whole number that fits an int; anything else (text, a fraction, NaN, a
// huge value) keeps the current value.
bool readInt(const QJsonObject& object, const QString& key, int& value)
{
    // A missing key gives an undefined value, which is not a double either, so it leaves through
    // the same exit as a wrong type.
    const QJsonValue json = object.value(key);
    if (!json.isDouble())
        return false;
    const double number = json.toDouble();
    // The range is tested before the cast because converting a double that does not fit an int is
    // undefined. 3.0 becomes 3, 3.5 fails the floor test and 2147483648.0 fails the upper bound.
    if (!std::isfinite(number) || number != std::floor(number) || number < -2147483648.0 || number > 2147483647.0)
        return false;
    value = int(number);
    return true;
}

// On failure the value is left alone, so whatever the caller put there first serves as the
// default; the region edges below rely on this.
bool readDouble(const QJsonObject& object, const QString& key, double& value)
{
    const QJsonValue json = object.value(key);
    if (!json.isDouble() || !std::isfinite(json.toDouble()))
        return false;
    value = json.toDouble();
    return true;
}

// Only a JSON true or false counts. The number 1 or the text "true" returns false and leaves the
// value alone.
bool readBool(const QJsonObject& object, const QString& key, bool& value)
{
    const QJsonValue json = object.value(key);
    if (!json.isBool())
        return false;
    value = json.toBool();
    return true;
}

// A limit is a position in the property's list, or -1 for none.
bool inList(const DslrPropertyBase* property, int index)
{
    // Without a property there is no list to measure against, so every index from -1 up passes.
    // With 20 values, -1 to 19 pass and 20 does not.
    return index >= -1 && (!property || index < property->values().size());
}

} // namespace

// Puts one object under kSettings, replacing a section that is already there and leaving the other
// keys of the profile alone.
bool DslrLrTimelapse::writeSettings(QJsonObject& settings, bool withRunState) const
{
    QJsonObject object;
    {
        // All fields are copied under one lock, so a change made under m_mutex cannot fall between
        // two of them.
        QMutexLocker locker(&m_mutex);
        object.insert(QStringLiteral("slowestShutter"), m_slowestShutterIndex);
        object.insert(QStringLiteral("maxIso"), m_maxIsoIndex);
        object.insert(QStringLiteral("minIso"), m_minIsoIndex);
        object.insert(QStringLiteral("direction"), m_lrtAutoDirection);
        object.insert(QStringLiteral("evStep"), m_lrtEvStep);
        object.insert(QStringLiteral("autoDirectionEnabled"), m_autoDirectionEnabled);
        object.insert(QStringLiteral("reverseCorrection"), m_reverseCorrection);
        object.insert(QStringLiteral("reversePercent"), m_reversePercentage);
        object.insert(QStringLiteral("wideAperture"), m_wideApertureIndex);
        object.insert(QStringLiteral("smallAperture"), m_smallApertureIndex);
        object.insert(QStringLiteral("useAperture"), m_useAperture);
        object.insert(QStringLiteral("poolSize"), m_poolSize);
        object.insert(QStringLiteral("correctionFrameCount"), m_correctionFrameCount);
        object.insert(QStringLiteral("useRegion"), m_regionEnabled);
        object.insert(QStringLiteral("ntcEnabled"), m_isAutoNightTimeComp);
        object.insert(QStringLiteral("ntcFactor"), m_nightTimeCompFactor);
        // The edges are stored only for an enabled region; readSettings does not look for them
        // when useRegion is false.
        if (m_regionEnabled) {
            object.insert(QStringLiteral("regionLeft"), m_region.left());
            object.insert(QStringLiteral("regionTop"), m_region.top());
            object.insert(QStringLiteral("regionWidth"), m_region.width());
            object.insert(QStringLiteral("regionHeight"), m_region.height());
        }
        object.insert(QStringLiteral("histogramMode"), m_histogramMode);
        object.insert(QStringLiteral("regionHistogramMode"), m_regionHistogramMode);
        if (withRunState) {
            object.insert(QStringLiteral("lrtStarted"), m_isLrtAutoEnabled);
            object.insert(QStringLiteral("reference"), m_referencePoint);
            object.insert(QStringLiteral("lastAverage"), m_lastAverage);
        }
    }
    // ISO text made this way keeps whole seconds, so the date read back can lie up to a second
    // before the write: 12:00:05.900 returns as 12:00:05. The resume check measures the age from
    // that.
    object.insert(QStringLiteral("lrtDate"),
                  QDateTime::fromMSecsSinceEpoch(now()).toString(Qt::ISODate));
    settings.insert(kSettings, object);
    return true;
}

// Takes the section key by key: a value that fails its check is skipped and the others still
// apply. False means that the section is missing or not an object; true does not promise that any
// value was usable.
bool DslrLrTimelapse::readSettings(const QJsonObject& settings, bool restoreRunState)
{
    const QJsonValue section = settings.value(kSettings);
    if (!section.isObject())
        return false;
    const QJsonObject object = section.toObject();

    QDateTime savedAt;
    const QJsonValue date = object.value(QStringLiteral("lrtDate"));
    // Without a readable date savedAt stays invalid, and the running state is then not restored.
    if (date.isString())
        savedAt = QDateTime::fromString(date.toString(), Qt::ISODate);

    // These three are reused for one key after another. The && lets a setter run only after its
    // own read succeeded, so a value left over from an earlier key is not applied.
    int number = 0;
    bool flag = false;
    double real = 0.0;
    if (readInt(object, QStringLiteral("slowestShutter"), number) && inList(m_shutterProperty, number))
        setSlowestShutterIndex(number);
    if (readInt(object, QStringLiteral("maxIso"), number) && inList(m_isoProperty, number))
        setMaxIsoIndex(number);
    if (readInt(object, QStringLiteral("minIso"), number) && inList(m_isoProperty, number))
        setMinIsoIndex(number);
    // Only the two directions there are.
    if (readInt(object, QStringLiteral("direction"), number) && (number == LRT_SUNSET || number == LRT_SUNRISE))
        setLrtAutoDirection(number);
    // A step moves at least one position.
    if (readInt(object, QStringLiteral("evStep"), number) && number >= 1)
        setLrtEvStep(number);
    if (readBool(object, QStringLiteral("reverseCorrection"), flag))
        setReverseCorrection(flag);
    if (readBool(object, QStringLiteral("autoDirectionEnabled"), flag))
        setAutoDirectionEnabled(flag);
    if (readDouble(object, QStringLiteral("reversePercent"), real))
        setReversePercentage(real);
    if (readBool(object, QStringLiteral("useAperture"), flag))
        setUseAperture(flag);
    if (readInt(object, QStringLiteral("wideAperture"), number) && inList(m_apertureProperty, number))
        setWideApertureIndex(number);
    if (readInt(object, QStringLiteral("smallAperture"), number) && inList(m_apertureProperty, number))
        setSmallApertureIndex(number);
    // Zero is accepted here, while the correction frame count below must be at least 1.
    if (readInt(object, QStringLiteral("poolSize"), number) && number >= 0)
        setPoolSize(number);
    if (readInt(object, QStringLiteral("correctionFrameCount"), number) && number >= 1)
        setCorrectionFrameCount(number);
    // A missing key keeps the current mode, but a key with an unusable value sets mode 1. The
    // preset matters: without it, number could still hold the correction frame count.
    if (object.contains(QStringLiteral("histogramMode"))) {
        number = 1;
        readInt(object, QStringLiteral("histogramMode"), number);
        setHistogramMode(number);
    }
    // An unusable entry switches this off instead of keeping the current state. Without the reset,
    // flag could still hold the useAperture value.
    if (object.contains(QStringLiteral("ntcEnabled"))) {
        flag = false;
        readBool(object, QStringLiteral("ntcEnabled"), flag);
        setIsAutoNightTimeComp(flag);
    }
    if (readBool(object, QStringLiteral("useRegion"), flag)) {
        QRectF region(0, 0, 100, 100);
        if (flag) {
            // Each edge falls back on its own: with only regionWidth stored as 50, the region
            // becomes (0, 0, 50, 100).
            double left = 0, top = 0, width = 100, height = 100;
            readDouble(object, QStringLiteral("regionLeft"), left);
            readDouble(object, QStringLiteral("regionTop"), top);
            readDouble(object, QStringLiteral("regionWidth"), width);
            readDouble(object, QStringLiteral("regionHeight"), height);
            region = QRectF(left, top, width, height);
        }
        bool changed = false;
        {
            // The flag and the rectangle change under the same lock, so a reader that takes
            // m_mutex does not see the new flag with the old rectangle. The signal waits until the
            // lock is released, so a directly connected slot can take m_mutex itself.
            QMutexLocker locker(&m_mutex);
            changed = m_regionEnabled != flag;
            m_regionEnabled = flag;
            // Switching the region off leaves the last rectangle in m_region.
            if (flag)
                m_region = region;
        }
        if (changed)
            emit regionEnabledChanged(flag);
    }
    if (object.contains(QStringLiteral("regionHistogramMode"))) {
        number = 1;
        readInt(object, QStringLiteral("regionHistogramMode"), number);
        setRegionHistogramMode(number);
    }

    // The running state resumes only from the "Last" profile, and only when
    // it was written recently (a date ahead of the clock counts as recent).
    if (restoreRunState && savedAt.isValid() && now() - savedAt.toMSecsSinceEpoch() < ResumeWithinMs) {
        bool started = false;
        readBool(object, QStringLiteral("lrtStarted"), started);
        // A stored false changes nothing: this block can start a ramp but does not stop one that
        // is running.
        if (started) {
            double reference = 0.0, average = 0.0;
            readDouble(object, QStringLiteral("reference"), reference);
            readDouble(object, QStringLiteral("lastAverage"), average);
            // The reference and the average go in before the ramp is switched on, so whatever
            // reacts to the switch already finds the restored values.
            setReferencePoint(reference);
            setLastAverage(average);
            setIsLrtAutoEnabled(true);
        }
    }

    // This comes after the running state, so both branches work with the restored reference point.
    // An unusable factor becomes 2.0; a missing one keeps the current factor and only has the
    // reference updated.
    if (object.contains(QStringLiteral("ntcFactor"))) {
        real = 2.0;
        readDouble(object, QStringLiteral("ntcFactor"), real);
        setNightTimeCompFactor(real);
    } else {
        updateNtcReference();
    }
    return true;
}
