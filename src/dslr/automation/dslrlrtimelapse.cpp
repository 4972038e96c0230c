/*
 * Counts a camera's frames, tells its caller which of them are wanted for measuring or showing,
 * writes new shutter, ISO and aperture values and keeps a reference value corrected for twilight
 * and night. A step puts its value into a pending slot; a pool task then writes the waiting slots
 * on the camera's thread, retrying until all are taken or it gives up. onImageCaptured() reads
 * that task's flags to skip frames taken while values were changing. Plain values are guarded by
 * m_mutex, the settling flag, the slots and the task count by mutexes of their own, and signals go
 * out after unlocking. Closing refuses new tasks and waits for the running ones.
 */
#include "automation/dslrlrtimelapse.h"

#include "automation/dslrintervaltimer.h"
#include "automation/lrtdata.h"
#include "core/blockingcall.h"
#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "device/dslrpropertybase.h"
#include "image/suncalc.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTime>

#include <cmath>

Q_LOGGING_CATEGORY(lcLrTimelapse, "lq.automation.lrtimelapse")

namespace {

// A null property and a value missing from the camera's list both give -1, which callers treat as
// "no position".
int positionOf(const DslrPropertyBase* property, const QVariant& value)
{
    return property ? property->values().indexOf(value) : -1;
}

int positionOf(const DslrPropertyBase* property)
{
    return property ? positionOf(property, property->currentValue()) : -1;
}

// "m:s" without leading zeros and the tenths: 65 432 ms give "1:5.4".
QString intervalText(qint64 ms, const QString& tail)
{
    // The tail brings its own %1 for the tenths, so a caller can add text behind them. Tenths are
    // cut off, not rounded: 1 999 ms give "0:1.9".
    const qint64 seconds = ms / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60) + tail.arg((ms % 1000) / 100);
}

} // namespace

// The parent doubles as the camera: if it is no DslrDeviceBase, m_device is null and the engine
// stays unbound.
DslrLrTimelapse::DslrLrTimelapse(QObject* parent)
    : QObject(parent)
    , m_device(qobject_cast<DslrDeviceBase*>(parent))
    , m_sunCalc(new SunCalc(this))
{
    // The clock has to be set before now() is first called, since calling an empty std::function
    // throws.
    m_clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    m_startTime = now();
    if (m_device)
        connect(m_device.data(), &DslrDeviceBase::isClosingChanged, this, &DslrLrTimelapse::onDeviceClosing);
    bindDevice();
}

// Waits for the pool tasks first, because they run on this object. The engine owns m_lrtData and
// deletes it here.
DslrLrTimelapse::~DslrLrTimelapse()
{
    shutDown();
    QMutexLocker locker(&m_lrtDataMutex);
    delete m_lrtData;
    m_lrtData = nullptr;
}

// An empty clock puts the system clock back, so now() has a function to call at any time. The sun
// calculator is handed the argument just as it came.
void DslrLrTimelapse::setClock(Clock clock)
{
    {
        QMutexLocker locker(&m_mutex);
        m_clock = clock ? clock : Clock([] { return QDateTime::currentMSecsSinceEpoch(); });
    }
    m_sunCalc->setClock(clock);
}

// The clock is copied under the lock and called after it, so a slow clock, or one that asks the
// engine for a value, does not hold m_mutex meanwhile.
qint64 DslrLrTimelapse::now() const
{
    Clock clock;
    {
        QMutexLocker locker(&m_mutex);
        clock = m_clock;
    }
    return clock();
}

// Empty until samplePath() has created the folder, and also when creating it failed.
QString DslrLrTimelapse::sampleFolder() const
{
    QMutexLocker locker(&m_mutex);
    return m_sampleDir && m_sampleDir->isValid() ? m_sampleDir->path() : QString();
}

QString DslrLrTimelapse::samplePath(const QString& fileName) const
{
    // Only the last path element of a name the camera chose, never a way out
    // of the folder.
    const QString name = QFileInfo(fileName).fileName();
    // These names survive fileName() but stand for the folder itself or its parent. A name that
    // ends in a slash comes out empty.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    {
        QMutexLocker locker(&m_mutex);
        // The folder is made on the first request, under the lock, so that two threads asking at
        // once share one. The const_cast is needed because asking for a path is const to callers.
        if (!m_sampleDir) {
            auto* self = const_cast<DslrLrTimelapse*>(this);
            self->m_sampleDir.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/lq-samples-XXXXXX")));
        }
        // A folder that could not be created stays in m_sampleDir, so later calls end here too
        // instead of trying again.
        if (!m_sampleDir->isValid())
            return QString();
    }
    // sampleFolder() locks m_mutex itself, which is why the block above has to end first.
    return QDir(sampleFolder()).filePath(name);
}

// ---------------------------------------------------------------------------
// Binding and limits

void DslrLrTimelapse::bindDevice()
{
    // Binding happens once; a second call would connect the GPS error signal twice.
    if (isInitialized() || !m_device)
        return;
    if (store(m_isInitialized, true))
        emit isInitializedChanged(true);
    m_shutterProperty = m_device->shutterSpeedProperty();
    m_isoProperty = m_device->isoProperty();
    m_apertureProperty = m_device->apertureProperty();
    connect(m_sunCalc, &SunCalc::errorGettingGpsLocation, this, &DslrLrTimelapse::onSuncalcGpsError);
    // A camera that lacks one of the three still counts as initialized. It gets no default limits,
    // and the step methods check their own property for null.
    if (!m_shutterProperty || !m_isoProperty || !m_apertureProperty)
        return;
    setDefaultLimits();
}

