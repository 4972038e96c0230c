#pragma once
// The driver of Canon cameras (USB vendor id 0x04A9), over USB, the relay and
// PTP/IP. On top of the generic PTP camera it takes the camera into remote
// mode and its event mode after OpenSession, follows the camera through its
// own event list (0x9116, polled every 25 ms): property values and allowed
// values, capture states, new objects on the card and objects the camera
// pushes to the computer, the on-screen shooting information; writes
// properties with the camera's set-value operation (0x9110); downloads pushed
// objects with the vendor's partial read; and gives the camera back at a
// normal close.
//
// The session, capabilities and writes are in ptpdevicecanon.cpp, the event
// list and the reactions to property changes in ptpdevicecanonevents.cpp,
// pushed objects and partial reads in ptpdevicecanontransfer.cpp, the
// release, bulb, continuous, mirror lock-up and movie in
// ptpdevicecanoncapture.cpp, autofocus, the lens drive and the remembered
// focus points in ptpdevicecanonfocus.cpp, the property getters and the
// value tables in ptpdevicecanonvalues.cpp, and live view (output, frames,
// their decoding with CanonLvFrame, the focus frame, zoom and quick zoom) in
// ptpdevicecanonlv.cpp.
//
// Everything runs on the device thread except transferObject, one pool job
// per pushed object; the destructor joins those jobs before anything of the
// driver goes.

#include "ptp/ptpdevicebase.h"

#include <atomic>
#include <functional>

class CanonLvFrame;
class DslrBuffer;
class PtpObjectInfo;
struct CanonEventRecord;

class PtpDeviceCanon : public PtpDeviceBase
{
    Q_OBJECT
public:
    static constexpr quint16 VendorId = 0x04A9;
    // The battery level is read again at most this often.
    static constexpr qint64 BatteryRefreshMs = 10000;
    // Pushed objects are read in pieces of at most this size.
    static constexpr quint32 PushChunkSize = 0x100000;
    // Pace of a drive back to a remembered focus point, one step each.
    static constexpr int FocusPointStepMs = 20;

    // The camera's own operations for shooting and focusing.
    enum Operation : quint16 {
        OpSingleRelease = 0x910F,
        OpSetPropertyValue = 0x9110,
        OpDestinationSet = 0x911A,
        OpLockControls = 0x911B,
        OpUnlockControls = 0x911C,
        OpBulbStart = 0x9125,
        OpBulbEnd = 0x9126,
        OpReleasePress = 0x9128,
        OpReleaseLetGo = 0x9129,
        OpStartAutofocus = 0x9154,
        OpFocusDrive = 0x9155,
        OpStopAutofocus = 0x9160,
        OpMovieLiveViewOn = 0x9133,
        OpMovieLiveViewOff = 0x9134,
        OpLiveViewFrame = 0x9153,
        OpLiveViewZoom = 0x9158,
        OpLiveViewFocusFrame = 0x9159,
    };

    explicit PtpDeviceCanon(DslrCommunicatorBase* communicator, QObject* parent = nullptr);
    ~PtpDeviceCanon() override;

    // Milliseconds since the epoch as the battery refresh sees them; the
    // system clock unless a test sets its own before the camera starts.
    void setClock(const std::function<qint64()>& clock);
    qint64 lastBatteryRefresh() const { return m_lastBatteryRefresh; }
    bool hasCaptureStateRecords() const { return m_hasCaptureStateRecords; }
    bool releaseHeld() const { return m_releaseHeld; }

    // Every record of a successful 0x9116, in order (device thread).
    void parseEventRecords(DslrBuffer* dataIn);
    // 0x9127 with the code, then one event list, when the camera has 0x9127.
    void requestPropertyValue(quint16 code);
    // Sets or clears bit 0x4 of 0xD11C (pictures to the computer), between
    // the camera's lock and unlock of its controls.
    void setDestinationBit();
    void clearDestinationBit();
    void startAutofocus();
    void stopAutofocus();
    // The camera's live-view output on (1 for 0x0CB2, 8 for 0x3299, else
    // 2, then 0xD1B3 = 0 and 0xD1C1 = 4) or off (movie live view first ended
    // with 0x9134). Live view counts as started once the camera reports it.
    void startLiveView();
    void stopLiveView();
    // One flash setting (id 2 to 19, the property's sub-code) written as the
    // camera takes it: lock, begin block, setting block, end block, unlock.
    // The setting block's answer; 0x2000 without a flash object or when the
    // lock is refused (nothing more is sent then).
    quint16 writeFlashSetting(const QVariant& value, quint16 subCode);

    // Products the driver treats apart: their autofocus in live view is the
    // half press, or (0x3299) every exposure is the mirror-up stage.
    static bool halfPressAutofocus(quint16 product);
    static constexpr quint16 StageThreeProduct = 0x3299;

    // Property getters and value conversions of the device core.
    DslrPropertyBase* shutterSpeedProperty() const override;
    DslrPropertyBase* apertureProperty() const override;
    DslrPropertyBase* isoProperty() const override;
    DslrPropertyBase* exposureCompensationProperty() const override;
    DslrPropertyBase* flashCompensationProperty() const override;
    DslrPropertyBase* whiteBalanceProperty() const override;
    DslrPropertyBase* exposureProgramModeProperty() const override;
    DslrPropertyBase* batteryLevelProperty() const override;
    DslrPropertyBase* focalLengthProperty() const override;
    double evStepValue() const override;
    void formatPropertyValue(DslrPropertyBase* property, const QVariant& value, double& number,
                             QString& text) const override;
    double shutterSpeedToSeconds(const QVariant& value) const override;
    double shutterSpeedSeconds() const override;
    double apertureToFNumber(const QVariant& value) const override;
    double fNumber() const override;
    double isoToNumber(const QVariant& value) const override;
    double isoNumber() const override;
    bool isManualExposureMode() const override;
    bool isAutoIsoEnabled() const override;
    bool isRawOnly() const override;
    bool isJpegOnly() const override;
    bool isRawPlusJpeg() const override;

