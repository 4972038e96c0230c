// DslrDeviceBase: construction, initialisation and close, identity, the busy
// status and the state values, focus points, the services the drivers use,
// and the image operations passed to the driver. The rest of the class lives
// beside it by concern: dslrdevicebaseproperties.cpp (property table, writes,
// stepping, BLV), dslrdevicebasetimers.cpp (event poll, capture-delay and
// bulb timers, blocking calls), dslrdevicebasecapture.cpp (capture flow and
// pass-through operations), dslrdevicebaseprofiles.cpp (profile documents)
// and dslrdevicebasedriver.cpp (the base's answers to the driver interface).

#include "device/dslrdevicebase.h"

#include "device/saveflusher.h"

#include "automation/dslrcustombracketing.h"
#include "automation/dslrfocusstacking.h"
#include "automation/dslrintervaltimer.h"
#include "automation/dslrlrtimelapse.h"
#include "automation/dslrskystacking.h"
#include "device/camerafilename.h"
#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicesettings.h"
#include "device/dslrfocuspoint.h"
#include "device/dslrlvstate.h"
#include "device/dslrpropertybase.h"
#include "image/dslrgpshelper.h"
#include "image/dslrimageobject.h"
#include "image/dslrimageprogress.h"
#include "image/dslrthumb.h"
#include "interval/intervalchannel.h"
#include "interval/intervalframe.h"
#include "interval/intervalmanager.h"
#include "core/dslrsettings.h"
#include "core/singleton.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>

Q_LOGGING_CATEGORY(lcDeviceBase, "lq.device.base")

