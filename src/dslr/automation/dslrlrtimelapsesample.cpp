// Exposure ramping: the samples (decode, EXIF, brightness), the averages
// pool and the correction decision.

#include "automation/dslrlrtimelapse.h"

#include "automation/lrtbrightness.h"
#include "automation/lrtdata.h"
#include "device/dslrdevicebase.h"
#include "device/dslrpropertybase.h"

#include <QFile>
#include <QLoggingCategory>

#include <opencv2/core.hpp>

// Turns each transferred picture of a ramping sequence into a brightness value and decides from it
// whether the exposure has to move. A pool task loads the picture and measures it; with ramping
// off the result sets the reference, with ramping on it enters a sliding average that is compared
// with the reference. A needed correction is worked out as list positions and applied as property
// values. A sample that fails empties the averages, so nothing is decided until a new one is
// measured. The state mutex is held only for short reads and writes and released before signals go
// out.
Q_DECLARE_LOGGING_CATEGORY(lcLrTimelapse)

void DslrLrTimelapse::processSampleImage(const QString& path)
{
    // The task takes over the file and deletes it when done, so the caller must not use the path
    // afterwards.
    if (path.isEmpty())
        return;
    // A closing camera takes no more samples; the file must not stay.
    if (!startTask([this, path] { analyseSample(path); }))
        QFile::remove(path);
}

void DslrLrTimelapse::analyseSample(const QString& path)
{
    auto* data = new LrtData;
    QString why;
    const bool read = data->load(path, &why, m_readStop);
    const cv::Mat image = data->image();
    // Once the camera is closing nothing is measured or reported, but the steps below still run,
    // so the data gets an owner and the file is deleted.
    if (!isClosing()) {
        // Only a measured sample moves the ramp; without one it holds.
        if (!read)
            sampleNotAnalysed(QStringLiteral("the sample picture could not be used: %1").arg(why));
        else if (!calculateBrightness(image))
            sampleNotAnalysed(QStringLiteral("the sample picture holds nothing to measure"));
        else
            sampleAnalysed();
    }
    // The engine owns the data from here, and a later sample may delete it; measuring therefore
    // comes first, while only this task knows the object.
    replaceLrtData(data);
    emit renderLrtImage();
    QFile::remove(path);
}

void DslrLrTimelapse::sampleNotAnalysed(const QString& reason)
{
    qCWarning(lcLrTimelapse).noquote() << "ramping sample not analysed:" << reason;
    bool first = false;
    {
        QMutexLocker locker(&m_mutex);
        // Testing and setting the flag under one lock makes sure that two samples failing at once
        // on the pool give one notice; the log line above is written for both.
        first = !m_samplesMissing;
        m_samplesMissing = true;
        // The averages from before the gap no longer describe the light: the
        // ramp starts measuring afresh once samples come again, and decides
        // nothing on what it had.
        m_averagesPool.clear();
        // The sum is kept incrementally, so it has to be reset together with the list or later
        // averages would be wrong.
        m_poolSum = 0.0;
    }
    // Emitted after unlocking because the state mutex is not recursive: a directly connected slot
    // that reads a value guarded by it would deadlock.
    emit calculatedAverageChanged();
    if (!first || !m_device)
        return;
    m_device->reportSequenceNotice(
        QStringLiteral("Exposure ramping on %1: a sample picture could not be analysed (%2). The exposure is held "
                       "as it is until samples can be analysed again.")
            .arg(m_device->productName(), reason));
}

void DslrLrTimelapse::sampleAnalysed()
{
    {
        QMutexLocker locker(&m_mutex);
        // Ordinary samples end here; only the first good one after a gap clears the flag, which
        // also lets the next gap be reported.
        if (!m_samplesMissing)
            return;
        m_samplesMissing = false;
    }
    if (m_device)
        m_device->reportStatusLine(
            QStringLiteral("Exposure ramping on %1: samples are analysed again.").arg(m_device->productName()));
}

void DslrLrTimelapse::replaceLrtData(LrtData* data)
{
    QMutexLocker locker(&m_lrtDataMutex);
    delete m_lrtData;
    m_lrtData = data;
}

bool DslrLrTimelapse::calculateBrightness(const cv::Mat& image)
{
    double average = 0.0;
    if (!LrtBrightness::measure(image, regionEnabled(), region(), average))
        return false;
    setLastAverage(average);
    if (!isLrtAutoEnabled()) {
        setReferenceNow();
        return true;
    }
    // The new value has to be in the pool before the decision, which works on the pool's average
    // and not on this single sample.
    addToPool(average);
    evaluateExposure();
    return true;
}

void DslrLrTimelapse::addToPool(double average)
{
    {
        QMutexLocker locker(&m_mutex);
        // With a pool size of 3 holding 80, 90 and 100, a new 110 raises the sum to 380; then 80
        // leaves and 300 remains for three values.
        m_poolSum += average;
        m_averagesPool.append(average);
        // One value leaves per sample, also after the size was lowered.
        if (m_averagesPool.size() > m_poolSize)
            m_poolSum -= m_averagesPool.takeFirst();
    }
    emit calculatedAverageChanged();
}

