#pragma once
// The driver of Nikon cameras (USB vendor id 0x04B0), over USB, the relay
// and PTP/IP. On top of the generic PTP camera it prepares the session the
// Nikon way, adds the operations some models leave out of their DeviceInfo,
// polls the camera's vendor event list (0x941C or 0x90C7, else the USB
// interrupt endpoint), downloads pictures taken into the camera's buffer
// memory, keeps host mode and the remaining-images text, and holds the
// remote flashes and flash groups of the camera's wireless flash system.
//
// Everything runs on the device thread except the download after a
// buffer-memory capture, which runs as a pool job; the destructor joins
// those jobs before anything of the driver goes.

#include "ptp/ptpdevicebase.h"
#include "ptp/nikon/nikonflashtable.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QVariant>

class QTimer;

#include <atomic>

class DslrBuffer;
class NikonFlash;
class NikonFlashGroup;

class PtpDeviceNikon : public PtpDeviceBase
{
    Q_OBJECT
public:
    static constexpr quint16 VendorId = 0x04B0;
    // While live-view frames are fetched the event poll (with its level
    // reads) runs at most this often instead of at every 25 ms tick: at
    // every tick it took most of the transport and the frames queued behind
    // it. An event still reaches the driver within about 125 ms.
    static constexpr int LiveviewEventPollMs = 100;
    // The longest the live-view poll waits for a frame request: a fetch that
    // pauses (a capture, a camera answering busy) must not keep the camera's
    // events from the driver.
    static constexpr int LiveviewEventPollMaxWaitMs = 1000;

    explicit PtpDeviceNikon(DslrCommunicatorBase* communicator, QObject* parent = nullptr);
    ~PtpDeviceNikon() override;

    // The operation that polls events: 0x941C, 0x90C7, or 0 when events
    // come from the USB interrupt endpoint (or not at all).
    quint16 eventOperation() const { return m_eventOperation; }

    // ---- Wireless flash (read from the GUI thread; see NikonFlashTable) ----
    NikonFlash* nikonFlash(quint32 id) const;
    int nikonFlashCount() const;
    NikonFlash* nikonFlashAt(int index) const;
    NikonFlashGroup* nikonFlashGroup(quint32 id) const;
    int nikonFlashGroupCount() const;
    NikonFlashGroup* nikonFlashGroupAt(int index) const;
    // Fires the flash (0x941B); re-posts itself to the device thread.
    Q_INVOKABLE void testFlash(quint32 flashId);

    // ---- Camera state ----
    // Polls 0x90C8 while the camera answers Device Busy (interval 10 ms when
    // not above 0), within the generic camera's bounds on tries and time (or
    // timeoutMs when given); 0x2001 at once for a camera without 0x90C8. The
    // last answer, or 0 when the last poll was not carried out.
    quint16 waitDeviceReady(int intervalMs = 10, int timeoutMs = -1) override;
    // Reads whether the camera lets the computer set the exposure program
    // and the capture mode; with rewrite, writes both back first so that the
    // camera reports its current state.
    void updateHostModeState(bool rewrite);
    // The remaining-images text from 0xD1F1, or per storage.
    void updateRemainingImages();

    // Flash or group list from the camera, for one id (0: all) and one
    // property (0: all).
    void loadFlashes(quint32 flashId, quint16 propertyCode);
    void loadFlashGroups(quint32 groupId, quint16 propertyCode);
    void removeFlash(quint32 flashId);
    // 0x90CA: the vendor property codes, each described.
    void loadVendorPropertyCodes();

    // The remaining-images text for a camera that reports 0xD1F1.
    static QString remainingImagesText(quint16 remaining);

    // ---- Live view (ptpdevicenikonliveview.cpp) ----
    // Live view on or off with 0x9201 / 0x9202. With useHostMode the start
    // switches host mode on (and remembers whether it did), the stop switches
    // it off again when the start had switched it on. The stop returns
    // whether live view has ended: carried out, or refused because it was
    // off already.
    void startLiveview(bool useHostMode);
    bool stopLiveview(bool useHostMode);