namespace {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

void registerDeviceMetaTypes()
{
    // Queued signals and re-posted calls carry these by name.
    qRegisterMetaType<DslrDeviceBase*>("DslrDeviceBase*");
    qRegisterMetaType<DslrPropertyBase*>("DslrPropertyBase*");
    qRegisterMetaType<DslrFocusPoint*>("DslrFocusPoint*");
    qRegisterMetaType<DslrImageObject*>("DslrImageObject*");
    qRegisterMetaType<DslrThumb*>("DslrThumb*");
    qRegisterMetaType<IntervalFrame*>("IntervalFrame*");
    qRegisterMetaType<IntervalChannel*>("IntervalChannel*");
    qRegisterMetaType<quint8>("quint8");
    qRegisterMetaType<quint16>("quint16");
    qRegisterMetaType<quint64>("quint64");
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

DslrDeviceBase::DslrDeviceBase(DslrCommunicatorBase* communicator, QObject* parent)
    : QObject(parent)
    , m_communicator(communicator)
    , m_deviceId(QUuid::createUuid())
    , m_lv(std::make_unique<DslrLvState>())
{
    m_lv->ghostLink->device = this;
    registerDeviceMetaTypes();
    IntervalChannel* channel = IntervalManager::instance()->registerChannel(
        QStringLiteral("DSLR"), IntervalChannel::IC_DSLR_CAMERA, this, 0, true);
    m_intervalChannel = channel;
    if (channel) {
        connect(channel, &IntervalChannel::performCaptureStart, this, &DslrDeviceBase::onPerformCapture);
        connect(channel, &IntervalChannel::performChannelReady, this, &DslrDeviceBase::onPerformChannelReady);
    } else {
        qCWarning(lcDeviceBase) << "camera has no interval-controller channel";
    }
}

DslrDeviceBase::~DslrDeviceBase()
{
    // Pictures handed to the flusher post their last steps to the camera:
    // none is posted once it goes (the pictures are still saved). A closed
    // camera is deleted only after its steps were told (see the manager),
    // so for it nothing is left to drop.
    SaveFlusher::instance()->forget(this);
    // The live-view loop uses the camera: it ends first. A ghost picture
    // still being read is not waited for (its reader may be held by a file
    // system that stopped answering): it finds no camera to report to.
    stopLiveviewFetchNow();
    {
        QMutexLocker locker(&m_lv->ghostLink->mutex);
        m_lv->ghostLink->device = nullptr;
    }
    // The interval timer's loop calls into the camera: stop and join it
    // before anything of the camera goes (its destructor does both), also
    // when the camera is deleted without having been closed.
    delete m_intervalTimer;
    m_intervalTimer = nullptr;
    // The ramping engine's pool tasks read the camera: they end (and the
    // engine waits for them) while the camera is still whole.
    delete m_lrTimelapse;
    m_lrTimelapse = nullptr;
    if (IntervalChannel* channel = m_intervalChannel.data()) {
        disconnect(channel, nullptr, this, nullptr);
        // The manager owns the channel; asking the existing one avoids
        // making a new registry while the process is going down.
        if (IntervalManager* manager = SingletonHolder<IntervalManager>::peek())
            manager->unregisterChannel(channel);
    }
    if (m_communicator) {
        // Both re-post to the transport's own thread, stop first.
        m_communicator->stopCommunicator();
        m_communicator->deleteLater();
    }
}

bool DslrDeviceBase::isOnDeviceThread() const
{
    return QThread::currentThread() == thread();
}

// ---------------------------------------------------------------------------
// Initialisation and close

void DslrDeviceBase::initialize()
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "initialize", Qt::QueuedConnection);
        return;
    }
    // Set up once: a repeated call, or one after a close, must not bring a
    // closed camera back or announce a failed one twice.
    if (m_isInitialized || m_initializeStarted || m_isClosed)
        return;
    m_initializeStarted = true;

    if (m_communicator)
        connect(m_communicator, &DslrCommunicatorBase::communicatorError, this,
                &DslrDeviceBase::onCommunicatorError);

    if (!initializeDevice()) {
        qCWarning(lcDeviceBase) << "camera could not be initialised:" << vendorName() << productName();
        m_isClosed = true;
        emit deviceClosed(this);
        return;
    }

    m_deviceSettings = new DslrDeviceSettings(this);
    m_customBracketing = new DslrCustomBracketing(this);
    m_skyStacking = new DslrSkyStacking(this);
    m_focusStacking = new DslrFocusStacking(this);
    m_lrTimelapse = new DslrLrTimelapse(this);
    m_intervalTimer = new DslrIntervalTimer(this);
    connect(m_customBracketing, &DslrCustomBracketing::continueCapture, this, &DslrDeviceBase::onContinueCapture);
    connect(m_skyStacking, &DslrSkyStacking::continueCapture, this, &DslrDeviceBase::onContinueCapture);
    connect(m_focusStacking, &DslrFocusStacking::continueCapture, this, &DslrDeviceBase::onContinueCapture);

    for (int index = 0; index < 2; ++index) {
        auto* point = new DslrFocusPoint(index, this);
        m_focusPoints.change([index, point](QHash<int, DslrFocusPoint*>& points) { points.insert(index, point); });
        connect(point, &DslrFocusPoint::isSetChanged, this, &DslrDeviceBase::onFocusPointCheckedChanged);
        connect(point, &DslrFocusPoint::focusPointChanged, this, &DslrDeviceBase::onFocusPointValueChanged);
    }

    startEventPoll();

    loadLastProfile();

    if (DslrSettings::instance()->liveViewAutoStart())
        changeLiveviewMode(true);

    if (IntervalChannel* channel = m_intervalChannel.data())
        channel->setChannelName(productName());

    setIsInitialized(true);
}

