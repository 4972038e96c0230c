#pragma once
// The vendor-independent camera: one object per connected camera, whatever
// the transport and the maker. It owns the transport, the property table, the
// per-device options, the two remembered focus points and the automation
// engines, holds the state the camera screen shows, and runs the capture flow
// on top of the driver's single exposure. Vendor drivers derive from it and
// supply the virtual operations below.
//
// A device lives on its own "dslr device worker" thread. Every public
// operation that acts on the camera re-posts itself to that thread when it is
// called from elsewhere; only setPropertyValue, loadThumb and deleteImage make
// their caller wait (bounded), because the caller needs the result.

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariant>

#include "core/guardedvalue.h"
#include "device/savefolderwatch.h"
#include "interval/intervalchannel.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class DslrBuffer;
class QThreadPool;
class DslrCommunicatorBase;
class DslrCustomBracketing;
class DslrDeviceSettings;
class DslrFocusPoint;
class DslrFocusStacking;
class DslrImageObject;
class DslrImageProgress;
class DslrIntervalTimer;
class DslrLrTimelapse;
class DslrProfile;
class DslrPropertyBase;
class DslrSkyStacking;
class DslrThumb;
class IntervalFrame;
class LvData;
struct LvPipelineStats;
struct DslrLvState;
class QTimer;
namespace cv {
class Mat;
}

class DslrDeviceBase : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUuid deviceId READ deviceId CONSTANT)
    Q_PROPERTY(QString vendorName READ vendorName WRITE setVendorName NOTIFY vendorNameChanged)
    Q_PROPERTY(QString productName READ productName WRITE setProductName NOTIFY productNameChanged)
    Q_PROPERTY(QString deviceSerial READ deviceSerial WRITE setDeviceSerial NOTIFY deviceSerialChanged)
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY isInitializedChanged)
    Q_PROPERTY(uint busyStatus READ busyStatus NOTIFY busyStatusChanged)
    Q_PROPERTY(bool hasLiveview READ hasLiveview NOTIFY hasLiveviewChanged)
    Q_PROPERTY(bool isLiveviewStarted READ isLiveviewStarted NOTIFY isLiveviewStartedChanged)
    Q_PROPERTY(bool isPerformingCapture READ isPerformingCapture NOTIFY isPerformingCaptureChanged)
    Q_PROPERTY(bool isBlvEnabled READ isBlvEnabled WRITE setIsBlvEnabled NOTIFY isBlvEnabledChanged)
    Q_PROPERTY(bool inCaptureDelay READ inCaptureDelay NOTIFY inCaptureDelayChanged)
    Q_PROPERTY(QString remainingFreeImages READ remainingFreeImages NOTIFY remainingFreeImagesChanged)

public:
    enum BusyStatusBit : uint {
        BUSY_CAPTURE = 0x1,
        BUSY_BULB = 0x2,
        BUSY_CAPTURE_DELAY = 0x4,
        BUSY_DOWNLOAD = 0x8,
        BUSY_CUSTOM_BRACKETING = 0x20,
        BUSY_CONTINUOUS_CAPTURE = 0x80,
        BUSY_STARTING_LIVEVIEW = 0x200,
        BUSY_SKY_STACKING = 0x400,
        BUSY_FOCUS_STACKING = 0x800,
        BUSY_MIRROR_UP = 0x1000,
        // A sequence step waits for the user: its pictures could not be
        // saved (set together with the sequence's own bit).
        BUSY_SEQUENCE_HELD = 0x2000,
    };
    Q_ENUM(BusyStatusBit)

    // How long a caller of setPropertyValue, loadThumb or deleteImage waits
    // for the device thread to take the call. The device thread only ever
    // waits on its transport, whose waits are bounded, so this is only
    // reached when that thread no longer runs its event loop.
    static constexpr int BlockingCallWaitMs = 30000;

    // The end of one picture's download (downloadImageObjectBatched): its
    // final path, or empty when it was not saved.
    using PictureDone = std::function<void(const QString& path)>;

    // Takes ownership of the transport (may be null for a device without
    // one). Registers the camera's interval-controller channel.
    explicit DslrDeviceBase(DslrCommunicatorBase* communicator, QObject* parent = nullptr);
    ~DslrDeviceBase() override;

    // ---- Driver interface, in the order the drivers know it ----

    // Whether the driver hides this value from lists and stepping.
    virtual bool isPropertyValueSkipped(DslrPropertyBase* property, const QVariant& value) const;
    virtual bool isOperationSupported(quint16 operationCode) const;
    // Remembers the current shutter speed, aperture, ISO, exposure
    // compensation and exposure program mode (empty for a missing property).
    Q_INVOKABLE virtual void saveBlvValues();
    // Writes the remembered values back, remembering the current ones first:
    // two restores in a row leave the camera as it was.
    Q_INVOKABLE virtual void restoreBlvValues();
    virtual DslrPropertyBase* shutterSpeedProperty() const;
    virtual DslrPropertyBase* apertureProperty() const;
    virtual DslrPropertyBase* isoProperty() const;
    virtual DslrPropertyBase* exposureCompensationProperty() const;
    virtual DslrPropertyBase* flashCompensationProperty() const;
    virtual DslrPropertyBase* whiteBalanceProperty() const;
    virtual DslrPropertyBase* exposureProgramModeProperty() const;
    virtual DslrPropertyBase* batteryLevelProperty() const;
    virtual DslrPropertyBase* focalLengthProperty() const;
    virtual double evStepValue() const;
    virtual double isoStepValue() const;
    virtual void formatPropertyValue(DslrPropertyBase* property, const QVariant& value, double& number,
                                     QString& text) const;
    virtual double shutterSpeedToSeconds(const QVariant& value) const;
    virtual double shutterSpeedSeconds() const;
    virtual double apertureToFNumber(const QVariant& value) const;
    virtual double fNumber() const;
    virtual double isoToNumber(const QVariant& value) const;
    virtual double isoNumber() const;
    virtual bool isManualExposureMode() const;
    virtual bool isAutoIsoEnabled() const;
    virtual bool isRawOnly() const;
    virtual bool isJpegOnly() const;
    virtual bool isRawPlusJpeg() const;
    virtual QString lrTimelapseRequirements() const;

