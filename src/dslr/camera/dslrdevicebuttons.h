#pragma once

#include "shell/dslrbuttonmodel.h"
#include "shell/uibuttonbase.h"

#include <QPointer>
#include <QStringList>

#include <memory>

class CustBracketingModel;
class FocusStackingOsdModel;
class SkyStackingModel;
class DslrDeviceBase;
class DslrDeviceSettings;
class DslrFocusPoint;
class DslrImageObject;
class DslrImageProgress;
class DslrPropertyBase;
class QTimer;
class UiDialogBase;
class UiScreenBase;
class ScreenManager;

// The button and state model of one open camera. The window creates at most
// one at a time (ScreenManager::getDeviceButtons) with itself as parent.
//
// It owns every on-screen button that drives the camera, grouped into the
// properties panel's categories, and mirrors the camera's busy status and
// live-view, movie and display state as plain notifying properties for the
// views. The camera lives on its own thread and the device manager deletes it
// after it closes: the model follows it through a guarded pointer, lets go of
// it when the manager removes it or it reports its close, and from then on
// every getter answers its default.
class DslrDeviceButtons : public UiButtonBase
{
    Q_OBJECT
    Q_PROPERTY(bool isLiveviewStarted READ isLiveviewStarted NOTIFY isLiveviewStartedChanged)
    Q_PROPERTY(bool isMovieRecordingStarted READ isMovieRecordingStarted NOTIFY isMovieRecordingStartedChanged)
    Q_PROPERTY(double evValue READ evValue NOTIFY evValueChanged)
    Q_PROPERTY(int osdMode READ osdMode WRITE setOsdMode NOTIFY osdModeChanged)
    Q_PROPERTY(DslrButtonModel* shutterBtn READ shutterBtn NOTIFY shutterBtnChanged)
    Q_PROPERTY(DslrButtonModel* apertureBtn READ apertureBtn NOTIFY apertureBtnChanged)
    Q_PROPERTY(DslrButtonModel* isoBtn READ isoBtn NOTIFY isoBtnChanged)
    Q_PROPERTY(DslrButtonModel* expCompBtn READ expCompBtn NOTIFY expCompBtnChanged)
    Q_PROPERTY(DslrButtonModel* wbBtn READ wbBtn NOTIFY wbBtnChanged)
    Q_PROPERTY(DslrButtonModel* lvUiSwitchBtn READ lvUiSwitchBtn CONSTANT)
    Q_PROPERTY(DslrButtonModel* lvFullScreenBtn READ lvFullScreenBtn CONSTANT)
    Q_PROPERTY(bool isDeviceBusy READ isDeviceBusy NOTIFY isDeviceBusyChanged)
    Q_PROPERTY(bool isCapturing READ isCapturing WRITE setIsCapturing NOTIFY isCapturingChanged)
    Q_PROPERTY(bool isBulbCapturing READ isBulbCapturing WRITE setIsBulbCapturing NOTIFY isBulbCapturingChanged)
    Q_PROPERTY(bool inCaptureDelay READ inCaptureDelay WRITE setInCaptureDelay NOTIFY inCaptureDelayChanged)
    Q_PROPERTY(bool isStartingLv READ isStartingLv WRITE setIsStartingLv NOTIFY isStartingLvChanged)
    Q_PROPERTY(bool isDownloadingImage READ isDownloadingImage WRITE setIsDownloadingImage NOTIFY isDownloadingImageChanged)
    Q_PROPERTY(bool isPerformingCustBkt READ isPerformingCustBkt WRITE setIsPerformingCustBkt NOTIFY isPerformingCustBktChanged)
    Q_PROPERTY(bool isPerformingSkyStacking READ isPerformingSkyStacking WRITE setIsPerformingSkyStacking NOTIFY isPerformingSkyStackingChanged)
    Q_PROPERTY(bool isPerformingFocusStacking READ isPerformingFocusStacking WRITE setIsPerformingFocusStacking NOTIFY isPerformingFocusStackingChanged)
    Q_PROPERTY(bool isPerformingMirrorUp READ isPerformingMirrorUp WRITE setIsPerformingMirrorUp NOTIFY isPerformingMirrorUpChanged)
    // A sequence step waits for the user because its pictures could not be
    // saved (busy bit 0x2000).
    Q_PROPERTY(bool isSequenceHeld READ isSequenceHeld NOTIFY isSequenceHeldChanged)
    // What the held step waits for, in a few words (empty when none is).
    Q_PROPERTY(QString sequenceHeldReason READ sequenceHeldReason NOTIFY isSequenceHeldChanged)
    Q_PROPERTY(bool isPerformingContinuousCapture READ isPerformingContinuousCapture WRITE setIsPerformingContinuousCapture NOTIFY isPerformingContinuousCaptureChanged)
    Q_PROPERTY(bool inBulbTimeSelect READ inBulbTimeSelect WRITE setInBulbTimeSelect NOTIFY inBulbTimeSelectChanged)
    Q_PROPERTY(bool inCaptureDelaySelect READ inCaptureDelaySelect WRITE setInCaptureDelaySelect NOTIFY inCaptureDelaySelectChanged)
    Q_PROPERTY(bool isBulbModeEnabled READ isBulbModeEnabled WRITE setIsBulbModeEnabled NOTIFY isBulbModeEnabledChanged)
    Q_PROPERTY(bool isLvFilterSelection READ isLvFilterSelection WRITE setIsLvFilterSelection NOTIFY isLvFilterSelectionChanged)
    Q_PROPERTY(bool isLvColorFilterSelection READ isLvColorFilterSelection WRITE setIsLvColorFilterSelection NOTIFY isLvColorFilterSelectionChanged)
    Q_PROPERTY(int lvFilter READ lvFilter WRITE setLvFilter NOTIFY lvFilterChanged)
    Q_PROPERTY(int lvColorFilter READ lvColorFilter WRITE setLvColorFilter NOTIFY lvColorFilterChanged)
    Q_PROPERTY(bool isLvManualFocus READ isLvManualFocus NOTIFY isLvManualFocusChanged)
    Q_PROPERTY(bool hasLvFocus READ hasLvFocus NOTIFY hasLvFocusChanged)
    Q_PROPERTY(quint64 lastBulbTime READ lastBulbTime NOTIFY lastBulbTimeChanged)
    Q_PROPERTY(quint64 captureDelayTime READ captureDelayTime NOTIFY captureDelayTimeChanged)
    Q_PROPERTY(QObject* imgProgress READ imgProgress CONSTANT)
    Q_PROPERTY(DslrImageObject* cameraHistoryFolder READ cameraHistoryFolder CONSTANT)
    Q_PROPERTY(double angleLevel READ angleLevel NOTIFY angleLevelChanged)
    Q_PROPERTY(double angleLevelPitching READ angleLevelPitching NOTIFY angleLevelPitchingChanged)
    Q_PROPERTY(double angleLevelYawing READ angleLevelYawing NOTIFY angleLevelYawingChanged)
    Q_PROPERTY(quint64 lvRemain READ lvRemain NOTIFY lvRemainChanged)
    Q_PROPERTY(double lvSharpnesIndex READ lvSharpnesIndex NOTIFY lvSharpnesIndexChanged)
    Q_PROPERTY(bool lvUiMode READ lvUiMode WRITE setLvUiMode NOTIFY lvUiModeChanged)
    Q_PROPERTY(bool displayLvDebug READ displayLvDebug WRITE setDisplayLvDebug NOTIFY displayLvDebugChanged)
    Q_PROPERTY(bool isLvFullScreen READ isLvFullScreen WRITE setIsLvFullScreen NOTIFY isLvFullScreenChanged)
    // Why the camera ended live view, shown where the picture was until it
    // closes by itself; empty when nothing is to be told.
    Q_PROPERTY(QString lvEndedNotice READ lvEndedNotice NOTIFY lvEndedNoticeChanged)

public:
    // Which panel covers the live-view area.
    enum OsdMode {
        OSD_NONE = 0,
        OSD_CAMERA_HISTORY = 1,
        OSD_ANGLE_LEVEL = 2,
        OSD_CUST_BRACKETING = 3,
        OSD_SKY_STACKING = 4,
        OSD_FOCUS_STACKING = 5,
        OSD_PROPERTIES = 6
    };
    Q_ENUM(OsdMode)

