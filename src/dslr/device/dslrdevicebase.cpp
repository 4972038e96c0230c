#include "device/dslrdevicebase.h"

#include "automation/dslrcustombracketing.h"
#include "automation/dslrcustombracketingvalue.h"
#include "automation/dslrfocusstacking.h"
#include "automation/dslrintervaltimer.h"
#include "automation/dslrlrtimelapse.h"
#include "automation/dslrskystacking.h"
#include "device/camerafilename.h"
#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicesettings.h"
#include "device/dslrfocuspoint.h"
#include "device/dslrprofile.h"
#include "device/dslrprofilemanager.h"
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
#include <QLoggingCategory>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <memory>

Q_LOGGING_CATEGORY(lcDeviceBase, "lq.device.base")

namespace {

constexpr int kEventPollMs = 25;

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

// State shared between a caller that waits and the device thread. The caller
// may give up before the device thread took the call; the call must then not
// run at all, because the caller's arguments are gone.
struct BlockingCall
{
    QMutex mutex;
    QSemaphore done;
    bool started = false;
    bool abandoned = false;
};

} // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

DslrDeviceBase::DslrDeviceBase(DslrCommunicatorBase* communicator, QObject* parent)
    : QObject(parent)
    , m_communicator(communicator)
    , m_deviceId(QUuid::createUuid())
{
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
    // The interval timer's loop calls into the camera: stop and join it
    // before anything of the camera goes (its destructor does both), also
    // when the camera is deleted without having been closed.
    delete m_intervalTimer;
    m_intervalTimer = nullptr;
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
// Initialisation, close, events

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
        qCWarning(lcDeviceBase) << "camera could not be initialised:" << m_vendorName << m_productName;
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
        m_focusPoints.insert(index, point);
        connect(point, &DslrFocusPoint::isSetChanged, this, &DslrDeviceBase::onFocusPointCheckedChanged);
        connect(point, &DslrFocusPoint::focusPointChanged, this, &DslrDeviceBase::onFocusPointValueChanged);
    }

    m_eventTimer = new QTimer(this);
    connect(m_eventTimer, &QTimer::timeout, this, &DslrDeviceBase::onEventTimeout);
    m_eventTimer->start(kEventPollMs);

    loadLastProfile();

    if (DslrSettings::instance()->liveViewAutoStart())
        changeLiveviewMode(true);

    if (IntervalChannel* channel = m_intervalChannel.data())
        channel->setChannelName(m_productName);

    setIsInitialized(true);
}