void DslrDeviceBase::closeDevice(bool isNormalStop)
{
    if (!isOnDeviceThread()) {
        // The close runs on the device thread, which may be inside a wait
        // (a camera answering busy, an exposure): isClosing() turns true at
        // once so that the wait ends now rather than at its own bound.
        markClosing();
        QMetaObject::invokeMethod(this, "closeDevice", Qt::QueuedConnection, Q_ARG(bool, isNormalStop));
        return;
    }
    // A device closes once. The manager deletes it after deviceClosed; a
    // second announcement (a late transport error after a normal close, a
    // close-all racing a close) would have it deleted twice.
    if (m_isClosed)
        return;
    m_isClosed = true;
    m_isNormalStop = isNormalStop;

    // Announced here, on the device thread, once: a request from another
    // thread may have set the flag already.
    markClosing();
    emit isClosingChanged(true);

    startStopLiveviewFetch(false);
    // No delayed release or bulb end may reach a camera that is going away.
    deleteCaptureDelayTimer();
    deleteBulbTimer();
    // A running series ends with the camera: no wait may release a frame on
    // a camera that is going away, and none of its busy bits stays.
    if (m_customBracketing)
        m_customBracketing->stopBracketing();
    if (m_skyStacking)
        m_skyStacking->endWithCamera();
    if (m_focusStacking)
        m_focusStacking->endWithCamera();
    clearBusyStatusBits(BUSY_CUSTOM_BRACKETING | BUSY_SKY_STACKING | BUSY_FOCUS_STACKING);
    if (m_isPerformingCapture)
        setIsPerformingCapture(false);

    if (isNormalStop) {
        closeDeviceImpl();
    } else if (m_isLiveviewStarted) {
        m_isLiveviewStarted = false;
        emit isLiveviewStartedChanged(false);
    }
    stopEventPoll();
    setIsInitialized(false);
    emit deviceClosed(this);
}

void DslrDeviceBase::onCommunicatorError()
{
    closeDevice(false);
}

void DslrDeviceBase::setIsInitialized(bool value)
{
    if (m_isInitialized == value)
        return;
    m_isInitialized = value;
    emit isInitializedChanged(this, value);
}

// ---------------------------------------------------------------------------
// Identity and lifecycle flags

void DslrDeviceBase::setVendorName(const QString& name)
{
    if (m_vendorName.setIfChanged(name))
        emit vendorNameChanged();
}

void DslrDeviceBase::setProductName(const QString& name)
{
    if (m_productName.setIfChanged(name))
        emit productNameChanged();
}

void DslrDeviceBase::setDeviceSerial(const QString& serial)
{
    if (m_deviceSerial.setIfChanged(serial))
        emit deviceSerialChanged();
}

void DslrDeviceBase::markClosing()
{
    QMutexLocker locker(&m_stateMutex);
    m_isClosing = true;
}

bool DslrDeviceBase::isClosing() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_isClosing;
}

bool DslrDeviceBase::isActiveDevice() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_isActiveDevice;
}

void DslrDeviceBase::setIsActiveDevice(bool value)
{
    {
        QMutexLocker locker(&m_stateMutex);
        if (m_isActiveDevice == value)
            return;
        m_isActiveDevice = value;
    }
    emit isActiveDeviceChanged(value);
}

bool DslrDeviceBase::isProxyDevice() const
{
    QMutexLocker locker(&m_proxyMutex);
    return m_isProxyDevice;
}

void DslrDeviceBase::setIsProxyDevice(bool value)
{
    {
        QMutexLocker locker(&m_proxyMutex);
        if (m_isProxyDevice == value)
            return;
        m_isProxyDevice = value;
    }
    emit isProxyDeviceChanged(m_deviceId, value);
}

// ---------------------------------------------------------------------------
// Busy status

void DslrDeviceBase::changeBusyStatus(uint newStatus)
{
    const uint oldStatus = m_busyStatus.exchange(newStatus);
    if (oldStatus != newStatus)
        emit busyStatusChanged(oldStatus, newStatus);
}

void DslrDeviceBase::setBusyStatusBits(uint mask)
{
    changeBusyStatus(m_busyStatus.load() | mask);
}

void DslrDeviceBase::clearBusyStatusBits(uint mask)
{
    changeBusyStatus(m_busyStatus.load() & ~(mask & ~heldBusyBits()));
}

void DslrDeviceBase::assignBusyStatus(uint status)
{
    changeBusyStatus(status | heldBusyBits());
}

uint DslrDeviceBase::heldBusyBits() const
{
    uint held = 0;
    for (int bit = 0; bit < int(m_busyHolds.size()); ++bit)
        held |= m_busyHolds[bit] > 0 ? 1u << bit : 0u;
    return held;
}

