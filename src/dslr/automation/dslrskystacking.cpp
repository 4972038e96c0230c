/*
 * Shoots a list of rows as one series, with the capture path asking for each step.
 * startSkyStacking resets the counters and remembers the camera's values; prepareNextCapture then
 * sets up one frame or one pause per call and moves the position on before the exposure happens.
 * onCaptureFinished may add a wait between two frames of a row. Every wait ends in onPauseTimeout,
 * whose continueCapture signal asks for the next step. The end is noticed only by the
 * prepareNextCapture call after the last frame, which also puts the camera's values back.
 */
#include "automation/dslrskystacking.h"

#include "automation/skystackeritem.h"
#include "device/dslrdevicebase.h"
#include "device/dslrprofile.h"
#include "device/dslrpropertybase.h"

#include <QDateTime>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <limits>

Q_LOGGING_CATEGORY(lcSkyStacking, "lq.automation.skystacking")

namespace {
const QString kSettingsKey = QStringLiteral("skyStackingSettings");
// What a stored row's bulb time reads as when it was not kept as text.
const QString kBulbNotText = QStringLiteral("25000");

// Wall clock time, used only for the deadline that is displayed. The wait itself is measured by
// the timer, so setting the system clock shifts the remaining time shown but not the end of the
// wait.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}
}

DslrSkyStacking::DslrSkyStacking(DslrDeviceBase* device)
    : QObject(device)
    , m_device(device)
    , m_pauseTimer(new QTimer(this))
{
    m_pauseTimer->setSingleShot(true);
    // A coarse timer may end a wait up to 5 % early.
    m_pauseTimer->setTimerType(Qt::PreciseTimer);
    connect(m_pauseTimer, &QTimer::timeout, this, &DslrSkyStacking::onPauseTimeout);
    // The timer is started and stopped through signals, so the calls run on the timer's own thread
    // even when the emitter is on another one.
    connect(this, &DslrSkyStacking::startPauseTimer, m_pauseTimer, QOverload<int>::of(&QTimer::start));
    connect(this, &DslrSkyStacking::stopPauseTimer, m_pauseTimer, &QTimer::stop);
}

DslrSkyStacking::~DslrSkyStacking()
{
    // Deleting a child takes it off its parent's list, so QObject's own cleanup does not meet
    // these rows again.
    clearItems();
}

bool DslrSkyStacking::onEngineThread() const
{
    return QThread::currentThread() == thread();
}

bool DslrSkyStacking::isPaused() const
{
    QMutexLocker locker(&m_pauseMutex);
    return m_isPaused;
}

// Returns true only to the call that really changed the state. onPauseTimeout uses this to release
// a wait once.
bool DslrSkyStacking::setPaused(bool paused)
{
    {
        QMutexLocker locker(&m_pauseMutex);
        if (m_isPaused == paused)
            return false;
        m_isPaused = paused;
    }
    // Emitted after the lock is gone: isPaused() takes the same non-recursive mutex, so a directly
    // connected slot that reads it would otherwise deadlock.
    emit isPausedChanged();
    return true;
}

void DslrSkyStacking::setEnabled(bool enabled)
{
    // exchange() hands back the old value in one step, so two threads setting the same value cause
    // one signal, not two. The setters below work the same way.
    if (m_isEnabled.exchange(enabled) != enabled)
        emit isEnabledChanged();
}

void DslrSkyStacking::setStarted(bool started)
{
    if (m_isStarted.exchange(started) != started)
        emit isStartedChanged();
}

void DslrSkyStacking::setPauseTimerStarted(bool started)
{
    if (m_isPauseTimerStarted.exchange(started) != started)
        emit isPauseTimerStartedChanged();
}

void DslrSkyStacking::setCurrentItem(int item)
{
    if (m_currentItem.exchange(item) == item)
        return;
    emit currentItemChanged();
    // The frame count shown is looked up through the current position, so it is announced along
    // with it.
    emit currentItemCountChanged();
}

void DslrSkyStacking::setCurrentCount(int count)
{
    if (m_currentCount.exchange(count) != count)
        emit currentCountChanged();
}

