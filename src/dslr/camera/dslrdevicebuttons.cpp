/*
 * Builds the buttons for one camera and keeps them showing that camera's state. The constructor
 * makes categories, then common, vendor and liveview buttons, then the connections, and last the
 * bracketing and stacking models. connectAndApply follows most connections with a direct call of
 * the handler, so that the buttons start from the present state. The camera can go before this
 * object does: values are read through a pointer that may be null, with defaults, and detachDevice
 * cuts the links while the camera still lives. The image progress object may still be in use by a
 * download then, so it is released separately.
 */
#include "dslrdevicebuttons.h"

#include "audio/audiocapture.h"
#include "automation/dslrcustombracketing.h"
#include "automation/dslrfocusstacking.h"
#include "automation/dslrskystacking.h"
#include "camera/custbracketingmodel.h"
#include "camera/focusstackingosdmodel.h"
#include "camera/skystackingmodel.h"
#include "core/singleton.h"
#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "device/dslrdevicesettings.h"
#include "device/dslrfocuspoint.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "image/dslrimageprogress.h"
#include "shell/buttoncategory.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/uiscreenbase.h" // screenmanager.h needs the complete type
#include "shell/screenmanager.h"

#include <QScopedValueRollback>

DslrDeviceButtons::DslrDeviceButtons(ScreenManager* parent, DslrDeviceBase* device)
    : UiButtonBase(parent)
    , m_device(device)
    , m_imgProgress(new DslrImageProgress)
    , m_progressDevice(device)
{
    // Without a communicator the id keeps its initial value.
    if (device && device->communicator())
        m_vendorId = device->communicator()->usbVendorId();

    // The categories come first because the buttons below are added under their ids.
    createCategories();

    if (device) {
        // The history folder is found by device id and may be null; then no imageAdded signal is
        // followed.
        DslrImageObject* history = DslrImageManager::instance()->cameraHistoryFolder(device->deviceId());
        m_cameraHistoryFolder = history;
        if (history)
            connect(history, SIGNAL(imageAdded(DslrImageObject*)), this, SLOT(onHistoryImageAdded(DslrImageObject*)));
    }

    // The order matters for button 36: createLiveviewButtons makes it only if the vendor step has
    // not, and copies its list from button 106, which has to exist by then.
    createCommonButtons();
    switch (m_vendorId) {
    case CanonVendorId:
        addCanonButtons();
        break;
    case NikonVendorId:
        addNikonButtons();
        break;
    case SonyVendorId:
        addSonyButtons();
        break;
    default:
        break;
    }
    // For a camera without liveview these buttons do not exist; the helpers that set a button's
    // state skip missing ones.
    if (device && device->hasLiveview())
        createLiveviewButtons();
    // Runs after the buttons are built, because a handler that sets the state of a button not yet
    // there would do nothing and the state would be lost.
    connectAndApply();

    // Created after connectAndApply, so the handlers it calls directly run before these three
    // models exist.
    m_custBracketingModel = new CustBracketingModel(this);
    m_skyStackingModel = new SkyStackingModel(this);
    m_focusStackingModel = new FocusStackingOsdModel(this);

    if (device) {
        // From here on downloads can report into the progress object; detachDevice takes it away
        // again.
        device->setImageProgress(m_imgProgress);
        // Let go of the camera before the manager deletes it. The manager
        // reports the removal on this thread before its deferred delete; the
        // camera's own close report comes queued from its thread, earlier
        // when the manager is not the one closing it.
        if (DslrDeviceManager* manager = SingletonHolder<DslrDeviceManager>::peek())
            connect(manager, SIGNAL(dslrDeviceRemoved(DslrDeviceBase*)), this, SLOT(onDeviceRemoved(DslrDeviceBase*)));
        // Both reports may arrive for the same camera. The first one detaches it and clears
        // m_device, so the second matches nothing.
        connect(device, SIGNAL(deviceClosed(DslrDeviceBase*)), this, SLOT(onDeviceClosed(DslrDeviceBase*)));
    }
    // Set last: while it is false, construction is still under way.
    m_isBuilt = true;
}

DslrDeviceButtons::~DslrDeviceButtons()
{
    // The three models were built with a pointer to this object, so they go first, while it is
    // still complete. A model that is already gone reads as null, and deleting null does nothing.
    delete m_custBracketingModel.data();
    delete m_skyStackingModel.data();
    delete m_focusStackingModel.data();
    // Has to come before releaseImageProgress: it records, while the camera can still be asked,
    // whether a download holds the progress object.
    detachDevice();
    releaseImageProgress();
}

const QStringList& DslrDeviceButtons::lvFilterTitles()
{
    // The position in this list is the filter mode, and the button type is FilterButtonBase plus
    // that position. "Off" is 0 and "Color" is 10, the value that setLvFilter tests for. Inserting
    // a title in the middle would shift the modes behind it.
    static const QStringList titles = {
        QStringLiteral("Off"),       QStringLiteral("Gray"),    QStringLiteral("Invert"), QStringLiteral("Focus\nPeak"),
        QStringLiteral("Laplacian"), QStringLiteral("Sepia"),   QStringLiteral("Contour"), QStringLiteral("Sobel"),
        QStringLiteral("Canny"),     QStringLiteral("FAST"),    QStringLiteral("Color")};
    return titles;
}

const QStringList& DslrDeviceButtons::lvColorFilterTitles()
{
    // The position is the colour filter mode, from 0 for "Autumn" to 11 for "Hot", and the offset
    // from ColorFilterButtonBase. There is no entry for off.
    static const QStringList titles = {
        QStringLiteral("Autumn"), QStringLiteral("Bone"),   QStringLiteral("Jet"),    QStringLiteral("Winter"),
        QStringLiteral("Rainbow"), QStringLiteral("Ocean"), QStringLiteral("Summer"), QStringLiteral("Spring"),
        QStringLiteral("Cool"),   QStringLiteral("HSV"),    QStringLiteral("Pink"),   QStringLiteral("Hot")};
    return titles;
}

DslrDeviceBase* DslrDeviceButtons::device() const
{
    return m_device.data();
}