bool DslrLrTimelapse::isLumix() const
{
    DslrCommunicatorBase* communicator = m_device ? m_device->communicator() : nullptr;
    return communicator && communicator->communicatorType() == DslrCommunicatorBase::COMMUNICATOR_LUMIX;
}

bool DslrLrTimelapse::isSonyRpc() const
{
    DslrCommunicatorBase* communicator = m_device ? m_device->communicator() : nullptr;
    return communicator && communicator->communicatorType() == DslrCommunicatorBase::COMMUNICATOR_SONY_RPC;
}

// Without a communicator the lookup is made with USB vendor id 0.
LrtExposurePlan::Vendor DslrLrTimelapse::vendor() const
{
    DslrCommunicatorBase* communicator = m_device ? m_device->communicator() : nullptr;
    return LrtExposurePlan::vendorOf(communicator ? communicator->usbVendorId() : 0);
}

// The limits are indexes into the camera's own value lists, so they hold for those lists only. All
// three properties must exist, which bindDevice() checks before calling. Lumix cameras get no
// limits, and the step methods refuse them as well.
void DslrLrTimelapse::setDefaultLimits()
{
    if (isLumix())
        return;
    const int lastAperture = m_apertureProperty->values().size() - 1;
    if (isSonyRpc()) {
        setWideApertureIndex(0);
        setSmallApertureIndex(lastAperture);
        setSlowestShutterIndex(positionOf(m_shutterProperty, QStringLiteral("4\"")));
        setMaxIsoIndex(positionOf(m_isoProperty, QStringLiteral("3200")));
        const int minIso = positionOf(m_isoProperty, QStringLiteral("100"));
        // A "100" in first place gives index 1 instead of 0; a list without it leaves -1. This
        // branch returns before the fallbacks at the end.
        setMinIsoIndex(minIso == 0 ? 1 : minIso);
        return;
    }
    setWideApertureIndex(0);
    setSmallApertureIndex(lastAperture);
    switch (vendor()) {
    case LrtExposurePlan::VendorCanon: {
        setSlowestShutterIndex(positionOf(m_shutterProperty, QVariant(0x28u)));
        setMaxIsoIndex(positionOf(m_isoProperty, QVariant(0x70u)));
        const int minIso = positionOf(m_isoProperty, QVariant(0x48u));
        // Without the preset in the list the lower limit becomes index 1 here, but 0 in the Nikon
        // branch.
        setMinIsoIndex(minIso < 0 ? 1 : minIso);
        break;
    }
    case LrtExposurePlan::VendorNikon: {
        setSlowestShutterIndex(positionOf(m_shutterProperty, QVariant(0x40001u)));
        setMaxIsoIndex(positionOf(m_isoProperty, QVariant(3200u)));
        const int minIso = positionOf(m_isoProperty, QVariant(100u));
        setMinIsoIndex(minIso < 0 ? 0 : minIso);
        break;
    }
    default:
        break;
    }
    // A limit that is still negative, such as after a preset missing from the list, becomes the
    // camera's present setting. If that is not in the list either, it stays -1.
    if (slowestShutterIndex() < 0)
        setSlowestShutterIndex(positionOf(m_shutterProperty));
    if (maxIsoIndex() < 0)
        setMaxIsoIndex(positionOf(m_isoProperty));
}

// ---------------------------------------------------------------------------
// Getters

