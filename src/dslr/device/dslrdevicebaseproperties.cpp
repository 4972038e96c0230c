// DslrDeviceBase: the property table, the property writes (blocking and
// queued), stepping a property through its range or list, and BLV mode with
// the exposure values it remembers and puts back.

#include "device/dslrdevicebase.h"

#include "automation/dslrcustombracketing.h"
#include "automation/dslrfocusstacking.h"
#include "automation/dslrskystacking.h"
#include "device/dslrpropertybase.h"

#include <QLoggingCategory>
#include <QPointer>

// Looks up camera properties by code and brings value changes to the device thread. The table is
// guarded by its own mutex, because it may be read from several threads. A write either waits for
// its result through runBlocking or, when called from another thread, queues itself again and
// returns at once without one. Stepping picks the nearest value that is not skipped and hands it
// to the blocking write. BLV mode builds on the same writes and exchanges two sets of exposure
// values; its state has no lock and relies on each method moving to the device thread first.
Q_DECLARE_LOGGING_CATEGORY(lcDeviceBase)

// ---------------------------------------------------------------------------
// Property table

void DslrDeviceBase::addDslrProperty(DslrPropertyBase* property)
{
    if (!property)
        return;
    QMutexLocker locker(&m_propertyMutex);
    // The first property registered under a code stays; a later one with the same code is ignored,
    // so pointers already handed out remain the ones in the table.
    if (!m_properties.contains(property->propertyCode()))
        m_properties.insert(property->propertyCode(), property);
}

DslrPropertyBase* DslrDeviceBase::dslrProperty(quint16 code) const
{
    QMutexLocker locker(&m_propertyMutex);
    // The lock covers the lookup, not the use of the returned pointer. An unknown code gives null.
    return m_properties.value(code, nullptr);
}

bool DslrDeviceBase::hasDslrProperty(quint16 code) const
{
    QMutexLocker locker(&m_propertyMutex);
    return m_properties.contains(code);
}

QVariant DslrDeviceBase::propertyValue(DslrPropertyBase* property) const
{
    return property ? property->currentValue() : QVariant();
}

void DslrDeviceBase::setPropertyValueIfChanged(DslrPropertyBase* property, const QVariant& value)
{
    // An invalid value means that nothing was remembered, as propertyValue returns for a missing
    // property, and must not reach the camera.
    if (!property || !value.isValid() || property->currentValue() == value)
        return;
    setDslrPropertyValueImpl(property, value, 0);
}

// ---------------------------------------------------------------------------
// Blocking property write

bool DslrDeviceBase::setPropertyValue(DslrPropertyBase* property, const QVariant& value, bool update,
                                      quint16 subPropertyCode)
{
    if (!property)
        return false;
    bool result = false;
    QPointer<DslrPropertyBase> guarded(property);
    // The lambda writes to result by reference, so runBlocking must not return before it has run.
    // If the property is deleted before that, guarded is null and the result stays false.
    runBlocking([this, guarded, value, update, subPropertyCode, &result]() {
        if (guarded)
            result = setPropertyValueImpl(guarded.data(), value, update, subPropertyCode);
    });
    return result;
}

bool DslrDeviceBase::setPropertyValue(DslrPropertyBase* property, const QVariant& value, bool update)
{
    return setPropertyValue(property, value, update, 0);
}

bool DslrDeviceBase::setPropertyValue(DslrPropertyBase* property, const QVariant& value)
{
    return setPropertyValue(property, value, false, 0);
}

// ---------------------------------------------------------------------------
// Queued property writes and stepping

void DslrDeviceBase::setDslrPropertyValue(QObject* property, QVariant value, quint16 subPropertyCode)
{
    if (!isOnDeviceThread()) {
        // The property may be deleted while the call waits in the queue; the guard then drops the
        // write.
        QPointer<QObject> guarded(property);
        QMetaObject::invokeMethod(
            this, [this, guarded, value, subPropertyCode]() {
                if (guarded)
                    setDslrPropertyValue(guarded.data(), value, subPropertyCode);
            },
            Qt::QueuedConnection);
        return;
    }
    auto* dslrProperty = qobject_cast<DslrPropertyBase*>(property);
    // Refuses null, objects that are not properties, and properties of another camera, since the
    // caller passes a plain QObject.
    if (!dslrProperty || dslrProperty->device() != this)
        return;
    if (!setDslrPropertyValueImpl(dslrProperty, value, subPropertyCode))
        qCDebug(lcDeviceBase) << "property write not sent:" << Qt::hex << dslrProperty->propertyCode();
}

