// The camera button model's mirror of the camera, its options, the sequence
// engines and the window: each source has one slot that the constructor
// connects and runs once with the current value.

#include "dslrdevicebuttons.h"

#include "automation/dslrcustombracketing.h"
#include "automation/dslrfocusstacking.h"
#include "automation/dslrintervaltimer.h"
#include "automation/dslrskystacking.h"
#include "core/dslrsettings.h"
#include "core/singleton.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "device/dslrdevicesettings.h"
#include "device/dslrfocuspoint.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "shell/buttoncategory.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/uiscreenbase.h" // screenmanager.h needs the complete type
#include "shell/screenmanager.h"

#include <QTimer>

// ---------------------------------------------------------------------------
// Camera state

void DslrDeviceButtons::onIsLiveviewStartedChanged(bool on)
{
    m_isLiveviewStarted = on;
    setButtonChecked(5, on);
    setButtonVisible(6, on);
    emit isLiveviewStartedChanged();
    for (int id : {int(CAT_LIVEVIEW), int(CAT_MOVIE), int(CAT_LV_DISPLAY), int(CAT_LV_FILTER)}) {
        if (ButtonCategory* category = getCategory(id))
            category->setIsVisible(on);
    }
    if (ButtonCategory* category = getCategory(CAT_LV_COLOR_FILTER))
        category->setIsVisible(on && lvFilter() == 10);
    // Live view running again: why it ended last time is old news.
    if (on)
        closeLvEndedNotice();
    if (!on) {
        setLvUiMode(false);
        setButtonIcon(26, iconUrl(QStringLiteral("lv.png")));
    }
    DslrDeviceBase* device = this->device();
    onLiveviewMovieModeChanged(device && device->isLiveviewMovieMode());
}

void DslrDeviceButtons::onLiveviewEndedByCamera(const QString& text)
{
    // The picture went black where the photographer looks: the reason is
    // told there too, not only in the status log behind the overlay.
    if (!m_lvEndedTimer) {
        m_lvEndedTimer = new QTimer(this);
        m_lvEndedTimer->setSingleShot(true);
        connect(m_lvEndedTimer, &QTimer::timeout, this, &DslrDeviceButtons::closeLvEndedNotice);
    }
    m_lvEndedTimer->start(LvEndedNoticeMs);
    if (m_lvEndedNotice == text)
        return;
    m_lvEndedNotice = text;
    emit lvEndedNoticeChanged();
}

void DslrDeviceButtons::closeLvEndedNotice()
{
    if (m_lvEndedTimer)
        m_lvEndedTimer->stop();
    if (m_lvEndedNotice.isEmpty())
        return;
    m_lvEndedNotice.clear();
    emit lvEndedNoticeChanged();
}

void DslrDeviceButtons::onLiveviewMovieModeChanged(bool movie)
{
    setButtonChecked(6, movie);
    setButtonIcon(6, iconUrl(movie ? QStringLiteral("lv_movie.png") : QStringLiteral("lv_still.png")));
    setButtonVisible(8, movie && m_isLiveviewStarted);
    setBottomButtons(movie && m_isLiveviewStarted);
}

void DslrDeviceButtons::onDeviceMovieRecordingStartedChanged(bool value)
{
    m_isMovieRecordingStarted = value;
    emit isMovieRecordingStartedChanged();
}

void DslrDeviceButtons::onMovieRecordingStartedChanged(bool value)
{
    setButtonChecked(8, value);
}

void DslrDeviceButtons::onDeviceEvValueChanged(double value)
{
    m_evValue = value;
    emit evValueChanged();
}

void DslrDeviceButtons::onDeviceRemainingFreeChanged(const QString& text)
{
    if (DslrButtonModel* btn = getDslrButton(109))
        btn->setTitle(text);
}

void DslrDeviceButtons::onDeviceBusyStatusChanged(uint oldStatus, uint newStatus)
{
    m_busyStatus = newStatus;
    updateDeviceBusy();
    struct Bit
    {
        uint mask;
        void (DslrDeviceButtons::*setter)(bool);
    };
    static const Bit bits[] = {
        {DslrDeviceBase::BUSY_CAPTURE, &DslrDeviceButtons::setIsCapturing},
        {DslrDeviceBase::BUSY_BULB, &DslrDeviceButtons::setIsBulbCapturing},
        {DslrDeviceBase::BUSY_CAPTURE_DELAY, &DslrDeviceButtons::setInCaptureDelay},
        {DslrDeviceBase::BUSY_DOWNLOAD, &DslrDeviceButtons::setIsDownloadingImage},
        {DslrDeviceBase::BUSY_CUSTOM_BRACKETING, &DslrDeviceButtons::setIsPerformingCustBkt},
        {DslrDeviceBase::BUSY_CONTINUOUS_CAPTURE, &DslrDeviceButtons::setIsPerformingContinuousCapture},
        {DslrDeviceBase::BUSY_STARTING_LIVEVIEW, &DslrDeviceButtons::setIsStartingLv},
        {DslrDeviceBase::BUSY_SKY_STACKING, &DslrDeviceButtons::setIsPerformingSkyStacking},
        {DslrDeviceBase::BUSY_FOCUS_STACKING, &DslrDeviceButtons::setIsPerformingFocusStacking},
        {DslrDeviceBase::BUSY_MIRROR_UP, &DslrDeviceButtons::setIsPerformingMirrorUp},
        {DslrDeviceBase::BUSY_SEQUENCE_HELD, &DslrDeviceButtons::setIsSequenceHeld},
    };
    const uint changed = oldStatus ^ newStatus;
    for (const Bit& bit : bits) {
        if (changed & bit.mask)
            (this->*bit.setter)((newStatus & bit.mask) != 0);
    }
}