    // The categories of the properties panel, by id.
    enum Category {
        CAT_NONE = -1,
        CAT_GENERAL = 0,
        CAT_CAMERA = 1,
        CAT_EXPOSURE = 2,
        CAT_FOCUS_METERING = 3,
        CAT_IMAGE = 4,
        CAT_LIVEVIEW = 5,
        CAT_MOVIE = 6,
        CAT_BRACKETING = 7,
        CAT_CANON_CUSTOM = 8,
        CAT_FLASH = 9,
        CAT_LV_DISPLAY = 10,
        CAT_LV_FILTER = 11,
        CAT_LV_COLOR_FILTER = 12
    };

    // How long the notice of live view ended by the camera stays: as long
    // as the window's notice of a lost camera.
    static constexpr int LvEndedNoticeMs = 10000;

    static constexpr quint16 CanonVendorId = 0x04A9;
    static constexpr quint16 NikonVendorId = 0x04B0;
    static constexpr quint16 SonyVendorId = 0x054C;

    // The button types of the live-view filter and colour-map entries.
    static constexpr int FilterButtonBase = 10000;
    static constexpr int ColorFilterButtonBase = 10020;

    // The window is the parent (null only in tests without one).
    DslrDeviceButtons(ScreenManager* parent, DslrDeviceBase* device);
    ~DslrDeviceButtons() override;

