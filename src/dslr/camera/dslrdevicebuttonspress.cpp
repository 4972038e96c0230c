// The camera button model's presses: what each button does when pressed,
// held, repeated or given a new entry, and the operations the camera screen
// calls directly from its keys and panels. Every camera operation is a
// queued request to the camera's thread; screens and dialogs are made with
// the window as parent and handed to it. Once the camera has gone nothing
// here does anything.

#include "dslrdevicebuttons.h"

#include "audio/audiocapturedialog.h"
#include "automation/dslrcustombracketing.h"
#include "automation/dslrfocusstacking.h"
#include "automation/dslrintervaltimer.h"
#include "automation/dslrskystacking.h"
#include "automation/intervaltimerdialog.h"
#include "automation/lrtimelapsescreen.h"
#include "camera/imagecommentdialog.h"
#include "camera/imageselectordialog.h"
#include "camera/nikonflashdialog.h"
#include "camera/nikonwbtunedialog.h"
#include "camera/propertydialog.h"
#include "core/singleton.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "device/dslrdevicesettings.h"
#include "device/dslrpropertybase.h"
#include "image/dofcalculatordialog.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "image/imagegalleryscreen.h"
#include "image/rule600dialog.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/messagemodel.h"
#include "shell/uiscreenbase.h" // screenmanager.h needs the complete type
#include "shell/screenmanager.h"

#include <QDateTime>

namespace {

// The Canon flash settings: writing this value asks the camera to report
// every setting again, which the properties panel lists.
constexpr quint16 kCanonFlashSettings = 0xD1CB;
constexpr quint32 kCanonFlashSettingsRefresh = 0xFFFF0002u;

// Eleven filters give modes 0 to 10. Mode 10 is the value that button 42 compares with before it
// also opens the colour filters.
constexpr int kFilterCount = 11;
constexpr int kColorFilterCount = 12;

// One focus button and the two arguments it hands unchanged to moveFocus.
struct FocusDrive
{
    int type;
    quint8 direction;
    quint16 step;
};

// Near (1) and far (2) in three step sizes, largest outermost.
const FocusDrive kFocusDrive[] = {{43, 1, 0xFFFD}, {44, 1, 0xFFFE}, {45, 1, 0xFFFF},
                                  {46, 2, 0xFFFF}, {47, 2, 0xFFFE}, {48, 2, 0xFFFD}};

} // namespace

// ---------------------------------------------------------------------------
// Screens and dialogs

void DslrDeviceButtons::showScreen(UiScreenBase* screen)
{
    // Without a window the screen is neither opened nor deleted here. Callers therefore check for
    // the window before they create anything.
    if (ScreenManager* window = screenManager())
        window->openScreen(screen);
}

void DslrDeviceButtons::showDialog(UiDialogBase* dialog)
{
    if (ScreenManager* window = screenManager())
        window->openDialog(dialog);
}

void DslrDeviceButtons::openPropertyDialog(DslrButtonModel* btn)
{
    if (ScreenManager* window = screenManager())
        showDialog(new PropertyDialog(window, btn));
}

void DslrDeviceButtons::openGallery(DslrImageObject* image)
{
    if (ScreenManager* window = screenManager())
        showScreen(new ImageGalleryScreen(window, image));
}

// ---------------------------------------------------------------------------
// The five button handlers