int DslrSkyStacking::currentItemCount() const
{
    QMutexLocker locker(&m_itemsMutex);
    // The atomic is read once, so the index that passed the range check is the one used for the
    // lookup.
    const int index = m_currentItem;
    if (index < 0 || index >= m_items.size() || m_items.at(index)->isPauseItem())
        return 0;
    return m_items.at(index)->count();
}

qint64 DslrSkyStacking::pauseRemainTime() const
{
    return m_pauseDeadline.load() - nowMs();
}

// ---------------------------------------------------------------------------
// The series

void DslrSkyStacking::startSkyStacking()
{
    // A series that is already running is left alone; its counters and remembered values are not
    // overwritten.
    if (m_isStarted || !m_isEnabled || items().isEmpty())
        return;
    if (m_device)
        m_device->saveLastProfile(DslrProfile::SkyStackingProfile);
    setCurrentItem(0);
    setCurrentCount(0);
    setPauseTimerStarted(false);
    setPaused(false);
    m_stopRequested = false;
    setStarted(true);
    m_frameDelayStarted = false;
    DslrPropertyBase* shutter = m_device ? m_device->shutterSpeedProperty() : nullptr;
    DslrPropertyBase* iso = m_device ? m_device->isoProperty() : nullptr;
    // Read before the first frame writes its own values. A missing property leaves an invalid
    // QVariant, which writeToCamera skips when the values are put back.
    m_savedShutter = shutter ? shutter->currentValue() : QVariant();
    m_savedIso = iso ? iso->currentValue() : QVariant();
}

void DslrSkyStacking::writeToCamera(bool shutter, const QVariant& value)
{
    // An invalid value means that the camera's setting stays as it is.
    if (!m_device || !value.isValid())
        return;
    DslrPropertyBase* property = shutter ? m_device->shutterSpeedProperty() : m_device->isoProperty();
    if (property)
        m_device->setDslrPropertyValue(property, value, 0);
}

void DslrSkyStacking::restoreCamera()
{
    writeToCamera(true, m_savedShutter);
    writeToCamera(false, m_savedIso);
}

// Sets up the next step and returns its time in ms. For a pause row that is the length of the
// pause, and the engine is already paused when the call returns.
qint64 DslrSkyStacking::prepareNextCapture()
{
    if (!m_isStarted)
        return 0;
    // The rows are copied afresh on every call, so a row added during the series is still shot if
    // the end has not been reached.
    const QList<SkyStackerItem*> rows = items();
    const int index = m_currentItem;
    // With two rows, index 2 is the normal end. A requested stop takes the same way out, so the
    // camera's values are put back then too.
    if (index >= rows.size() || index < 0 || m_stopRequested) {
        setStarted(false);
        restoreCamera();
        return 0;
    }
    SkyStackerItem* row = rows.at(index);
    if (row->isPauseItem()) {
        // A pause row keeps its length in the bulb time. The position moves past it before the
        // wait starts; otherwise the call after the wait would begin the same pause again.
        const qint64 pause = row->bulbTime();
        setCurrentItem(index + 1);
        setCurrentCount(0);
        startPause(pause);
        return pause;
    }
    m_frameDelayStarted = false;
    writeToCamera(true, row->shutterValue());
    writeToCamera(false, row->isoValue());
    // A row whose shutter is not bulb returns 0, whatever bulb time it holds.
    const qint64 bulbTime = row->isBulbShutter() ? row->bulbTime() : 0;
    const int taken = m_currentCount + 1;
    setCurrentCount(taken);
    // The position moves on while the row's last frame is still to be exposed. With a count of 3,
    // the calls leave the count at 1, then 2, then 0 with the next row current.
    if (taken >= row->count()) {
        setCurrentItem(index + 1);
        setCurrentCount(0);
    }
    return bulbTime;
}

void DslrSkyStacking::onCaptureFinished()
{
    const QList<SkyStackerItem*> rows = items();
    const int index = m_currentItem;
    // The flag allows one wait per frame; a second call for the same exposure does nothing until
    // prepareNextCapture clears it.
    if (index < 0 || index >= rows.size() || m_frameDelayStarted)
        return;
    SkyStackerItem* row = rows.at(index);
    // A count below 1 means that the row's last frame was just taken, so no delay follows it.
    // Three frames with a delay of 2000 ms wait twice, not three times.
    if (row->isPauseItem() || m_currentCount < 1 || row->delay() == 0)
        return;
    m_frameDelayStarted = true;
    startPause(row->delay());
}