    // The live-view filter titles (index = filter type) and colour-map titles
    // (index = colour-map id); built once per process.
    static const QStringList& lvFilterTitles();
    static const QStringList& lvColorFilterTitles();

    // The camera, or null once the model has let go of it.
    DslrDeviceBase* device() const;
    // The USB vendor id of the camera's transport, 0 without one.
    quint16 vendorId() const;

    bool isLiveviewStarted() const { return m_isLiveviewStarted; }
    bool isMovieRecordingStarted() const { return m_isMovieRecordingStarted; }
    double evValue() const { return m_evValue; }
    int osdMode() const { return m_osdMode; }
    DslrButtonModel* shutterBtn() const { return m_shutterBtn; }
    DslrButtonModel* apertureBtn() const { return m_apertureBtn; }
    DslrButtonModel* isoBtn() const { return m_isoBtn; }
    DslrButtonModel* expCompBtn() const { return m_expCompBtn; }
    DslrButtonModel* wbBtn() const { return m_wbBtn; }
    DslrButtonModel* lvUiSwitchBtn() const { return getDslrButton(26); }
    DslrButtonModel* lvFullScreenBtn() const { return getDslrButton(28); }
    Q_INVOKABLE DslrButtonModel* batteryBtn() const { return getDslrButton(107); }
    Q_INVOKABLE DslrButtonModel* focalLengthBtn() const { return getDslrButton(108); }
    Q_INVOKABLE DslrButtonModel* remainingFreeBtn() const { return getDslrButton(109); }
    bool isDeviceBusy() const { return m_isDeviceBusy; }
    bool isCapturing() const { return m_isCapturing; }
    bool isBulbCapturing() const { return m_isBulbCapturing; }
    bool inCaptureDelay() const { return m_inCaptureDelay; }
    bool isStartingLv() const { return m_isStartingLv; }
    QString lvEndedNotice() const { return m_lvEndedNotice; }
    // A tap on the notice closes it before its time.
    Q_INVOKABLE void closeLvEndedNotice();
    bool isDownloadingImage() const { return m_isDownloadingImage; }
    bool isPerformingCustBkt() const { return m_isPerformingCustBkt; }
    bool isPerformingSkyStacking() const { return m_isPerformingSkyStacking; }
    bool isPerformingFocusStacking() const { return m_isPerformingFocusStacking; }
    bool isPerformingMirrorUp() const { return m_isPerformingMirrorUp; }
    bool isSequenceHeld() const { return m_isSequenceHeld; }
    QString sequenceHeldReason() const { return m_sequenceHeldReason; }
    bool isPerformingContinuousCapture() const { return m_isPerformingContinuousCapture; }
    bool inBulbTimeSelect() const { return m_inBulbTimeSelect; }
    bool inCaptureDelaySelect() const { return m_inCaptureDelaySelect; }
    bool isBulbModeEnabled() const { return m_isBulbModeEnabled; }
    bool isLvFilterSelection() const { return m_isLvFilterSelection; }
    bool isLvColorFilterSelection() const { return m_isLvColorFilterSelection; }
    int lvFilter() const;
    int lvColorFilter() const;
    bool isLvManualFocus() const;
    bool hasLvFocus() const;
    quint64 lastBulbTime() const;
    quint64 captureDelayTime() const;
    QObject* imgProgress() const;
    DslrImageObject* cameraHistoryFolder() const;
    double angleLevel() const;
    double angleLevelPitching() const;
    double angleLevelYawing() const;
    quint64 lvRemain() const { return m_lvRemain; }
    double lvSharpnesIndex() const;
    bool lvUiMode() const { return m_lvUiMode; }
    bool displayLvDebug() const { return m_displayLvDebug; }
    bool isLvFullScreen() const { return m_isLvFullScreen; }