protected:
    // Every concrete camera supplies these five. The base answers as a camera
    // that cannot be used: it never initialises, polls and writes nothing and
    // takes no picture.
    virtual bool initializeDevice();
    virtual void closeDeviceImpl();
    virtual void pollEvents();
    // False: the write was not sent.
    virtual bool setDslrPropertyValueImpl(DslrPropertyBase* property, const QVariant& value,
                                          quint16 subPropertyCode);
    // Starts one exposure. True: an exposure is under way and the driver
    // reports its end through captureFinished and notifyCaptureComplete.
    // False: nothing was released; the base then finishes the capture itself
    // so that no sequence, busy bit or interval frame waits for it.
    virtual bool performCaptureImpl(quint64 bulbTime, bool af, bool isIntervalCapture);

    virtual void continueCaptureImpl();
    virtual void decodeLvFrame(LvData* job, cv::Mat& image, cv::Mat& overlay, cv::Mat& pictureInPicture,
                               bool& noGhost);
    virtual void startMovieRecordingImpl();
    virtual void stopMovieRecordingImpl();
    virtual void moveFocusImpl(quint8 direction, quint16 steps);
    virtual void stopContinousCaptureImpl();
    virtual void stopBulbCaptureImpl();
    virtual void cancelMirrorUpImpl();
    virtual void changeHostModeImpl(bool on);
    virtual void changeLiveviewModeImpl(bool on);
    virtual void changeMovieRecordingModeImpl(bool on);
    virtual void performAfImpl(bool on);
    virtual bool setPropertyValueImpl(DslrPropertyBase* property, const QVariant& value, bool update,
                                      quint16 subPropertyCode);
    virtual void loadThumbImpl(DslrThumb* thumb);
    virtual void refreshObjListImpl(DslrImageObject* object);
    virtual void downloadImageObjectImpl(DslrImageObject* object);
    // Calls `done` once, on this thread; a camera without gallery
    // downloads saves nothing.
    virtual void downloadImageObjectBatchedImpl(DslrImageObject* object, const PictureDone& done);
    // True when the camera answered that the object is gone.
    virtual bool deleteImageImpl(DslrImageObject* object);
    virtual void changeLvFocusImpl(int fx, int fy);
    // A frame just read from the camera, owned by the caller; null: none.
    // A driver whose request failed says so before it returns null
    // (noteLvFrameFailed, noteLvFrameRefused); a null without a word is
    // "nothing new this time".
    virtual DslrBuffer* fetchLvFrame();
    // Reads the camera's live-view state again; its reaction sets
    // isLiveviewStarted. Called when the camera refused frames.
    virtual void readLiveviewState();
    virtual void changeLvZoomRatioImpl(int currentIndex, int amount);
    virtual void toggleQuickZoomImpl();
    virtual void changeQuickZoomImpl();
    virtual void focusPointRememberImpl(int index);
    virtual void focusPointMoveToImpl(int index);

public Q_SLOTS:
    // The interval controller's capture request for this camera.
    virtual void onPerformCapture(IntervalFrame* frame, quint8 channel);