void DslrDeviceBase::setDslrPropertyValue(quint16 code, QVariant value, quint16 subPropertyCode)
{
    // The code is queued, not the property: the lookup happens on the device thread when the write
    // is due, so no guard is needed.
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(
            this, [this, code, value, subPropertyCode]() { setDslrPropertyValue(code, value, subPropertyCode); },
            Qt::QueuedConnection);
        return;
    }
    if (DslrPropertyBase* property = dslrProperty(code))
        setDslrPropertyValueImpl(property, value, subPropertyCode);
}

void DslrDeviceBase::incDecPropertyValue(quint16 code, int step)
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, [this, code, step]() { incDecPropertyValue(code, step); },
                                  Qt::QueuedConnection);
        return;
    }
    // A step of 0 never moves the candidate: with a skipped current value the
    // search would never end.
    if (step == 0)
        return;
    DslrPropertyBase* property = dslrProperty(code);
    if (!property)
        return;
    // Only a range or a list tells what the next value is; a property of another form is left
    // alone.
    switch (property->formFlag()) {
    case DslrPropertyBase::FormRange:
        incDecRangeValue(property, step);
        break;
    case DslrPropertyBase::FormEnumeration:
        incDecEnumValue(property, step);
        break;
    default:
        break;
    }
}

void DslrDeviceBase::incDecRangeValue(DslrPropertyBase* property, int step)
{
    bool okCurrent = false, okMin = false, okMax = false, okStep = false;
    const qint64 current = property->currentValue().toLongLong(&okCurrent);
    const qint64 minimum = property->minValue().toLongLong(&okMin);
    const qint64 maximum = property->maxValue().toLongLong(&okMax);
    const qint64 stepValue = property->stepValue().toLongLong(&okStep);
    // A camera that reports no usable step would keep the candidate where it
    // is; with that value skipped the search would never end.
    if (!okCurrent || !okMin || !okMax || !okStep || stepValue <= 0 || minimum > maximum)
        return;
    // Computed in 64 bits, so a large step times a large step value does not overflow an int.
    const qint64 delta = qint64(step) * stepValue;
    qint64 candidate = current + delta;
    // Clamping can only take effect in the first pass, as later passes need a candidate within the
    // range. With 0 to 100, a step value of 10 and 95 as current value, one step up gives 105,
    // clamped to 100. If 100 is skipped, the next candidate is 110, the loop ends and nothing is
    // written. From 50 with 60 skipped, it writes 70.
    do {
        if (step < 0 && candidate < minimum)
            candidate = minimum;
        else if (step > 0 && candidate > maximum)
            candidate = maximum;
        const QVariant value = QVariant::fromValue(int(candidate));
        if (!isPropertyValueSkipped(property, value)) {
            setPropertyValue(property, value, true, 0);
            return;
        }
        candidate += delta;
    } while (candidate >= minimum && candidate <= maximum);
}