QObject* DslrDeviceButtons::custBracketingModel() const
{
    return m_custBracketingModel.data();
}

QObject* DslrDeviceButtons::skyStackingModel() const
{
    return m_skyStackingModel.data();
}

QObject* DslrDeviceButtons::focusStackingModel() const
{
    return m_focusStackingModel.data();
}

quint16 DslrDeviceButtons::vendorId() const
{
    return m_vendorId;
}

QString DslrDeviceButtons::iconUrl(const QString& name)
{
    // For example "lv.png" becomes "qrc:/images/images/lv.png".
    return QStringLiteral("qrc:/images/images/") + name;
}

DslrDeviceSettings* DslrDeviceButtons::options() const
{
    DslrDeviceBase* device = m_device.data();
    // Null once the camera has been let go of. The settings are reached through the camera, so
    // fetch them at each use and test the result rather than keeping the pointer.
    return device ? device->deviceSettings() : nullptr;
}

// ---------------------------------------------------------------------------
// Construction

void DslrDeviceButtons::createCategories()
{
    addCategory(CAT_GENERAL, QStringLiteral("General"));
    addCategory(CAT_CAMERA, QStringLiteral("Camera"));
    addCategory(CAT_EXPOSURE, QStringLiteral("Exposure"));
    addCategory(CAT_FOCUS_METERING, QStringLiteral("Focus & Metering"));
    addCategory(CAT_IMAGE, QStringLiteral("Image"));
    addCategory(CAT_LIVEVIEW, QStringLiteral("Liveview"));
    addCategory(CAT_LV_DISPLAY, QStringLiteral("Liveview display"));
    addCategory(CAT_LV_FILTER, QStringLiteral("Liveview filter"));
    addCategory(CAT_LV_COLOR_FILTER, QStringLiteral("Liveview color filter"));
    addCategory(CAT_MOVIE, QStringLiteral("Movie"));
    addCategory(CAT_BRACKETING, QStringLiteral("Bracketing & HDR"));
    addCategory(CAT_FLASH, QStringLiteral("Flash"));
}

DslrButtonModel* DslrDeviceButtons::addDeviceProperty(int buttonType, quint16 code, int categoryId)
{
    DslrDeviceBase* device = m_device.data();
    // Without a camera no button is created and the result is null.
    return device ? addPropertyButton(buttonType, device->dslrProperty(code), 0, categoryId) : nullptr;
}

void DslrDeviceButtons::addListButton(int buttonType, const QString& title, const QString& dialogTitle,
                                      const QList<QPair<QString, QVariant>>& entries, int categoryId)
{
    // The first text is passed apart from the entries. The callers here give the label of entry 0,
    // so the button reads right even before an index has been selected.
    DslrButtonModel* btn = addTextButton(buttonType, title, categoryId);
    btn->setDialogTitle(dialogTitle);
    for (const auto& entry : entries)
        btn->addListItem(entry.first, entry.second);
}

void DslrDeviceButtons::createCommonButtons()
{
    DslrDeviceBase* device = m_device.data();
    // False without a camera as well, so the movie button is left out in both cases.
    const bool hasMovie = device && device->hasMovieRecording();

    addIconButton(3, QStringLiteral("camera.png"));
    addIconButton(4, QStringLiteral("af.png"));
    if (hasMovie)
        addIconButton(8, QStringLiteral("0x04b0d1a6/0x00000001.png"));
    addIconButton(9, QStringLiteral("capturedelay.png"));
    addIconButton(5, QStringLiteral("lv.png"), CAT_CAMERA);
    if (device && device->hasHostMode()) {
        addIconButton(7, QStringLiteral("cameramode.png"), CAT_CAMERA);
        // Connected here rather than in connectAndApply because button 7 exists only for cameras
        // with a host mode.
        connect(device, SIGNAL(isHostModeEnabledChanged(bool)), this, SLOT(onDeviceHostModeChanged(bool)));
        onDeviceHostModeChanged(device->isHostModeEnabled());
    }
    addIconButton(0, QStringLiteral("manager.png"), CAT_GENERAL);
    addIconButton(11, QStringLiteral("image_viewer.png"), CAT_GENERAL);
    addIconButton(22, QStringLiteral("capturehistory.png"), CAT_GENERAL);
    addIconButton(12, QStringLiteral("lastcapture.png"));
    addIconButton(13, QStringLiteral("lrtimelapse.png"), CAT_GENERAL)->setShowHover(false);
    addIconButton(17, QStringLiteral("timelapse.png"), CAT_GENERAL);
    addTextButton(14, QStringLiteral("Cust\nBKT"), CAT_GENERAL);
    addTextButton(15, QStringLiteral("Sky\nStack"), CAT_GENERAL);
    addTextButton(19, QStringLiteral("Rule\n600"), CAT_GENERAL);
    addTextButton(18, QStringLiteral("DOF\nCalc"), CAT_GENERAL);
    // The audio trigger needs an input device that the application opened.
    DslrDeviceManager* manager = SingletonHolder<DslrDeviceManager>::peek();
    // Each step can be null or not ready, as the model may be built without a manager or without
    // audio capture.
    if (manager && manager->audioCapture() && manager->audioCapture()->isInitialized())
        addIconButton(24, QStringLiteral("microphone.png"), CAT_GENERAL);
    // Canon and Nikon put it in the image category at their own place.
    addIconButton(21, QStringLiteral("comment.png"));
    addIconButton(23, QStringLiteral("prop_osd.png"));
    if (device && device->hasAngleLevel())
        addIconButton(20, QStringLiteral("angle.png"));

    if (device) {
        addPropertyButton(100, device->shutterSpeedProperty(), 0, CAT_EXPOSURE);
        addPropertyButton(101, device->apertureProperty(), 0, CAT_EXPOSURE);
        addPropertyButton(102, device->isoProperty(), 0, CAT_EXPOSURE);
        addPropertyButton(103, device->exposureCompensationProperty(), 0, CAT_EXPOSURE);
        addPropertyButton(104, device->whiteBalanceProperty(), 0);
        addPropertyButton(107, device->batteryLevelProperty(), 0);
        addPropertyButton(108, device->focalLengthProperty(), 0);
    }
    // This button exists even without a camera, then with an empty text, unlike the property
    // buttons above it.
    addTextButton(109, device ? device->remainingFreeImages() : QString());
    if (device)
        addPropertyButton(115, device->exposureProgramModeProperty(), 0, CAT_CAMERA);
    addIconButton(26, QStringLiteral("lv.png"));
    addIconButton(28, QStringLiteral("full_screen.png"));
}