void DslrDeviceButtons::onDeviceBulbModeEnabledChanged(bool value)
{
    setIsBulbModeEnabled(value);
}

void DslrDeviceButtons::onDeviceIsLvManualFocusChanged() { emit isLvManualFocusChanged(); }
void DslrDeviceButtons::onDeviceHasLvFocusChanged() { emit hasLvFocusChanged(); }
void DslrDeviceButtons::onDeviceLvSharpnesIndexChanged() { emit lvSharpnesIndexChanged(); }
void DslrDeviceButtons::onDeviceAngleLevelChanged() { emit angleLevelChanged(); }
void DslrDeviceButtons::onDeviceAngleLevelPitchingChanged() { emit angleLevelPitchingChanged(); }
void DslrDeviceButtons::onDeviceAngleLevelYawingChanged() { emit angleLevelYawingChanged(); }

void DslrDeviceButtons::onDeviceLvRemainChanged(qulonglong seconds)
{
    // The camera counts whole seconds; the view formats milliseconds.
    m_lvRemain = quint64(seconds) * 1000;
    emit lvRemainChanged();
}

void DslrDeviceButtons::onDeviceHostModeChanged(bool value)
{
    setButtonChecked(7, value);
    setButtonIcon(7, iconUrl(value ? QStringLiteral("hostmode.png") : QStringLiteral("cameramode.png")));
}

void DslrDeviceButtons::onDeviceFocusPointChanged(DslrFocusPoint* point, bool set)
{
    if (point)
        setButtonChecked(60 + point->focusIndex(), set);
}

void DslrDeviceButtons::onDeviceBlvChanged(bool value)
{
    setButtonChecked(34, value);
}

void DslrDeviceButtons::onDeviceLvGhostEnabledChanged(bool value)
{
    setButtonChecked(30, value);
}

void DslrDeviceButtons::onDeviceMirrorUpChanged()
{
    DslrDeviceBase* device = this->device();
    setButtonVisible(208, device && device->isMirrorUpEnabled());
}

void DslrDeviceButtons::onManagerVisibleChanged()
{
    ScreenManager* window = screenManager();
    setButtonChecked(0, window && window->managerVisible());
}

void DslrDeviceButtons::onCanonLvZoomChanged(int zoom)
{
    DslrButtonModel* btn = getDslrButton(106);
    if (!btn)
        return;
    const int index = btn->valueList().indexOf(QVariant(zoom));
    btn->setItemIndex(index < 0 ? 0 : index);
}

void DslrDeviceButtons::onSonyLvZoomChanged(int zoom)
{
    if (DslrButtonModel* btn = getDslrButton(36))
        btn->setTitle(QStringLiteral("%1 %").arg(zoom));
}

// ---------------------------------------------------------------------------
// Options

void DslrDeviceButtons::onCaptureToSdramChanged(bool value)
{
    setButtonChecked(3, value);
}

void DslrDeviceButtons::onAfBeforeCaptureChanged(bool value)
{
    setButtonChecked(4, value);
}

void DslrDeviceButtons::onDeviceLastBulbTimeChanged()
{
    emit lastBulbTimeChanged();
}

void DslrDeviceButtons::onDeviceCaptureDelayTimeChanged()
{
    emit captureDelayTimeChanged();
    setButtonChecked(9, captureDelayTime() != 0);
}

void DslrDeviceButtons::onDeviceQuickZoomChanged(bool value)
{
    setButtonChecked(36, value);
}

void DslrDeviceButtons::onDeviceLvGridChanged()
{
    if (DslrDeviceSettings* settings = options())
        selectByValue(39, settings->lvGridDisplayMode(), false);
}

void DslrDeviceButtons::onDeviceLvArChanged()
{
    if (DslrDeviceSettings* settings = options())
        selectByValue(38, settings->lvArDisplayValue(), true);
}