bool DslrLrTimelapse::isInitialized() const { QMutexLocker l(&m_mutex); return m_isInitialized; }
// Each of these getters locks for a single read, so two calls in a row may see different moments.
// Code that needs values to fit together takes m_mutex once and reads the fields. They must not be
// called with m_mutex held.
bool DslrLrTimelapse::isLrtMode() const { QMutexLocker l(&m_mutex); return m_isLrtMode; }
bool DslrLrTimelapse::displayNextJpg() const { QMutexLocker l(&m_mutex); return m_displayNextJpg; }
bool DslrLrTimelapse::displayAlwaysJpg() const { QMutexLocker l(&m_mutex); return m_displayAlwaysJpg; }
bool DslrLrTimelapse::isLrtAutoEnabled() const { QMutexLocker l(&m_mutex); return m_isLrtAutoEnabled; }
bool DslrLrTimelapse::useAperture() const { QMutexLocker l(&m_mutex); return m_useAperture; }
bool DslrLrTimelapse::isAutoNightTimeComp() const { QMutexLocker l(&m_mutex); return m_isAutoNightTimeComp; }
double DslrLrTimelapse::nightTimeCompFactor() const { QMutexLocker l(&m_mutex); return m_nightTimeCompFactor; }
QString DslrLrTimelapse::ntcStatusTxt() const { QMutexLocker l(&m_mutex); return m_ntcStatusTxt; }
int DslrLrTimelapse::lrtAutoDirection() const { QMutexLocker l(&m_mutex); return m_lrtAutoDirection; }
int DslrLrTimelapse::lrtEvStep() const { QMutexLocker l(&m_mutex); return m_lrtEvStep; }
int DslrLrTimelapse::slowestShutterIndex() const { QMutexLocker l(&m_mutex); return m_slowestShutterIndex; }
int DslrLrTimelapse::maxIsoIndex() const { QMutexLocker l(&m_mutex); return m_maxIsoIndex; }
int DslrLrTimelapse::minIsoIndex() const { QMutexLocker l(&m_mutex); return m_minIsoIndex; }
int DslrLrTimelapse::wideApertureIndex() const { QMutexLocker l(&m_mutex); return m_wideApertureIndex; }
int DslrLrTimelapse::smallApertureIndex() const { QMutexLocker l(&m_mutex); return m_smallApertureIndex; }
int DslrLrTimelapse::poolSize() const { QMutexLocker l(&m_mutex); return m_poolSize; }
int DslrLrTimelapse::histogramMode() const { QMutexLocker l(&m_mutex); return m_histogramMode; }
int DslrLrTimelapse::regionHistogramMode() const { QMutexLocker l(&m_mutex); return m_regionHistogramMode; }
bool DslrLrTimelapse::reverseCorrection() const { QMutexLocker l(&m_mutex); return m_reverseCorrection; }
bool DslrLrTimelapse::autoDirectionEnabled() const { QMutexLocker l(&m_mutex); return m_autoDirectionEnabled; }
double DslrLrTimelapse::reversePercentage() const { QMutexLocker l(&m_mutex); return m_reversePercentage; }
double DslrLrTimelapse::referencePoint() const { QMutexLocker l(&m_mutex); return m_referencePoint; }
double DslrLrTimelapse::ntcReference() const { QMutexLocker l(&m_mutex); return m_ntcReference; }
double DslrLrTimelapse::lastAverage() const { QMutexLocker l(&m_mutex); return m_lastAverage; }
int DslrLrTimelapse::frameCount() const { QMutexLocker l(&m_mutex); return m_frameCount; }
int DslrLrTimelapse::correctionFrameCount() const { QMutexLocker l(&m_mutex); return m_correctionFrameCount; }
int DslrLrTimelapse::currentFrame() const { QMutexLocker l(&m_mutex); return m_currentFrame; }
bool DslrLrTimelapse::regionEnabled() const { QMutexLocker l(&m_mutex); return m_regionEnabled; }
QRectF DslrLrTimelapse::region() const { QMutexLocker l(&m_mutex); return m_region; }
qint64 DslrLrTimelapse::startTime() const { QMutexLocker l(&m_mutex); return m_startTime; }
QString DslrLrTimelapse::lastCaptureTime() const { QMutexLocker l(&m_mutex); return m_lastCaptureTime; }

// The mean of the pool, from the running sum kept beside it: a sum of 330 over three entries gives
// 110. An empty pool falls back to the last average, which also avoids dividing by zero. The sum
// has to be reset whenever the pool is cleared.
double DslrLrTimelapse::calculatedAverage() const
{
    QMutexLocker locker(&m_mutex);
    return m_averagesPool.isEmpty() ? m_lastAverage : m_poolSum / m_averagesPool.size();
}

qint64 DslrLrTimelapse::elapsedTime() const
{
    return now() - startTime();
}

bool DslrLrTimelapse::isSettling() const
{
    QMutexLocker locker(&m_settlingMutex);
    return m_isSettling;
}

// The engine keeps ownership: the destructor deletes this object, so callers must not.
LrtData* DslrLrTimelapse::lrtData() const
{
    QMutexLocker locker(&m_lrtDataMutex);
    return m_lrtData;
}

int DslrLrTimelapse::runningTasks() const
{
    QMutexLocker locker(&m_tasksMutex);
    return m_tasks;
}

// ---------------------------------------------------------------------------
// Setters

void DslrLrTimelapse::setIsLrtMode(bool value)
{
    if (!store(m_isLrtMode, value))
        return;
    emit isLrtModeChanged(value);
    if (!value)
        replaceLrtData(nullptr);
}

void DslrLrTimelapse::setDisplayNextJpg(bool value)
{
    if (store(m_displayNextJpg, value))
        emit displayNextJpgChanged(value);
}

void DslrLrTimelapse::setDisplayAlwaysJpg(bool value)
{
    if (!store(m_displayAlwaysJpg, value))
        return;
    emit displayAlwaysJpgChanged(value);
    // Switching it on starts the frame count and the pool afresh; switching it off leaves both as
    // they are.
    if (value)
        restartRamping();
}

// Does its own locking because the check of the reference, the switch and the clearing of the
// always-show flag must be one step. A refused switch changes nothing and emits nothing. Both
// directions end in a restart, so values still waiting to be written are dropped when ramping goes
// off, too.
void DslrLrTimelapse::setIsLrtAutoEnabled(bool value)
{
    bool clearedAlways = false;
    {
        QMutexLocker locker(&m_mutex);
        if (m_isLrtAutoEnabled == value)
            return;
        // Ramping needs a reference to ramp towards.
        if (value && m_referencePoint == 0.0)
            return;
        m_isLrtAutoEnabled = value;
        // Switching ramping on ends the always-show mode. The change is only noted here, since its
        // signal has to wait until the lock is released.
        if (value && m_displayAlwaysJpg) {
            m_displayAlwaysJpg = false;
            clearedAlways = true;
        }
    }
    emit isLrtAutoEnabledChanged(value);
    if (clearedAlways)
        emit displayAlwaysJpgChanged(false);
    restartRamping();
}

void DslrLrTimelapse::setUseAperture(bool value)
{
    {
        QMutexLocker locker(&m_mutex);
        // While ramping is on the request is ignored without a signal, so the ramp does not change
        // its set of properties midway.
        if (m_isLrtAutoEnabled || m_useAperture == value)
            return;
        m_useAperture = value;
    }
    emit useApertureChanged();
}