void DslrDeviceButtons::createLiveviewButtons()
{
    DslrDeviceBase* device = m_device.data();
    DslrDeviceSettings* settings = options();

    addIconButton(30, QStringLiteral("lvghost.png"), CAT_LV_DISPLAY);
    addListButton(32, QStringLiteral("Crop\nOff"), QStringLiteral("Live view croping mode"),
                  {{QStringLiteral("Crop\nOff"), 0}, {QStringLiteral("Crop\n1.2"), 1}, {QStringLiteral("Crop\n1.5"), 2}},
                  CAT_NONE);
    // The stored mode is used as a list position. This works because the values here equal their
    // positions; a mode outside the list is ignored and the button keeps its first text.
    if (settings)
        selectIndex(32, settings->lvCropingMode());
    // Entries 5 to 8 carry the same labels as 1 to 4, so only the value tells them apart: modes 2
    // and 6 both read "Doub. 0.4%".
    addListButton(33, QStringLiteral("Cross\nOff"), QStringLiteral("Live view cross hair mode"),
                  {{QStringLiteral("Cross\nOff"), 0},
                   {QStringLiteral("Sing."), 1},
                   {QStringLiteral("Doub.\n0.4%"), 2},
                   {QStringLiteral("Doub.\n0.8%"), 3},
                   {QStringLiteral("Doub.\n1.2%"), 4},
                   {QStringLiteral("Sing."), 5},
                   {QStringLiteral("Doub.\n0.4%"), 6},
                   {QStringLiteral("Doub.\n0.8%"), 7},
                   {QStringLiteral("Doub.\n1.2%"), 8}},
                  CAT_LV_DISPLAY);
    if (settings)
        selectIndex(33, settings->lvCrossMode());
    addListButton(49, QStringLiteral("cZoom\nOff"), QStringLiteral("Live view center zoom mode"),
                  {{QStringLiteral("cZoom\nOff"), 0},
                   {QStringLiteral("cZoom\n1/2x"), 1},
                   {QStringLiteral("cZoom\n2/2x"), 2},
                   {QStringLiteral("cZoom\n1/3x"), 3},
                   {QStringLiteral("cZoom\n2/3x"), 4}},
                  CAT_LV_DISPLAY);
    if (settings)
        selectIndex(49, settings->lvCenterZoomMode());
    // The vendor step may already have added its own quick zoom button, which must not be
    // replaced. Otherwise one is made here, showing "-" until it gets a list.
    if (!hasButton(36)) {
        DslrButtonModel* quickZoom = addTextButton(36, QStringLiteral("-"));
        if (DslrButtonModel* zoom = getDslrButton(106)) {
            // The items are copied before the index is set, since the index refers to the copied
            // list. This is a copy of the state at this moment, not a link to button 106.
            quickZoom->copyListItems(zoom);
            quickZoom->setItemIndex(zoom->itemIndex());
        }
    }
    addTextButton(34, QStringLiteral("BLV"), CAT_LV_DISPLAY);
    addIconButton(35, QStringLiteral("zoomout.png"));
    addIconButton(37, QStringLiteral("zoomin.png"));
    // The values are width to height ratios, such as 1.6 for 16:10, with 0.0 for off. They have to
    // be compared as doubles: as integers 4:3 and 5:4 would both be 1.
    addListButton(38, QStringLiteral("AR\nOFF"), QStringLiteral("Live view aspect ratio"),
                  {{QStringLiteral("AR\nOFF"), 0.0},
                   {QStringLiteral("AR\n4:3"), 4.0 / 3.0},
                   {QStringLiteral("AR\n3:2"), 1.5},
                   {QStringLiteral("AR\n16:10"), 1.6},
                   {QStringLiteral("AR\n5:3"), 5.0 / 3.0},
                   {QStringLiteral("AR\n5:4"), 1.25},
                   {QStringLiteral("AR\n16:9"), 16.0 / 9.0},
                   {QStringLiteral("AR\n19:9"), 19.0 / 9.0},
                   {QStringLiteral("AR\n2.35:1"), 2.35},
                   {QStringLiteral("AR\n2.55:1"), 2.55}},
                  CAT_LV_DISPLAY);
    addTextButton(29, QStringLiteral("OSD"), CAT_LV_DISPLAY);
    // Values and positions differ in this list: 2:2 is at position 1 with value 2, and 3:3 at
    // position 2 with value 1. A stored mode therefore has to be looked up by value, not used as
    // an index.
    addListButton(39, QStringLiteral("Grid\nOFF"), QStringLiteral("Live view grid mode"),
                  {{QStringLiteral("Grid\nOFF"), 0},
                   {QStringLiteral("Grid\n2:2"), 2},
                   {QStringLiteral("Grid\n3:3"), 1},
                   {QStringLiteral("Grid\n4:4"), 3},
                   {QStringLiteral("Phi\nGrid"), 4}},
                  CAT_LV_DISPLAY);
    addListButton(40, QStringLiteral("Flip\nOFF"), QStringLiteral("Live view flip mode"),
                  {{QStringLiteral("Flip\nOFF"), 0},
                   {QStringLiteral("Flip\nHor"), 1},
                   {QStringLiteral("Flip\nVer"), 2},
                   {QStringLiteral("Flip\nBoth"), 3}},
                  CAT_LV_DISPLAY);
    addListButton(41, QStringLiteral("Hist\nOFF"), QStringLiteral("Live view histogram mode"),
                  {{QStringLiteral("Hist\nOFF"), 0}, {QStringLiteral("Hist\nSep."), 1}, {QStringLiteral("Hist\nComb."), 2}},
                  CAT_LV_DISPLAY);
    addTextButton(42, QStringLiteral("LV\nFilter"));
    const QStringList& filters = lvFilterTitles();
    // One button per title, the type being the base plus the mode: "Sepia" is at position 5 and
    // gets FilterButtonBase + 5. The range from the base upwards must stay free for this.
    for (int i = 0; i < filters.size(); ++i)
        addTextButton(FilterButtonBase + i, filters.at(i), CAT_LV_FILTER);
    const QStringList& colorMaps = lvColorFilterTitles();
    for (int i = 0; i < colorMaps.size(); ++i)
        addTextButton(ColorFilterButtonBase + i, colorMaps.at(i), CAT_LV_COLOR_FILTER);

    // Everything below needs a lens drive that the camera can control. The method ends here for
    // other cameras, so a button meant for each liveview camera belongs above this line.
    if (!device || !device->hasFocusMovement())
        return;
    addTextButton(16, QStringLiteral("Focus\nStack"), CAT_LIVEVIEW);
    addIconButton(43, QStringLiteral("focus_left_3.png"));
    addIconButton(44, QStringLiteral("focus_left_2.png"));
    addIconButton(45, QStringLiteral("focus_left_1.png"));
    addIconButton(46, QStringLiteral("focus_right_1.png"));
    addIconButton(47, QStringLiteral("focus_right_2.png"));
    addIconButton(48, QStringLiteral("focus_right_3.png"));
    // Two focus points: index 0 becomes button 60 with the text "1", index 1 becomes button 61
    // with the text "2".
    for (int index = 0; index < 2; ++index) {
        addTextButton(60 + index, QString::number(index + 1));
        DslrFocusPoint* point = device->focusPoint(index);
        // A button starts checked when its point exists and has already been set on the camera.
        setButtonChecked(60 + index, point && point->isSet());
    }
}