void DslrDeviceButtons::onDeviceLvFlipChanged()
{
    if (DslrDeviceSettings* settings = options())
        selectByValue(40, settings->lvFlipMode(), false);
}

void DslrDeviceButtons::onDeviceLvCenterZoomChanged()
{
    if (DslrDeviceSettings* settings = options())
        selectByValue(49, settings->lvCenterZoomMode(), false);
}

void DslrDeviceButtons::onDeviceLvHistChanged()
{
    if (DslrDeviceSettings* settings = options())
        selectIndex(41, settings->lvHistogramMode());
}

void DslrDeviceButtons::onDeviceMirrorUpDelayChanged(int index)
{
    if (DslrButtonModel* btn = getDslrButton(208))
        btn->setItemIndex(index);
}

void DslrDeviceButtons::onDeviceLvShowOsdChanged()
{
    DslrDeviceSettings* settings = options();
    setButtonChecked(29, settings && settings->showLvOsd());
}

void DslrDeviceButtons::onDeviceLvFilterChanged()
{
    emit lvFilterChanged();
    const int mode = lvFilter();
    setButtonChecked(42, mode > 0);
    for (int i = 0; i <= 10; ++i) {
        DslrButtonModel* btn = getDslrButton(FilterButtonBase + i);
        if (!btn)
            continue;
        btn->setIsChecked(i == mode);
        // The colour maps apply to the "Color" filter only.
        if (i == 10) {
            if (ButtonCategory* category = getCategory(CAT_LV_COLOR_FILTER))
                category->setIsVisible(btn->isChecked());
        }
    }
}

void DslrDeviceButtons::onDeviceLvColorFilterChanged()
{
    emit lvColorFilterChanged();
    const int mode = lvColorFilter();
    for (int i = 0; i <= 11; ++i)
        setButtonChecked(ColorFilterButtonBase + i, i == mode);
}

// ---------------------------------------------------------------------------
// Engines: turning one on opens its panel; turning it off closes the panel
// only when that panel is the one shown.

void DslrDeviceButtons::onDeviceCustBracketingChanged()
{
    DslrDeviceBase* device = this->device();
    const bool enabled = device && device->customBracketing() && device->customBracketing()->isEnabled();
    setButtonChecked(14, enabled);
    if (enabled && m_osdMode != OSD_CUST_BRACKETING)
        setOsdMode(OSD_CUST_BRACKETING);
    else if (!enabled && m_osdMode == OSD_CUST_BRACKETING)
        setOsdMode(OSD_NONE);
}

void DslrDeviceButtons::onDeviceSkyStackingChanged()
{
    DslrDeviceBase* device = this->device();
    const bool enabled = device && device->skyStacking() && device->skyStacking()->isEnabled();
    setButtonChecked(15, enabled);
    if (enabled && m_osdMode != OSD_SKY_STACKING)
        setOsdMode(OSD_SKY_STACKING);
    else if (!enabled && m_osdMode == OSD_SKY_STACKING)
        setOsdMode(OSD_NONE);
}

void DslrDeviceButtons::onDeviceFocusStackingChanged(bool enabled)
{
    setButtonChecked(16, enabled);
    if (enabled && m_osdMode != OSD_FOCUS_STACKING)
        setOsdMode(OSD_FOCUS_STACKING);
    else if (!enabled && m_osdMode == OSD_FOCUS_STACKING)
        setOsdMode(OSD_NONE);
}

// ---------------------------------------------------------------------------
// Image review: a new picture of the camera being shown opens for review,
// unless a sequence runs, in which case the capture history shows it. A
// picture that would be reviewed comes to the save folder as it arrives,
// a sequence's frame as much as a single capture: what reaches the computer
// does not depend on whether the review was shown, nor on whether the
// sequence is still running when its last frame arrives.

bool DslrDeviceButtons::isReviewTarget() const
{
    DslrDeviceBase* device = m_device.data();
    ScreenManager* window = screenManager();
    DslrDeviceManager* manager = SingletonHolder<DslrDeviceManager>::peek();
    if (!device || !window || !manager)
        return false;
    DslrDeviceBase* active = manager->activeDevice();
    if (!active || active->deviceId() != device->deviceId())
        return false;
    const int screen = window->currentScreenType();
    return screen == SCREEN_DEVICE || screen == SCREEN_IMAGE_GALLERY;
}

bool DslrDeviceButtons::isSequenceRunning() const
{
    DslrDeviceBase* device = m_device.data();
    if (!device)
        return false;
    return (device->isContinousCaptureEnabled() && device->isPerformingCapture())
        || (device->intervalTimer() && device->intervalTimer()->isStarted())
        || (device->skyStacking() && device->skyStacking()->isStarted())
        || (device->customBracketing() && device->customBracketing()->isStarted());
}