    // ---- Capture, focus and movie (ptpdevicenikoncapture.cpp,
    // ptpdevicenikonfocus.cpp, ptpdevicenikonmovie.cpp) ----
    // 0x90C1, then waiting for the camera; the answer (0x2000 when an
    // autofocus is already running, 0 when not carried out). Clears the
    // drive limits: the lens is somewhere new afterwards.
    quint16 autofocus();
    // One 0x9204 step and the wait for the lens: the camera's last 0x90C8
    // answer (0xA00C at an end, 0xA00E when it moved less), the 0x9204
    // refusal, 0x200F when the transport did not carry it or stopped, 0x2019
    // when the lens was still moving at the poll's bounds.
    quint16 driveFocus(quint8 direction, quint16 steps);
    // Remembers the AF mode, the live-view AF mode, whether live view ran
    // and whether host mode had to be switched on; once until restored.
    void saveCaptureSettings();
    // Puts back what saveCaptureSettings found; does nothing without a save,
    // so a capture finished from the camera body changes nothing.
    void restoreCaptureSettings();
    // Switches the (live-view) AF mode to manual focus for a shot without
    // autofocus, when it is an AF mode.
    void setAfModeManual();
    void setLvAfModeManual();
    // On the pool: reports the interval controller's frame complete once the
    // exposure time and half a second have passed; nothing for bulb.
    void waitExposureAndNotify();
    // Drive limits as the focus drive found them (direction 1 and 2), and
    // the travel since the last end.
    bool driveLimitReached(quint8 direction) const;
    int driveTravel() const { return m_driveTravel; }
    // Whether the last movie recording was ended from the computer, and
    // whether a recording the camera ended waits for its restart (device
    // thread).
    bool movieStoppedByUser() const { return m_movieStoppedByUser; }
    bool isMovieRestartPending() const;

    // ---- Values (ptpdevicenikonvalues.cpp) ----
    bool isPropertyValueSkipped(DslrPropertyBase* property, const QVariant& value) const override;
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
    double isoToNumber(const QVariant& value) const override;
    double isoNumber() const override;
    bool isManualExposureMode() const override;
    bool isAutoIsoEnabled() const override;
    bool isRawOnly() const override;
    bool isJpegOnly() const override;
    bool isRawPlusJpeg() const override;
    // In movie live view also the movie exposure values (0xD1A8 to 0xD1AB).
    Q_INVOKABLE void saveBlvValues() override;
    Q_INVOKABLE void restoreBlvValues() override;

signals:
    void nikonFlashAdded(quint32 flashId);
    void nikonFlashRemoved(quint32 flashId);

protected:
    // ---- Hooks of the generic PTP camera ----
    void propertyUpdated(PtpProperty* property) override;
    // A flash-group setting goes with 0x941A; a single flash takes none
    // (0x2000, nothing sent); every other property the standard way.
    quint16 sendPropertyValue(PtpProperty* property, const QVariant& value, bool update,
                              quint16 subCode) override;
    void prepareSession() override;
    void deviceInfoReceived() override;
    void updateCapabilities() override;
    void leaveRemoteMode() override;
    // The timed poll; during live view at most every LiveviewEventPollMs.
    void pollEvents() override;
    void checkEvents() override;
    void prepareStorageIdsCommand(PtpCommand* command) override;
    void preparePartialDownload(PtpCommand* command, PtpObjectInfo* object, const QString& path,
                                quint32 chunkSize, bool noFastTransfer) override;
    bool listObjectHandles(quint32 storageId, QList<quint32>& handles) override;
    void handleEvent(quint16 code, const QList<quint32>& params) override;
    quint16 deviceReadyOperation() const override;
    // A picture in the buffer memory (0xC101), on the pool: downloaded
    // under the image prefix and the next counter, then added to the
    // capture history (or handed to exposure ramping).
    void downloadNewObject(quint32 handle) override;

    void changeHostModeImpl(bool on) override;