    // The panel models come with their panels; until then there are none.
    Q_INVOKABLE QObject* custBracketingModel() const;
    Q_INVOKABLE QObject* skyStackingModel() const;
    Q_INVOKABLE QObject* focusStackingModel() const;

    // ---- Operations the view calls (dslrdevicebuttonspress.cpp) ----
    // Capture, or open the bulb-time selection when the camera is in bulb
    // mode with no sequence and no mirror-up.
    Q_INVOKABLE void performCapture();
    Q_INVOKABLE void performAf();
    Q_INVOKABLE void startStopLiveView();
    Q_INVOKABLE void startStopMovieRec();
    Q_INVOKABLE void stopBulbCapture();
    Q_INVOKABLE void cancelCaptureDelay();
    Q_INVOKABLE void cancelMirrorUpCapture();
    Q_INVOKABLE void stopContinuousCapture();
    Q_INVOKABLE void continueMirrorUpCapture();
    // The held sequence step is released (the user says the folder takes
    // pictures again).
    Q_INVOKABLE void goOnWithHeldSequence();
    // Both clamp at 0: a clock that moved never shows as a huge time.
    Q_INVOKABLE quint64 bulbElapsedTime() const;
    Q_INVOKABLE quint64 captureDelayRemainTime() const;
    Q_INVOKABLE quint64 movieRecElapsedTime() const;
    // Times come from the view as signed milliseconds: a negative one is
    // refused (nothing shot, nothing stored, the selection stays open).
    Q_INVOKABLE void setBulbTime(qint64 ms);
    Q_INVOKABLE void cancelBulbTimeSelect();
    Q_INVOKABLE void setCaptureDelayTime(qint64 ms);
    Q_INVOKABLE void cancelCaptureDelaySelect();
    Q_INVOKABLE void togglePropertiesOsd();
    Q_INVOKABLE void historyImageClicked(DslrImageObject* image);
    Q_INVOKABLE void incDecShutter(int step);
    Q_INVOKABLE void incDecAperture(int step);
    Q_INVOKABLE void incDecIso(int step);
    Q_INVOKABLE void incDecWb(int step);
    Q_INVOKABLE void incDecExpCor(int step);
    Q_INVOKABLE void moveLvFocusRect(int keyCode);
    Q_INVOKABLE void lvZoomInOut(bool zoomIn);
    Q_INVOKABLE void rememberFocusPoint(int n);
    Q_INVOKABLE void moveToFocusPoint(int n);
    Q_INVOKABLE void displayFlashExp();
    Q_INVOKABLE void openLrTimelapseScreen();
    Q_INVOKABLE void selectGhostImage();
    // The newest picture of the capture history, the JPEG of a raw-plus-JPEG
    // pair; null with an empty history.
    DslrImageObject* lastCaptureImage() const;
    // That picture opened in the gallery; nothing with an empty history.
    Q_INVOKABLE void openLastCapture();