void DslrLrTimelapse::setIsAutoNightTimeComp(bool value)
{
    if (!store(m_isAutoNightTimeComp, value))
        return;
    emit isAutoNightTimeCompChanged(value);
    // The sun calculator is used on the engine's thread alone. From elsewhere the update is queued
    // with the calculator as context, so Qt drops it if the calculator is destroyed first.
    if (QThread::currentThread() == thread())
        m_sunCalc->updateCurrent();
    else
        QMetaObject::invokeMethod(m_sunCalc, [sun = m_sunCalc] { sun->updateCurrent(); }, Qt::QueuedConnection);
}

void DslrLrTimelapse::setNightTimeCompFactor(double value)
{
    // Infinite values and NaN are refused; NaN differs even from itself and would look like a
    // change each time. Zero and negative factors are accepted, but updateNtcReference() then
    // leaves the reference uncompensated.
    if (!std::isfinite(value) || !store(m_nightTimeCompFactor, value))
        return;
    emit nightTimeCompFactorChanged(value);
    updateNtcReference();
}

void DslrLrTimelapse::setNtcStatusTxt(const QString& value)
{
    if (store(m_ntcStatusTxt, value))
        emit ntcStatusTxtChanged(value);
}

// Setters for values that are taken unchecked: a limit index may be -1, meaning that the value is
// not in the camera's list.
#define LQ_LRT_SETTER(Name, Type, field, signal)                                                                 \
    void DslrLrTimelapse::Name(Type value)                                                                       \
    {                                                                                                            \
        if (store(field, value))                                                                                 \
            emit signal(value);                                                                                  \
    }

LQ_LRT_SETTER(setLrtAutoDirection, int, m_lrtAutoDirection, lrtAutoDirectionChanged)
LQ_LRT_SETTER(setLrtEvStep, int, m_lrtEvStep, lrtEvStepChanged)
LQ_LRT_SETTER(setSlowestShutterIndex, int, m_slowestShutterIndex, slowestShutterIndexChanged)
LQ_LRT_SETTER(setMaxIsoIndex, int, m_maxIsoIndex, maxIsoIndexChanged)
LQ_LRT_SETTER(setMinIsoIndex, int, m_minIsoIndex, minIsoIndexChanged)
LQ_LRT_SETTER(setWideApertureIndex, int, m_wideApertureIndex, wideApertureIndexChanged)
LQ_LRT_SETTER(setSmallApertureIndex, int, m_smallApertureIndex, smallApertureIndexChanged)
LQ_LRT_SETTER(setPoolSize, int, m_poolSize, poolSizeChanged)
LQ_LRT_SETTER(setCorrectionFrameCount, int, m_correctionFrameCount, correctionFrameCountChanged)
LQ_LRT_SETTER(setCurrentFrame, int, m_currentFrame, currentFrameChanged)
LQ_LRT_SETTER(setFrameCount, int, m_frameCount, frameCountChanged)
LQ_LRT_SETTER(setReverseCorrection, bool, m_reverseCorrection, reverseCorrectionChanged)
LQ_LRT_SETTER(setAutoDirectionEnabled, bool, m_autoDirectionEnabled, autoDirectionEnabledChanged)

#undef LQ_LRT_SETTER

void DslrLrTimelapse::setReversePercentage(double value)
{
    if (std::isfinite(value) && store(m_reversePercentage, value))
        emit reversePercentageChanged(value);
}

void DslrLrTimelapse::setReferencePoint(double value)
{
    // This does not touch the compensated reference; that follows when updateNtcReference() runs,
    // as incDecRefPoint() makes it do.
    if (std::isfinite(value) && store(m_referencePoint, value))
        emit referencePointChanged(value);
}

void DslrLrTimelapse::setLastAverage(double value)
{
    if (std::isfinite(value) && store(m_lastAverage, value))
        emit lastAverageChanged(value);
}

void DslrLrTimelapse::setHistogramMode(int value)
{
    // Wraps around so that stepping by one cycles through 0, 1 and 2: 3 becomes 0 and -1 becomes
    // 2. It is no modulo: 5 also becomes 0.
    const int mode = value > 2 ? 0 : (value < 0 ? 2 : value);
    if (store(m_histogramMode, mode))
        emit histogramModeChanged(mode);
}

void DslrLrTimelapse::setRegionHistogramMode(int value)
{
    const int mode = value > 2 ? 0 : (value < 0 ? 2 : value);
    if (store(m_regionHistogramMode, mode))
        emit regionHistogramModeChanged(mode);
}

void DslrLrTimelapse::setStartTime(qint64 value)
{
    if (!store(m_startTime, value))
        return;
    emit startTimeChanged(qulonglong(value));
    // The elapsed time is derived from the start time, so it changes along with it.
    emit elapsedTimeChanged();
}

void DslrLrTimelapse::setLastCaptureTime(const QString& value)
{
    if (store(m_lastCaptureTime, value))
        emit lastCaptureTimeChanged();
}

void DslrLrTimelapse::onSuncalcGpsError()
{
    emit gpsError();
}

// ---------------------------------------------------------------------------
// Manual steps and writing values

void DslrLrTimelapse::decShutter() { stepShutter(false, true); }
// Manual steps pass updateLimits, so a step past a limit moves that limit along instead of being
// stopped by it.
void DslrLrTimelapse::incShutter() { stepShutter(true, true); }
void DslrLrTimelapse::decIso() { stepIso(false, true); }
void DslrLrTimelapse::incIso() { stepIso(true, true); }
void DslrLrTimelapse::decAperture() { stepAperture(false, true); }
void DslrLrTimelapse::incAperture() { stepAperture(true, true); }