void DslrSkyStacking::startPause(qint64 ms)
{
    setPaused(true);
    setPauseTimerStarted(true);
    m_pauseDeadline = nowMs() + ms;
    // QTimer takes an int, so the time is limited to 0 to 2147483647 ms, about 24.8 days. Zero
    // fires on the next pass of the event loop.
    emit startPauseTimer(int(qBound<qint64>(0, ms, std::numeric_limits<int>::max())));
}

// The common end of all waits, timed or by hand: pauseResume and stopSkyStacking call it as well
// as the timer.
void DslrSkyStacking::onPauseTimeout()
{
    if (!onEngineThread()) {
        QMetaObject::invokeMethod(this, &DslrSkyStacking::onPauseTimeout, Qt::QueuedConnection);
        return;
    }
    // A wait ends once: a stop, a resume and the timer arriving together
    // release one frame, not one each.
    setPauseTimerStarted(false);
    if (!setPaused(false))
        return;
    // After an early release the timer may still be running; left alone, it would fire later and
    // cut short a pause that began in the meantime.
    emit stopPauseTimer();
    emit continueCapture();
}

void DslrSkyStacking::stopSkyStacking()
{
    if (!onEngineThread()) {
        QMetaObject::invokeMethod(this, &DslrSkyStacking::stopSkyStacking, Qt::QueuedConnection);
        return;
    }
    if (!m_isStarted)
        return;
    // The flag is set before the wait is released, so the prepareNextCapture call that follows
    // already sees it and ends the series instead of shooting.
    m_stopRequested = true;
    if (isPaused())
        onPauseTimeout();
    // A frame held for the save folder never ends by itself.
    if (m_device)
        m_device->stopHeldSequence();
}

void DslrSkyStacking::pauseResume()
{
    if (!onEngineThread()) {
        QMetaObject::invokeMethod(this, &DslrSkyStacking::pauseResume, Qt::QueuedConnection);
        return;
    }
    if (!m_isStarted)
        return;
    // A pause made here starts no timer, so it has no deadline of its own. Pressing during a timed
    // wait skips the rest of that wait.
    if (isPaused())
        onPauseTimeout();
    else
        setPaused(true);
}

void DslrSkyStacking::endWithCamera()
{
    // The timer is stopped first and continueCapture is not emitted, so no further step is asked
    // of a camera that is gone.
    emit stopPauseTimer();
    setPauseTimerStarted(false);
    setPaused(false);
    m_stopRequested = false;
    setStarted(false);
}

// ---------------------------------------------------------------------------
// Rows

QList<SkyStackerItem*> DslrSkyStacking::items() const
{
    QMutexLocker locker(&m_itemsMutex);
    return m_items;
}

SkyStackerItem* DslrSkyStacking::addItem()
{
    if (!onEngineThread()) {
        // Called by name, which works because the method is Q_INVOKABLE. A queued call cannot hand
        // its result back, hence the null; itemsChanged tells when the row is there.
        QMetaObject::invokeMethod(this, "addItem", Qt::QueuedConnection);
        return nullptr;
    }
    DslrPropertyBase* shutter = m_device ? m_device->shutterSpeedProperty() : nullptr;
    DslrPropertyBase* iso = m_device ? m_device->isoProperty() : nullptr;
    auto* item = new SkyStackerItem(m_device, shutter ? shutter->currentValue() : QVariant(),
                                    iso ? iso->currentValue() : QVariant(), this);
    {
        QMutexLocker locker(&m_itemsMutex);
        m_items.append(item);
    }
    emit itemsChanged();
    return item;
}

void DslrSkyStacking::removeItem(SkyStackerItem* item)
{
    if (!onEngineThread()) {
        // The row may be deleted before the queued call runs. The guarded pointer is then null and
        // the call returns without touching it.
        QPointer<SkyStackerItem> guarded(item);
        QMetaObject::invokeMethod(this, [this, guarded] { removeItem(guarded.data()); }, Qt::QueuedConnection);
        return;
    }
    if (!item)
        return;
    if (m_isStarted) {
        qCInfo(lcSkyStacking) << "a row is not removed while the series runs";
        return;
    }
    {
        QMutexLocker locker(&m_itemsMutex);
        // A row that is not in the list is not deleted.
        if (!m_items.removeOne(item))
            return;
    }
    delete item;
    emit itemsChanged();
}