    void setOsdMode(int mode);
    void setIsCapturing(bool value);
    void setIsBulbCapturing(bool value);
    void setInCaptureDelay(bool value);
    void setIsStartingLv(bool value);
    void setIsDownloadingImage(bool value);
    void setIsPerformingCustBkt(bool value);
    void setIsPerformingSkyStacking(bool value);
    void setIsPerformingFocusStacking(bool value);
    void setIsPerformingMirrorUp(bool value);
    void setIsSequenceHeld(bool value);
    void setIsPerformingContinuousCapture(bool value);
    // Opening or closing a time selection also sets the busy flag, so that
    // the rest of the screen waits for the choice.
    void setInBulbTimeSelect(bool value);
    void setInCaptureDelaySelect(bool value);
    void setIsBulbModeEnabled(bool value);
    void setIsLvFilterSelection(bool value);
    void setIsLvColorFilterSelection(bool value);
    // The options' filter mode; 10 ("Color") also opens the colour-map picker.
    void setLvFilter(int value);
    void setLvColorFilter(int value);
    void setLvUiMode(bool value);
    void setDisplayLvDebug(bool value);
    void setIsLvFullScreen(bool value);

    // The Nikon rules for buttons that depend on another button's value.
    void updateExposureModeButtons();
    void updateReleaseModeButtons();
    void updateAutoIsoButtons();
    void updateSceneAutoIsoButton();
    void updateBracketingButton();
    void updateHdrButton();

Q_SIGNALS:
    void isLiveviewStartedChanged();
    void lvEndedNoticeChanged();
    void isMovieRecordingStartedChanged();
    void evValueChanged();
    void osdModeChanged();
    void shutterBtnChanged();
    void apertureBtnChanged();
    void isoBtnChanged();
    void expCompBtnChanged();
    void wbBtnChanged();
    void lvUiSwitchBtnChanged();
    void lvFullScreenBtnChanged();
    void isDeviceBusyChanged();
    void isCapturingChanged();
    void isBulbCapturingChanged();
    void inCaptureDelayChanged();
    void isStartingLvChanged();
    void isDownloadingImageChanged();
    void isPerformingCustBktChanged();
    void isPerformingSkyStackingChanged();
    void isPerformingFocusStackingChanged();
    void isPerformingMirrorUpChanged();
    void isSequenceHeldChanged();
    void isPerformingContinuousCaptureChanged();
    void inBulbTimeSelectChanged();
    void inCaptureDelaySelectChanged();
    void isBulbModeEnabledChanged();
    void isLvFilterSelectionChanged();
    void isLvColorFilterSelectionChanged();
    void lvFilterChanged();
    void lvColorFilterChanged();
    void isLvManualFocusChanged();
    void hasLvFocusChanged();
    void lastBulbTimeChanged();
    void captureDelayTimeChanged();
    void imgProgressChanged();
    void cameraHistoryFolderChanged();
    void angleLevelChanged();
    void angleLevelPitchingChanged();
    void angleLevelYawingChanged();
    void lvRemainChanged();
    void lvSharpnesIndexChanged();
    void lvUiModeChanged();
    void displayLvDebugChanged();
    void isLvFullScreenChanged();
    void showLvOsdChanged();

public Q_SLOTS:
    // Presses and changes of this model's buttons.
    void onButtonPressed(DslrButtonModel* btn) override;
    void onButtonLongPressed(DslrButtonModel* btn) override;
    void onButtonRepeatPressed(DslrButtonModel* btn) override;
    void onButtonPropertyChanged(DslrButtonModel* btn) override;
    void onButtonItemIndexChanged(DslrButtonModel* btn, int index) override;
    // The ghost picture chosen in the picker; its path is read at once.
    void onGhostImageSelected(DslrImageObject* image);

