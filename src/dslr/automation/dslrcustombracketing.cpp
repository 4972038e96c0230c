/*
 * Plans a bracketing series and leads the camera through it. refreshValueList() picks the property
 * to vary from the camera's mode and loads its settings into m_valueList; rebuildValues() then
 * chooses the steps in m_series, ordered under, reference, over. While a series runs the plan is
 * frozen: applyCurrentValue() sends the current step, onCaptureFinished() moves on, and at the end
 * restoreReference() puts the first setting back. The setters of the plan's options and the stops
 * post themselves to the engine's own thread when called from another.
 */
#include "automation/dslrcustombracketing.h"

#include "automation/dslrcustombracketingvalue.h"
#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "device/dslrprofile.h"
#include "device/dslrpropertybase.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

Q_LOGGING_CATEGORY(lcBracketing, "lq.automation.bracketing")

namespace {

constexpr quint16 kVendorCanon = 0x04A9;
constexpr quint16 kVendorNikon = 0x04B0;

constexpr quint16 kExposureProgramMode = 0x500E;
constexpr quint16 kExposureTime = 0x500D;
constexpr quint16 kExposureBias = 0x5010;
constexpr quint16 kCanonShutter = 0xD102;
constexpr quint16 kCanonExposureBias = 0xD104;
constexpr quint16 kCanonMode = 0xD138;
constexpr quint16 kCanonModeOld = 0xD105;
constexpr quint16 kNikonShutter = 0xD100;
constexpr quint16 kNikonUserMode1 = 0xD0FC;
constexpr quint16 kNikonUserMode2 = 0xD0FD;

// The fixed aperture the exposure values are worked out against; it cancels
// out of every step time.
constexpr double kReferenceAperture = 5.6;
// Shutter times above this are always shot as bulb exposures.
constexpr double kLongestListedTime = 30.0;

// The camera's bulb setting is carried as DBL_MAX because it has no time of its own. NaN compares
// false here, so code that needs a usable time also tests std::isfinite().
bool isBulbSetting(double number)
{
    return number >= DBL_MAX;
}

// The inverse of ev = log2(N * N / t). With N = 5.6 the square is 31.36, so ev 5 gives 31.36 / 32
// = 0.98 s, and one EV more halves the time.
double timeForEv(double ev)
{
    return kReferenceAperture * kReferenceAperture / std::pow(2.0, ev);
}

} // namespace

DslrCustomBracketing::DslrCustomBracketing(DslrDeviceBase* device)
    : QObject(device)
    , m_device(device)
    , m_stepDelayTimer(new QTimer(this))
{
    m_stepDelayTimer->setSingleShot(true);
    m_stepDelayTimer->setTimerType(Qt::PreciseTimer);
    // A wait that runs out by itself counts as done and tells the camera to go on; the stops end
    // it with other flags.
    connect(m_stepDelayTimer, &QTimer::timeout, this, [this] { endStepDelay(true, true); });
    if (m_device) {
        m_evStepValue = m_device->evStepValue();
        connect(m_device, &DslrDeviceBase::shutterSpeedChanged, this, &DslrCustomBracketing::onShutterSpeedChanged);
        connect(m_device, &DslrDeviceBase::exposureProgramModeChanged, this,
                &DslrCustomBracketing::onExposureProgramModeChanged);
        connect(m_device, &DslrDeviceBase::evStepValueChanged, this, &DslrCustomBracketing::onEvStepValueChanged);
    }
}

DslrCustomBracketing::~DslrCustomBracketing()
{
    if (m_device)
        disconnect(m_device, nullptr, this, nullptr);
    // The values are children of the engine and go with it.
    m_series.clear();
    m_bulbSteps.clear();
    m_valueList.clear();
}

// Returns true when the call was posted, and the caller must then return at once. A setter that
// posts itself runs a second time on the engine's thread, where this returns false and the work is
// done. Seen from the other thread, the change has not necessarily happened when the setter
// returns.
bool DslrCustomBracketing::postIfElsewhere(const std::function<void()>& call)
{
    if (QThread::currentThread() == thread())
        return false;
    QMetaObject::invokeMethod(this, call, Qt::QueuedConnection);
    return true;
}

// ---------------------------------------------------------------------------
// Setters

void DslrCustomBracketing::setEnabled(bool enabled)
{
    if (postIfElsewhere([this, enabled] { setEnabled(enabled); }))
        return;
    if (m_isStarted || enabled == m_isEnabled)
        return;
    if (enabled) {
        // Enabling holds only if the camera's mode offers something to bracket. The signal goes
        // out even when the flag stays false, so a listener that already shows it as on is
        // corrected.
        m_isEnabled = refreshValueList();
        emit isEnabledChanged();
        rebuildValues();
    } else {
        // The lists are kept; currentValue() and beginSeries() test m_isEnabled instead.
        m_isEnabled = false;
        emit isEnabledChanged();
    }
}

void DslrCustomBracketing::setUnderExposureCount(int count)
{
    if (postIfElsewhere([this, count] { setUnderExposureCount(count); }))
        return;
    // Clamped before the comparison, so a negative count equals 0 and raises no signal when the
    // count is 0 already.
    count = qMax(0, count);
    if (m_isStarted || count == m_underExposureCount)
        return;
    m_underExposureCount = count;
    emit underExposureCountChanged(count);
    // bracketingCount() falls back on the two counts while nothing is planned, so it can change
    // even if rebuildValues() plans no step.
    emit bracketingCountChanged();
    rebuildValues();
}