void DslrDeviceBase::holdBusyStatusBits(uint mask)
{
    for (int bit = 0; bit < int(m_busyHolds.size()); ++bit)
        m_busyHolds[bit] += (mask >> bit) & 1u;
    setBusyStatusBits(mask);
}

void DslrDeviceBase::releaseBusyStatusBits(uint mask)
{
    uint freed = 0;
    for (int bit = 0; bit < int(m_busyHolds.size()); ++bit) {
        if (!((mask >> bit) & 1u) || m_busyHolds[bit] == 0)
            continue;
        if (--m_busyHolds[bit] == 0)
            freed |= 1u << bit;
    }
    clearBusyStatusBits(freed);
}

// ---------------------------------------------------------------------------
// State values

namespace {

template <typename T>
bool storeIfChanged(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

// The device thread is the only writer of these, so a load and a store are
// enough; other threads only ever load.
template <typename T>
bool storeIfChanged(std::atomic<T>& field, const T& value)
{
    if (field.load() == value)
        return false;
    field.store(value);
    return true;
}

template <typename T>
bool storeIfChangedLocked(QMutex& mutex, T& field, const T& value)
{
    QMutexLocker locker(&mutex);
    return storeIfChanged(field, value);
}

} // namespace

void DslrDeviceBase::setHasLiveview(bool value)
{
    if (storeIfChanged(m_hasLiveview, value))
        emit hasLiveviewChanged();
}

void DslrDeviceBase::setHasMovieRecording(bool value)
{
    if (storeIfChanged(m_hasMovieRecording, value))
        emit hasMovieRecordingChanged();
}

void DslrDeviceBase::setHasApertureRamping(bool value)
{
    if (storeIfChanged(m_hasApertureRamping, value))
        emit hasApertureRampingChanged();
}

void DslrDeviceBase::setHasHostMode(bool value)
{
    if (storeIfChanged(m_hasHostMode, value))
        emit hasHostModeChanged();
}

void DslrDeviceBase::setHasBulbMode(bool value)
{
    if (storeIfChanged(m_hasBulbMode, value))
        emit hasBulbModeChanged();
}

void DslrDeviceBase::setHasMirrorUp(bool value)
{
    if (storeIfChanged(m_hasMirrorUp, value))
        emit hasMirrorUpChanged();
}

void DslrDeviceBase::setHasFocusMovement(bool value)
{
    if (storeIfChanged(m_hasFocusMovement, value))
        emit hasFocusMovementChanged();
}

void DslrDeviceBase::setHasFocusStep(bool value)
{
    if (storeIfChanged(m_hasFocusStep, value))
        emit hasFocusStepChanged();
}

void DslrDeviceBase::setHasAngleLevel(bool value)
{
    if (storeIfChanged(m_hasAngleLevel, value))
        emit hasAngleLevelChanged();
}

void DslrDeviceBase::setHasAngleLevelPitching(bool value)
{
    if (storeIfChanged(m_hasAngleLevelPitching, value))
        emit hasAngleLevelPitchingChanged();
}

void DslrDeviceBase::setHasAngleLevelYawing(bool value)
{
    if (storeIfChanged(m_hasAngleLevelYawing, value))
        emit hasAngleLevelYawingChanged();
}

void DslrDeviceBase::setIsLiveviewStarted(bool value)
{
    if (!storeIfChanged(m_isLiveviewStarted, value))
        return;
    if (value)
        m_lv->isOversizeLogged = false;
    emit isLiveviewStartedChanged(value);
    if (!value)
        startStopLiveviewFetch(false);
}

void DslrDeviceBase::setIsLiveviewMovieMode(bool value)
{
    if (storeIfChanged(m_isLiveviewMovieMode, value))
        emit isLiveviewMovieModeChanged(value);
}

void DslrDeviceBase::setIsHostModeEnabled(bool value)
{
    if (storeIfChanged(m_isHostModeEnabled, value))
        emit isHostModeEnabledChanged(value);
}

void DslrDeviceBase::setIsBulbModeEnabled(bool value)
{
    if (storeIfChanged(m_isBulbModeEnabled, value))
        emit isBulbModeEnabledChanged(value);
}

void DslrDeviceBase::setIsLiveviewFetchEnabled(bool value)
{
    if (storeIfChanged(m_isLiveviewFetchEnabled, value))
        emit isLiveviewFetchEnabledChanged(value);
}

void DslrDeviceBase::setIsMovieRecordingStarted(bool value)
{
    if (!storeIfChanged(m_isMovieRecordingStarted, value))
        return;
    if (value)
        m_movieRecordingStartTime = nowMs();
    emit isMovieRecordingStartedChanged(value);
}

void DslrDeviceBase::setIsContinousCaptureEnabled(bool value)
{
    if (storeIfChanged(m_isContinousCaptureEnabled, value))
        emit isContinousCaptureEnabledChanged();
}

void DslrDeviceBase::setIsMirrorUp(bool value)
{
    if (storeIfChanged(m_isMirrorUp, value))
        emit isMirrorUpChanged();
}

void DslrDeviceBase::setIsMirrorUpEnabled(bool value)
{
    if (storeIfChanged(m_isMirrorUpEnabled, value))
        emit isMirrorUpEnabledChanged();
}

void DslrDeviceBase::setIsPerformingManualFocus(bool value)
{
    if (storeIfChanged(m_isPerformingManualFocus, value))
        emit isPerformingManualFocusChanged();
}

bool DslrDeviceBase::isPerformingAf() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_isPerformingAf;
}