void DslrDeviceBase::closeDevice(bool isNormalStop)
{
    if (!isOnDeviceThread()) {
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

    bool closingChanged = false;
    {
        QMutexLocker locker(&m_stateMutex);
        if (!m_isClosing) {
            m_isClosing = true;
            closingChanged = true;
        }
    }
    if (closingChanged)
        emit isClosingChanged(true);

    startStopLiveviewFetch(false);
    // No delayed release or bulb end may reach a camera that is going away.
    deleteCaptureDelayTimer();
    deleteBulbTimer();

    if (isNormalStop) {
        closeDeviceImpl();
    } else if (m_isLiveviewStarted) {
        m_isLiveviewStarted = false;
        emit isLiveviewStartedChanged(false);
    }
    if (m_eventTimer)
        m_eventTimer->stop();
    setIsInitialized(false);
    emit deviceClosed(this);
}

void DslrDeviceBase::onCommunicatorError()
{
    closeDevice(false);
}

void DslrDeviceBase::onEventTimeout()
{
    // While a relay client drives this camera, its events are the client's.
    if (isProxyDevice())
        return;
    pollEvents();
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
    if (m_vendorName == name)
        return;
    m_vendorName = name;
    emit vendorNameChanged();
}

void DslrDeviceBase::setProductName(const QString& name)
{
    if (m_productName == name)
        return;
    m_productName = name;
    emit productNameChanged();
}

void DslrDeviceBase::setDeviceSerial(const QString& serial)
{
    if (m_deviceSerial == serial)
        return;
    m_deviceSerial = serial;
    emit deviceSerialChanged();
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
    changeBusyStatus(m_busyStatus.load() & ~mask);
}

void DslrDeviceBase::assignBusyStatus(uint status)
{
    changeBusyStatus(status);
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
    if (storeIfChanged(m_remainingFreeImages, value))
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
// Property table

void DslrDeviceBase::addDslrProperty(DslrPropertyBase* property)
{
    if (!property)
        return;
    QMutexLocker locker(&m_propertyMutex);
    if (!m_properties.contains(property->propertyCode()))
        m_properties.insert(property->propertyCode(), property);
}

DslrPropertyBase* DslrDeviceBase::dslrProperty(quint16 code) const
{
    QMutexLocker locker(&m_propertyMutex);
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
    if (!property || !value.isValid() || property->currentValue() == value)
        return;
    setDslrPropertyValueImpl(property, value, 0);
}

// ---------------------------------------------------------------------------
// Focus points, interval channel, driver services

DslrFocusPoint* DslrDeviceBase::focusPoint(int index) const
{
    return m_focusPoints.value(index, nullptr);
}

void DslrDeviceBase::clearFocusPoints()
{
    for (DslrFocusPoint* point : qAsConst(m_focusPoints))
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

void DslrDeviceBase::addGpsInfo(const QString& filePath) const
{
    if (DslrSettings::instance()->imageAddGpsInfo())
        DslrGpsHelper::instance()->addImage(filePath);
}

void DslrDeviceBase::reportImageDownloadProgress(qulonglong bytes)
{
    emit imageDownloadProgressing(this, bytes);
}

DslrImageProgress* DslrDeviceBase::imageProgress() const
{
    return m_imageProgress.data();
}

void DslrDeviceBase::setImageProgress(DslrImageProgress* progress)
{
    m_imageProgress = progress;
}

// ---------------------------------------------------------------------------
// Blocking calls

bool DslrDeviceBase::runBlocking(const std::function<void()>& call)
{
    if (isOnDeviceThread()) {
        call();
        return true;
    }
    auto state = std::make_shared<BlockingCall>();
    const bool posted = QMetaObject::invokeMethod(
        this,
        [state, call]() {
            {
                QMutexLocker locker(&state->mutex);
                if (state->abandoned)
                    return;
                state->started = true;
            }
            call();
            state->done.release();
        },
        Qt::QueuedConnection);
    if (!posted)
        return false;
    if (state->done.tryAcquire(1, BlockingCallWaitMs))
        return true;
    {
        QMutexLocker locker(&state->mutex);
        if (!state->started) {
            state->abandoned = true;
            qCWarning(lcDeviceBase) << "device thread did not take a blocking call within" << BlockingCallWaitMs
                                    << "ms";
            return false;
        }
    }
    // The call is running: it only waits on the transport, whose waits end.
    state->done.acquire();
    return true;
}

bool DslrDeviceBase::setPropertyValue(DslrPropertyBase* property, const QVariant& value, bool update,
                                      quint16 subPropertyCode)
{
    if (!property)
        return false;
    bool result = false;
    QPointer<DslrPropertyBase> guarded(property);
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

void DslrDeviceBase::deleteImage(DslrImageObject* object)
{
    QPointer<DslrImageObject> guarded(object);
    runBlocking([this, guarded]() {
        if (guarded)
            deleteImageImpl(guarded.data());
    });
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

// ---------------------------------------------------------------------------
// Queued property writes and stepping

void DslrDeviceBase::setDslrPropertyValue(QObject* property, QVariant value, quint16 subPropertyCode)
{
    if (!isOnDeviceThread()) {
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
    if (!dslrProperty || dslrProperty->device() != this)
        return;
    if (!setDslrPropertyValueImpl(dslrProperty, value, subPropertyCode))
        qCDebug(lcDeviceBase) << "property write not sent:" << Qt::hex << dslrProperty->propertyCode();
}

void DslrDeviceBase::setDslrPropertyValue(quint16 code, QVariant value, quint16 subPropertyCode)
{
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
    const qint64 delta = qint64(step) * stepValue;
    qint64 candidate = current + delta;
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
    if (index < 0 || count == 0)
        return;
    index = int(qBound<qint64>(0, qint64(index) + step, count - 1));
    if (!isPropertyValueSkipped(property, values.at(index))) {
        setPropertyValue(property, values.at(index), true, 0);
        return;
    }
    // Only single steps look further for the next value that is shown.
    if (step == 1) {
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
    const QVariant shutterSpeed = m_blvShutterSpeed;
    const QVariant aperture = m_blvAperture;
    const QVariant iso = m_blvIso;
    const QVariant exposureCompensation = m_blvExposureCompensation;
    const QVariant programMode = m_blvExposureProgramMode;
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
    if (m_isBlvEnabled == value)
        return;
    // The sequences set their own exposures; BLV would fight them.
    const bool engineEnabled = (m_customBracketing && m_customBracketing->isEnabled())
        || (m_skyStacking && m_skyStacking->isEnabled()) || (m_focusStacking && m_focusStacking->isEnabled());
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
    setIsBlvEnabled(!m_isBlvEnabled);
}

void DslrDeviceBase::switchCustomMode(int mode)
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "switchCustomMode", Qt::QueuedConnection, Q_ARG(int, mode));
        return;
    }
    if (m_customBracketing)
        m_customBracketing->setEnabled(mode == 1);
    if (m_skyStacking)
        m_skyStacking->setEnabled(mode == 2);
    if (m_focusStacking)
        m_focusStacking->setEnabled(mode == 4);
    const bool engineEnabled = (m_customBracketing && m_customBracketing->isEnabled())
        || (m_skyStacking && m_skyStacking->isEnabled()) || (m_focusStacking && m_focusStacking->isEnabled());
    if (m_isBlvEnabled && (engineEnabled || mode == 8)) {
        m_isBlvEnabled = false;
        restoreBlvValues();
        emit isBlvEnabledChanged(false);
    }
}

// ---------------------------------------------------------------------------
// Driver interface: what the base does when a driver does not supply it

bool DslrDeviceBase::isPropertyValueSkipped(DslrPropertyBase*, const QVariant&) const
{
    return false;
}

bool DslrDeviceBase::isOperationSupported(quint16) const
{
    return true;
}

DslrPropertyBase* DslrDeviceBase::shutterSpeedProperty() const { return nullptr; }
DslrPropertyBase* DslrDeviceBase::apertureProperty() const { return nullptr; }
DslrPropertyBase* DslrDeviceBase::isoProperty() const { return nullptr; }
DslrPropertyBase* DslrDeviceBase::exposureCompensationProperty() const { return nullptr; }
DslrPropertyBase* DslrDeviceBase::flashCompensationProperty() const { return nullptr; }
DslrPropertyBase* DslrDeviceBase::whiteBalanceProperty() const { return nullptr; }
DslrPropertyBase* DslrDeviceBase::exposureProgramModeProperty() const { return nullptr; }
DslrPropertyBase* DslrDeviceBase::batteryLevelProperty() const { return nullptr; }
DslrPropertyBase* DslrDeviceBase::focalLengthProperty() const { return nullptr; }

double DslrDeviceBase::evStepValue() const
{
    return 1.0 / 3.0;
}

double DslrDeviceBase::isoStepValue() const
{
    return 1.0 / 3.0;
}

void DslrDeviceBase::formatPropertyValue(DslrPropertyBase*, const QVariant&, double& number, QString& text) const
{
    number = 0.0;
    text.clear();
}

double DslrDeviceBase::shutterSpeedToSeconds(const QVariant&) const { return 0.0; }
double DslrDeviceBase::shutterSpeedSeconds() const { return 0.0; }
double DslrDeviceBase::apertureToFNumber(const QVariant&) const { return 0.0; }
double DslrDeviceBase::fNumber() const { return 0.0; }
double DslrDeviceBase::isoToNumber(const QVariant&) const { return 0.0; }
double DslrDeviceBase::isoNumber() const { return 0.0; }
bool DslrDeviceBase::isManualExposureMode() const { return false; }
bool DslrDeviceBase::isAutoIsoEnabled() const { return false; }
bool DslrDeviceBase::isRawOnly() const { return false; }
bool DslrDeviceBase::isJpegOnly() const { return false; }
bool DslrDeviceBase::isRawPlusJpeg() const { return false; }

QString DslrDeviceBase::lrTimelapseRequirements() const
{
    return QStringLiteral("LrTimelapse mode not supported on this device");
}

bool DslrDeviceBase::initializeDevice()
{
    return false;
}

void DslrDeviceBase::closeDeviceImpl() {}

void DslrDeviceBase::pollEvents() {}

bool DslrDeviceBase::setDslrPropertyValueImpl(DslrPropertyBase*, const QVariant&, quint16)
{
    return false;
}

bool DslrDeviceBase::performCaptureImpl(quint64, bool, bool)
{
    qCWarning(lcDeviceBase) << "this camera cannot take pictures:" << m_vendorName << m_productName;
    return false;
}

void DslrDeviceBase::continueCaptureImpl() {}

void DslrDeviceBase::decodeLvFrame(LvData*, cv::Mat&, cv::Mat&, cv::Mat&, bool&) {}

void DslrDeviceBase::startMovieRecordingImpl() {}
void DslrDeviceBase::stopMovieRecordingImpl() {}
void DslrDeviceBase::moveFocusImpl(quint8, quint16) {}
void DslrDeviceBase::stopContinousCaptureImpl() {}
void DslrDeviceBase::stopBulbCaptureImpl() {}
void DslrDeviceBase::cancelMirrorUpImpl() {}
void DslrDeviceBase::changeHostModeImpl(bool) {}
void DslrDeviceBase::changeLiveviewModeImpl(bool) {}
void DslrDeviceBase::changeMovieRecordingModeImpl(bool) {}
void DslrDeviceBase::performAfImpl(bool) {}

bool DslrDeviceBase::setPropertyValueImpl(DslrPropertyBase*, const QVariant&, bool, quint16)
{
    return false;
}

void DslrDeviceBase::loadThumbImpl(DslrThumb* thumb)
{
    if (thumb)
        emit thumb->thumbLoadFinished(false);
}

void DslrDeviceBase::refreshObjListImpl(DslrImageObject*) {}
void DslrDeviceBase::downloadImageObjectImpl(DslrImageObject*) {}
void DslrDeviceBase::deleteImageImpl(DslrImageObject*) {}
void DslrDeviceBase::changeLvFocusImpl(int, int) {}

DslrBuffer* DslrDeviceBase::fetchLvFrame()
{
    return nullptr;
}

void DslrDeviceBase::changeLvZoomRatioImpl(int, int) {}
void DslrDeviceBase::toggleQuickZoomImpl() {}
void DslrDeviceBase::changeQuickZoomImpl() {}
void DslrDeviceBase::focusPointRememberImpl(int) {}
void DslrDeviceBase::focusPointMoveToImpl(int) {}
void DslrDeviceBase::onPerformCapture(IntervalFrame*, quint8) {}