void DslrDeviceButtons::onButtonPressed(DslrButtonModel* btn)
{
    DslrDeviceBase* device = m_device.data();
    if (!btn || !device)
        return;
    DslrDeviceSettings* settings = device->deviceSettings();
    ScreenManager* window = screenManager();
    // Types decide everything below: computed ranges first, then the fixed numbers, and last the
    // property buttons in the default case.
    const int type = btn->buttonType();

    // The mode is the distance from the base, so FilterButtonBase + 3 selects mode 3. The upper
    // bound is exclusive. The return stands outside the settings test so that a filter button does
    // not reach the switch when there are no settings.
    if (type >= FilterButtonBase && type < FilterButtonBase + kFilterCount) {
        if (settings)
            settings->setLvFilterMode(type - FilterButtonBase);
        return;
    }
    if (type >= ColorFilterButtonBase && type < ColorFilterButtonBase + kColorFilterCount) {
        if (settings)
            settings->setLvColorFilterMode(type - ColorFilterButtonBase);
        return;
    }

    switch (type) {
    case 0:
        if (window)
            window->setManagerVisible(!window->managerVisible());
        break;
    case 3:
        performCapture();
        break;
    case 4:
        performAf();
        break;
    case 5:
        startStopLiveView();
        break;
    case 6:
        device->changeMovieRecordingMode(!device->isLiveviewMovieMode());
        break;
    case 7:
        device->changeHostMode(!device->isHostModeEnabled());
        break;
    case 8:
        startStopMovieRec();
        break;
    case 9:
        // Opens the selection without shooting. setCaptureDelayTime or cancelCaptureDelaySelect
        // closes it again.
        setInCaptureDelaySelect(true);
        break;
    case 11:
        if (window)
            openGallery(DslrImageManager::instance()->cameraFolder(device->deviceId()));
        break;
    case 12:
        openLastCapture();
        break;
    case 13:
        openLrTimelapseScreen();
        break;
    case 14:
        // The first press switches custom mode 1 on. Once the button is checked, further presses
        // just show or hide its panel, and a long press switches the mode off.
        if (!btn->isChecked())
            device->switchCustomMode(1);
        else
            setOsdMode(m_osdMode == OSD_CUST_BRACKETING ? OSD_NONE : OSD_CUST_BRACKETING);
        break;
    case 15:
        if (!btn->isChecked())
            device->switchCustomMode(2);
        else
            setOsdMode(m_osdMode == OSD_SKY_STACKING ? OSD_NONE : OSD_SKY_STACKING);
        break;
    case 16:
        // Unlike 14 and 15 this cycles through three steps: mode 4 on, then its panel shown if it
        // is not yet open, then mode 0 with the next press while the panel is open.
        if (!btn->isChecked())
            device->switchCustomMode(4);
        else if (m_osdMode == OSD_FOCUS_STACKING)
            device->switchCustomMode(0);
        else
            setOsdMode(OSD_FOCUS_STACKING);
        break;
    case 17:
        if (window)
            showDialog(new IntervalTimerDialog(window));
        break;
    case 18:
        if (window)
            showDialog(new DofCalculatorDialog(window));
        break;
    case 19:
        if (window)
            showDialog(new Rule600Dialog(window));
        break;
    case 20:
        setOsdMode(m_osdMode == OSD_ANGLE_LEVEL ? OSD_NONE : OSD_ANGLE_LEVEL);
        break;
    case 21:
        if (window)
            showDialog(new ImageCommentDialog(window));
        break;
    case 22:
        setOsdMode(m_osdMode == OSD_CAMERA_HISTORY ? OSD_NONE : OSD_CAMERA_HISTORY);
        break;
    case 23:
        if (m_osdMode == OSD_PROPERTIES) {
            setOsdMode(OSD_NONE);
        } else {
            // The refresh is requested before the panel opens, and not when it closes.
            prepareCanonPropertiesOsd();
            setOsdMode(OSD_PROPERTIES);
        }
        break;
    case 24:
        if (window)
            showDialog(new AudioCaptureDialog(window));
        break;
    case 26:
        setLvUiMode(!m_lvUiMode);
        // The icon is picked from m_lvUiMode after the setter has run, so it reflects the new
        // mode; swapping the two lines would show the old one.
        setButtonIcon(26, iconUrl(m_lvUiMode ? QStringLiteral("camera.png") : QStringLiteral("lv.png")));
        break;
    case 28:
        setIsLvFullScreen(true);
        break;
    case 29:
        if (settings)
            settings->setShowLvOsd(!settings->showLvOsd());
        break;
    case 30:
        // A checked button means a ghost picture is in use, so the press removes it; otherwise the
        // user picks one and onGhostImageSelected enables it.
        if (btn->isChecked())
            device->disableLvGhost();
        else
            selectGhostImage();
        break;
    case 31:
        if (settings) {
            settings->setRestartMovieRecording(!settings->restartMovieRecording());
            // The check mark is read back from the settings rather than flipped, so the two cannot
            // drift apart.
            btn->setIsChecked(settings->restartMovieRecording());
        }
        break;
    // These buttons hold lists: the press just opens the choice, and onButtonItemIndexChanged acts
    // on the entry chosen.
    case 32:
    case 33:
    case 38:
    case 39:
    case 40:
    case 41:
    case 49:
        openPropertyDialog(btn);
        break;
    case 34:
        device->toggleLvBLV();
        break;
    case 35:
        // A ratio of 0 with a step of -1 or 1 zooms relative to the present ratio. The Canon zoom
        // list does the reverse and passes a ratio with step 0.
        device->changeLvZoomRatio(0, -1);
        break;
    case 36:
        if (btn->isChecked()) {
            device->changeQuickZoom();
        } else if (DslrButtonModel* zoom = getDslrButton(106)) {
            // Without quick zoom the button stands for the zoom list.
            onButtonPressed(zoom);
        }
        break;
    case 37:
        device->changeLvZoomRatio(0, 1);
        break;
    case 42: {
        // The new state is worked out before the setter changes the member. Closing the filter row
        // also closes the colour row, which opens just when filter 10 is in use.
        const bool open = !m_isLvFilterSelection;
        setIsLvFilterSelection(open);
        setIsLvColorFilterSelection(open && lvFilter() == 10);
        break;
    }
    case 43:
    case 44:
    case 45:
    case 46:
    case 47:
    case 48:
        // A single press counts as one repeat, so a tap and a held button move the focus by the
        // same step.
        onButtonRepeatPressed(btn);
        break;
    case 50:
        if (window)
            showDialog(new NikonWbTuneDialog(window));
        break;
    case 60:
    case 61:
        // Type 60 is focus point 0 and type 61 is point 1; moveToFocusPoint and rememberFocusPoint
        // build the type the same way.
        device->focusPointMoveTo(type - 60);
        break;
    // Listed because the default opens the dialog just for types above 99.
    case 80:
    case 81:
    case 82:
        // Nikon movie and live-view properties that sit among the screen
        // buttons: their values are chosen like every property's.
        openPropertyDialog(btn);
        break;
    // These lie above 99, so without an empty case the default would open a property dialog for
    // them.
    case 107:
    case 108:
    case 109:
        break;
    case 323:
        if (window)
            showDialog(new NikonFlashDialog(window));
        break;
    default:
        // Property buttons are numbered from 100 up: 116 opens its dialog, while an unlisted lower
        // type such as 25 does nothing.
        if (type > 99)
            openPropertyDialog(btn);
        break;
    }
}