// The plan turns the current list position and the EV step into a new position; the value there is
// then queued for writing. Lumix and Sony RPC cameras are left alone.
void DslrLrTimelapse::stepShutter(bool increase, bool updateLimits)
{
    if (!m_shutterProperty || isLumix() || isSonyRpc())
        return;
    const QVariantList values = m_shutterProperty->values();
    const LrtExposurePlan::Vendor v = vendor();
    const int i = LrtExposurePlan::step(v, LrtExposurePlan::Shutter, positionOf(m_shutterProperty), lrtEvStep(),
                                        increase, values);
    if (updateLimits && increase) {
        const int slowest = slowestShutterIndex();
        // Slower speeds lie towards lower indexes for Canon and towards higher ones for Nikon.
        // With the limit at 12, a step to 11 moves it for Canon, and a step to 13 moves it for
        // Nikon. For other vendors the limit stays.
        if ((v == LrtExposurePlan::VendorCanon && i < slowest) || (v == LrtExposurePlan::VendorNikon && i > slowest))
            setSlowestShutterIndex(i);
    }
    // A position outside the list, such as -1, writes nothing.
    if (i >= 0 && i < values.size())
        applyShutter(values.at(i));
}

// Unlike the shutter step this one also serves Sony RPC cameras, and both directions can move a
// limit.
void DslrLrTimelapse::stepIso(bool increase, bool updateLimits)
{
    if (!m_isoProperty || isLumix())
        return;
    const QVariantList values = m_isoProperty->values();
    const int i = LrtExposurePlan::step(vendor(), LrtExposurePlan::Iso, positionOf(m_isoProperty), lrtEvStep(),
                                        increase, values);
    if (updateLimits) {
        // A higher index counts as a higher ISO: with the maximum at 10, a step up to 11 makes 11
        // the new maximum.
        if (increase && i > maxIsoIndex())
            setMaxIsoIndex(i);
        else if (!increase && i < minIsoIndex())
            setMinIsoIndex(i);
    }
    if (i >= 0 && i < values.size())
        applyIso(values.at(i));
}

void DslrLrTimelapse::stepAperture(bool increase, bool updateLimits)
{
    if (!m_apertureProperty || isLumix())
        return;
    const QVariantList values = m_apertureProperty->values();
    const int i = LrtExposurePlan::step(vendor(), LrtExposurePlan::Aperture, positionOf(m_apertureProperty),
                                        lrtEvStep(), increase, values);
    if (updateLimits) {
        // Small apertures lie at the high end of the list and wide ones at the low end, so a step
        // up can move the small limit and a step down the wide one.
        if (increase && i > smallApertureIndex())
            setSmallApertureIndex(i);
        else if (!increase && i < wideApertureIndex())
            setWideApertureIndex(i);
    }
    if (i >= 0 && i < values.size())
        applyAperture(values.at(i));
}

// Each property has a slot of its own, so one value of each kind can wait at the same time.
void DslrLrTimelapse::applyShutter(const QVariant& value) { apply(m_pendingShutter, m_shutterProperty, value); }
void DslrLrTimelapse::applyIso(const QVariant& value) { apply(m_pendingIso, m_isoProperty, value); }
void DslrLrTimelapse::applyAperture(const QVariant& value) { apply(m_pendingAperture, m_apertureProperty, value); }

// Queues one value and starts a task to write it. A value equal to the current one needs no write.
// While the slot is taken, a further value for the same property is dropped, not put in place of
// the waiting one.
void DslrLrTimelapse::apply(Pending& pending, DslrPropertyBase* property, const QVariant& value)
{
    if (!property || value == property->currentValue())
        return;
    {
        QMutexLocker locker(&pending.mutex);
        if (pending.isSet)
            return;
        pending.isSet = true;
        pending.value = value;
    }
    // The task is refused once the camera closes. The slots are emptied then, since nothing would
    // come to write them.
    if (!startTask([this] { settleExposure(); }))
        clearPending();
}

void DslrLrTimelapse::clearPending()
{
    for (Pending* pending : {&m_pendingShutter, &m_pendingIso, &m_pendingAperture}) {
        QMutexLocker locker(&pending->mutex);
        pending->isSet = false;
    }
}