void DslrCustomBracketing::setOverExposureCount(int count)
{
    if (postIfElsewhere([this, count] { setOverExposureCount(count); }))
        return;
    count = qMax(0, count);
    if (m_isStarted || count == m_overExposureCount)
        return;
    m_overExposureCount = count;
    emit overExposureCountChanged(count);
    emit bracketingCountChanged();
    rebuildValues();
}

void DslrCustomBracketing::setBracketingEvStep(int step)
{
    if (postIfElsewhere([this, step] { setBracketingEvStep(step); }))
        return;
    step = qMax(0, step);
    if (m_isStarted || step == m_bracketingEvStep)
        return;
    m_bracketingEvStep = step;
    emit bracketingEvStepChanged(step);
    rebuildValues();
}

void DslrCustomBracketing::setBracketingOrder(int order)
{
    if (postIfElsewhere([this, order] { setBracketingOrder(order); }))
        return;
    if (m_isStarted || order == m_bracketingOrder)
        return;
    m_bracketingOrder = order;
    emit bracketingOrderChanged(order);
    rebuildValues();
}

void DslrCustomBracketing::setBracketingOverEvStep(int step)
{
    if (postIfElsewhere([this, step] { setBracketingOverEvStep(step); }))
        return;
    step = qMax(0, step);
    // There is no m_isStarted test here or in the next three setters: during a series the option
    // is stored, rebuildValues() returns without touching the plan, and the new value counts from
    // the next plan on.
    if (step == m_bracketingOverEvStep)
        return;
    m_bracketingOverEvStep = step;
    emit bracketingOverEvStepChanged();
    rebuildValues();
}

void DslrCustomBracketing::setInitialBulbValue(double seconds)
{
    if (postIfElsewhere([this, seconds] { setInitialBulbValue(seconds); }))
        return;
    // A reference time must be a real exposure time.
    if (!std::isfinite(seconds) || seconds <= 0.0 || seconds == m_initialBulbValue)
        return;
    m_initialBulbValue = seconds;
    emit initialBulbValueChanged(seconds);
    rebuildValues();
}

void DslrCustomBracketing::setUseBulbForLongerShutter(bool use)
{
    if (postIfElsewhere([this, use] { setUseBulbForLongerShutter(use); }))
        return;
    if (use == m_useBulbForLongerShutter)
        return;
    m_useBulbForLongerShutter = use;
    emit useBulbForLongerShutterChanged(use);
    rebuildValues();
}

void DslrCustomBracketing::setUseSeparateEvStep(bool use)
{
    if (postIfElsewhere([this, use] { setUseSeparateEvStep(use); }))
        return;
    if (use == m_useSeparateEvStep)
        return;
    m_useSeparateEvStep = use;
    emit useSeparateEvStepChanged();
    rebuildValues();
}

void DslrCustomBracketing::setBracketingDelay(qint64 ms)
{
    if (postIfElsewhere([this, ms] { setBracketingDelay(ms); }))
        return;
    if (ms == m_bracketingDelay)
        return;
    // Not part of the plan: startStepDelay() reads it for each wait, so a change during a series
    // counts from the next wait. Zero or less means no wait.
    m_bracketingDelay = ms;
    emit bracketingDelayChanged();
}

void DslrCustomBracketing::setValueCaptureEnabled(int index, bool capture)
{
    if (postIfElsewhere([this, index, capture] { setValueCaptureEnabled(index, capture); }))
        return;
    // The index is a place in m_series, not in the shooting order. The flag may change during a
    // series too, as skipDisabledSteps() reads it only when it gets to the step.
    if (index < 0 || index >= m_series.size() || !m_series.at(index))
        return;
    m_series.at(index)->setDoPerformCapture(capture);
}

// ---------------------------------------------------------------------------
// Value list and series

void DslrCustomBracketing::clearLists()
{
    // The reference and the series only borrow values from m_valueList, so they are emptied along
    // with it. deleteLater() leaves the objects alive until the event loop gets to them.
    m_referenceValue = nullptr;
    m_referenceIndex = -1;
    m_series.clear();
    dropBulbSteps();
    for (DslrCustomBracketingValue* value : qAsConst(m_valueList))
        value->deleteLater();
    m_valueList.clear();
}

void DslrCustomBracketing::dropBulbSteps()
{
    // Bulb steps are made for one plan and also stand in m_series, so whoever drops them must
    // empty m_series in the same pass, as both callers do.
    for (DslrCustomBracketingValue* value : qAsConst(m_bulbSteps))
        value->deleteLater();
    m_bulbSteps.clear();
}