    // Camera state.
    void onIsLiveviewStartedChanged(bool on);
    void onLiveviewEndedByCamera(const QString& text);
    void onLiveviewMovieModeChanged(bool movie);
    void onDeviceMovieRecordingStartedChanged(bool value);
    void onMovieRecordingStartedChanged(bool value);
    void onDeviceEvValueChanged(double value);
    void onDeviceRemainingFreeChanged(const QString& text);
    void onDeviceBusyStatusChanged(uint oldStatus, uint newStatus);
    void onDeviceBulbModeEnabledChanged(bool value);
    void onDeviceIsLvManualFocusChanged();
    void onDeviceHasLvFocusChanged();
    void onDeviceLvSharpnesIndexChanged();
    void onDeviceAngleLevelChanged();
    void onDeviceAngleLevelPitchingChanged();
    void onDeviceAngleLevelYawingChanged();
    void onDeviceLvRemainChanged(qulonglong seconds);
    void onDeviceHostModeChanged(bool value);
    void onDeviceFocusPointChanged(DslrFocusPoint* point, bool set);
    void onDeviceBlvChanged(bool value);
    void onDeviceLvGhostEnabledChanged(bool value);
    void onDeviceLvGhostRefused(const QString& text);
    void onDeviceMirrorUpChanged();
    void onManagerVisibleChanged();
    void onCanonLvZoomChanged(int zoom);
    void onSonyLvZoomChanged(int zoom);
    // Options.
    void onCaptureToSdramChanged(bool value);
    void onAfBeforeCaptureChanged(bool value);
    void onDeviceLastBulbTimeChanged();
    void onDeviceCaptureDelayTimeChanged();
    void onDeviceQuickZoomChanged(bool value);
    void onDeviceLvGridChanged();
    void onDeviceLvArChanged();
    void onDeviceLvFlipChanged();
    void onDeviceLvCenterZoomChanged();
    void onDeviceLvHistChanged();
    void onDeviceMirrorUpDelayChanged(int index);
    void onDeviceLvShowOsdChanged();
    void onDeviceLvFilterChanged();
    void onDeviceLvColorFilterChanged();
    // Engines.
    void onDeviceCustBracketingChanged();
    void onDeviceSkyStackingChanged();
    void onDeviceFocusStackingChanged(bool enabled);
    // Image store.
    void onHistoryImageAdded(DslrImageObject* image);
    void onAwaitedReviewSaved();
    // Lets go of the camera: the manager removed it, or it closed.
    void onDeviceRemoved(DslrDeviceBase* device);
    void onDeviceClosed(DslrDeviceBase* device);

private:
    void createCategories();
    void createCommonButtons();
    void addCanonButtons();
    void addNikonButtons();
    void addSonyButtons();
    void createLiveviewButtons();
    void connectAndApply();
    void detachDevice();
    void releaseImageProgress();
    void holdImageProgressForDownload(DslrDeviceBase* device);

    // The camera's property of that code as a button; none when it lacks it.
    DslrButtonModel* addDeviceProperty(int buttonType, quint16 code, int categoryId);
    void addListButton(int buttonType, const QString& title, const QString& dialogTitle,
                       const QList<QPair<QString, QVariant>>& entries, int categoryId);
    DslrDeviceSettings* options() const;
    void setButtonChecked(int buttonType, bool checked);
    void setButtonVisible(int buttonType, bool visible);
    void setButtonIcon(int buttonType, const QString& icon);
    // Selects the entry whose value equals the option (index 0 when none
    // does) and checks the button when that is not the first entry.
    void selectByValue(int buttonType, const QVariant& value, bool asDouble);
    void selectIndex(int buttonType, int index);
    bool isButtonVisible(int buttonType) const;
    int buttonValue(int buttonType) const;
    void setBottomButtons(bool movie);
    // Busy while the camera reports any busy bit or a time selection is
    // open; recomputed from both on every change of either, so closing a
    // selection never frees the screen during a shot or a download.
    void updateDeviceBusy();
    void setIsDeviceBusy(bool value);
    // Closes a time selection: the flag clears and the busy state follows.
    void closeTimeSelect(bool& flag, void (DslrDeviceButtons::*signal)());
    // Shows a screen or dialog made with the window as parent.
    void showScreen(UiScreenBase* screen);
    void showDialog(UiDialogBase* dialog);
    void openPropertyDialog(DslrButtonModel* btn);
    void openGallery(DslrImageObject* image);
    // The Canon flash-setting write that the properties panel needs first.
    void prepareCanonPropertiesOsd();
    void incDecRole(DslrPropertyBase* property, int step);
    void reviewImage(DslrImageObject* image);
    void reviewWhenSaved(DslrImageObject* image);
    // This camera is the active one and its screen or the gallery is shown.
    bool isReviewTarget() const;
    bool isSequenceRunning() const;
    // An icon of the application's resources as the views name it.
    static QString iconUrl(const QString& name);