// Runs on a pool thread and repeats applyPending() until all waiting values are written, a restart
// takes over or the limits below are reached.
void DslrLrTimelapse::settleExposure()
{
    {
        // Checking and claiming the flag under one lock lets a single task do the writing; others
        // started meanwhile return. The slot mutexes are taken inside this one, so code holding a
        // slot must not lock m_settlingMutex.
        QMutexLocker locker(&m_settlingMutex);
        if (m_isSettling)
            return;
        bool anyPending = false;
        for (Pending* pending : {&m_pendingShutter, &m_pendingIso, &m_pendingAperture}) {
            QMutexLocker pendingLocker(&pending->mutex);
            anyPending = anyPending || pending->isSet;
        }
        if (!anyPending)
            return;
        m_isSettling = true;
    }
    {
        QMutexLocker locker(&m_mutex);
        // The averages collected so far belong to the old exposure. They are only marked here;
        // onImageCaptured() clears them when it next picks a frame to measure.
        m_poolStale = true;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        if (applyPending()) {
            {
                // This flag has to be set before m_isSettling is cleared. onImageCaptured() reads
                // them in the opposite order, so once it sees settling over it also finds the note
                // that the exposure has just changed.
                QMutexLocker locker(&m_mutex);
                m_exposureApplied = true;
            }
            QMutexLocker locker(&m_settlingMutex);
            m_isSettling = false;
            return;
        }
        QThread::msleep(SettleRetryMs);
        QCoreApplication::processEvents();
        {
            QMutexLocker locker(&m_settlingMutex);
            // Cleared meanwhile: a restart owns the values now.
            if (!m_isSettling)
                return;
        }
        // Given up after a few frames, after a bounded time when no frame
        // comes (ramping off, the sequence stopped) and when the camera goes.
        if (currentFrame() >= correctionFrameCount() + 3 || elapsed.elapsed() >= SettleGiveUpMs || isClosing()) {
            // The frame count keeps rising while settling, so with a correction count of 5 the
            // task gives up at frame 8. Emptying the slots lets later steps queue new values.
            clearPending();
            QMutexLocker locker(&m_settlingMutex);
            m_isSettling = false;
            return;
        }
    }
}

// Tries the waiting slots in the order shutter, ISO, aperture. A failed write does not stop the
// others; its slot stays set for the next pass. With no slot set the result is true.
bool DslrLrTimelapse::applyPending()
{
    const std::pair<Pending*, DslrPropertyBase*> order[] = {
        {&m_pendingShutter, m_shutterProperty}, {&m_pendingIso, m_isoProperty}, {&m_pendingAperture, m_apertureProperty}};
    bool all = true;
    for (const auto& [pending, property] : order) {
        QVariant value;
        {
            QMutexLocker locker(&pending->mutex);
            if (!pending->isSet)
                continue;
            // The value is copied so that the slot is unlocked during the write, which waits for
            // the camera's thread. That thread may need the same slot, for instance in
            // clearPending() while closing.
            value = pending->value;
        }
        if (writeProperty(property, value)) {
            QMutexLocker locker(&pending->mutex);
            pending->isSet = false;
        } else {
            all = false;
        }
    }
    return all;
}

bool DslrLrTimelapse::writeProperty(DslrPropertyBase* property, const QVariant& value)
{
    QPointer<DslrDeviceBase> device = m_device;
    if (!device || !property || isClosing())
        return false;
    // Never on the camera's thread: it would wait for itself.
    if (QThread::currentThread() == device->thread())
        return false;
    // The camera or the property may be destroyed while the call is queued, so both are held as
    // guarded pointers and tested again on the camera's thread.
    QPointer<DslrPropertyBase> guarded(property);
    bool ok = false;
    const bool ran = callOnThreadOf(device.data(), [&ok, device, guarded, value] {
        ok = device && guarded && device->setPropertyValue(guarded.data(), value, true, 0);
    });
    // Success needs both: the call was carried out and the camera took the value. After a wait
    // that was given up, the slot stays set and is tried again.
    return ran && ok;
}

// True means that the call has run. On false its results must not be used, as they may never have
// been filled in. The wait asks isClosing(), which locks m_tasksMutex, so callers must not hold
// that one.
bool DslrLrTimelapse::callOnThreadOf(QObject* context, const std::function<void()>& call)
{
    if (QThread::currentThread() == context->thread()) {
        call();
        return true;
    }
    // A blocking call that can be given up: when the camera closes while the
    // call still waits for the other thread, the wait ends and the call is
    // dropped (the closing camera's thread may be waiting for this task).
    QElapsedTimer waited;
    waited.start();
    return BlockingCall::run(context, call, WriteSliceMs, [this, &waited] {
               return isClosing() || waited.elapsed() >= DslrDeviceBase::BlockingCallWaitMs;
           })
        == BlockingCall::Ran;
}

// ---------------------------------------------------------------------------
// Reference and night-time compensation

void DslrLrTimelapse::setReferenceNow()
{
    // Puts the reference 10 percent below the last average for a sunset and 10 percent above it
    // otherwise: 120 gives 108 or 132.
    setReferencePoint(lastAverage());
    incDecRefPoint(lrtAutoDirection() == LRT_SUNSET ? -10.0 : 10.0);
}

void DslrLrTimelapse::incDecRefPoint(double percent)
{
    const double reference = referencePoint();
    // The percentage applies to the present reference, so steps do not cancel out: 100 goes up to
    // 110 and back down to 99. A result below zero is not stored.
    const double next = reference + reference * percent / 100.0;
    if (next >= 0.0)
        setReferencePoint(next);
    updateNtcReference();
}

void DslrLrTimelapse::incRefPoint() { incDecRefPoint(10.0); }
void DslrLrTimelapse::decRefPoint() { incDecRefPoint(-10.0); }