// Finds the property to bracket from the transport or the USB vendor and the camera's mode, then
// loads its settings. Returns whether that worked. The series is empty afterwards, so
// rebuildValues() has to follow. During a series it changes nothing and returns true.
bool DslrCustomBracketing::refreshValueList()
{
    if (m_isStarted)
        return true;
    // Invalid and empty until the new list is loaded, so an early return below leaves no values of
    // an earlier mode behind.
    m_isValid = false;
    setBracketProperty(nullptr);
    clearLists();
    if (!m_device)
        return false;
    m_evStepValue = m_device->evStepValue();

    DslrCommunicatorBase* transport = m_device->communicator();
    const quint8 transportType = transport ? transport->communicatorType() : 0;
    const quint16 vendor = transport ? transport->usbVendorId() : 0;

    quint16 code = 0;
    bool isShutter = false;
    bool known = true;
    // This transport gives the mode as text. Any mode other than manual, a missing one included,
    // brackets the exposure bias.
    if (transportType == DslrCommunicatorBase::COMMUNICATOR_SONY_RPC) {
        DslrPropertyBase* mode = m_device->dslrProperty(kExposureProgramMode);
        const bool manual = mode && mode->currentValue().toString().toLower() == QLatin1String("manual");
        code = manual ? kExposureTime : kExposureBias;
        isShutter = manual;
    } else if (vendor == kVendorCanon) {
        m_bulbModeReference = false;
        DslrPropertyBase* mode = m_device->dslrProperty(kCanonMode);
        if (!mode)
            mode = m_device->dslrProperty(kCanonModeOld);
        switch (mode ? mode->currentValue().toUInt() : 0u) {
        case 2:
            code = kCanonExposureBias;
            break;
        case 3:
            code = kCanonShutter;
            isShutter = true;
            break;
        case 4:
            code = kCanonShutter;
            isShutter = true;
            // Lets loadPropertyValues() accept an empty list of shutter settings: the current
            // setting then becomes the only value, and the times are worked out from
            // m_initialBulbValue.
            m_bulbModeReference = true;
            break;
        default:
            known = false;
        }
        if (!mode)
            known = false;
    } else if (vendor == kVendorNikon) {
        DslrPropertyBase* mode = m_device->dslrProperty(kExposureProgramMode);
        const uint modeValue = mode ? mode->currentValue().toUInt() : 0u;
        if (!mode) {
            known = false;
        } else if (modeValue == 1) {
            code = kNikonShutter;
            isShutter = true;
        } else if (modeValue == 3) {
            code = kExposureBias;
        } else if (modeValue == 0x8050 || modeValue == 0x8051) {
            // For these two values the mode alone does not decide; a second property does, 21
            // leading to the exposure bias and 22 to the shutter. A missing one reads as 0 and
            // leaves the mode unknown.
            DslrPropertyBase* user = m_device->dslrProperty(modeValue == 0x8050 ? kNikonUserMode1 : kNikonUserMode2);
            const uint userMode = user ? user->currentValue().toUInt() : 0u;
            if (userMode == 21) {
                code = kExposureBias;
            } else if (userMode == 22) {
                code = kNikonShutter;
                isShutter = true;
            } else {
                known = false;
            }
        } else {
            known = false;
        }
    } else {
        known = false;
    }

    if (!known) {
        qCDebug(lcBracketing) << "no bracketed property for this camera and mode";
        return false;
    }
    // A null property is handled in loadPropertyValues(), which then returns false and so makes
    // the plan invalid.
    m_isValid = loadPropertyValues(m_device->dslrProperty(code), isShutter);
    return m_isValid;
}

void DslrCustomBracketing::setBracketProperty(DslrPropertyBase* property)
{
    // Setting the same property again must not connect it a second time, or each change would
    // arrive twice. It also keeps m_sourceValues for the comparison in onBracketPropertyChanged().
    if (m_bracketProperty == property)
        return;
    if (m_bracketProperty)
        disconnect(m_bracketProperty.data(), nullptr, this, nullptr);
    m_bracketProperty = property;
    m_sourceValues.clear();
    if (property)
        connect(property, &DslrPropertyBase::propertyChanged, this, &DslrCustomBracketing::onBracketPropertyChanged);
}

// The settings to choose from: the property's own list, except for the exposure bias over the Sony
// transport, where its minimum and maximum are unrolled into whole numbers. A range of -9 to 9
// gives 19 entries; one that is unreadable or reversed gives none.
QVariantList DslrCustomBracketing::sourceValues(DslrPropertyBase* property) const
{
    const bool sonyRpc = m_device && m_device->communicator()
        && m_device->communicator()->communicatorType() == DslrCommunicatorBase::COMMUNICATOR_SONY_RPC;
    if (!sonyRpc || property->propertyCode() != kExposureBias)
        return property->values();
    QVariantList source;
    bool okMin = false, okMax = false;
    const qint64 minimum = property->minValue().toLongLong(&okMin);
    const qint64 maximum = property->maxValue().toLongLong(&okMax);
    // A hostile range must not make a list of billions of entries.
    if (okMin && okMax && minimum <= maximum && maximum - minimum < 10000) {
        for (qint64 v = minimum; v <= maximum; ++v)
            source.append(v);
    }
    return source;
}