public:
    // ---- Identity ----
    QUuid deviceId() const { return m_deviceId; }
    // Fixed for the device's life.
    DslrCommunicatorBase* communicator() const { return m_communicator; }
    // The texts are copies made under their writer's lock: the driver
    // writes them on the device thread while the window reads them.
    QString vendorName() const { return m_vendorName.get(); }
    QString productName() const { return m_productName.get(); }
    // The camera as the user is told of it: its vendor's and its product's name.
    QString shownName() const { return QStringLiteral("%1 %2").arg(vendorName(), productName()); }
    QString deviceSerial() const { return m_deviceSerial.get(); }
    void setVendorName(const QString& name);
    void setProductName(const QString& name);
    void setDeviceSerial(const QString& serial);

    // ---- Lifecycle ----
    bool isInitialized() const { return m_isInitialized; }
    bool isNormalStop() const { return m_isNormalStop; }
    bool isClosing() const;
    bool isActiveDevice() const;
    void setIsActiveDevice(bool value);
    bool isProxyDevice() const;
    void setIsProxyDevice(bool value);

    // ---- Busy status ----
    uint busyStatus() const { return m_busyStatus.load(); }
    // OR in / take out the bits; a change emits busyStatusChanged(old, new).
    void setBusyStatusBits(uint mask);
    void clearBusyStatusBits(uint mask);
    // Sets the bits and keeps them set until the matching release, whatever
    // clears them meanwhile: a job of many steps (a download of many
    // pictures) is busy once, from its start to its end, rather than on
    // and off with every step. Holds nest. Device thread.
    void holdBusyStatusBits(uint mask);
    void releaseBusyStatusBits(uint mask);

    // ---- State values (getters read from any thread) ----
    // Scalars are atomic; the text is a copy made under its lock.
    bool hasLiveview() const { return m_hasLiveview; }
    bool hasMovieRecording() const { return m_hasMovieRecording; }
    bool hasApertureRamping() const { return m_hasApertureRamping; }
    bool hasHostMode() const { return m_hasHostMode; }
    bool hasBulbMode() const { return m_hasBulbMode; }
    bool hasMirrorUp() const { return m_hasMirrorUp; }
    bool hasFocusMovement() const { return m_hasFocusMovement; }
    bool hasFocusStep() const { return m_hasFocusStep; }
    bool hasAngleLevel() const { return m_hasAngleLevel; }
    bool hasAngleLevelPitching() const { return m_hasAngleLevelPitching; }
    bool hasAngleLevelYawing() const { return m_hasAngleLevelYawing; }
    bool isLiveviewStarted() const { return m_isLiveviewStarted; }
    bool isLiveviewMovieMode() const { return m_isLiveviewMovieMode; }
    bool isHostModeEnabled() const { return m_isHostModeEnabled; }
    bool isBulbModeEnabled() const { return m_isBulbModeEnabled; }
    bool isLiveviewFetchEnabled() const { return m_isLiveviewFetchEnabled; }
    bool isMovieRecordingStarted() const { return m_isMovieRecordingStarted; }
    bool isContinousCaptureEnabled() const { return m_isContinousCaptureEnabled; }
    bool isMirrorUp() const { return m_isMirrorUp; }
    bool isMirrorUpEnabled() const { return m_isMirrorUpEnabled; }
    bool isPerformingManualFocus() const { return m_isPerformingManualFocus; }
    bool isPerformingAf() const;
    bool isPerformingCapture() const { return m_isPerformingCapture; }
    bool isPerformingBulbCapture() const { return m_isPerformingBulbCapture; }
    bool isLvManualFocusEnabled() const;
    bool isLvGhostEnabled() const;
    bool isBlvEnabled() const { return m_isBlvEnabled; }
    bool inCaptureDelay() const { return m_inCaptureDelay; }
    // The last capture the camera was asked for belongs to a sequence (an
    // interval run, a bracketing, sky-stacking or focus-stacking series).
    // Its pictures arrive after the exposure, often after the sequence has
    // ended; this tells them from a single capture's. Any thread.
    bool isSequenceCapture() const { return m_isSequenceCapture; }
    double angleLevel() const { return m_angleLevel; }
    double angleLevelPitching() const { return m_angleLevelPitching; }
    double angleLevelYawing() const { return m_angleLevelYawing; }
    double exposureIndicatorValue() const { return m_exposureIndicatorValue; }
    int lvZoomValue() const;
    qulonglong lvRemain() const;
    double lvSharpnesIndex() const;
    QString remainingFreeImages() const { return m_remainingFreeImages.get(); }
    int focusPointAmount() const { return m_focusPointAmount; }
    int focusPointStep() const { return m_focusPointStep; }
    bool icPerformCapture() const;
    bool icNotifyCaptureComplete() const;
    // ms since the epoch; 0 before the first recording.
    qint64 movieRecordingStartTime() const { return m_movieRecordingStartTime; }

    // Setters store and signal only a change. Drivers call them on the
    // device thread; the mutex-guarded ones are safe from any thread.
    void setHasLiveview(bool value);
    void setHasMovieRecording(bool value);
    void setHasApertureRamping(bool value);
    void setHasHostMode(bool value);
    void setHasBulbMode(bool value);
    void setHasMirrorUp(bool value);
    void setHasFocusMovement(bool value);
    void setHasFocusStep(bool value);
    void setHasAngleLevel(bool value);
    void setHasAngleLevelPitching(bool value);
    void setHasAngleLevelYawing(bool value);
    // Clearing it also switches the live-view fetch off.
    void setIsLiveviewStarted(bool value);
    void setIsLiveviewMovieMode(bool value);
    void setIsHostModeEnabled(bool value);
    void setIsBulbModeEnabled(bool value);
    // Setting it records the recording's start time.
    void setIsMovieRecordingStarted(bool value);
    void setIsContinousCaptureEnabled(bool value);
    void setIsMirrorUp(bool value);
    void setIsMirrorUpEnabled(bool value);
    void setIsPerformingManualFocus(bool value);
    void setIsPerformingAf(bool value);
    // These two also set or clear BUSY_CAPTURE and BUSY_BULB.
    void setIsPerformingCapture(bool value);
    void setIsPerformingBulbCapture(bool value);
    // Clearing it also disables a focus-stacking engine that is not running.
    void setIsLvManualFocusEnabled(bool value);
    void setIsLvGhostEnabled(bool value);
    void setAngleLevel(double value);
    void setAngleLevelPitching(double value);
    void setAngleLevelYawing(double value);
    void setExposureIndicatorValue(double value);
    void setLvZoomValue(int value);
    void setLvRemain(qulonglong value);
    void setLvSharpnesIndex(double value);
    void setRemainingFreeImages(const QString& value);
    void setFocusPointAmount(int value);
    void setFocusPointStep(int value);
    void setIcPerformCapture(bool value);
    void setIcNotifyCaptureComplete(bool value);

    // ---- Live view (dslrdevicebaseliveview.cpp, dslrdevicebaselvdraw.cpp) ----
    // A reference-counted copy of the published frame (8-bit RGB, never
    // written after publishing); empty when there is none. Any thread.
    cv::Mat lvFrame() const;
    // When the published frame's processing started, ms since the epoch.
    qint64 lvFrameTime() const;
    // Publishes `image` when `timeMs` is later than the published frame's
    // time; emits lvFrameChanged in any case.
    void setLvFrame(const cv::Mat& image, qint64 timeMs);
    // The live-view item's click and key; the next frame job carries them to
    // the driver and clears them. Any thread.
    void setLvMouseClick(double itemWidth, double itemHeight, int x, int y);
    void setLvFocusRectKey(int key);
    // Puts a frame (owned from now on) behind the waiting ones; when more
    // than three wait, the oldest is dropped. A copy of the picture queued
    // last is dropped instead while that one waits, and after it was taken
    // until it has stood for two passes of the frame job. The fetch tick
    // uses it; so can a driver whose camera pushes its frames. Any thread.
    void queueLvFrame(DslrBuffer* frame);
    // The same with the moment the frame was fetched (us since the epoch).
    void queueLvFrame(DslrBuffer* frame, qint64 fetchedAtUs);
    // Frames waiting for the live-view thread.
    int lvQueueDepth() const;
    LvPipelineStats lvStats() const;
    // One pass of the live-view thread: the oldest queued frame becomes a
    // job that is decoded, processed and published, then deleted.
    void processLvFrame();
    // The frame job on a job that has a frame; the caller owns the job.
    // OpenCV's exceptions drop the frame with a log line.
    void processLvImage(LvData* job);

    // Drawing services for the drivers' decoders, on a BGR image.
    // Crop frames, aspect-ratio masks and grid, from the job's modes.
    static void drawLvOverlays(cv::Mat& image, int refWidth, int refHeight, const LvData* job);
    static void drawLvLevelBar(cv::Mat& image, int x, int y, int w, int h, int value, int marker, int range);
    // The picture, shrunk, added into the image's lower right corner.
    static void drawLvPictureInPicture(cv::Mat& image, const cv::Mat& picture);
    // The threads ghost pictures are read on, every camera's, apart from
    // the program's shared pool.
    static constexpr int GhostReadThreads = 2;
    static QThreadPool& ghostReadPool();
    // A live-view JPEG as a BGR picture; empty unless it is whole (start and
    // end markers, trailing zero padding allowed) and decodes.
    cv::Mat decodeLvJpeg(const char* data, int size);
    // Any live-view JPEG picture, whole or not: decoded under the live-view
    // bounds. A frame that claims more than live view ever has is dropped,
    // logged once per live-view stream.
    cv::Mat decodeLvPicture(const uchar* data, qint64 size);
    // A black overlay of the picture's size and type for the decoder to
    // draw on, blended in at half strength by the frame job: the camera's
    // kept buffer, or a new one while another job still holds that.
    cv::Mat blackLvOverlay(const cv::Mat& picture);

    // ---- Property table (filled on the device thread, read from any) ----
    // The first property entered under a code stays.
    void addDslrProperty(DslrPropertyBase* property);
    DslrPropertyBase* dslrProperty(quint16 code) const;
    bool hasDslrProperty(quint16 code) const;
    // The property's current value; empty for a null property.
    QVariant propertyValue(DslrPropertyBase* property) const;
    // Sends a valid value that differs from the current one (sub-code 0).
    void setPropertyValueIfChanged(DslrPropertyBase* property, const QVariant& value);

    // ---- Owned parts (created by initialize) ----
    DslrDeviceSettings* deviceSettings() const { return m_deviceSettings; }
    DslrCustomBracketing* customBracketing() const { return m_customBracketing; }
    DslrSkyStacking* skyStacking() const { return m_skyStacking; }
    DslrFocusStacking* focusStacking() const { return m_focusStacking; }
    DslrLrTimelapse* lrTimelapse() const { return m_lrTimelapse; }
    DslrIntervalTimer* intervalTimer() const { return m_intervalTimer; }
    IntervalChannel* intervalChannel() const { return m_intervalChannel.data(); }
    DslrFocusPoint* focusPoint(int index) const;
    // Every focus point becomes unset (the lens is about to move).
    void clearFocusPoints();

    // ---- Services for the drivers ----
    // The path of the camera's `fileName` inside the image save folder
    // (CameraFileName::pathInFolder); empty when the name is refused.
    QString saveFilePath(const QString& fileName) const;
    void addGpsInfo(const QString& filePath) const;
    // Tells the user (the status log, through statusMessage, and the
    // window, through saveFailed) that the camera's picture `cameraName`
    // could not be saved in `folder` (empty: the image save folder), and why;
    // `folderRefused` as saveFailed has it (a folder that is not there
    // always is); `onCard`: the picture stays on the camera's card.
    void reportPictureNotSaved(const QString& cameraName, const QString& reason,
                               const QString& folder = QString(), bool folderRefused = false, bool onCard = false);
    // Tells the user, in the status log and in a message, what a sequence
    // did on its own.
    void reportSequenceNotice(const QString& text);
    // A line for the status log only.
    void reportStatusLine(const QString& text);
    // Asks the camera for its current settings now, for a caller on the
    // device thread that waits for a written value to come back.
    virtual void readBackProperties();
    // A picture of this camera was saved at `path`: in the save folder it
    // shows the folder takes pictures, and its size is the measure of the
    // room the next one needs. Any thread.
    void notePictureSaved(const QString& path);
    // Whether the sound trigger may release now: after a picture could not
    // be saved (or while a picture from buffer memory has nowhere to go) the
    // trigger pauses, and the user is told once; it stays on, and goes on
    // by itself at the first sound that finds the folder taking pictures
    // again. Any thread.
    bool soundTriggerMayCapture();
    // A sequence step held for the save folder (BUSY_SEQUENCE_HELD): the
    // user goes on with it, or its sequence is stopped. Stopping releases
    // nothing more: every sequence of the held run ends at once and a
    // bracketing series sets the camera back to its own value before any
    // later request is served. Any thread; nothing happens when no step is
    // held.
    void goOnWithHeldSequence();
    void stopHeldSequence();
    // Why the step held now waits, in a few words for the busy panel
    // ("pictures could not be saved", "the save folder is not there (card
    // removed?)", "the save folder cannot take the next picture"); empty
    // when none is held. Any thread.
    QString heldSequenceReason() const;
    void reportImageDownloadProgress(qulonglong bytes);
    // A tracking copy made under the lock: the button model sets it on the
    // GUI thread while download jobs read it on the pool.
    QPointer<DslrImageProgress> imageProgress() const;
    void setImageProgress(DslrImageProgress* progress);
    // Tells the interval controller that this frame's capture is over, when
    // it asked to be told.
    void notifyCaptureComplete();
    // performCaptureImpl with the failure path: a release that did not
    // happen still finishes the capture, later, on the device thread. For
    // drivers that release from their own entry points (the interval
    // controller's frame).
    bool releaseShutter(quint64 bulbTime, bool af, bool isIntervalCapture);
    // Before a release: a sequence pauses once after a picture could not be
    // saved, and a picture bound for buffer memory only is sent to the card
    // or not taken while the save folder cannot take it. True when the
    // release is held or dropped (the user has been told).
    bool holdReleaseForSave(quint64 bulbTime, bool af, bool isIntervalCapture);
    // The user's shutter press goes on with a held sequence step; false when
    // none is held.
    bool resumeHeldRelease();
    // Finishes the capture in progress from the event loop, as when the
    // camera reported its end: a sequence's next step is then never shot
    // from inside the current one.
    void finishCaptureLater();
    // Opens the bulb window; ms above 0 closes it through the driver later.
    void startBulbTimer(int ms);
    qint64 bulbElapsedTime() const;
    qint64 captureDelayRemainTime() const;

    // ---- Capture flow (device thread; the public entry points re-post) ----
    // The first shot of a running engine or one plain exposure.
    void performCaptureNow(quint64 bulbTime, bool isIntervalCapture);
    // One step of the running sequences; false when none was shot.
    bool bracketingCapture(bool af);
    bool skyStackingCapture();
    // True when the focus-stacking sequence is over.
    bool focusStackingNextFrame();
    // The end of an exposure, from the driver or a sequence engine.
    void captureFinished();
    // Switches the capture delay on (busy status exactly BUSY_CAPTURE_DELAY)
    // or off.
    void startCaptureDelay(bool on);

    // ---- Blocking property write ----
    // Off the device thread the caller waits (bounded) for the driver's
    // answer; false also when the device thread did not take the call.
    bool setPropertyValue(DslrPropertyBase* property, const QVariant& value, bool update,
                          quint16 subPropertyCode);
    bool setPropertyValue(DslrPropertyBase* property, const QVariant& value, bool update);
    bool setPropertyValue(DslrPropertyBase* property, const QVariant& value);

    // ---- Profiles ----
    // The device's part of a profile's settings document.
    QJsonObject profileDocument(int profileType, bool isLast) const;
    // Applies a document; false when a section could not be taken.
    bool applyProfileDocument(int profileType, const QJsonObject& settings, bool isLast);
    // Stores the current settings of the profile's type in the profile;
    // false when nothing could be written.
    bool saveProfileSettings(DslrProfile* profile);
    // Same as saveProfileSettings.
    bool profileSettings(DslrProfile* profile);
    // Applies the profile's stored settings; false for a null profile or a
    // section no engine could take.
    bool loadProfileSettings(DslrProfile* profile);
    // Applies every last-used profile of this camera.
    void loadLastProfile();
    // Saves the settings of that type into the camera's last-used profile,
    // making one named "Last" when there is none.
    void saveLastProfile(int profileType);