    // The chunk a pushed object of this size is read with: 1 MB, half the
    // object when it is smaller, never 0.
    static quint32 chunkSizeFor(quint32 objectSize);

protected:
    // A deletion that comes during the mirror-up wait (the camera closed
    // inside it) is put off until the wait has returned: the release and the
    // device core still run on this object after it.
    bool event(QEvent* event) override;

    // The release sequences. False whenever nothing was released, so that
    // the device core finishes the capture itself.
    bool performCaptureImpl(quint64 bulbTime, bool af, bool isIntervalCapture) override;
    bool capturesToBufferMemory() const override;
    // Only what the camera pushes comes to the computer: pictures to the
    // buffer memory, and the ramp's frames.
    bool picturesGoToSaveFolder() const override;
    void stopBulbCaptureImpl() override;
    void stopContinousCaptureImpl() override;
    void startMovieRecordingImpl() override;
    void stopMovieRecordingImpl() override;
    void performAfImpl(bool on) override;
    void moveFocusImpl(quint8 direction, quint16 steps) override;
    void focusPointMoveToImpl(int index) override;
    void focusPointRememberImpl(int index) override;

    // Live view (ptpdevicecanonlv.cpp). decodeLvFrame runs on the live-view
    // thread and reaches the device thread only through the hops of
    // changeLvFocus and performAf.
    void changeLiveviewModeImpl(bool on) override;
    void changeMovieRecordingModeImpl(bool on) override;
    DslrBuffer* fetchLvFrame() override;
    void readLiveviewState() override;
    void decodeLvFrame(LvData* job, cv::Mat& image, cv::Mat& overlay, cv::Mat& pictureInPicture,
                       bool& noGhost) override;
    void changeLvFocusImpl(int fx, int fy) override;
    void changeLvZoomRatioImpl(int currentIndex, int amount) override;
    void toggleQuickZoomImpl() override;
    void changeQuickZoomImpl() override;

    void prepareSession() override;
    void updateCapabilities() override;
    void leaveRemoteMode() override;
    void checkEvents() override;
    void propertyUpdated(PtpProperty* property) override;
    quint16 sendPropertyValue(PtpProperty* property, const QVariant& value, bool update, quint16 subCode) override;
    quint16 setDevicePropValue(quint16 code, const QVariant& value, bool update, quint16 subCode) override;
    void preparePartialDownload(PtpCommand* command, PtpObjectInfo* object, const QString& path,
                                quint32 chunkSize, bool noFastTransfer) override;
    bool listObjectHandles(quint32 storageId, QList<quint32>& handles) override;

    // On the pool: takes or declines one pushed object, always closes it with
    // 0x9117, and deletes `object`.
    void transferObject(PtpObjectInfo* object);

private:
    bool isOverPtpIp() const;
    quint16 productId() const;
    // One release request; `rerun` is the one repetition after the mirror-up
    // wait.
    bool release(quint64 bulbTime, bool af, bool rerun);
    // The exposure of stage 3 (mirror already up, or a 0x3299 body).
    bool releaseStageThree(quint64 bulbTime, bool bulb);
    bool liftMirrorAndWait(quint64 bulbTime, bool af);
    // Processes this thread's events for `ms`, or until the camera closes or
    // its transport stops; false when it ended early.
    bool waitProcessingEvents(qint64 ms);
    // One lens-drive step sequence of moveFocusImpl, with the flag already set.
    void driveFocus(quint8 direction, quint16 stepSize);
    // A 0x9110 write with the block given (taken over); the response code,
    // 0 when it was not carried out.
    quint16 sendSetPropertyBlock(DslrBuffer* block);
    PtpProperty* exposureModeProperty() const;
    quint32 propertyUInt(quint16 code, bool* present) const;
    qint64 now() const;
    // One event list, parsed when it came back OK.
    bool pollEventList();
    void handleRecord(const CanonEventRecord& record);
    void onNewObject(quint32 handle);
    void onPushedObject(const CanonEventRecord& record);
    void onPropertyValue(const CanonEventRecord& record);
    void onPropertyValues(const CanonEventRecord& record);
    void onCaptureState(quint32 type, quint32 state);
    void onShootingInfo(const CanonEventRecord& record);
    bool isRampingOn() const;
    // The pending click and key of a live-view job, as focus-frame moves.
    void handleLvInput(const CanonLvFrame& frame, const LvData* job);
    // The zoom and AF frames on the overlay; a focus result ends the AF.
    void drawAfFrames(cv::Mat& overlay, const CanonLvFrame& frame, const LvData* job, float sx, float sy);

    std::function<qint64()> m_clock;
    qint64 m_lastBatteryRefresh = 0;
    bool m_hasCaptureStateRecords = false;
    bool m_releaseHeld = false;
    // Set while the live-view output is being answered: a camera that keeps
    // reporting 1 must not drive the write and its poll into each other
    // without end.
    bool m_answeringLiveViewOutput = false;
    // Set while a release waits out the mirror-up delay: requests that come
    // in meanwhile start no second sequence inside the first.
    bool m_inMirrorUpWait = false;
    bool m_deleteAfterWait = false;
    // The running bulb exposure was pressed with stage 3.
    bool m_bulbStageThree = false;
};