// Only appends, so clearLists() must have run before. Each setting becomes a value object with its
// number and text, and the one the camera is at becomes the reference.
bool DslrCustomBracketing::loadPropertyValues(DslrPropertyBase* property, bool isShutter)
{
    setBracketProperty(property);
    if (m_isShutterBracketing != isShutter) {
        m_isShutterBracketing = isShutter;
        emit isShutterBracketingChanged();
    }
    if (!property)
        return false;

    const quint16 code = property->propertyCode();
    const bool sonyRpc = m_device->communicator()
        && m_device->communicator()->communicatorType() == DslrCommunicatorBase::COMMUNICATOR_SONY_RPC;
    const QVariantList source = sourceValues(property);
    m_sourceValues = source;
    // These lists are read backwards, so that lower positions mean less exposure and the last
    // value is the longest time, which makeBulbStep() falls back on.
    const bool reversed = code == kCanonShutter || (sonyRpc && code == kExposureTime);
    const QVariant current = property->currentValue();

    // No list is accepted only with m_bulbModeReference set. The single value made here holds
    // DBL_MAX, so fillShutterSteps() treats the reference as bulb.
    if (source.isEmpty()) {
        if (!m_bulbModeReference)
            return false;
        double number = 0.0;
        QString text;
        m_device->formatPropertyValue(property, current, number, text);
        // The camera's own bulb setting carries no time; the remembered
        // reference time stays then.
        if (std::isfinite(number) && number > 0.0 && !isBulbSetting(number) && number != m_initialBulbValue) {
            m_initialBulbValue = number;
            emit initialBulbValueChanged(number);
        }
        m_referenceValue = new DslrCustomBracketingValue(current, DBL_MAX, text, false, this);
        m_valueList.append(m_referenceValue);
        m_referenceIndex = 0;
        return true;
    }

    const int n = source.size();
    for (int i = 0; i < n; ++i) {
        const QVariant& entry = source.at(reversed ? n - 1 - i : i);
        double number = 0.0;
        QString text;
        m_device->formatPropertyValue(property, entry, number, text);
        // For the exposure bias -1.0 is an ordinary number and must stay in the list; for a
        // shutter setting it is no time, so the entry is left out.
        if (number == -1.0 && code != kExposureBias)
            continue;
        auto* value = new DslrCustomBracketingValue(entry, number, text, false, this);
        m_valueList.append(value);
        // If no entry equals the current setting there is no reference. The function still returns
        // true, but the fill functions then plan nothing and beginSeries() refuses to start.
        if (entry == current) {
            m_referenceValue = value;
            m_referenceIndex = m_valueList.size() - 1;
        }
    }
    return true;
}

// Makes the series afresh from the loaded values and the options. It must not do so during a
// series, whose counter points into m_series.
void DslrCustomBracketing::rebuildValues()
{
    if (m_isStarted)
        return;
    dropBulbSteps();
    m_series.clear();
    m_plannedUnderCount = 0;
    m_currentBracketingIndex = 0;
    if (m_isValid) {
        if (m_isShutterBracketing)
            fillShutterSteps();
        else
            fillIndexSteps();
    }
    // An empty plan stores 0, which switches bracketingCount() back to the number the options ask
    // for.
    setPlannedCount(m_series.size());
    emit valuesChanged();
}

int DslrCustomBracketing::bracketingCount() const
{
    // The planned length can be below under + over + 1: with 2 and 2 wanted but one value left
    // below the reference, it is 4 instead of 5.
    const int planned = m_plannedCount.load();
    return planned > 0 ? planned : m_underExposureCount + m_overExposureCount + 1;
}

void DslrCustomBracketing::setPlannedCount(int count)
{
    // Compares the count as seen from outside, not the stored one: going from no plan to 3 steps
    // with one wanted on each side shows 3 both times and raises no signal.
    const int before = bracketingCount();
    m_plannedCount.store(count);
    if (bracketingCount() != before)
        emit bracketingCountChanged();
}

void DslrCustomBracketing::fillIndexSteps()
{
    if (m_referenceIndex < 0 || m_valueList.isEmpty() || !m_referenceValue)
        return;
    const int last = m_valueList.size() - 1;
    const int k = m_bracketingEvStep;
    const int kOver = m_useSeparateEvStep ? m_bracketingOverEvStep : k;
    // Each step lies beyond the one before it, so no value is shot twice; a
    // step past an end of the list shortens the series instead.
    int previous = m_referenceIndex;
    for (int n = 1; n <= m_underExposureCount; ++n) {
        // With the reference at 10 and k = 3 the steps fall on 7, 4 and 1, and the next, -2, ends
        // the side. With k = 0 the first term stays at 10, and previous - 1 gives 9, 8, 7 instead.
        const int position = qMin(m_referenceIndex - n * k, previous - 1);
        if (position < 0)
            break;
        // Prepending keeps the series in list order, with the step farthest from the reference in
        // front.
        m_series.prepend(m_valueList.at(position));
        previous = position;
    }
    // Only under steps are in the series so far, so this size is also the index the reference gets
    // in the next line; currentValueIndex() relies on that.
    m_plannedUnderCount = m_series.size();
    m_series.append(m_referenceValue);
    previous = m_referenceIndex;
    for (int n = 1; n <= m_overExposureCount; ++n) {
        const int position = qMax(m_referenceIndex + n * kOver, previous + 1);
        if (position > last)
            break;
        m_series.append(m_valueList.at(position));
        previous = position;
    }
}

DslrCustomBracketingValue* DslrCustomBracketing::makeBulbStep(double seconds)
{
    // Owned by the engine (not left without a parent) so that a step still
    // waiting for its deferred deletion cannot outlive the engine.
    // Shot on the camera's bulb setting, wherever its list puts it; the
    // longest listed setting when it lists none.
    QVariant setting = m_valueList.last()->propertyValue();
    // The search runs to the end, so with more than one bulb entry the last one is used.
    for (const DslrCustomBracketingValue* value : qAsConst(m_valueList)) {
        if (isBulbSetting(value->value()))
            setting = value->propertyValue();
    }
    // The step holds both the setting to send and the seconds to expose, since the bulb setting
    // alone says nothing about the time.
    auto* step = new DslrCustomBracketingValue(setting, seconds,
                                               QString::number(seconds, 'f', 2) + QStringLiteral(" \""), true,
                                               this);
    m_bulbSteps.append(step);
    return step;
}