void DslrDeviceBase::setIsPerformingAf(bool value)
{
    if (storeIfChangedLocked(m_stateMutex, m_isPerformingAf, value))
        emit isPerformingAfChanged();
}

void DslrDeviceBase::setIsPerformingCapture(bool value)
{
    if (!storeIfChanged(m_isPerformingCapture, value))
        return;
    if (value)
        setBusyStatusBits(BUSY_CAPTURE);
    else
        clearBusyStatusBits(BUSY_CAPTURE);
    emit isPerformingCaptureChanged();
}

void DslrDeviceBase::setIsPerformingBulbCapture(bool value)
{
    if (!storeIfChanged(m_isPerformingBulbCapture, value))
        return;
    if (value)
        setBusyStatusBits(BUSY_BULB);
    else
        clearBusyStatusBits(BUSY_BULB);
    emit isPerformingBulbCaptureChanged();
}

bool DslrDeviceBase::isLvManualFocusEnabled() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_isLvManualFocusEnabled;
}

void DslrDeviceBase::setIsLvManualFocusEnabled(bool value)
{
    if (!storeIfChangedLocked(m_stateMutex, m_isLvManualFocusEnabled, value))
        return;
    // Focus stacking drives the lens in manual-focus live view; without it a
    // stack that has not started yet cannot run.
    if (!value && m_focusStacking && !m_focusStacking->isStarted())
        m_focusStacking->setEnabled(false);
    emit isLvManualFocusEnabledChanged();
}

bool DslrDeviceBase::isLvGhostEnabled() const
{
    QMutexLocker locker(&m_ghostMutex);
    return m_isLvGhostEnabled;
}

void DslrDeviceBase::setIsLvGhostEnabled(bool value)
{
    if (storeIfChangedLocked(m_ghostMutex, m_isLvGhostEnabled, value))
        emit isLvGhostEnabledChanged(value);
}

void DslrDeviceBase::setInCaptureDelay(bool value)
{
    if (storeIfChanged(m_inCaptureDelay, value))
        emit inCaptureDelayChanged(value);
}

void DslrDeviceBase::setAngleLevel(double value)
{
    if (storeIfChanged(m_angleLevel, value))
        emit angleLevelChanged();
}

void DslrDeviceBase::setAngleLevelPitching(double value)
{
    if (storeIfChanged(m_angleLevelPitching, value))
        emit angleLevelPitchingChanged();
}

void DslrDeviceBase::setAngleLevelYawing(double value)
{
    if (storeIfChanged(m_angleLevelYawing, value))
        emit angleLevelYawingChanged();
}