    template <typename T>
    void assignFlag(T& field, const T& value, void (DslrDeviceButtons::*signal)());

    QPointer<DslrDeviceBase> m_device;
    QPointer<DslrButtonModel> m_shutterBtn;
    QPointer<DslrButtonModel> m_apertureBtn;
    QPointer<DslrButtonModel> m_isoBtn;
    QPointer<DslrButtonModel> m_expCompBtn;
    QPointer<DslrButtonModel> m_wbBtn;
    bool m_isLiveviewStarted = false;
    bool m_isMovieRecordingStarted = false;
    bool m_isDeviceBusy = false;
    uint m_busyStatus = 0;
    // The constructor and the option mirrors select each list's entry from
    // the current values: those selections are not choices to send back.
    bool m_isBuilt = false;
    bool m_isMirroring = false;
    bool m_isCapturing = false;
    bool m_isBulbCapturing = false;
    bool m_inCaptureDelay = false;
    bool m_isStartingLv = false;
    QString m_lvEndedNotice;
    QTimer* m_lvEndedTimer = nullptr;
    bool m_isDownloadingImage = false;
    bool m_isPerformingCustBkt = false;
    bool m_isPerformingSkyStacking = false;
    bool m_isPerformingFocusStacking = false;
    bool m_isPerformingMirrorUp = false;
    bool m_isSequenceHeld = false;
    QString m_sequenceHeldReason;
    bool m_isPerformingContinuousCapture = false;
    bool m_inBulbTimeSelect = false;
    bool m_inCaptureDelaySelect = false;
    bool m_isBulbModeEnabled = false;
    bool m_isLvFilterSelection = false;
    bool m_isLvColorFilterSelection = false;
    bool m_displayLvDebug = false;
    double m_evValue = 0.0;
    int m_osdMode = OSD_NONE;
    quint64 m_lvRemain = 0;
    // Downloads on the camera's thread report into it while this model may
    // already be gone: a download that took it keeps it alive (see
    // releaseImageProgress), so it is held by pointer, not by value.
    DslrImageProgress* m_imgProgress = nullptr;
    // The panels of the capture sequences, made once with the buttons.
    // Their parent is the window, which may delete them first when it goes.
    QPointer<CustBracketingModel> m_custBracketingModel;
    QPointer<FocusStackingOsdModel> m_focusStackingModel;
    QPointer<SkyStackingModel> m_skyStackingModel;
    // The camera while this model holds it (cleared when it lets go).
    QPointer<DslrDeviceBase> m_progressDevice;
    // Set when the camera was let go of during a download that holds the
    // progress object (GUI thread only).
    struct ProgressHold {
        bool held = true;
        bool orphaned = false;
    };
    std::shared_ptr<ProgressHold> m_progressHold;
    QPointer<DslrImageObject> m_cameraHistoryFolder;
    // The captured picture whose review waits for its copy to arrive.
    QPointer<DslrImageObject> m_awaitedReview;
    bool m_lvUiMode = false;
    bool m_isLvFullScreen = false;
    quint16 m_vendorId = 0;
};