// Searches the whole list for the time closest to target that lies strictly below bound (shorter)
// or above it; null when there is none. Closeness is measured in seconds, not in EV. With 0.5, 1
// and 2 s listed, target 0.9 and bound 1, the shorter search gives 0.5, because 1 itself is not
// below the bound.
DslrCustomBracketingValue* DslrCustomBracketing::nearestListedBeyond(double target, double bound,
                                                                     bool shorter) const
{
    DslrCustomBracketingValue* best = nullptr;
    double bestDistance = 0.0;
    for (DslrCustomBracketingValue* value : m_valueList) {
        const double time = value->value();
        // The bulb setting has no time of its own: bulb steps are made apart.
        if (isBulbSetting(time) || !std::isfinite(time) || time <= 0.0)
            continue;
        if (shorter ? !(time < bound) : !(time > bound))
            continue;
        const double distance = std::abs(time - target);
        // A tie takes the time farther from the reference.
        const bool fartherOnTie = best && distance == bestDistance
            && (shorter ? time < best->value() : time > best->value());
        if (!best || distance < bestDistance || fartherOnTie) {
            best = value;
            bestDistance = distance;
        }
    }
    return best;
}

void DslrCustomBracketing::fillShutterSteps()
{
    if (m_referenceIndex < 0 || m_valueList.isEmpty() || !m_referenceValue)
        return;
    // A reference on the bulb setting has no time, so the remembered m_initialBulbValue takes its
    // place as the middle of the series.
    const bool referenceIsBulb = isBulbSetting(m_referenceValue->value());
    const double t0 = referenceIsBulb ? m_initialBulbValue : m_referenceValue->value();
    if (!std::isfinite(t0) || t0 <= 0.0) {
        qCDebug(lcBracketing) << "the reference has no usable exposure time";
        return;
    }
    // Steps are evenly spaced in EV, so the reference time is converted once and each target
    // converted back. For t0 = 1 s ev0 is about 4.97, and steps of one EV aim at 0.5 and 0.25 s
    // under, 2 and 4 s over.
    const double ev0 = std::log2(kReferenceAperture * kReferenceAperture / t0);
    // The options count in units of this camera step: with s = 1/3, k = 3 makes one whole EV.
    const double s = m_evStepValue;
    const int k = m_bracketingEvStep;
    const int kOver = m_useSeparateEvStep ? m_bracketingOverEvStep : k;
    // A bulb step is wanted above 30 s in any case, and from 1 s on only when the reference is
    // bulb itself and the option is on. A target of 40 s is always bulb, one of 2 s only in the
    // second case.
    auto wantsBulb = [&](double t) {
        return t > kLongestListedTime || (referenceIsBulb && t >= 1.0 && m_useBulbForLongerShutter);
    };

    // Each step is the time nearest to its target among those beyond the step
    // before it (the reference first): a camera with few listed times never
    // gets the same exposure twice in one series, and a side with no time
    // left ends early, so the plan shown is the plan shot.
    double previous = t0;
    for (int n = 1; n <= m_underExposureCount; ++n) {
        const double t = timeForEv(ev0 + n * s * k);
        DslrCustomBracketingValue* step = nullptr;
        // A bulb step, too, must lie beyond the step before it; a target that does not is looked
        // for in the list instead.
        if (wantsBulb(t) && t < previous)
            step = makeBulbStep(t);
        else
            step = nearestListedBeyond(t, previous, true);
        if (!step)
            break;
        m_series.prepend(step);
        // The bound moves to the time really chosen, not to the target, because the next step must
        // differ from what is shot.
        previous = step->value();
    }
    m_plannedUnderCount = m_series.size();

    // A bulb reference is shot through a step that holds t0, as m_referenceValue itself holds
    // DBL_MAX. m_referenceValue remains the setting to restore.
    m_series.append(referenceIsBulb ? makeBulbStep(t0) : m_referenceValue);

    previous = t0;
    for (int n = 1; n <= m_overExposureCount; ++n) {
        const double t = timeForEv(ev0 - n * s * kOver);
        DslrCustomBracketingValue* step = nullptr;
        if (wantsBulb(t) && t > previous)
            step = makeBulbStep(t);
        else
            step = nearestListedBeyond(t, previous, false);
        if (!step)
            break;
        m_series.append(step);
        previous = step->value();
    }
}

// ---------------------------------------------------------------------------
// Running a series

int DslrCustomBracketing::currentValueIndex() const
{
    const int c = m_currentBracketingIndex;
    const int n = m_series.size();
    // Translates the shooting counter into a place in m_series. With 5 steps, 2 of them under, the
    // counter 0 to 4 gives 4, 3, 2, 1, 0 for the first order and 2, 0, 1, 3, 4 for the second; any
    // other order takes the series as it lies.
    switch (m_bracketingOrder) {
    case ORDER_OVER_REF_UNDER:
        return n - 1 - c;
    case ORDER_REF_UNDER_OVER:
        // Needs the number of under steps really planned, not the number asked for: in a shortened
        // series the latter would point past the reference.
        if (c == 0)
            return m_plannedUnderCount;
        if (c <= m_plannedUnderCount)
            return c - 1;
        return c;
    default:
        return c;
    }
}