public Q_SLOTS:
    void initialize();
    // Normal stop (true) says goodbye to the camera; an abnormal one does
    // not. Runs once: later calls and late transport errors do nothing.
    void closeDevice(bool isNormalStop = true);

    void performCapture(quint64 bulbTime, bool isIntervalCapture = false);
    void cancelCaptureDelay();
    void performMirrorUpCapture(quint64 bulbTime);
    void cancelMirrorUp();
    void stopBulbCapture();
    void stopContinousCapture();

    void performAf(bool on);
    void moveFocus(quint8 direction, quint16 steps);
    void focusPointRemember(int index);
    void focusPointMoveTo(int index);
    void changeHostMode(bool on);
    void changeLiveviewMode(bool on);
    void changeMovieRecordingMode(bool on);
    void startStopMovieRecording(bool start);
    void changeLvFocus(int fx, int fy);
    void changeLvZoomRatio(int currentIndex, int amount);
    void toggleQuickZoom();
    void changeQuickZoom();
    // The live-view fetch switch: on (only while the camera's live view is
    // started) starts the 20 ms frame requests and the "lv fetch worker"
    // thread; off stops both (waiting for the worker's loop
    // to end), drops the queued frames and clears the published picture.
    void startStopLiveviewFetch(bool on);
    // The views that show this camera's frames say here whether they want
    // them (each by its own address, only compared). Wanting them starts the
    // fetch while live view runs; the fetch stops when the last view lets go,
    // so a second view of the same camera keeps its frames when the first
    // one is unbound.
    void setLiveviewFetchUser(quintptr user, bool wantsFrames);
    // Loads the image's file as the ghost image (on the ghost reads' own
    // pool); the path is read here, on the caller's thread.
    void enableLvGhost(DslrImageObject* image);
    void enableLvGhostFile(const QString& path);
    void disableLvGhost();

    void refreshObjList(DslrImageObject* object);
    void downloadImageObject(DslrImageObject* object);
    // A picture downloaded as one of many (the gallery's bulk download):
    // its bytes are fetched at once, and it is named and flushed to the
    // disk later, off the camera's thread and in one batch with the
    // pictures fetched after it. `done` runs once on the camera's thread
    // with the final path when the picture is saved, or empty when it is
    // not (told to the user as any picture not saved). The caller gives the
    // picture's nodes the path (DslrImageManager::noteDownloadedCopy), with
    // the rest of what its job changes in the tree: many pictures are told
    // the window together. No thumbnail of the copy is made. A camera that
    // goes first drops it.
    void downloadImageObjectBatched(DslrImageObject* object, const PictureDone& done);
    // Whether the last picture asked for got no answer at all from the
    // camera (its call ran out of time or the link broke), as against one
    // it answered, with the picture or with a refusal. Any thread.
    bool lastTransferUnanswered() const { return m_lastTransferUnanswered.load(); }
    // These two make the caller wait (bounded) until the driver has run.
    // deleteImage answers whether the camera deleted the object: false for a
    // refusal (a protected object), a failed exchange or a camera that does
    // not delete.
    bool deleteImage(DslrImageObject* object);
    void loadThumb(DslrThumb* thumb);

    // Queued writes: the code is looked up in the property table; an object
    // must be a property of this camera. A missing property writes nothing.
    void setDslrPropertyValue(QObject* property, QVariant value, quint16 subPropertyCode = 0);
    void setDslrPropertyValue(quint16 code, QVariant value, quint16 subPropertyCode = 0);
    // Steps the property by `step` positions of its range or list, passing
    // over values the driver skips.
    void incDecPropertyValue(quint16 code, int step);

    void setIsBlvEnabled(bool value);
    void toggleLvBLV();
    // 1 custom bracketing, 2 sky stacking, 4 focus stacking; any other value
    // none. BLV mode ends when an engine is now enabled or mode is 8.
    void switchCustomMode(int mode);

    void onPerformChannelReady(IntervalFrame* frame, quint8 channel);
    // The sequence engines' continueCapture.
    void onContinueCapture();