// Connects first and applies the current value second. A change between the two steps is then at
// worst applied twice; in the opposite order it could be missed. Handlers without an argument are
// called the same way.
void DslrDeviceButtons::connectAndApply()
{
    DslrDeviceBase* device = m_device.data();
    if (device) {
        connect(device, SIGNAL(isLiveviewStartedChanged(bool)), this, SLOT(onIsLiveviewStartedChanged(bool)));
        onIsLiveviewStartedChanged(device->isLiveviewStarted());
        // This reports an event, not a state, so there is nothing to apply at the start. The same
        // holds for lvGhostRefused below.
        connect(device, &DslrDeviceBase::liveviewEndedByCamera, this, &DslrDeviceButtons::onLiveviewEndedByCamera);
        // The same signal is connected to a second slot further down. Qt calls slots in the order
        // of connection, so this one runs first, as it does in the direct calls.
        connect(device, SIGNAL(isMovieRecordingStartedChanged(bool)), this,
                SLOT(onDeviceMovieRecordingStartedChanged(bool)));
        onDeviceMovieRecordingStartedChanged(device->isMovieRecordingStarted());
        connect(device, SIGNAL(exposureIndicatorValueChanged(double)), this, SLOT(onDeviceEvValueChanged(double)));
        onDeviceEvValueChanged(device->exposureIndicatorValue());
        connect(device, SIGNAL(remainingFreeImagesChanged(QString)), this, SLOT(onDeviceRemainingFreeChanged(QString)));
        onDeviceRemainingFreeChanged(device->remainingFreeImages());
        connect(device, SIGNAL(busyStatusChanged(uint,uint)), this, SLOT(onDeviceBusyStatusChanged(uint,uint)));
        // The first argument is the former status. Passing 0 presents each busy bit that is set
        // now as newly set, so work already under way is picked up.
        onDeviceBusyStatusChanged(0, device->busyStatus());
        connect(device, SIGNAL(isLiveviewMovieModeChanged(bool)), this, SLOT(onLiveviewMovieModeChanged(bool)));
        onLiveviewMovieModeChanged(device->isLiveviewMovieMode());
        connect(device, SIGNAL(isMovieRecordingStartedChanged(bool)), this, SLOT(onMovieRecordingStartedChanged(bool)));
        onMovieRecordingStartedChanged(device->isMovieRecordingStarted());
        connect(device, SIGNAL(angleLevelChanged()), this, SLOT(onDeviceAngleLevelChanged()));
        connect(device, SIGNAL(angleLevelPitchingChanged()), this, SLOT(onDeviceAngleLevelPitchingChanged()));
        connect(device, SIGNAL(angleLevelYawingChanged()), this, SLOT(onDeviceAngleLevelYawingChanged()));
        // The angles are not stored here but read from the camera by the getters, so announcing
        // them is enough to make the views fetch the first values.
        emit angleLevelChanged();
        emit angleLevelPitchingChanged();
        emit angleLevelYawingChanged();
        connect(device, SIGNAL(isBulbModeEnabledChanged(bool)), this, SLOT(onDeviceBulbModeEnabledChanged(bool)));
        onDeviceBulbModeEnabledChanged(device->isBulbModeEnabled());
        connect(device, SIGNAL(isBlvEnabledChanged(bool)), this, SLOT(onDeviceBlvChanged(bool)));
        onDeviceBlvChanged(device->isBlvEnabled());
        connect(device, SIGNAL(isLvGhostEnabledChanged(bool)), this, SLOT(onDeviceLvGhostEnabledChanged(bool)));
        onDeviceLvGhostEnabledChanged(device->isLvGhostEnabled());
        connect(device, &DslrDeviceBase::lvGhostRefused, this, &DslrDeviceButtons::onDeviceLvGhostRefused);
        // No direct call follows: isLvManualFocus and hasLvFocus ask the camera whenever they are
        // read.
        connect(device, SIGNAL(isLvManualFocusEnabledChanged()), this, SLOT(onDeviceIsLvManualFocusChanged()));
        connect(device, SIGNAL(hasFocusMovementChanged()), this, SLOT(onDeviceHasLvFocusChanged()));
        connect(device, SIGNAL(focusPointCheckedChanged(DslrFocusPoint*,bool)), this,
                SLOT(onDeviceFocusPointChanged(DslrFocusPoint*,bool)));
        connect(device, SIGNAL(lvRemainChanged(qulonglong)), this, SLOT(onDeviceLvRemainChanged(qulonglong)));
    }

    // The settings are a separate object with their own signals, which is why detachDevice has to
    // disconnect them on their own.
    if (DslrDeviceSettings* settings = options()) {
        connect(settings, SIGNAL(captureToSdramChanged(bool)), this, SLOT(onCaptureToSdramChanged(bool)));
        onCaptureToSdramChanged(settings->captureToSdram());
        connect(settings, SIGNAL(afBeforeCaptureChanged(bool)), this, SLOT(onAfBeforeCaptureChanged(bool)));
        onAfBeforeCaptureChanged(settings->afBeforeCapture());
        connect(settings, SIGNAL(lastBulbTimeChanged()), this, SLOT(onDeviceLastBulbTimeChanged()));
        onDeviceLastBulbTimeChanged();
        connect(settings, SIGNAL(captureDelayTimeChanged()), this, SLOT(onDeviceCaptureDelayTimeChanged()));
        onDeviceCaptureDelayTimeChanged();
        connect(settings, SIGNAL(isLvQuickZoomEnabledChanged(bool)), this, SLOT(onDeviceQuickZoomChanged(bool)));
        onDeviceQuickZoomChanged(settings->isLvQuickZoomEnabled());
        connect(settings, SIGNAL(lvGridDisplayModeChanged()), this, SLOT(onDeviceLvGridChanged()));
        onDeviceLvGridChanged();
        connect(settings, SIGNAL(lvArDisplayValueChanged()), this, SLOT(onDeviceLvArChanged()));
        onDeviceLvArChanged();
        connect(settings, SIGNAL(lvFlipModeChanged()), this, SLOT(onDeviceLvFlipChanged()));
        onDeviceLvFlipChanged();
        connect(settings, SIGNAL(lvCenterZoomModeChanged()), this, SLOT(onDeviceLvCenterZoomChanged()));
        onDeviceLvCenterZoomChanged();
        connect(settings, SIGNAL(lvHistogramModeChanged()), this, SLOT(onDeviceLvHistChanged()));
        onDeviceLvHistChanged();
        connect(settings, SIGNAL(lvFilterModeChanged()), this, SLOT(onDeviceLvFilterChanged()));
        onDeviceLvFilterChanged();
        connect(settings, SIGNAL(lvColorFilterModeChanged()), this, SLOT(onDeviceLvColorFilterChanged()));
        onDeviceLvColorFilterChanged();
    }

    if (device) {
        connect(device, SIGNAL(lvSharpnesIndexChanged()), this, SLOT(onDeviceLvSharpnesIndexChanged()));
        emit lvSharpnesIndexChanged();
    }
    if (DslrDeviceSettings* settings = options()) {
        connect(settings, SIGNAL(showLvOsdChanged()), this, SLOT(onDeviceLvShowOsdChanged()));
        onDeviceLvShowOsdChanged();
    }
    // The camera may lack any of the three engines, so each is tested before it is connected.
    if (device && device->customBracketing()) {
        connect(device->customBracketing(), SIGNAL(isEnabledChanged()), this, SLOT(onDeviceCustBracketingChanged()));
        onDeviceCustBracketingChanged();
    }
    if (device && device->skyStacking()) {
        connect(device->skyStacking(), SIGNAL(isEnabledChanged()), this, SLOT(onDeviceSkyStackingChanged()));
        onDeviceSkyStackingChanged();
    }
    if (device && device->focusStacking()) {
        connect(device->focusStacking(), SIGNAL(isEnabledChanged(bool)), this, SLOT(onDeviceFocusStackingChanged(bool)));
        onDeviceFocusStackingChanged(device->focusStacking()->isEnabled());
    }
    // This link belongs to the window, not to the camera, and detachDevice leaves it in place.
    if (ScreenManager* window = screenManager()) {
        connect(window, SIGNAL(managerVisibleChanged()), this, SLOT(onManagerVisibleChanged()));
        onManagerVisibleChanged();
    }
}