// Emits nothing; applySettings announces the change once, after the new rows are in place.
void DslrSkyStacking::clearItems()
{
    QList<SkyStackerItem*> old;
    {
        QMutexLocker locker(&m_itemsMutex);
        // The list is emptied under the lock and the rows are deleted outside it, so readers are
        // not held up by the destructors.
        old.swap(m_items);
    }
    qDeleteAll(old);
}

// ---------------------------------------------------------------------------
// Settings

bool DslrSkyStacking::writeSettings(QJsonObject& settings) const
{
    QJsonArray rows;
    const QList<SkyStackerItem*> list = items();
    for (int i = 0; i < list.size(); ++i) {
        const SkyStackerItem* row = list.at(i);
        rows.append(QJsonObject{{QStringLiteral("index"), i},
                                {QStringLiteral("count"), row->count()},
                                {QStringLiteral("shutter"), QJsonValue::fromVariant(row->shutterValue())},
                                {QStringLiteral("bulb"), QString::number(row->bulbTime())},
                                {QStringLiteral("iso"), QJsonValue::fromVariant(row->isoValue())},
                                {QStringLiteral("delay"), QString::number(row->delay())},
                                {QStringLiteral("isPause"), row->isPauseItem()}});
    }
    settings.insert(kSettingsKey, rows);
    return true;
}

bool DslrSkyStacking::readSettings(const QJsonObject& settings)
{
    const QJsonValue section = settings.value(kSettingsKey);
    if (!section.isArray())
        return false;
    if (m_isStarted) {
        qCInfo(lcSkyStacking) << "stored rows are not taken while the series runs";
        return false;
    }
    const QJsonArray rows = section.toArray();
    if (!onEngineThread()) {
        QMetaObject::invokeMethod(this, [this, rows] { applySettings(rows); }, Qt::QueuedConnection);
        // True here means that the rows were accepted for reading; they are replaced later, when
        // the posted call runs.
        return true;
    }
    applySettings(rows);
    return true;
}

void DslrSkyStacking::applySettings(const QJsonArray& rows)
{
    // Checked again because a series may have started between the post and this call.
    if (m_isStarted)
        return;
    clearItems();
    QList<SkyStackerItem*> list;
    for (const QJsonValue& value : rows) {
        if (!value.isObject())
            continue;
        const QJsonObject stored = value.toObject();
        auto* row = new SkyStackerItem(m_device, QVariant(0), QVariant(), this);
        if (stored.contains(QStringLiteral("count")))
            row->setCount(stored.value(QStringLiteral("count")).toInt(0));
        if (stored.contains(QStringLiteral("shutter")))
            row->setShutterValue(stored.value(QStringLiteral("shutter")).toVariant());
        if (stored.contains(QStringLiteral("iso")))
            row->setIsoValue(stored.value(QStringLiteral("iso")).toVariant());
        // Times are kept as text; one that does not parse reads 0, which
        // the row refuses for its bulb time and takes as no delay.
        if (stored.contains(QStringLiteral("bulb")))
            row->setBulbTime(stored.value(QStringLiteral("bulb")).toString(kBulbNotText).toInt());
        if (stored.contains(QStringLiteral("delay")))
            row->setDelay(stored.value(QStringLiteral("delay")).toString(QStringLiteral("0")).toInt());
        if (stored.contains(QStringLiteral("isPause")))
            row->setIsPauseItem(stored.value(QStringLiteral("isPause")).toBool(false));
        const int index = stored.contains(QStringLiteral("index")) ? stored.value(QStringLiteral("index")).toInt(0)
                                                                    : list.size();
        // The index is compared with the list built so far. Rows stored as 1, 0 end up as 0, 1:
        // the first does not fit an empty list and is appended, the second goes in front. A row
        // without an index goes last.
        if (index >= 0 && index <= list.size())
            list.insert(index, row);
        else
            list.append(row);
    }
    {
        QMutexLocker locker(&m_itemsMutex);
        m_items = list;
    }
    emit itemsChanged();
}