Q_SIGNALS:
    void vendorNameChanged();
    void productNameChanged();
    void deviceSerialChanged();
    void isInitializedChanged(DslrDeviceBase* device, bool value);
    void isClosingChanged(bool value);
    void isActiveDeviceChanged(bool value);
    void isProxyDeviceChanged(const QUuid& deviceId, bool value);
    void deviceClosed(DslrDeviceBase* device);
    void busyStatusChanged(uint oldStatus, uint newStatus);

    void hasLiveviewChanged();
    void hasMovieRecordingChanged();
    void hasApertureRampingChanged();
    void hasHostModeChanged();
    void hasBulbModeChanged();
    void hasMirrorUpChanged();
    void hasFocusMovementChanged();
    void hasFocusStepChanged();
    void hasAngleLevelChanged();
    void hasAngleLevelPitchingChanged();
    void hasAngleLevelYawingChanged();
    void isLiveviewStartedChanged(bool value);
    void isLiveviewMovieModeChanged(bool value);
    void isHostModeEnabledChanged(bool value);
    void isBulbModeEnabledChanged(bool value);
    void isLiveviewFetchEnabledChanged(bool value);
    void isMovieRecordingStartedChanged(bool value);
    void isContinousCaptureEnabledChanged();
    void isMirrorUpChanged();
    void isMirrorUpEnabledChanged();
    void isPerformingManualFocusChanged();
    void isPerformingAfChanged();
    void isPerformingCaptureChanged();
    void isPerformingBulbCaptureChanged();
    void isLvManualFocusEnabledChanged();
    void isLvGhostEnabledChanged(bool value);
    void isBlvEnabledChanged(bool value);
    void inCaptureDelayChanged(bool value);
    void angleLevelChanged();
    void angleLevelPitchingChanged();
    void angleLevelYawingChanged();
    void exposureIndicatorValueChanged(double value);
    void lvZoomValueChanged(int value);
    void lvRemainChanged(qulonglong value);
    void lvSharpnesIndexChanged();
    void remainingFreeImagesChanged(const QString& value);
    void focusPointAmountChanged();
    void focusPointStepChanged();
    void icPerformCaptureChanged();
    void icNotifyCaptureCompleteChanged();

    void imageDownloadProgressing(DslrDeviceBase* device, qulonglong bytes);
    void focusPointCheckedChanged(DslrFocusPoint* point, bool value);
    void focusPointValueChanged(DslrFocusPoint* point, int position);
    void shutterSpeedChanged(DslrPropertyBase* property);
    void exposureProgramModeChanged(DslrPropertyBase* property);
    void evStepValueChanged();
    void lvFrameChanged();
    // A line for the user's status log; emitted on the camera's thread.
    void statusMessage(const QString& text);
    // A picture could not be saved in `folder`; `reason` says why, in the
    // words of the status log ("write failed: No space left on device").
    // Once per picture, on the camera's thread. `folderRefused`: the folder
    // itself refused it (no room left, not there, read-only), so the next
    // picture would fare the same. `onCard`: the picture is on the camera's
    // card and stays there (false when it is not, or not known to be).
    void saveFailed(const QString& folder, const QString& reason, bool folderRefused, bool onCard);
    // Something a running sequence did on its own that the user must see
    // now (a paused run, a camera setting that could not be put back); the
    // same text also went to the status log.
    void sequenceNotice(const QString& text);
    // The camera ended live view on its own (it left live view, or gave no
    // picture for too long): `text` is the status log's line, which the
    // camera screen also shows where the picture was. Camera's thread.
    void liveviewEndedByCamera(const QString& text);

    // Declared for listeners; nothing in this build emits them.
    void hasExposureMeteringChanged();
    void isAngleLevelUpdateEnabledChanged();
    void lvGhostImagePathChanged();
    // A ghost picture the user chose could not be used; `text` says why, in
    // words for them.
    void lvGhostRefused(const QString& text);
    void isoStepValueChanged();
    void lvDebugInfoChanged(const QString& info);
    void imageDownloadStarting(DslrDeviceBase* device, const QString& fileName, qulonglong size);
    void imageDownloadEnding(DslrDeviceBase* device);