void DslrDeviceBase::setExposureIndicatorValue(double value)
{
    if (storeIfChanged(m_exposureIndicatorValue, value))
        emit exposureIndicatorValueChanged(value);
}

int DslrDeviceBase::lvZoomValue() const
{
    QMutexLocker locker(&m_zoomMutex);
    return m_lvZoomValue;
}

void DslrDeviceBase::setLvZoomValue(int value)
{
    if (storeIfChangedLocked(m_zoomMutex, m_lvZoomValue, value))
        emit lvZoomValueChanged(value);
}

qulonglong DslrDeviceBase::lvRemain() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_lvRemain;
}

void DslrDeviceBase::setLvRemain(qulonglong value)
{
    if (storeIfChangedLocked(m_stateMutex, m_lvRemain, value))
        emit lvRemainChanged(value);
}

double DslrDeviceBase::lvSharpnesIndex() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_lvSharpnesIndex;
}

void DslrDeviceBase::setLvSharpnesIndex(double value)
{
    if (storeIfChangedLocked(m_stateMutex, m_lvSharpnesIndex, value))
        emit lvSharpnesIndexChanged();
}

void DslrDeviceBase::setRemainingFreeImages(const QString& value)
{
    if (m_remainingFreeImages.setIfChanged(value))
        emit remainingFreeImagesChanged(value);
}

void DslrDeviceBase::setFocusPointAmount(int value)
{
    if (storeIfChanged(m_focusPointAmount, value))
        emit focusPointAmountChanged();
}

void DslrDeviceBase::setFocusPointStep(int value)
{
    if (storeIfChanged(m_focusPointStep, value))
        emit focusPointStepChanged();
}

bool DslrDeviceBase::icPerformCapture() const
{
    QMutexLocker locker(&m_icMutex);
    return m_icPerformCapture;
}

void DslrDeviceBase::setIcPerformCapture(bool value)
{
    if (storeIfChangedLocked(m_icMutex, m_icPerformCapture, value))
        emit icPerformCaptureChanged();
}

bool DslrDeviceBase::icNotifyCaptureComplete() const
{
    QMutexLocker locker(&m_icMutex);
    return m_icNotifyCaptureComplete;
}

void DslrDeviceBase::setIcNotifyCaptureComplete(bool value)
{
    if (storeIfChangedLocked(m_icMutex, m_icNotifyCaptureComplete, value))
        emit icNotifyCaptureCompleteChanged();
}

// ---------------------------------------------------------------------------
// Focus points, interval channel, driver services

DslrFocusPoint* DslrDeviceBase::focusPoint(int index) const
{
    return m_focusPoints.read([index](const QHash<int, DslrFocusPoint*>& points) {
        return points.value(index, nullptr);
    });
}

void DslrDeviceBase::clearFocusPoints()
{
    // The points signal their change: not while the lock is held.
    const QHash<int, DslrFocusPoint*> points = m_focusPoints.get();
    for (DslrFocusPoint* point : points)
        point->setIsSet(false);
}

void DslrDeviceBase::onFocusPointCheckedChanged(DslrFocusPoint* point, bool value)
{
    emit focusPointCheckedChanged(point, value);
}

void DslrDeviceBase::onFocusPointValueChanged(DslrFocusPoint* point, int position)
{
    emit focusPointValueChanged(point, position);
}

void DslrDeviceBase::onPerformChannelReady(IntervalFrame*, quint8)
{
    if (IntervalChannel* channel = m_intervalChannel.data())
        channel->emitChannelIsReady();
}

void DslrDeviceBase::notifyCaptureComplete()
{
    if (!icNotifyCaptureComplete())
        return;
    if (IntervalChannel* channel = m_intervalChannel.data())
        channel->emitDslrCaptureComplete();
}

QString DslrDeviceBase::saveFilePath(const QString& fileName) const
{
    return CameraFileName::pathInFolder(DslrSettings::instance()->savePath(), fileName);
}