    // Capture, bulb, mirror-up, interval-controller capture.
    bool performCaptureImpl(quint64 bulbTime, bool afBeforeCapture, bool priority) override;
    bool capturesToBufferMemory() const override;
    // A card is in: the release can go there instead of the buffer memory.
    bool canKeepOnCard() const override;
    // Pictures released to the card stay there (the ramp copies its samples
    // into its own folder): only buffer-memory pictures come to the folder.
    bool picturesGoToSaveFolder() const override;
    void continueCaptureImpl() override;
    void stopBulbCaptureImpl() override;
    void cancelMirrorUpImpl() override;
    void onPerformCapture(IntervalFrame* frame, quint8 channel) override;
    // Autofocus, focus drive and the remembered lens positions.
    void performAfImpl(bool start) override;
    void moveFocusImpl(quint8 direction, quint16 steps) override;
    void focusPointRememberImpl(int index) override;
    void focusPointMoveToImpl(int index) override;
    // Movie recording.
    void startMovieRecordingImpl() override;
    void stopMovieRecordingImpl() override;
    void changeMovieRecordingModeImpl(bool on) override;

    // Live view, run on the device thread except decodeLvFrame, which runs on
    // the live-view thread and reads only the frame, the job, the property
    // table and the options under their locks.
    void changeLiveviewModeImpl(bool on) override;
    DslrBuffer* fetchLvFrame() override;
    void readLiveviewState() override;
    void decodeLvFrame(LvData* job, cv::Mat& image, cv::Mat& overlay, cv::Mat& pictureInPicture,
                       bool& noGhost) override;
    void changeLvFocusImpl(int fx, int fy) override;
    void changeLvZoomRatioImpl(int currentIndex, int amount) override;
    void toggleQuickZoomImpl() override;
    void changeQuickZoomImpl() override;

private:
    // The model's USB product id (for a Wi-Fi camera, the one discovery gave).
    quint16 productId() const;

    // An object on the card (0x4002): announced, or downloaded as an
    // exposure-ramping sample.
    void onObjectAddedToCard(quint32 handle);
    // SetDevicePropValue of 0xD1F0 with one raw byte, for the moments the
    // property may not be known yet; the answer is not examined.
    void writeApplicationMode(quint8 value);
    // The reaction to a new 0xD0A4: the recording state, and the restart of
    // a recording the camera ended by itself.
    void movieStateChanged(quint32 state);
    // Live view off for a body that cannot shoot in it, state read back.
    void endLiveviewForShot();
    // Sleeps up to ms on a pool job; false when the camera closed meanwhile.
    bool sleepUnlessClosing(qint64 ms) const;
    void setLevel(quint16 code, const QVariant& value);
    // Whether this tick polls: always, except during live view, where the
    // poll waits until LiveviewEventPollMs have passed since the last one
    // and a frame has been asked for since (or LiveviewEventPollMaxWaitMs
    // have passed).
    bool eventPollDue();

    // Shared by the three parts of the driver (session, live view, capture).
    // Chosen on the device thread after DeviceInfo; read from anywhere.
    std::atomic<quint16> m_eventOperation{0};
    bool m_driveLimitReached1 = false;
    bool m_driveLimitReached2 = false;
    int m_driveTravel = 0;
    quint8 m_savedHdrMode = 0;
    quint16 m_lastDriveResponse = 0x2000;
    // Consecutive 0xA00E answers of this camera's lens.
    int m_insufficientDriveCount = 0;
    QMutex m_focusDriveMutex;
    QVariant m_savedAfMode;
    QVariant m_savedLvAfMode;
    QVariant m_savedMovieShutter;
    QVariant m_savedMovieAperture;
    QVariant m_savedMovieIso;
    QVariant m_savedMovieExposureCompensation;
    bool m_hostModeByLiveview = false;
    bool m_hostModeByCapture = false;
    bool m_liveviewWasOn = false;
    bool m_captureSettingsSaved = false;
    DslrPropertyBase* m_afModeProperty = nullptr;
    DslrPropertyBase* m_lvAfModeProperty = nullptr;
    bool m_movieStoppedByUser = false;
    // The delayed restart of a recording the camera stopped; a child, so it
    // goes with the camera, and stopped when the camera closes.
    QTimer* m_movieRestartTimer = nullptr;
    NikonFlashTable m_flashTable;
    // When the last event poll began (device thread), for the live-view pace.
    QElapsedTimer m_lastEventPoll;
    // Whether a live-view frame has been asked for since the last timed
    // poll (both on the device thread).
    bool m_frameAskedSincePoll = false;
};