// Null unless the engine is enabled, a series runs and the counter is inside it.
// applyCurrentValue() then sends nothing.
DslrCustomBracketingValue* DslrCustomBracketing::currentValue() const
{
    if (!m_isEnabled || !m_isStarted || m_currentBracketingIndex < 0 || m_currentBracketingIndex >= m_series.size())
        return nullptr;
    const int index = currentValueIndex();
    if (index < 0 || index >= m_series.size())
        return nullptr;
    return m_series.at(index);
}

void DslrCustomBracketing::skipDisabledSteps()
{
    // Moves the counter over steps whose capture is switched off, in shooting order. It may run up
    // to m_series.size(), which onCaptureFinished() takes as the end of the series.
    while (m_isEnabled && m_isStarted && m_currentBracketingIndex >= 0
           && m_currentBracketingIndex < m_series.size()) {
        const int index = currentValueIndex();
        DslrCustomBracketingValue* step = (index >= 0 && index < m_series.size()) ? m_series.at(index) : nullptr;
        if (!step || step->doPerformCapture())
            break;
        ++m_currentBracketingIndex;
    }
}

void DslrCustomBracketing::setCurrentBracketingIndex(int index)
{
    if (index == m_currentBracketingIndex)
        return;
    m_currentBracketingIndex = index;
    emit currentBracketingIndexChanged();
}

void DslrCustomBracketing::setIsStarted(bool started)
{
    if (started == m_isStarted)
        return;
    m_isStarted = started;
    emit isStartedChanged();
}

void DslrCustomBracketing::startBracketing()
{
    // A stopped series whose exposure never reported its end still owes the
    // camera its reference: the new series must start from that, not from
    // the last step's value.
    if (m_restorePending)
        restoreReference();
    // The refresh below replaces the value objects and with them the user's capture flags. They
    // are saved by position and put back only if the new plan has the same length, since otherwise
    // the positions would mean other steps.
    QList<bool> remembered;
    remembered.reserve(m_series.size());
    for (DslrCustomBracketingValue* step : qAsConst(m_series))
        remembered.append(step->doPerformCapture());
    // Reads the camera anew: the setting it is at now becomes the reference, around which the
    // series is planned and to which it returns.
    refreshValueList();
    rebuildValues();
    if (m_isValid && !remembered.isEmpty() && m_series.size() == remembered.size()) {
        for (int i = 0; i < m_series.size(); ++i)
            m_series.at(i)->setDoPerformCapture(remembered.at(i));
    }
    beginSeries();
}

void DslrCustomBracketing::restartBracketing()
{
    // Runs the existing plan again with the same steps, flags and reference, without a new look at
    // the camera.
    beginSeries();
}

void DslrCustomBracketing::beginSeries()
{
    if (!m_isValid || m_isStarted || !m_isEnabled)
        return;
    // A series needs a reference to put back and at least one step to shoot;
    // without them it would run with no current step and never reach its end.
    bool anyStep = false;
    for (DslrCustomBracketingValue* step : qAsConst(m_series))
        anyStep = anyStep || (step && step->doPerformCapture());
    if (!m_referenceValue || m_series.isEmpty() || !anyStep) {
        qCDebug(lcBracketing) << "bracketing series not started: no reference or no step to shoot";
        return;
    }
    if (m_device)
        m_device->saveLastProfile(DslrProfile::BracketingProfile);
    m_stepDelayDone = false;
    // The order counts: whoever hears isStartedChanged() finds the counter at 0, and
    // skipDisabledSteps() works only once the series is marked as started. The test above has
    // found a step to shoot, so the skip ends inside the series.
    setCurrentBracketingIndex(0);
    setIsStarted(true);
    skipDisabledSteps();
}

void DslrCustomBracketing::applyCurrentValue()
{
    // Sends the camera setting only; the time of a bulb step stays with the value object.
    DslrCustomBracketingValue* step = currentValue();
    if (!step || !m_device || !m_bracketProperty)
        return;
    m_device->setDslrPropertyValue(m_bracketProperty.data(), step->propertyValue(), 0);
}

void DslrCustomBracketing::onCaptureFinished()
{
    // Tested before m_isStarted, which the queued stop has already cleared; behind that test the
    // reference would not be put back.
    if (m_restorePending) {
        // The exposure under way when the panel stopped the series is over.
        restoreReference();
        return;
    }
    if (!m_isStarted)
        return;
    setCurrentBracketingIndex(m_currentBracketingIndex + 1);
    skipDisabledSteps();
    // At or past the end: a counter that jumped over the size must end the
    // series too.
    if (m_currentBracketingIndex >= m_series.size())
        endSeries(true);
}

void DslrCustomBracketing::endSeries(bool restore)
{
    // A second call finds the series ended and does nothing, so the reference is not written
    // twice.
    if (!m_isStarted)
        return;
    setIsStarted(false);
    if (restore)
        restoreReference();
}