// ---------------------------------------------------------------------------
// Letting go of the camera

void DslrDeviceButtons::onDeviceRemoved(DslrDeviceBase* device)
{
    // The manager reports the removal of other cameras too; only the one shown here counts. The
    // test for null keeps a null report from matching a model that is already detached.
    if (device && device == m_device.data())
        detachDevice();
}

void DslrDeviceButtons::onDeviceClosed(DslrDeviceBase* device)
{
    // The report is queued from the camera's thread: compare pointers only.
    if (device && device == m_device.data())
        detachDevice();
}

void DslrDeviceButtons::detachDevice()
{
    // The removal, the close report and the destructor all lead here. The first call clears
    // m_device, so later ones return at once and nothing is announced twice.
    DslrDeviceBase* device = m_device.data();
    if (!device)
        return;
    // Downloads that start from now on get no progress object; one that
    // already runs keeps its own until it ends (releaseImageProgress). This
    // is settled now, while the camera is known to live: once it has been
    // removed it is deleted on its own thread at any moment, and a pointer
    // to it must not be followed from here again.
    device->setImageProgress(nullptr);
    // Comes after the progress link is cut, so no new download can take the object any more and
    // the busy bit read here speaks of one that is already running.
    holdImageProgressForDownload(device);
    // Makes releaseImageProgress decide from the hold just recorded instead of following the
    // camera pointer.
    m_progressDevice.clear();
    // Removes only the connections that have this object as receiver. Those made by
    // holdImageProgressForDownload have the progress object as receiver and have to survive this.
    disconnect(device, nullptr, this, nullptr);
    // Settings and engines send their own signals, so disconnecting the camera does not cover
    // them. They are reached through the camera and must be handled before the pointer is dropped.
    if (DslrDeviceSettings* settings = device->deviceSettings())
        disconnect(settings, nullptr, this, nullptr);
    // The cast gives the three engine types a common one for the list; an engine the camera lacks
    // is a null entry and is skipped.
    for (QObject* engine : {static_cast<QObject*>(device->customBracketing()),
                            static_cast<QObject*>(device->skyStacking()),
                            static_cast<QObject*>(device->focusStacking())}) {
        if (engine)
            disconnect(engine, nullptr, this, nullptr);
    }
    // Cleared before the signals below go out, so that a view that reads a value in response gets
    // the default and not the old camera's value.
    m_device.clear();
    // A camera that went reports no more busy changes: nothing it was doing
    // keeps the screen waiting.
    onDeviceBusyStatusChanged(m_busyStatus, 0);

    // What the views bind to reads through to the camera: tell them that
    // those values are now the defaults.
    emit lvFilterChanged();
    emit lvColorFilterChanged();
    emit isLvManualFocusChanged();
    emit hasLvFocusChanged();
    emit lastBulbTimeChanged();
    emit captureDelayTimeChanged();
    emit angleLevelChanged();
    emit angleLevelPitchingChanged();
    emit angleLevelYawingChanged();
    emit lvSharpnesIndexChanged();
}