// Works out the reference for the present phase of the sun, publishes it and returns it. With
// compensation off, or without current sun data, that is the plain reference, and the status text
// stays as it was.
double DslrLrTimelapse::updateNtcReference()
{
    double r = referencePoint();
    if (isAutoNightTimeComp()) {
        // The sun calculator belongs to the engine's thread; other threads
        // ask it there and wait, giving up when the camera closes.
        bool current = false;
        quint16 phase = 0;
        quint64 sunset = 0, nauticalDusk = 0, dusk = 0, nauticalDawn = 0, dawn = 0, sunrise = 0;
        // All values are read in one call, so that phase and times come from the same update.
        const auto read = [&] {
            current = m_sunCalc->updateCurrent();
            phase = m_sunCalc->suncalcCurrent();
            sunset = m_sunCalc->sunset();
            nauticalDusk = m_sunCalc->nauticalDusk();
            dusk = m_sunCalc->dusk();
            nauticalDawn = m_sunCalc->nauticalDawn();
            dawn = m_sunCalc->dawn();
            sunrise = m_sunCalc->sunrise();
        };
        if (!callOnThreadOf(this, read))
            current = false;
        if (current) {
            const double f = nightTimeCompFactor();
            const qint64 t = now();
            const auto hhmm = [](quint64 ms) {
                return QDateTime::fromMSecsSinceEpoch(qint64(ms)).toString(QStringLiteral("HH:mm"));
            };
            // A factor of 0 or less would divide by nothing or flip the
            // reference: the reference then stays uncompensated.
            const bool usable = f > 0.0;
            QString status;
            if (phase & (SunCalc::PhaseCivil | SunCalc::PhaseNautical)) {
                const bool afternoon = phase & SunCalc::PhaseAfternoon;
                // A time of 0 counts as not available: the nautical time is preferred, with dusk
                // or dawn in its place.
                const quint64 a = afternoon ? sunset : (nauticalDawn ? nauticalDawn : dawn);
                const quint64 b = afternoon ? (nauticalDusk ? nauticalDusk : dusk) : sunrise;
                double p = 0.0;
                // The times are unsigned, so the order is checked before subtracting, as a
                // negative difference would wrap to a huge number. Outside the span p stays 0 and
                // the reference unchanged.
                if (a && b && b > a && quint64(t) >= a && quint64(t) <= b) {
                    // The share of the twilight that has passed. With sunset at 18:00, nautical
                    // dusk at 19:00 and the time 18:30, p is 0.5; a reference of 100 and a factor
                    // of 4 then give 100 - 100 * 0.5 / 4 = 87.5.
                    p = double(quint64(t) - a) / double(b - a);
                    if (usable)
                        r = afternoon ? r - r * p / f : r + r * p / f;
                }
                status = (afternoon ? QStringLiteral("Dusk -> ") : QStringLiteral("Dawn ->")) + hhmm(b)
                    + QStringLiteral(" (") + QString::number(qRound(p * 100.0)) + QStringLiteral("%)");
            } else if (phase == 0 || phase == SunCalc::PhaseAfternoon || (phase & SunCalc::PhaseAstronomical)) {
                // At night the whole factor applies: a reference of 100 with a factor of 4 becomes
                // 25.
                if (usable)
                    r = r / f;
                status = QStringLiteral("Night ->") + hhmm(nauticalDawn);
            } else {
                status = QStringLiteral("Day -> ") + hhmm(sunset);
            }
            setNtcStatusTxt(status);
        }
    }
    if (store(m_ntcReference, r))
        emit ntcReferenceChanged(r);
    return r;
}

// ---------------------------------------------------------------------------
// Frames, restart and sequence

bool DslrLrTimelapse::onImageCaptured()
{
    // The result tells the caller whether this frame is wanted, for measuring or for showing. The
    // capture time is recorded for every frame, whether ramping is on or not.
    recordCaptureTime(now());
    int frames = 0;
    {
        QMutexLocker locker(&m_mutex);
        // Counted under one lock instead of through getter and setter, so that two captures cannot
        // end up with the same number.
        frames = ++m_frameCount;
    }
    emit frameCountChanged(frames);
    emit elapsedTimeChanged();

    bool wanted = false;
    if (isLrtAutoEnabled() || displayAlwaysJpg()) {
        int frame = 0;
        {
            QMutexLocker locker(&m_mutex);
            frame = ++m_currentFrame;
        }
        emit currentFrameChanged(frame);
        // Read before m_mutex is taken, so the two mutexes are not nested, and before
        // m_exposureApplied, which the settling task sets first.
        const bool settling = isSettling();
        bool restartCycle = false;
        bool poolCleared = false;
        {
            QMutexLocker locker(&m_mutex);
            // With a correction count of 3, frames 1 to 3 are passed over, and frame 4 is measured
            // and sets the count back to 0. If values are still being written at frame 4, the
            // count runs on until a later frame finds settling over.
            if (frame > m_correctionFrameCount) {
                if (settling) {
                    wanted = false;
                } else if (m_exposureApplied) {
                    // The frame just taken may still show the old values:
                    // the next one is measured instead.
                    m_exposureApplied = false;
                } else {
                    restartCycle = true;
                    // The first frame measured after an exposure change starts a new pool, so
                    // averages of two exposures are not mixed.
                    if (m_poolStale) {
                        m_averagesPool.clear();
                        m_poolSum = 0.0;
                        m_poolStale = false;
                        poolCleared = true;
                    }
                    wanted = true;
                }
            } else if (!settling) {
                // Settling ended early enough that this passed-over frame already serves as the
                // one to skip; the frame after the wait can be measured at once.
                m_exposureApplied = false;
            }
        }
        // Left until here because the setter and the signal must not run with m_mutex held.
        if (restartCycle)
            setCurrentFrame(0);
        if (poolCleared)
            emit calculatedAverageChanged();
    }
    bool shown = false;
    {
        QMutexLocker locker(&m_mutex);
        shown = m_displayNextJpg || m_displayAlwaysJpg;
    }
    // A frame to be shown is wanted even where ramping would skip it. The next-frame request holds
    // for one frame and is used up here.
    if (shown) {
        wanted = true;
        setDisplayNextJpg(false);
    }
    return wanted;
}