protected:
    void setIsInitialized(bool value);
    bool isOnDeviceThread() const;
    // The driver's release puts the picture in the camera's buffer memory
    // only, so the computer's copy is the only one.
    virtual bool capturesToBufferMemory() const;
    // The driver can release to the camera's card instead (a card is in).
    virtual bool canKeepOnCard() const;
    // The pictures this camera takes are brought into the save folder. A
    // driver that can leave them on the camera's card alone says when it
    // does: a folder that cannot take pictures then pauses no sequence.
    virtual bool picturesGoToSaveFolder() const;
    // For the driver's release: true once when this release goes to the
    // card instead of the buffer memory.
    bool takeKeepOnCard();
    // Stops the live-view fetch at once on the device thread and waits for
    // the worker's loop to end. A driver whose decoder uses its own members
    // calls it first thing in its destructor, so no frame job runs into a
    // half-destroyed driver.
    void stopLiveviewFetchNow();
    // From fetchLvFrame: the request brought no frame because it failed
    // (`why`, plain words such as "the camera did not answer"). Failures in
    // a row slow the requests down and, past a bound, end live view.
    void noteLvFrameFailed(const QString& why);
    // From fetchLvFrame: the camera answered that it is not in live view.
    // Live view ends here too, at once.
    void noteLvFrameRefused();
    // Ends the program's live view because the camera's answers say it is
    // not running: the fetch stops, the state is read again, the button
    // follows, and the status log and the camera screen tell why (`why`:
    // plain words).
    void endLiveviewByCamera(const QString& why);
    // The driver's download of a picture ended: `answered` false when the
    // camera sent no answer at all (lastTransferUnanswered).
    void noteTransferAnswered(bool answered) { m_lastTransferUnanswered = !answered; }