void DslrDeviceButtons::releaseImageProgress()
{
    // The member is emptied first, so a second call finds null and the object is not deleted
    // twice.
    DslrImageProgress* progress = m_imgProgress;
    m_imgProgress = nullptr;
    if (!progress)
        return;
    DslrDeviceBase* device = m_progressDevice.data();
    // When detachDevice ran during a download, the hold still says held. Marking it orphaned
    // passes the deletion on: as the busy bit clears, the release function sees the mark and
    // deletes the object later. Without a hold, or with one already released, it is deleted right
    // here.
    if (!device) {
        // The camera was let go of earlier: a download it ran then still
        // holds the object, which goes when that download ends.
        if (m_progressHold && m_progressHold->held)
            m_progressHold->orphaned = true;
        else
            delete progress;
        return;
    }
    device->setImageProgress(nullptr);
    // A download marks the camera busy before it takes the progress object
    // and clears the mark only after its last report, so with the link
    // already cut a clear bit means that no download holds the object.
    // Otherwise the object stays until the bit clears or the camera goes.
    QPointer<DslrDeviceBase> guarded(device);
    if (guarded) {
        connect(guarded.data(), &DslrDeviceBase::busyStatusChanged, progress, [progress](uint, uint status) {
            if (!(status & DslrDeviceBase::BUSY_DOWNLOAD))
                progress->deleteLater();
        });
        connect(guarded.data(), &QObject::destroyed, progress, &QObject::deleteLater);
        // Read after the connections are made, so that a download ending in between is either seen
        // here or reported through them.
        if (guarded && (guarded->busyStatus() & DslrDeviceBase::BUSY_DOWNLOAD))
            return;
    }
    delete progress;
}

// Whether a download holds the progress object is read while the camera
// lives; its end (or the camera's deletion) is reported queued, on this
// thread, through connections that die with the object.
void DslrDeviceButtons::holdImageProgressForDownload(DslrDeviceBase* device)
{
    // Drops the record of an earlier download, so that no hold means that nothing is using the
    // object.
    m_progressHold.reset();
    DslrImageProgress* progress = m_imgProgress;
    if (!progress || !(device->busyStatus() & DslrDeviceBase::BUSY_DOWNLOAD))
        return;
    // Shared between this model and the release function below: the model may be destroyed first,
    // and the record has to stay valid until the download ends.
    auto hold = std::make_shared<ProgressHold>();
    m_progressHold = hold;
    // The plain progress pointer can be captured because the object is also the context of both
    // connections: once it is deleted, they are gone and this is not called again.
    auto release = [hold, progress] {
        // Both the cleared busy bit and the camera's deletion can call this, so it acts only the
        // first time. If the model still owns the object, it merely lifts the hold and the model
        // deletes the object itself.
        if (!hold->held)
            return;
        hold->held = false;
        if (hold->orphaned)
            progress->deleteLater();
    };
    // The status also changes for other reasons. As long as the download bit stays set the hold
    // remains, whatever the other bits do.
    connect(device, &DslrDeviceBase::busyStatusChanged, progress, [release](uint, uint status) {
        if (!(status & DslrDeviceBase::BUSY_DOWNLOAD))
            release();
    });
    // Covers a camera that is deleted without having reported the end of the download; otherwise
    // the object would be left behind.
    connect(device, &QObject::destroyed, progress, release);
}

// ---------------------------------------------------------------------------
// Values read through to the camera and its options

int DslrDeviceButtons::lvFilter() const
{
    DslrDeviceSettings* settings = options();
    // Without a camera this is 0, the position of "Off".
    return settings ? settings->lvFilterMode() : 0;
}

int DslrDeviceButtons::lvColorFilter() const
{
    DslrDeviceSettings* settings = options();
    // The default 0 is the position of "Autumn", so this value has a meaning only while the filter
    // itself is "Color".
    return settings ? settings->lvColorFilterMode() : 0;
}

bool DslrDeviceButtons::isLvManualFocus() const
{
    DslrDeviceBase* device = m_device.data();
    return device && device->isLvManualFocusEnabled();
}

bool DslrDeviceButtons::hasLvFocus() const
{
    DslrDeviceBase* device = m_device.data();
    return device && device->hasFocusMovement();
}

quint64 DslrDeviceButtons::lastBulbTime() const
{
    DslrDeviceSettings* settings = options();
    // The stored time is signed. It is limited to 0 before the cast, as -1 would otherwise turn
    // into the largest 64-bit number.
    return settings ? quint64(qMax<qint64>(0, settings->lastBulbTime())) : 0;
}

quint64 DslrDeviceButtons::captureDelayTime() const
{
    DslrDeviceSettings* settings = options();
    // Limited in the same way as the bulb time, so a negative delay reads as none.
    return settings ? quint64(qMax<qint64>(0, settings->captureDelayTime())) : 0;
}

QObject* DslrDeviceButtons::imgProgress() const
{
    // Still owned by this model, and null once releaseImageProgress has taken it out.
    return m_imgProgress;
}

DslrImageObject* DslrDeviceButtons::cameraHistoryFolder() const
{
    return m_cameraHistoryFolder.data();
}

double DslrDeviceButtons::angleLevel() const
{
    DslrDeviceBase* device = m_device.data();
    return device ? device->angleLevel() : 0.0;
}