void DslrCustomBracketing::restoreReference()
{
    // Cleared before the early return, so a pending restore is used up even when there is nothing
    // left to write to.
    m_restorePending = false;
    if (!m_device || !m_bracketProperty || !m_referenceValue)
        return;
    // Copied before the camera is written to. The series is marked as ended by now, so a property
    // change that arrives during the wait can rebuild the lists and replace m_referenceValue. The
    // property is held by a weak pointer because it may be deleted meanwhile.
    const QVariant reference = m_referenceValue->propertyValue();
    const QString referenceText = m_referenceValue->displayValue();
    QPointer<DslrPropertyBase> property = m_bracketProperty;
    m_device->setDslrPropertyValue(property.data(), reference, 0);
    // A camera that is going away is not waited for.
    if (m_device->isClosing())
        return;
    // The next capture must not start on a step's value: read the camera
    // back, bounded, until it reports the reference again.
    QElapsedTimer waited;
    waited.start();
    // Compares before it sleeps, so a camera already back at the reference costs no wait.
    // Otherwise this blocks the engine's thread in pauses of RestorePollMs and gives up after
    // RestoreWaitMs. A property that is deleted ends the wait without a notice.
    for (;;) {
        if (!property || property->currentValue() == reference)
            return;
        if (waited.elapsed() >= RestoreWaitMs)
            break;
        QThread::msleep(RestorePollMs);
        m_device->readBackProperties();
    }
    // Reached only when the time ran out; the property was found alive in the same pass of the
    // loop. The camera's value is turned into text for the log and the notice, with its plain form
    // when formatting gives none.
    double number = 0.0;
    QString shown;
    m_device->formatPropertyValue(property.data(), property->currentValue(), number, shown);
    if (shown.isEmpty())
        shown = property->currentValue().toString();
    const QString what = m_isShutterBracketing ? QStringLiteral("shutter speed") : QStringLiteral("exposure compensation");
    qCWarning(lcBracketing).noquote() << "reference" << referenceText << "not confirmed after the series; camera at"
                                      << shown;
    m_device->reportSequenceNotice(
        QStringLiteral("Bracketing on %1: the %2 could not be set back to %3 after the series; the camera reports %4. "
                       "Check it before the next picture.")
            .arg(m_device->productName(), what, referenceText, shown));
}

bool DslrCustomBracketing::startStepDelay()
{
    // False means that no wait begins: no series runs, no delay is set, or one is already under
    // way. After true, continueCapture() tells when the wait is over.
    if (!m_isStarted || m_bracketingDelay <= 0 || m_stepDelayed.load())
        return false;
    // The end is stored before the flag, and stepDelayRemainTime() reads them the other way round,
    // so a reader that sees a new wait also finds its end.
    m_stepDelayEnd.store(QDateTime::currentMSecsSinceEpoch() + m_bracketingDelay);
    m_stepDelayed.store(true);
    m_stepDelayDone = false;
    // QTimer takes an int, so a longer delay is cut to the largest one, about 24.8 days, instead
    // of wrapping round to a negative interval.
    m_stepDelayTimer->start(int(qMin<qint64>(m_bracketingDelay, std::numeric_limits<int>::max())));
    emit stepDelayChanged();
    return true;
}

bool DslrCustomBracketing::takeStepDelayDone()
{
    // Reading uses the mark up: after a wait that ran its full time the first call gives true and
    // the next one false.
    return std::exchange(m_stepDelayDone, false);
}

qint64 DslrCustomBracketing::stepDelayRemainTime() const
{
    if (!m_stepDelayed.load())
        return 0;
    // An end that has passed, or was just reset to 0 by endStepDelay(), gives 0 rather than a
    // negative time.
    return qMax<qint64>(0, m_stepDelayEnd.load() - QDateTime::currentMSecsSinceEpoch());
}

void DslrCustomBracketing::endStepDelay(bool done, bool goOn)
{
    // Without a wait under way nothing changes and no signal goes out, so the stops can call this
    // unconditionally.
    if (!m_stepDelayed.load())
        return;
    m_stepDelayTimer->stop();
    m_stepDelayed.store(false);
    m_stepDelayEnd.store(0);
    m_stepDelayDone = done;
    emit stepDelayChanged();
    // Comes last, when the state is settled: a receiver can already ask takeStepDelayDone() or
    // begin the next wait.
    if (goOn)
        emit continueCapture();
}

void DslrCustomBracketing::stopBracketing()
{
    // The calling thread decides how the stop goes. The queued form only marks the restore as
    // pending and leaves it to onCaptureFinished(); the direct form further down restores at once
    // through endSeries().
    if (postIfElsewhere([this] {
            // The panel's stop: the exposure under way finishes, then the
            // reference is put back.
            if (!m_isStarted)
                return;
            // Set before the series is marked as ended, so whoever reacts to isStartedChanged() by
            // starting anew has the reference restored first.
            m_restorePending = true;
            setIsStarted(false);
            // Waiting between steps, no exposure is under way: the wait
            // ends now and the camera ends the series, putting the
            // reference back.
            if (m_stepDelayed.load()) {
                endStepDelay(false, true);
                return;
            }
            // A step held for the save folder is never exposed: the series
            // ends now, and the reference goes back before anything else.
            if (m_device)
                m_device->stopHeldSequence();
        }))
        return;
    // Noted first, because endStepDelay() clears the flag the last test depends on.
    const bool waiting = m_stepDelayed.load();
    endStepDelay(false, false);
    endSeries(true);
    if (m_device)
        m_device->stopHeldSequence();
    // Stopped in its wait between steps, the series has no exposure left to
    // end it: the camera finishes it now.
    if (waiting)
        emit continueCapture();
}

void DslrCustomBracketing::abandonBracketing()
{
    if (postIfElsewhere([this] { abandonBracketing(); }))
        return;
    // Unlike stopBracketing(), this emits no continueCapture() and does not call
    // stopHeldSequence(): it ends the wait and the series and restores the reference.
    endStepDelay(false, false);
    endSeries(true);
}