private Q_SLOTS:
    void onCommunicatorError();
    void onEventTimeout();
    void onCaptureDelayTimeout();
    void onBulbTimeout();
    void onLvFetchTimeout();
    void onFocusPointCheckedChanged(DslrFocusPoint* point, bool value);
    void onFocusPointValueChanged(DslrFocusPoint* point, int position);

private:
    // Busy status replaced as a whole: the start of the capture delay and of
    // each capture sequence.
    void assignBusyStatus(uint status);
    void changeBusyStatus(uint newStatus);
    // The bits some hold keeps set.
    uint heldBusyBits() const;
    void setInCaptureDelay(bool value);
    void setIsLiveviewFetchEnabled(bool value);
    // Asks every running sequence to end at its next step.
    void abandonSequences();
    void incDecRangeValue(DslrPropertyBase* property, int step);
    void incDecEnumValue(DslrPropertyBase* property, int step);
    // Runs `call` on the device thread and waits for it, at most
    // BlockingCallWaitMs; false when the device thread did not take it.
    bool runBlocking(const std::function<void()>& call);
    // Sets isClosing(); callable from any thread.
    void markClosing();
    void deleteCaptureDelayTimer();
    void deleteBulbTimer();
    // The 25 ms event poll, started by initialize and stopped by closeDevice.
    void startEventPoll();
    void stopEventPoll();
    // Takes the ghost picture a pool thread read for `path` (enableLvGhostFile)
    // and shows it, or tells why it cannot be used.
    void loadLvGhostImage(const QString& path);
    void runLvJob(LvData* job);
    void publishLvFrame(const cv::Mat& image, qint64 timeUs, bool always);
    // queueLvFrame with the picture's fingerprint (past the header) that
    // the fetch tick has already taken.
    void enqueueLvFrame(DslrBuffer* frame, qint64 fetchedAtUs, uint print);
    // The tick's request brought no frame: what the driver said of it.
    void onLvFetchMissed();

    // Links. The progress object is set from the GUI thread and read by
    // download jobs; the channel is set once, in the constructor.
    GuardedValue<QPointer<DslrImageProgress>> m_imageProgress;
    QPointer<IntervalChannel> m_intervalChannel;
    DslrCommunicatorBase* const m_communicator;

    // Identity: written by the driver on the device thread, read anywhere.
    const QUuid m_deviceId;
    GuardedValue<QString> m_vendorName{QStringLiteral("Dslr")};
    GuardedValue<QString> m_productName;
    GuardedValue<QString> m_deviceSerial;

    // Timers and options. The options object and the engines below are made
    // once, by initialize, before isInitializedChanged tells anyone that the
    // camera is ready; they never change after that.
    QTimer* m_eventTimer = nullptr;
    DslrDeviceSettings* m_deviceSettings = nullptr;

    // Lifecycle. The two read from outside are atomic; the others are the
    // device thread's own.
    std::atomic<bool> m_isInitialized{false};
    bool m_initializeStarted = false;
    bool m_isClosed = false;
    std::atomic<bool> m_isNormalStop{true};
    std::atomic<bool> m_lastTransferUnanswered{false};

    std::atomic<uint> m_busyStatus{0};
    // How many holds each busy bit has (holdBusyStatusBits), by bit number;
    // the device thread's own.
    std::array<int, 32> m_busyHolds{};

    // State values written on the device thread and read from any: atomic
    // scalars, and the text under its own lock.
    std::atomic<bool> m_hasLiveview{false};
    std::atomic<bool> m_hasMovieRecording{false};
    std::atomic<bool> m_hasApertureRamping{false};
    std::atomic<bool> m_hasHostMode{false};
    std::atomic<bool> m_hasBulbMode{false};
    std::atomic<bool> m_hasMirrorUp{false};
    std::atomic<bool> m_hasFocusMovement{false};
    std::atomic<bool> m_hasFocusStep{false};
    std::atomic<bool> m_hasAngleLevel{false};
    std::atomic<bool> m_hasAngleLevelPitching{false};
    std::atomic<bool> m_hasAngleLevelYawing{false};
    std::atomic<bool> m_isLiveviewStarted{false};
    std::atomic<bool> m_isLiveviewMovieMode{false};
    std::atomic<bool> m_isHostModeEnabled{false};
    std::atomic<bool> m_isBulbModeEnabled{false};
    std::atomic<bool> m_isLiveviewFetchEnabled{false};
    std::atomic<bool> m_isMovieRecordingStarted{false};
    std::atomic<bool> m_isContinousCaptureEnabled{false};
    std::atomic<bool> m_isMirrorUp{false};
    std::atomic<bool> m_isMirrorUpEnabled{false};
    std::atomic<bool> m_isPerformingManualFocus{false};
    std::atomic<bool> m_isPerformingCapture{false};
    std::atomic<bool> m_isPerformingBulbCapture{false};
    std::atomic<bool> m_isBlvEnabled{false};
    std::atomic<bool> m_inCaptureDelay{false};
    std::atomic<bool> m_isSequenceCapture{false};

    // The save folder as the downloads found it, and what the capture path
    // did about it (device thread): a sequence step held until the user goes
    // on, the next release sent to the card, the card notice given.
    SaveFolderWatch m_saveWatch;
    struct HeldRelease
    {
        bool held = false;
        quint64 bulbTime = 0;
        bool af = false;
    };
    HeldRelease m_heldRelease;
    GuardedValue<QString> m_heldReason;
    std::atomic<bool> m_keepOnCard{false};
    bool m_cardNoticeGiven = false;
    std::atomic<bool> m_soundTriggerPaused{false};
    std::atomic<double> m_angleLevel{0.0};
    std::atomic<double> m_angleLevelPitching{0.0};
    std::atomic<double> m_angleLevelYawing{0.0};
    std::atomic<double> m_exposureIndicatorValue{0.0};
    GuardedValue<QString> m_remainingFreeImages;

    // BLV: shutter speed, aperture, ISO, exposure compensation, program mode;
    // the device thread's own (saveBlvValues and restoreBlvValues re-post).
    QVariant m_blvShutterSpeed;
    QVariant m_blvAperture;
    QVariant m_blvIso;
    QVariant m_blvExposureCompensation;
    QVariant m_blvExposureProgramMode;

    std::atomic<int> m_focusPointAmount{0};
    std::atomic<int> m_focusPointStep{0};

    // Capture timing.
    QTimer* m_bulbTimer = nullptr;
    qint64 m_bulbStartTime = 0;
    QTimer* m_captureDelayTimer = nullptr;
    quint64 m_delayedBulbTime = 0;
    qint64 m_captureDelayEnd = 0;

    // Engines.
    DslrCustomBracketing* m_customBracketing = nullptr;
    DslrSkyStacking* m_skyStacking = nullptr;
    DslrFocusStacking* m_focusStacking = nullptr;
    DslrLrTimelapse* m_lrTimelapse = nullptr;
    DslrIntervalTimer* m_intervalTimer = nullptr;

    mutable QMutex m_propertyMutex;
    QHash<quint16, DslrPropertyBase*> m_properties;

    mutable QMutex m_zoomMutex;
    int m_lvZoomValue = 0;
    mutable QMutex m_ghostMutex;
    bool m_isLvGhostEnabled = false;
    mutable QMutex m_proxyMutex;
    bool m_isProxyDevice = false;
    mutable QMutex m_stateMutex;
    bool m_isClosing = false;
    bool m_isActiveDevice = false;
    bool m_isPerformingAf = false;
    bool m_isLvManualFocusEnabled = false;
    double m_lvSharpnesIndex = 0.0;
    qulonglong m_lvRemain = 0;
    mutable QMutex m_icMutex;
    bool m_icPerformCapture = false;
    bool m_icNotifyCaptureComplete = false;

    std::atomic<qint64> m_movieRecordingStartTime{0};

    // Filled by initialize; looked up from the GUI thread.
    GuardedValue<QHash<int, DslrFocusPoint*>> m_focusPoints;

    // Live view: timer, queue, worker, published frame, ghost image, click;
    // made in the constructor, each part behind its own lock.
    std::unique_ptr<DslrLvState> m_lv;
};