double DslrDeviceButtons::angleLevelPitching() const
{
    DslrDeviceBase* device = m_device.data();
    return device ? device->angleLevelPitching() : 0.0;
}

double DslrDeviceButtons::angleLevelYawing() const
{
    DslrDeviceBase* device = m_device.data();
    return device ? device->angleLevelYawing() : 0.0;
}

double DslrDeviceButtons::lvSharpnesIndex() const
{
    DslrDeviceBase* device = m_device.data();
    return device ? device->lvSharpnesIndex() : 0.0;
}

// ---------------------------------------------------------------------------
// Writable state

template <typename T>
void DslrDeviceButtons::assignFlag(T& field, const T& value, void (DslrDeviceButtons::*signal)())
{
    // An equal value sends no signal, so a binding that writes the same value back does not start
    // a loop.
    if (field == value)
        return;
    // Stored before the signal, because receivers read the value through the getter.
    field = value;
    emit(this->*signal)();
}

void DslrDeviceButtons::setOsdMode(int mode)
{
    if (m_osdMode == mode)
        return;
    m_osdMode = mode;
    emit osdModeChanged();
    // The three buttons act as one group: with OSD_ANGLE_LEVEL, button 20 is checked and 22 and 23
    // are cleared. Any mode other than these three clears them all. A camera without an angle
    // level has no button 20, and the call then does nothing.
    setButtonChecked(22, mode == OSD_CAMERA_HISTORY);
    setButtonChecked(20, mode == OSD_ANGLE_LEVEL);
    setButtonChecked(23, mode == OSD_PROPERTIES);
}

// The value normally comes from updateDeviceBusy, which combines several sources; one set directly
// lasts until the next such update.
void DslrDeviceButtons::setIsDeviceBusy(bool value) { assignFlag(m_isDeviceBusy, value, &DslrDeviceButtons::isDeviceBusyChanged); }
void DslrDeviceButtons::setIsCapturing(bool value) { assignFlag(m_isCapturing, value, &DslrDeviceButtons::isCapturingChanged); }
void DslrDeviceButtons::setIsBulbCapturing(bool value) { assignFlag(m_isBulbCapturing, value, &DslrDeviceButtons::isBulbCapturingChanged); }
void DslrDeviceButtons::setInCaptureDelay(bool value) { assignFlag(m_inCaptureDelay, value, &DslrDeviceButtons::inCaptureDelayChanged); }
void DslrDeviceButtons::setIsStartingLv(bool value) { assignFlag(m_isStartingLv, value, &DslrDeviceButtons::isStartingLvChanged); }
void DslrDeviceButtons::setIsDownloadingImage(bool value) { assignFlag(m_isDownloadingImage, value, &DslrDeviceButtons::isDownloadingImageChanged); }
void DslrDeviceButtons::setIsPerformingCustBkt(bool value) { assignFlag(m_isPerformingCustBkt, value, &DslrDeviceButtons::isPerformingCustBktChanged); }
void DslrDeviceButtons::setIsPerformingSkyStacking(bool value) { assignFlag(m_isPerformingSkyStacking, value, &DslrDeviceButtons::isPerformingSkyStackingChanged); }
void DslrDeviceButtons::setIsPerformingFocusStacking(bool value) { assignFlag(m_isPerformingFocusStacking, value, &DslrDeviceButtons::isPerformingFocusStackingChanged); }
void DslrDeviceButtons::setIsPerformingMirrorUp(bool value) { assignFlag(m_isPerformingMirrorUp, value, &DslrDeviceButtons::isPerformingMirrorUpChanged); }
// Carries a reason along with the flag, which is why it does not use assignFlag.
void DslrDeviceButtons::setIsSequenceHeld(bool value)
{
    // Read when the step is held: it is set before the busy bit.
    DslrDeviceBase* held = value ? device() : nullptr;
    // The reason is empty when the hold ends or when no camera is there to ask.
    const QString reason = held ? held->heldSequenceReason() : QString();
    // Both parts are compared: a step that is still held but for another reason has to be
    // announced, although the flag stays true.
    if (value == m_isSequenceHeld && reason == m_sequenceHeldReason)
        return;
    m_isSequenceHeld = value;
    m_sequenceHeldReason = reason;
    // One signal stands for the flag and the reason, so both are stored before it is sent.
    emit isSequenceHeldChanged();
}
void DslrDeviceButtons::setIsPerformingContinuousCapture(bool value) { assignFlag(m_isPerformingContinuousCapture, value, &DslrDeviceButtons::isPerformingContinuousCaptureChanged); }
void DslrDeviceButtons::setIsBulbModeEnabled(bool value) { assignFlag(m_isBulbModeEnabled, value, &DslrDeviceButtons::isBulbModeEnabledChanged); }
void DslrDeviceButtons::setIsLvFilterSelection(bool value) { assignFlag(m_isLvFilterSelection, value, &DslrDeviceButtons::isLvFilterSelectionChanged); }
void DslrDeviceButtons::setIsLvColorFilterSelection(bool value) { assignFlag(m_isLvColorFilterSelection, value, &DslrDeviceButtons::isLvColorFilterSelectionChanged); }
void DslrDeviceButtons::setLvUiMode(bool value) { assignFlag(m_lvUiMode, value, &DslrDeviceButtons::lvUiModeChanged); }
void DslrDeviceButtons::setDisplayLvDebug(bool value) { assignFlag(m_displayLvDebug, value, &DslrDeviceButtons::displayLvDebugChanged); }
void DslrDeviceButtons::setIsLvFullScreen(bool value) { assignFlag(m_isLvFullScreen, value, &DslrDeviceButtons::isLvFullScreenChanged); }

void DslrDeviceButtons::setInBulbTimeSelect(bool value)
{
    if (m_inBulbTimeSelect == value)
        return;
    m_inBulbTimeSelect = value;
    // Updated before the signal below, so that a receiver finds isDeviceBusy already matching the
    // new selection state.
    updateDeviceBusy();
    emit inBulbTimeSelectChanged();
}

void DslrDeviceButtons::setInCaptureDelaySelect(bool value)
{
    if (m_inCaptureDelaySelect == value)
        return;
    m_inCaptureDelaySelect = value;
    updateDeviceBusy();
    emit inCaptureDelaySelectChanged();
}