void DslrDeviceButtons::onButtonLongPressed(DslrButtonModel* btn)
{
    DslrDeviceBase* device = m_device.data();
    if (!btn || !device)
        return;
    DslrDeviceSettings* settings = device->deviceSettings();
    switch (btn->buttonType()) {
    case 3:
        // The manager shares the choice with the other cameras when
        // capture is synchronised.
        if (DslrDeviceManager* manager = SingletonHolder<DslrDeviceManager>::peek()) {
            if (settings)
                manager->setCaptureToSdram(!settings->captureToSdram());
        }
        break;
    case 4:
        // Flips whether focusing precedes a capture; the short press on the same button starts or
        // stops focusing instead.
        if (settings)
            settings->setAfBeforeCapture(!settings->afBeforeCapture());
        break;
    case 9:
        // Clears the delay at once, without opening the selection that a short press brings up.
        if (settings)
            settings->setCaptureDelayTime(0);
        break;
    case 14:
        if (btn->isChecked())
            device->switchCustomMode(0);
        break;
    case 36:
        // Changes whether quick zoom is on, which in turn decides what a short press of 36 does.
        device->toggleQuickZoom();
        break;
    case 60:
    case 61:
        device->focusPointRemember(btn->buttonType() - 60);
        break;
    default:
        break;
    }
}