void DslrDeviceBase::reportPictureNotSaved(const QString& cameraName, const QString& reason, const QString& folder,
                                           bool folderRefused, bool onCard)
{
    // The camera's name made readable, and short enough for one line: a name
    // too long for the file system is one of the reasons.
    constexpr int kShownNameLength = 64;
    QString shown = CameraFileName::safeName(cameraName);
    if (shown.size() > kShownNameLength)
        shown = shown.left(kShownNameLength) + QChar(0x2026);
    if (shown.isEmpty())
        shown = QStringLiteral("without a usable name");
    const QString where = folder.isEmpty() ? DslrSettings::instance()->savePath() : folder;
    // Whatever step found it missing (the name's check, the file's making),
    // a folder that has gone is told as such: the user puts the card back.
    const bool missing = SaveFolderWatch::isGone(where);
    const QString why = missing ? SaveFolderWatch::missingReason() : reason;
    qCWarning(lcDeviceBase).noquote() << "picture" << shown << "not saved:" << why;
    m_saveWatch.noteFailure(why);
    emit statusMessage(QStringLiteral("Picture %1 could not be saved: %2").arg(shown, why));
    emit saveFailed(where, why, folderRefused || missing, onCard);
}

void DslrDeviceBase::reportSequenceNotice(const QString& text)
{
    qCInfo(lcDeviceBase).noquote() << text;
    emit statusMessage(text);
    emit sequenceNotice(text);
}

void DslrDeviceBase::reportStatusLine(const QString& text)
{
    qCInfo(lcDeviceBase).noquote() << text;
    emit statusMessage(text);
}

void DslrDeviceBase::readBackProperties()
{
    pollEvents();
}

void DslrDeviceBase::addGpsInfo(const QString& filePath) const
{
    if (DslrSettings::instance()->imageAddGpsInfo())
        DslrGpsHelper::instance()->addImage(filePath);
}

void DslrDeviceBase::reportImageDownloadProgress(qulonglong bytes)
{
    emit imageDownloadProgressing(this, bytes);
}

QPointer<DslrImageProgress> DslrDeviceBase::imageProgress() const
{
    return m_imageProgress.get();
}

void DslrDeviceBase::setImageProgress(DslrImageProgress* progress)
{
    m_imageProgress.set(QPointer<DslrImageProgress>(progress));
}

// ---------------------------------------------------------------------------
// Images on the camera: re-post and hand to the driver

bool DslrDeviceBase::deleteImage(DslrImageObject* object)
{
    QPointer<DslrImageObject> guarded(object);
    // Shared with the call: a call the device thread never took must not
    // write into this frame after it has returned.
    auto deleted = std::make_shared<std::atomic<bool>>(false);
    const bool ran = runBlocking([this, guarded, deleted]() {
        if (guarded)
            deleted->store(deleteImageImpl(guarded.data()));
    });
    return ran && deleted->load();
}

void DslrDeviceBase::loadThumb(DslrThumb* thumb)
{
    if (!thumb)
        return;
    QPointer<DslrThumb> guarded(thumb);
    runBlocking([this, guarded]() {
        if (guarded)
            loadThumbImpl(guarded.data());
    });
}

void DslrDeviceBase::refreshObjList(DslrImageObject* object)
{
    QPointer<DslrImageObject> guarded(object);
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, [this, guarded]() { refreshObjList(guarded.data()); }, Qt::QueuedConnection);
        return;
    }
    if (guarded)
        refreshObjListImpl(guarded.data());
}

void DslrDeviceBase::downloadImageObject(DslrImageObject* object)
{
    QPointer<DslrImageObject> guarded(object);
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, [this, guarded]() { downloadImageObject(guarded.data()); },
                                  Qt::QueuedConnection);
        return;
    }
    if (guarded)
        downloadImageObjectImpl(guarded.data());
}

void DslrDeviceBase::downloadImageObjectBatched(DslrImageObject* object, const PictureDone& done)
{
    QPointer<DslrImageObject> guarded(object);
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, [this, guarded, done]() { downloadImageObjectBatched(guarded.data(), done); },
                                  Qt::QueuedConnection);
        return;
    }
    if (guarded)
        downloadImageObjectBatchedImpl(guarded.data(), done);
    else if (done)
        done(QString());
}