void DslrLrTimelapse::clearPool()
{
    {
        QMutexLocker locker(&m_mutex);
        m_averagesPool.clear();
        m_poolSum = 0.0;
    }
    emit calculatedAverageChanged();
}

LrtExposurePlan::Positions DslrLrTimelapse::currentPositions() const
{
    LrtExposurePlan::Positions positions;
    // A position is -1 both without a property and when the current value is not in its list.
    positions.shutter = m_shutterProperty ? m_shutterProperty->values().indexOf(m_shutterProperty->currentValue()) : -1;
    positions.iso = m_isoProperty ? m_isoProperty->values().indexOf(m_isoProperty->currentValue()) : -1;
    positions.aperture =
        m_apertureProperty ? m_apertureProperty->values().indexOf(m_apertureProperty->currentValue()) : -1;
    return positions;
}

LrtExposurePlan::Limits DslrLrTimelapse::limits() const
{
    QMutexLocker locker(&m_mutex);
    LrtExposurePlan::Limits limits;
    limits.slowestShutter = m_slowestShutterIndex;
    limits.maxIso = m_maxIsoIndex;
    limits.minIso = m_minIsoIndex;
    limits.wideAperture = m_wideApertureIndex;
    limits.smallAperture = m_smallApertureIndex;
    return limits;
}

void DslrLrTimelapse::evaluateExposure()
{
    // All three are required because the steps that follow use the properties without checking
    // them again.
    if (m_shutterProperty && m_isoProperty && m_apertureProperty) {
        const double r = updateNtcReference();
        double reference = 0.0, percent = 0.0, c = 0.0;
        bool reversal = false;
        int direction = 0;
        {
            QMutexLocker locker(&m_mutex);
            reversal = m_reverseCorrection && m_autoDirectionEnabled;
            percent = m_reversePercentage;
            reference = m_referencePoint;
            direction = m_lrtAutoDirection;
        }
        c = calculatedAverage();
        // The deviation is signed and relative to the average, not the reference: average 125 and
        // reference 60 give 52, which exceeds the default limit of 40. A zero average counts as no
        // deviation and avoids the division.
        const double d = c == 0.0 ? 0.0 : (c - reference) * 100.0 / c;
        // At sunset the normal move is towards more exposure, judged by the compensated reference;
        // the opposite move needs both reversal switches on and a deviation above the percentage.
        if (direction == LRT_SUNSET) {
            if (r > c)
                increaseExposure();
            else if (reversal && d > percent)
                decreaseExposure();
        } else if (direction == LRT_SUNRISE) {
            if (c > r)
                decreaseExposure();
            else if (reversal && percent > d)
                increaseExposure();
        }
    }
    requestSaveLastProfile();
}

void DslrLrTimelapse::increaseExposure()
{
    // This tests the plain reference, so a request that rests on the compensated one alone changes
    // nothing; nor does an average equal to the reference.
    if (!(referencePoint() > calculatedAverage()) || isLumix())
        return;
    const LrtExposurePlan::Vendor v = vendor();
    if (v == LrtExposurePlan::VendorOther)
        return;
    applyPositions(LrtExposurePlan::increase(v, currentPositions(), limits(), lrtEvStep(), useAperture()));
}

void DslrLrTimelapse::decreaseExposure()
{
    if (!(calculatedAverage() > referencePoint()) || isLumix())
        return;
    const LrtExposurePlan::Vendor v = vendor();
    if (v == LrtExposurePlan::VendorOther)
        return;
    applyPositions(LrtExposurePlan::decrease(v, currentPositions(), limits(), lrtEvStep(), useAperture(),
                                             m_shutterProperty->values().size()));
}

void DslrLrTimelapse::applyPositions(const LrtExposurePlan::Positions& positions)
{
    // Positions are checked against the lists as they are now, and one outside its list is
    // skipped: shutter 12, ISO -1 and aperture 3 leave the ISO untouched.
    const QVariantList shutters = m_shutterProperty->values();
    const QVariantList isos = m_isoProperty->values();
    const QVariantList apertures = m_apertureProperty->values();
    if (positions.shutter >= 0 && positions.shutter < shutters.size())
        applyShutter(shutters.at(positions.shutter));
    if (positions.iso >= 0 && positions.iso < isos.size())
        applyIso(isos.at(positions.iso));
    if (positions.aperture >= 0 && positions.aperture < apertures.size())
        applyAperture(apertures.at(positions.aperture));
}

void DslrLrTimelapse::setRegion(const QRectF& region, const cv::Mat* image)
{
    {
        // The rectangle is stored before the region is switched on, so a sample measured meanwhile
        // on the pool cannot find it enabled with the old rectangle.
        QMutexLocker locker(&m_mutex);
        m_region = region;
    }
    if (store(m_regionEnabled, true))
        emit regionEnabledChanged(true);
    emit regionChanged(region);
    // While ramping, this measurement counts like a sample: it enters the pool and may move the
    // exposure. Without an image the region first matters at the next measurement.
    if (image)
        calculateBrightness(*image);
}

void DslrLrTimelapse::clearRegion(const cv::Mat* image)
{
    // Only the switch is reset; the rectangle stays stored.
    if (store(m_regionEnabled, false))
        emit regionEnabledChanged(false);
    if (image)
        calculateBrightness(*image);
}