void DslrDeviceButtons::onButtonRepeatPressed(DslrButtonModel* btn)
{
    DslrDeviceBase* device = m_device.data();
    if (!btn || !device)
        return;
    // Button 43 calls moveFocus(1, 0xFFFD) and 48 calls moveFocus(2, 0xFFFD). A type that is not
    // in the table falls out of the loop with no effect.
    for (const FocusDrive& drive : kFocusDrive) {
        if (drive.type == btn->buttonType()) {
            device->moveFocus(drive.direction, drive.step);
            return;
        }
    }
}

void DslrDeviceButtons::onButtonPropertyChanged(DslrButtonModel* btn)
{
    // The dependent states belong to the Nikon set. Types such as 118 exist for Canon too, so the
    // vendor check keeps those from running the Nikon rules.
    if (!btn || !m_device || m_vendorId != NikonVendorId)
        return;
    switch (btn->buttonType()) {
    case 115:
        updateExposureModeButtons();
        break;
    case 118:
        updateReleaseModeButtons();
        break;
    case 124:
        updateAutoIsoButtons();
        break;
    case 128:
        updateSceneAutoIsoButton();
        break;
    case 159:
        updateBracketingButton();
        break;
    case 169:
        updateHdrButton();
        break;
    default:
        break;
    }
}