void DslrDeviceButtons::updateDeviceBusy()
{
    // Choosing a bulb time or a delay counts as busy even while the camera is idle: with status 0
    // and the bulb selection open the result is true. It turns false once all three sources are
    // clear.
    setIsDeviceBusy(m_busyStatus != 0 || m_inBulbTimeSelect || m_inCaptureDelaySelect);
}

void DslrDeviceButtons::setLvFilter(int value)
{
    // Without a camera the value is dropped, but the selection lists below are still updated.
    if (DslrDeviceSettings* settings = options())
        settings->setLvFilterMode(value);
    // 10 is the position of "Color" in lvFilterTitles. It needs a second choice, so the colour
    // list opens and the filter list is left as it is; any other filter completes the choice and
    // closes both.
    if (value == 10) {
        setIsLvColorFilterSelection(true);
    } else {
        setIsLvFilterSelection(false);
        setIsLvColorFilterSelection(false);
    }
}

void DslrDeviceButtons::setLvColorFilter(int value)
{
    if (DslrDeviceSettings* settings = options())
        settings->setLvColorFilterMode(value);
    // Choosing a colour ends both steps of the selection, so both lists close together.
    setIsLvColorFilterSelection(false);
    setIsLvFilterSelection(false);
}

// ---------------------------------------------------------------------------
// Button helpers

void DslrDeviceButtons::setButtonChecked(int buttonType, bool checked)
{
    // Which buttons exist depends on the vendor and on what the camera can do, so a missing one is
    // normal and is passed over. The next two helpers do the same.
    if (DslrButtonModel* btn = getDslrButton(buttonType))
        btn->setIsChecked(checked);
}

void DslrDeviceButtons::setButtonVisible(int buttonType, bool visible)
{
    if (DslrButtonModel* btn = getDslrButton(buttonType))
        btn->setIsVisible(visible);
}

void DslrDeviceButtons::setButtonIcon(int buttonType, const QString& icon)
{
    if (DslrButtonModel* btn = getDslrButton(buttonType))
        btn->setIconPath(icon);
}

bool DslrDeviceButtons::isButtonVisible(int buttonType) const
{
    DslrButtonModel* btn = getDslrButton(buttonType);
    // A button that does not exist counts as not visible.
    return btn && btn->isVisible();
}

int DslrDeviceButtons::buttonValue(int buttonType) const
{
    DslrButtonModel* btn = getDslrButton(buttonType);
    // A missing button gives 0, as does a value that is not a number; the caller cannot tell these
    // from a real 0.
    return btn ? btn->propertyValue().toInt() : 0;
}

void DslrDeviceButtons::selectIndex(int buttonType, int index)
{
    DslrButtonModel* btn = getDslrButton(buttonType);
    // An index outside the list, such as -1 or a stored mode that the list lacks, leaves the
    // present selection untouched.
    if (!btn || index < 0 || index >= btn->valueList().size())
        return;
    // Raised while the button is set from code, so that what runs in response can tell this from a
    // choice made by the user. The rollback restores the former value on leaving, so a nested call
    // does not lower the flag too early.
    const QScopedValueRollback<bool> mirroring(m_isMirroring, true);
    btn->setItemIndex(index);
    // Position 0 is the off entry in the lists that use this, so a checked button means that
    // something is switched on.
    btn->setIsChecked(index > 0);
}

void DslrDeviceButtons::selectByValue(int buttonType, const QVariant& value, bool asDouble)
{
    DslrButtonModel* btn = getDslrButton(buttonType);
    if (!btn)
        return;
    const QVariantList& values = btn->valueList();
    // Stays 0 when no value matches, so an unknown setting shows as the first entry, unchecked.
    // This differs from selectIndex, which leaves the button alone.
    int index = 0;
    for (int i = 0; i < values.size(); ++i) {
        // qFuzzyCompare is relative and fails when one side is 0 and the other nearly so; adding 1
        // to both avoids that. 0.0 and 1e-15 then count as equal, while 1.5 and 1.6 remain
        // different.
        const bool same = asDouble ? qFuzzyCompare(1.0 + values.at(i).toDouble(), 1.0 + value.toDouble())
                                   : values.at(i).toInt() == value.toInt();
        // The first match wins. In the grid list value 1 is found at position 2, so "3:3" is
        // selected and the button is checked.
        if (same) {
            index = i;
            break;
        }
    }
    const QScopedValueRollback<bool> mirroring(m_isMirroring, true);
    btn->setItemIndex(index);
    btn->setIsChecked(index > 0);
}

void DslrDeviceButtons::setBottomButtons(bool movie)
{
    struct Slot
    {
        // Points to the member itself, so the loop below can assign each of the five fields in the
        // same way.
        QPointer<DslrButtonModel>* field;
        int still;
        int movie;
        void (DslrDeviceButtons::*signal)();
    };
    // The movie type is the still type plus 10, as in 100 and 110 for the shutter.
    const Slot bottom[] = {{&m_shutterBtn, 100, 110, &DslrDeviceButtons::shutterBtnChanged},
                          {&m_apertureBtn, 101, 111, &DslrDeviceButtons::apertureBtnChanged},
                          {&m_isoBtn, 102, 112, &DslrDeviceButtons::isoBtnChanged},
                          {&m_expCompBtn, 103, 113, &DslrDeviceButtons::expCompBtnChanged},
                          {&m_wbBtn, 104, 114, &DslrDeviceButtons::wbBtnChanged}};
    for (const Slot& slot : bottom) {
        // The two directions differ on purpose of the data: still mode assigns the field even when
        // the button is missing, which makes it null, while movie mode changes it only if a movie
        // button exists. Without button 113, for example, the exposure compensation field keeps
        // what it had.
        if (!movie) {
            *slot.field = getDslrButton(slot.still);
            emit(this->*slot.signal)();
        } else if (DslrButtonModel* btn = getDslrButton(slot.movie)) {
            *slot.field = btn;
            // Sent only for a field that was switched over; the others keep their button and stay
            // silent.
            emit(this->*slot.signal)();
        }
    }
}