void DslrDeviceBase::incDecEnumValue(DslrPropertyBase* property, int step)
{
    const QVariantList values = property->values();
    const int count = values.size();
    int index = values.indexOf(property->currentValue());
    // A current value that is not in the list gives no place to step from.
    if (index < 0 || count == 0)
        return;
    // A step beyond the end stops at the last entry: of 10 values, index 8 and step 5 give 9. At
    // the end itself the index does not move, and the current value is written again.
    index = int(qBound<qint64>(0, qint64(index) + step, count - 1));
    if (!isPropertyValueSkipped(property, values.at(index))) {
        setPropertyValue(property, values.at(index), true, 0);
        return;
    }
    // Only single steps look further for the next value that is shown.
    if (step == 1) {
        // Goes on behind the entry just tested: from index 1 with entry 2 skipped, entry 3 is
        // written. If the rest are all skipped, the value stays as it was.
        while (index < count - 1) {
            ++index;
            if (!isPropertyValueSkipped(property, values.at(index))) {
                setPropertyValue(property, values.at(index), true, 0);
                return;
            }
        }
    } else if (step == -1) {
        while (index > 0) {
            --index;
            if (!isPropertyValueSkipped(property, values.at(index))) {
                setPropertyValue(property, values.at(index), true, 0);
                return;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// BLV mode

void DslrDeviceBase::saveBlvValues()
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "saveBlvValues", Qt::QueuedConnection);
        return;
    }
    // A property the camera does not have is remembered as an invalid value, which the restore
    // passes over.
    m_blvShutterSpeed = propertyValue(shutterSpeedProperty());
    m_blvAperture = propertyValue(apertureProperty());
    m_blvIso = propertyValue(isoProperty());
    m_blvExposureCompensation = propertyValue(exposureCompensationProperty());
    m_blvExposureProgramMode = propertyValue(exposureProgramModeProperty());
}

void DslrDeviceBase::restoreBlvValues()
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "restoreBlvValues", Qt::QueuedConnection);
        return;
    }
    // Copied first because saveBlvValues overwrites the members. The effect is an exchange: with
    // ISO 100 remembered and the camera now at 800, the camera gets 100 and 800 is remembered in
    // its place.
    const QVariant shutterSpeed = m_blvShutterSpeed;
    const QVariant aperture = m_blvAperture;
    const QVariant iso = m_blvIso;
    const QVariant exposureCompensation = m_blvExposureCompensation;
    const QVariant programMode = m_blvExposureProgramMode;
    // Runs at once, as this is already the device thread, and must come before the writes below,
    // or it would remember the restored values.
    saveBlvValues();
    // The program mode first: it decides which of the others the camera takes.
    setPropertyValueIfChanged(exposureProgramModeProperty(), programMode);
    setPropertyValueIfChanged(shutterSpeedProperty(), shutterSpeed);
    setPropertyValueIfChanged(apertureProperty(), aperture);
    setPropertyValueIfChanged(isoProperty(), iso);
    setPropertyValueIfChanged(exposureCompensationProperty(), exposureCompensation);
}

void DslrDeviceBase::setIsBlvEnabled(bool value)
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "setIsBlvEnabled", Qt::QueuedConnection, Q_ARG(bool, value));
        return;
    }
    // Needed for more than saving work: enabling twice would overwrite the remembered values with
    // those set during BLV, and disabling twice would exchange them back.
    if (m_isBlvEnabled == value)
        return;
    // The sequences set their own exposures; BLV would fight them.
    const bool engineEnabled = (m_customBracketing && m_customBracketing->isEnabled())
        || (m_skyStacking && m_skyStacking->isEnabled()) || (m_focusStacking && m_focusStacking->isEnabled());
    // Only switching on is refused; BLV can be switched off whatever the engines do.
    if (value && engineEnabled)
        return;
    m_isBlvEnabled = value;
    if (value)
        saveBlvValues();
    else
        restoreBlvValues();
    emit isBlvEnabledChanged(value);
}

void DslrDeviceBase::toggleLvBLV()
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "toggleLvBLV", Qt::QueuedConnection);
        return;
    }
    // The flag is read on the device thread, so two toggles queued in a row each see the result of
    // the one before and cancel out.
    setIsBlvEnabled(!m_isBlvEnabled);
}

void DslrDeviceBase::switchCustomMode(int mode)
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "switchCustomMode", Qt::QueuedConnection, Q_ARG(int, mode));
        return;
    }
    // At most one engine is switched on: 1, 2 and 4 each name one, and another mode switches all
    // three off. All are set before the check below.
    if (m_customBracketing)
        m_customBracketing->setEnabled(mode == 1);
    if (m_skyStacking)
        m_skyStacking->setEnabled(mode == 2);
    if (m_focusStacking)
        m_focusStacking->setEnabled(mode == 4);
    // Asks the engines themselves, not the mode, because the engine for the mode may be missing or
    // may not have been enabled.
    const bool engineEnabled = (m_customBracketing && m_customBracketing->isEnabled())
        || (m_skyStacking && m_skyStacking->isEnabled()) || (m_focusStacking && m_focusStacking->isEnabled());
    // Mode 8 ends BLV although no engine belongs to it; another mode that leaves the engines off
    // keeps BLV on. The flag is cleared before the values go back, and listeners are told last.
    if (m_isBlvEnabled && (engineEnabled || mode == 8)) {
        m_isBlvEnabled = false;
        restoreBlvValues();
        emit isBlvEnabledChanged(false);
    }
}