void DslrDeviceButtons::onButtonItemIndexChanged(DslrButtonModel* btn, int index)
{
    DslrDeviceBase* device = m_device.data();
    // Until the set is built, and while m_isMirroring is set, an index change is ignored.
    // Otherwise an index set by code during those times would be written back to the settings or
    // sent to the camera as if the user had chosen it.
    if (!btn || !device || !m_isBuilt || m_isMirroring)
        return;
    DslrDeviceSettings* settings = device->deviceSettings();
    if (!settings)
        return;
    // Some lists below store the index and others the value attached to the entry. For those that
    // store the index, reordering the entries changes the meaning of a saved setting.
    const QVariant value = btn->propertyValueAt(index);
    switch (btn->buttonType()) {
    case 32:
        settings->setLvCropingMode(index);
        // Entry 0 leaves the button unchecked and later entries check it, so the button shows
        // whether the feature is in use.
        btn->setIsChecked(index > 0);
        break;
    case 33:
        settings->setLvCrossMode(index);
        btn->setIsChecked(index > 0);
        break;
    case 38:
        settings->setLvArDisplayValue(value.toDouble());
        break;
    case 39:
        settings->setLvGridDisplayMode(value.toInt());
        break;
    case 40:
        settings->setLvFlipMode(value.toInt());
        break;
    case 41:
        settings->setLvHistogramMode(index);
        break;
    case 49:
        settings->setLvCenterZoomMode(index);
        break;
    case 106: {
        // Button 36 mirrors the zoom list's index. There is no case for 36 in this switch, so the
        // change does not come back round.
        if (DslrButtonModel* quickZoom = getDslrButton(36))
            quickZoom->setItemIndex(index);
        static const int kCanonZoom[] = {1, 5, 10};
        // Index 0, 1 or 2 gives ratio 1, 5 or 10, matching the list made in addCanonButtons. The
        // range test keeps an index such as -1 from reading outside the array. For other vendors
        // the zoom button is not translated here.
        if (m_vendorId == CanonVendorId && index >= 0 && index < 3)
            device->changeLvZoomRatio(kCanonZoom[index], 0);
        break;
    }
    case 208:
        settings->setMirrorUpDelay(index);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Capture and camera operations

void DslrDeviceButtons::performCapture()
{
    DslrDeviceBase* device = m_device.data();
    if (!device)
        return;
    // Each helper may be null, so it is tested before its state is asked for.
    const bool bracketing = device->customBracketing() && device->customBracketing()->isEnabled();
    const bool skyStacking = device->skyStacking() && device->skyStacking()->isEnabled();
    const bool intervalTimer = device->intervalTimer() && device->intervalTimer()->isStarted();
    // The time is asked for just for a plain bulb shot. With the mirror already up, or while
    // bracketing, sky stacking or the interval timer is active, the last bulb time is used without
    // asking.
    if (device->isBulbModeEnabled() && !device->isMirrorUp() && !bracketing && !skyStacking && !intervalTimer) {
        // The view asks for the exposure time; setBulbTime shoots.
        setInBulbTimeSelect(true);
        return;
    }
    DslrDeviceSettings* settings = device->deviceSettings();
    // A negative time is raised to 0 before the cast; as an unsigned 64-bit number, -1 would
    // become an enormous exposure time.
    const quint64 bulbTime = settings ? quint64(qMax<qint64>(0, settings->lastBulbTime())) : 0;
    if (DslrDeviceManager* manager = SingletonHolder<DslrDeviceManager>::peek())
        manager->performCapture(bulbTime, false);
}

void DslrDeviceButtons::performAf()
{
    // Starts focusing, or stops it if it is already running.
    if (DslrDeviceBase* device = m_device.data())
        device->performAf(!device->isPerformingAf());
}

void DslrDeviceButtons::startStopLiveView()
{
    DslrDeviceBase* device = m_device.data();
    if (!device)
        return;
    // Read once before the request: the mode change is queued, and the test below needs the state
    // from before it. Stopping live view also ends focus stacking, while starting it leaves the
    // custom mode alone.
    const bool started = device->isLiveviewStarted();
    device->changeLiveviewMode(!started);
    if (started && device->focusStacking() && device->focusStacking()->isEnabled())
        device->switchCustomMode(0);
}

void DslrDeviceButtons::startStopMovieRec()
{
    if (DslrDeviceBase* device = m_device.data())
        device->startStopMovieRecording(!device->isMovieRecordingStarted());
}

void DslrDeviceButtons::stopBulbCapture()
{
    if (DslrDeviceBase* device = m_device.data())
        device->stopBulbCapture();
}

void DslrDeviceButtons::cancelCaptureDelay()
{
    if (DslrDeviceBase* device = m_device.data())
        device->cancelCaptureDelay();
}

void DslrDeviceButtons::goOnWithHeldSequence()
{
    if (DslrDeviceBase* device = m_device.data())
        device->goOnWithHeldSequence();
}

void DslrDeviceButtons::cancelMirrorUpCapture()
{
    if (DslrDeviceBase* device = m_device.data())
        device->cancelMirrorUp();
}

void DslrDeviceButtons::stopContinuousCapture()
{
    if (DslrDeviceBase* device = m_device.data())
        device->stopContinousCapture();
}

void DslrDeviceButtons::continueMirrorUpCapture()
{
    // Continues with the last bulb time, without the selection that performCapture may open.
    if (DslrDeviceBase* device = m_device.data())
        device->performMirrorUpCapture(lastBulbTime());
}

quint64 DslrDeviceButtons::bulbElapsedTime() const
{
    DslrDeviceBase* device = m_device.data();
    return device ? quint64(qMax<qint64>(0, device->bulbElapsedTime())) : 0;
}

quint64 DslrDeviceButtons::captureDelayRemainTime() const
{
    DslrDeviceBase* device = m_device.data();
    return device ? quint64(qMax<qint64>(0, device->captureDelayRemainTime())) : 0;
}

quint64 DslrDeviceButtons::movieRecElapsedTime() const
{
    DslrDeviceBase* device = m_device.data();
    // A start time of 0 or less means no recording is running. Otherwise the difference is in
    // milliseconds: started at 1000 and now 4500 gives 3500. Should the system clock be set back,
    // the result is held at 0 rather than wrapping round.
    if (!device || device->movieRecordingStartTime() <= 0)
        return 0;
    return quint64(qMax<qint64>(0, QDateTime::currentMSecsSinceEpoch() - device->movieRecordingStartTime()));
}

// ---------------------------------------------------------------------------
// Time selections

void DslrDeviceButtons::closeTimeSelect(bool& flag, void (DslrDeviceButtons::*signal)())
{
    // Shared by both time selections: the caller passes its flag by reference along with the
    // signal that announces it. A selection that is already closed returns early, so a repeated
    // close sends nothing.
    if (!flag)
        return;
    // Cleared before the busy state is updated and the signal is sent, so that slots called
    // directly see the selection as closed.
    flag = false;
    updateDeviceBusy();
    emit(this->*signal)();
}

void DslrDeviceButtons::setBulbTime(qint64 ms)
{
    // A negative time is ignored and the selection stays open; 0 is accepted.
    if (ms < 0)
        return;
    closeTimeSelect(m_inBulbTimeSelect, &DslrDeviceButtons::inBulbTimeSelectChanged);
    // This camera only, also when capture is synchronised: the time was
    // chosen for it.
    if (DslrDeviceBase* device = m_device.data())
        device->performCapture(quint64(ms), false);
}

void DslrDeviceButtons::cancelBulbTimeSelect()
{
    // Closes the selection without taking a picture.
    closeTimeSelect(m_inBulbTimeSelect, &DslrDeviceButtons::inBulbTimeSelectChanged);
}

void DslrDeviceButtons::setCaptureDelayTime(qint64 ms)
{
    if (ms < 0)
        return;
    closeTimeSelect(m_inCaptureDelaySelect, &DslrDeviceButtons::inCaptureDelaySelectChanged);
    // Stores the delay for later captures; nothing is shot here.
    if (DslrDeviceSettings* settings = options())
        settings->setCaptureDelayTime(ms);
}

void DslrDeviceButtons::cancelCaptureDelaySelect()
{
    closeTimeSelect(m_inCaptureDelaySelect, &DslrDeviceButtons::inCaptureDelaySelectChanged);
}

// ---------------------------------------------------------------------------
// Panels, steps and keys

void DslrDeviceButtons::prepareCanonPropertiesOsd()
{
    DslrDeviceBase* device = m_device.data();
    // The request is made for Canon cameras alone; for others the panel opens without it.
    if (device && m_vendorId == CanonVendorId)
        device->setDslrPropertyValue(kCanonFlashSettings, QVariant(kCanonFlashSettingsRefresh), 0);
}

void DslrDeviceButtons::togglePropertiesOsd()
{
    if (!m_device)
        return;
    // With any panel open this closes it, whereas button 23 switches straight to the properties:
    // from sky stacking, the first call here gives no panel, but button 23 gives OSD_PROPERTIES.
    if (m_osdMode == OSD_NONE) {
        prepareCanonPropertiesOsd();
        setOsdMode(OSD_PROPERTIES);
    } else {
        setOsdMode(OSD_NONE);
    }
}

void DslrDeviceButtons::historyImageClicked(DslrImageObject* image)
{
    if (image && m_device)
        openGallery(image);
}

void DslrDeviceButtons::incDecRole(DslrPropertyBase* property, int step)
{
    DslrDeviceBase* device = m_device.data();
    // A null property makes the step do nothing, so the callers below can pass on whatever the
    // device returns. The camera is given the property code, not the pointer.
    if (device && property)
        device->incDecPropertyValue(property->propertyCode(), step);
}

void DslrDeviceButtons::incDecShutter(int step)
{
    if (DslrDeviceBase* device = m_device.data())
        incDecRole(device->shutterSpeedProperty(), step);
}

void DslrDeviceButtons::incDecAperture(int step)
{
    if (DslrDeviceBase* device = m_device.data())
        incDecRole(device->apertureProperty(), step);
}

void DslrDeviceButtons::incDecIso(int step)
{
    if (DslrDeviceBase* device = m_device.data())
        incDecRole(device->isoProperty(), step);
}

void DslrDeviceButtons::incDecWb(int step)
{
    if (DslrDeviceBase* device = m_device.data())
        incDecRole(device->whiteBalanceProperty(), step);
}

void DslrDeviceButtons::incDecExpCor(int step)
{
    if (DslrDeviceBase* device = m_device.data())
        incDecRole(device->exposureCompensationProperty(), step);
}

void DslrDeviceButtons::moveLvFocusRect(int keyCode)
{
    if (DslrDeviceBase* device = m_device.data())
        device->setLvFocusRectKey(keyCode);
}

void DslrDeviceButtons::lvZoomInOut(bool zoomIn)
{
    if (DslrDeviceBase* device = m_device.data())
        device->changeLvZoomRatio(0, zoomIn ? 1 : -1);
}

void DslrDeviceButtons::rememberFocusPoint(int n)
{
    // Goes through the button, so a key behaves like holding button 60 or 61. If no such button
    // was made, nothing happens.
    if (DslrButtonModel* btn = getDslrButton(60 + n))
        btn->performButtonLongPress();
}

void DslrDeviceButtons::moveToFocusPoint(int n)
{
    if (DslrButtonModel* btn = getDslrButton(60 + n))
        btn->performButtonPress();
}

void DslrDeviceButtons::displayFlashExp()
{
    // Button 302 is in the Nikon flash table; a set without it makes this do nothing.
    if (DslrButtonModel* btn = getDslrButton(302))
        btn->performButtonPress();
}

// ---------------------------------------------------------------------------
// Pictures and screens

DslrImageObject* DslrDeviceButtons::lastCaptureImage() const
{
    DslrImageObject* history = m_cameraHistoryFolder.data();
    if (!history)
        return nullptr;
    // The history lists its newest picture first. The two halves of a
    // raw-plus-JPEG pair carry the same time, so either may come first: the
    // JPEG is the one shown.
    history->sortByDate();
    QList<DslrImageObject*> images;
    for (DslrImageObject* item : history->itemList()) {
        // Parent-folder entries are left out so that the first item in the list is a picture.
        if (item && !item->isParentFolder())
            images << item;
    }
    if (images.isEmpty())
        return nullptr;
    DslrImageObject* image = images.first();
    // With IMG_1.NEF first and img_1.jpg second, the JPEG is returned, since case is ignored. Just
    // the second picture is compared; if it is not the partner, the raw file is returned.
    if (image->isRaw() && images.size() > 1) {
        DslrImageObject* next = images.at(1);
        if (next->isJpg()
            && next->fileNameWithoutExtension().toLower() == image->fileNameWithoutExtension().toLower())
            image = next;
    }
    return image;
}

void DslrDeviceButtons::openLastCapture()
{
    if (!m_device)
        return;
    if (DslrImageObject* image = lastCaptureImage())
        openGallery(image);
}

void DslrDeviceButtons::openLrTimelapseScreen()
{
    DslrDeviceBase* device = m_device.data();
    ScreenManager* window = screenManager();
    if (!device || !window)
        return;
    // An empty text means the requirements are met. Otherwise the text is shown and the method
    // returns before the custom mode is touched.
    const QString text = device->lrTimelapseRequirements();
    if (!text.isEmpty()) {
        window->displayMessage(MessageModel::createMessage(
            QStringLiteral("Can't enter LRTimelapse screen\n\n") + text, 2, true, 15000));
        return;
    }
    // The mode change is requested before the screen is created, and it is reached just when a
    // window exists, so the mode is not entered without its screen.
    device->switchCustomMode(8);
    showScreen(new LrTimelapseScreen(window));
}

void DslrDeviceButtons::selectGhostImage()
{
    ScreenManager* window = screenManager();
    if (!window || !m_device)
        return;
    auto* dialog = new ImageSelectorDialog(window, QStringLiteral("Select LV Ghost Image"), 1);
    // Connected before the dialog is shown. The choice arrives later in onGhostImageSelected;
    // closing without one leaves the ghost setting as it was.
    connect(dialog, SIGNAL(imageFileSelected(DslrImageObject*)), this, SLOT(onGhostImageSelected(DslrImageObject*)));
    showDialog(dialog);
}

void DslrDeviceButtons::onGhostImageSelected(DslrImageObject* image)
{
    // The tree node may go with the next refresh of its folder: the camera
    // gets the file's path, read now on this thread.
    DslrDeviceBase* device = m_device.data();
    // The camera may have gone while the dialog was open, so it is checked again here. An image
    // without a file path cannot be used and is ignored.
    if (!device || !image || image->filePath().isEmpty())
        return;
    device->enableLvGhostFile(image->filePath());
}

void DslrDeviceButtons::onDeviceLvGhostRefused(const QString& text)
{
    // Shows the camera's reason for refusing the ghost picture; without a window the text is
    // dropped.
    if (ScreenManager* window = screenManager())
        window->displayMessage(MessageModel::createMessage(text, MSG_OK, true, 0));
}