// ---------------------------------------------------------------------------
// Camera events

void DslrCustomBracketing::refreshIfReady()
{
    // A disabled engine ignores camera events, as setEnabled(true) loads everything afresh. During
    // a series its own steps change the camera's settings, and those changes must not lead to a
    // new plan.
    if (!m_isEnabled || m_isStarted)
        return;
    refreshValueList();
    rebuildValues();
}

void DslrCustomBracketing::onShutterSpeedChanged(DslrPropertyBase*)
{
    // When the exposure bias is bracketed, the shutter time has no part in the plan.
    if (m_isShutterBracketing)
        refreshIfReady();
}

void DslrCustomBracketing::onBracketPropertyChanged(DslrPropertyBase* property)
{
    if (!property || property != m_bracketProperty || !m_isEnabled || m_isStarted)
        return;
    // Cameras repeat settings that did not change (a Sony sends all of them
    // in every event): only a new value or list is worth a new plan.
    const bool sameValue = m_referenceValue && property->currentValue() == m_referenceValue->propertyValue();
    // Without a reference sameValue is false, so each event leads to a new attempt until the
    // camera's value is found in the list.
    if (sameValue && sourceValues(property) == m_sourceValues)
        return;
    refreshIfReady();
}

void DslrCustomBracketing::onExposureProgramModeChanged(DslrPropertyBase*)
{
    refreshIfReady();
}

void DslrCustomBracketing::onEvStepValueChanged()
{
    // Taken over even during a series, whose steps keep the times they were planned with.
    if (m_device)
        m_evStepValue = m_device->evStepValue();
    refreshIfReady();
}

// ---------------------------------------------------------------------------
// Settings

namespace {
// Keys for both reading and writing. With a changed spelling, settings saved earlier would no
// longer be found.
const QString kSection = QStringLiteral("bktSettings");
const QString kUnderCount = QStringLiteral("bktUnderCount");
const QString kOverCount = QStringLiteral("bktOverCount");
const QString kFocusFirst = QStringLiteral("bktFocusFirst");
const QString kEvStep = QStringLiteral("bktEvStep");
const QString kOrder = QStringLiteral("bktOrder");
const QString kBulbValue = QStringLiteral("bktBulbValue");
const QString kUseBulb = QStringLiteral("bktUseBulbForShutter");
const QString kSeparateEv = QStringLiteral("bktUserSeparateEv");
const QString kOverEvStep = QStringLiteral("bktOverEvStep");
} // namespace

bool DslrCustomBracketing::readSettings(const QJsonObject& settings)
{
    // Fails only when the section is missing or is no object. Each key is optional: an absent one
    // leaves its setting alone, and one of the wrong type falls back on the current value.
    const QJsonValue sectionValue = settings.value(kSection);
    if (!sectionValue.isObject())
        return false;
    const QJsonObject section = sectionValue.toObject();
    // The values go through the setters, which clamp or refuse bad ones (a stored count of -1
    // becomes 0), send the signals and plan anew.
    if (section.contains(kUnderCount))
        setUnderExposureCount(section.value(kUnderCount).toInt(m_underExposureCount));
    if (section.contains(kOverCount))
        setOverExposureCount(section.value(kOverCount).toInt(m_overExposureCount));
    if (section.contains(kFocusFirst)) {
        const bool focusFirst = section.value(kFocusFirst).toBool(m_focusFirstImage);
        // This option has no part in the planning here, so the signal is enough and the series is
        // not rebuilt.
        if (focusFirst != m_focusFirstImage) {
            m_focusFirstImage = focusFirst;
            emit focusFirstImageChanged();
        }
    }
    if (section.contains(kEvStep))
        setBracketingEvStep(section.value(kEvStep).toInt(m_bracketingEvStep));
    if (section.contains(kOrder))
        setBracketingOrder(section.value(kOrder).toInt(m_bracketingOrder));
    if (section.contains(kBulbValue))
        setInitialBulbValue(section.value(kBulbValue).toDouble(m_initialBulbValue));
    if (section.contains(kUseBulb))
        setUseBulbForLongerShutter(section.value(kUseBulb).toBool(m_useBulbForLongerShutter));
    if (section.contains(kSeparateEv))
        setUseSeparateEvStep(section.value(kSeparateEv).toBool(m_useSeparateEvStep));
    if (section.contains(kOverEvStep))
        setBracketingOverEvStep(section.value(kOverEvStep).toInt(m_bracketingOverEvStep));
    return true;
}

bool DslrCustomBracketing::writeSettings(QJsonObject& settings) const
{
    // The delay between steps and the enabled state are not saved with the other options.
    QJsonObject section;
    section.insert(kUnderCount, m_underExposureCount);
    section.insert(kOverCount, m_overExposureCount);
    section.insert(kFocusFirst, m_focusFirstImage);
    section.insert(kEvStep, m_bracketingEvStep);
    section.insert(kOrder, m_bracketingOrder);
    section.insert(kBulbValue, m_initialBulbValue);
    section.insert(kUseBulb, m_useBulbForLongerShutter);
    section.insert(kSeparateEv, m_useSeparateEvStep);
    section.insert(kOverEvStep, m_bracketingOverEvStep);
    // Replaces an earlier section as a whole and leaves the other keys in settings untouched.
    settings.insert(kSection, section);
    return true;
}

DslrPropertyBase* DslrCustomBracketing::bracketProperty() const
{
    return m_bracketProperty.data();
}