void DslrDeviceButtons::onHistoryImageAdded(DslrImageObject* image)
{
    DslrDeviceBase* device = this->device();
    if (!image || !device || !isReviewTarget())
        return;
    // A frame of a sequence often arrives after the sequence has ended.
    const bool sequence = isSequenceRunning() || device->isSequenceCapture();
    DslrSettings* settings = DslrSettings::instance();
    // The JPEG of a raw-plus-JPEG pair is the one shown, when it comes.
    const bool reviewed = !image->isMovie() && (!image->isRaw() || device->isRawOnly());
    if (settings->imageReview() && reviewed)
        DslrImageManager::instance()->fetchImage(image);
    if (settings->imageReview() && !sequence) {
        if (reviewed)
            reviewWhenSaved(image);
        return;
    }
    if (settings->showCaptureHistory())
        setOsdMode(OSD_CAMERA_HISTORY);
}

void DslrDeviceButtons::reviewWhenSaved(DslrImageObject* image)
{
    // A review opened before its picture is here would be an empty black
    // screen; it opens when the copy has come. A newer capture replaces a
    // picture still awaited.
    if (m_awaitedReview)
        disconnect(m_awaitedReview.data(), &DslrImageObject::filePathChanged, this, nullptr);
    m_awaitedReview.clear();
    if (!image->filePath().isEmpty()) {
        reviewImage(image);
        return;
    }
    // A picture the camera could not be asked for never comes.
    if (!DslrImageManager::instance()->isFetching(image))
        return;
    m_awaitedReview = image;
    connect(image, &DslrImageObject::filePathChanged, this, &DslrDeviceButtons::onAwaitedReviewSaved);
}

void DslrDeviceButtons::onAwaitedReviewSaved()
{
    DslrImageObject* image = m_awaitedReview.data();
    if (!image || image->filePath().isEmpty())
        return;
    disconnect(image, &DslrImageObject::filePathChanged, this, nullptr);
    m_awaitedReview.clear();
    // While the copy came the user may have left the camera screen, started
    // a sequence or switched the review off: then the picture is only saved.
    DslrDeviceBase* device = this->device();
    if (!device || !isReviewTarget() || isSequenceRunning() || device->isSequenceCapture()
        || !DslrSettings::instance()->imageReview())
        return;
    reviewImage(image);
}

void DslrDeviceButtons::reviewImage(DslrImageObject* image)
{
    ScreenManager* window = screenManager();
    UiScreenBase* current = window ? window->currentScreen() : nullptr;
    // The gallery on screen shows the picture itself.
    if (current && current->screenType() == SCREEN_IMAGE_GALLERY
        && QMetaObject::invokeMethod(current, "galleryItemClicked", Q_ARG(DslrImageObject*, image),
                                     Q_ARG(bool, false)))
        return;
    openGallery(image);
}

// ---------------------------------------------------------------------------
// Nikon buttons that depend on another button's value

void DslrDeviceButtons::updateExposureModeButtons()
{
    if (!getDslrButton(115))
        return;
    const int mode = buttonValue(115);
    setButtonVisible(116, mode == 0x8018);
    const bool scene = isButtonVisible(116);
    setButtonVisible(124, !scene);
    updateAutoIsoButtons();
    setButtonVisible(128, scene);
    if (isButtonVisible(128))
        updateSceneAutoIsoButton();
    setButtonVisible(117, mode == 0x8019);
    setButtonVisible(121, mode == 2);
}

void DslrDeviceButtons::updateReleaseModeButtons()
{
    if (!getDslrButton(118) || !getDslrButton(119))
        return;
    const int mode = buttonValue(118);
    const bool burst = mode == 2 || mode == 0x8010 || mode == 0x8018;
    setButtonVisible(119, burst);
    setButtonVisible(174, burst);
}

void DslrDeviceButtons::updateAutoIsoButtons()
{
    if (!getDslrButton(124))
        return;
    const bool on = buttonValue(124) == 1;
    const bool shown = on && isButtonVisible(124);
    for (int type : {125, 126, 127})
        setButtonVisible(type, shown);
    setButtonChecked(124, on);
}

void DslrDeviceButtons::updateSceneAutoIsoButton()
{
    if (getDslrButton(128))
        setButtonChecked(128, buttonValue(128) == 0);
}

void DslrDeviceButtons::updateBracketingButton()
{
    DslrButtonModel* btn = getDslrButton(159);
    if (!btn)
        return;
    btn->setIsChecked(buttonValue(159) == 1);
    // The camera's own bracketing and the custom bracketing exclude each other.
    DslrDeviceBase* device = this->device();
    if (btn->isChecked() && device && device->customBracketing() && device->customBracketing()->isEnabled())
        device->switchCustomMode(0);
}

void DslrDeviceButtons::updateHdrButton()
{
    if (getDslrButton(169))
        setButtonChecked(169, buttonValue(169) > 0);
}