// Begins a new ramp cycle: waiting values, collected averages and the frame count are all dropped.
// The start time is only moved when ramping or the always-show mode is on.
void DslrLrTimelapse::restartRamping()
{
    if (isLrtAutoEnabled() || displayAlwaysJpg())
        setStartTime(now());
    {
        // A settling task that is still running finds the flag cleared after its next pause and
        // leaves without touching the new state.
        QMutexLocker locker(&m_settlingMutex);
        m_isSettling = false;
    }
    clearPending();
    {
        QMutexLocker locker(&m_mutex);
        m_exposureApplied = false;
        m_averagesPool.clear();
        m_poolSum = 0.0;
        m_poolStale = false;
    }
    emit calculatedAverageChanged();
    setCurrentFrame(0);
    setDisplayNextJpg(false);
    // The profile is saved when ramping goes on or off, but not for the always-show mode.
    if (!displayAlwaysJpg())
        requestSaveLastProfile();
}

void DslrLrTimelapse::captureSample()
{
    // Called from another thread, it queues itself by name on the engine's thread and returns at
    // once.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "captureSample", Qt::QueuedConnection);
        return;
    }
    // Set before the capture is asked for, so that onImageCaptured() finds the request when the
    // frame arrives.
    setDisplayNextJpg(true);
    if (m_device)
        m_device->performCapture(0, false);
}

// Starts the frame count and elapsed time anew. Recording time 0 forgets the last capture, so the
// first new frame shows no interval to one from before. The ramp's own count and pool are not
// touched.
void DslrLrTimelapse::newSequence()
{
    setStartTime(now());
    setFrameCount(0);
    recordCaptureTime(0);
}

void DslrLrTimelapse::recordCaptureTime(qint64 time)
{
    qint64 previous = 0;
    {
        QMutexLocker locker(&m_mutex);
        // A second frame in the same millisecond is ignored and leaves the text as it is.
        if (time == m_lastCaptureMs)
            return;
        previous = m_lastCaptureMs;
        m_lastCaptureMs = time;
    }
    QString text;
    // Time 0 stands for "no capture", so the first frame after a reset gives an empty text. Two
    // captures 5 250 ms apart give "0:5.2"; while the interval timer runs, a second line marked
    // (IT) adds its own last interval for comparison.
    if (previous != 0 && time != 0) {
        text = intervalText(time - previous, QStringLiteral(".%1"));
        DslrIntervalTimer* timer = m_device ? m_device->intervalTimer() : nullptr;
        if (timer && timer->isStarted())
            text += QLatin1Char('\n') + intervalText(qint64(timer->lastIntervalTime()), QStringLiteral(".%1 (IT)"));
    }
    setLastCaptureTime(text);
}

void DslrLrTimelapse::requestSaveLastProfile()
{
    QPointer<DslrDeviceBase> device = m_device;
    if (!device || isClosing())
        return;
    // Profiles are written on the camera's thread, whoever decided.
    QMetaObject::invokeMethod(
        device.data(),
        [device] {
            // Tested again because the camera may have begun to close while the call was queued.
            // The lambda holds the camera and not the engine, which may be gone by then.
            if (device && !device->isClosing())
                device->saveLastProfile(4);
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Pool tasks and teardown

bool DslrLrTimelapse::isClosing() const
{
    QMutexLocker locker(&m_tasksMutex);
    return m_closing;
}

// Runs the task on the global pool and counts it until it ends; false means the camera is closing
// and the task will not run.
bool DslrLrTimelapse::startTask(const std::function<void()>& task)
{
    {
        // The closing test and the counting share one lock, so no task can slip in once shutDown()
        // has set the flag. Counting before the start makes shutDown() wait for tasks that are
        // still queued, too.
        QMutexLocker locker(&m_tasksMutex);
        if (m_closing)
            return false;
        ++m_tasks;
    }
    QThreadPool::globalInstance()->start([this, task] {
        task();
        // The wake-up is sent with the lock held, so shutDown() cannot return, and the destructor
        // go on to destroy the condition, before wakeAll() is done.
        QMutexLocker locker(&m_tasksMutex);
        if (--m_tasks == 0)
            m_tasksDone.wakeAll();
    });
    return true;
}

void DslrLrTimelapse::onDeviceClosing(bool closing)
{
    // Closing is final for the engine: a later false does not clear m_closing, and tasks stay
    // refused.
    if (closing)
        shutDown();
}

// Runs when the camera closes and again from the destructor; the second call finds no tasks left
// and does not wait.
void DslrLrTimelapse::shutDown()
{
    {
        // Set before anything else: it stops new tasks and makes waiting writes give up, without
        // which the wait below could last much longer.
        QMutexLocker locker(&m_tasksMutex);
        m_closing = true;
    }
    // A sample read waiting on a folder that stopped answering would hold
    // the camera's close until the reader's hang limit: called off, it
    // ends now.
    m_readStop->stop();
    clearPending();
    // Waiting releases this mutex, which the tasks need to count themselves off. The count is
    // tested in a loop because a wait can also return without a matching wake-up.
    QMutexLocker locker(&m_tasksMutex);
    // Settle tasks give up their writes within a slice once closing is set,
    // a sample task's reads are called off, and neither waits for this
    // thread.
    while (m_tasks > 0)
        m_tasksDone.wait(&m_tasksMutex);
}
