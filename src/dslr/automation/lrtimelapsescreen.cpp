/*
 * Connects the exposure-ramping screen to the engine of the active camera. Once the view is
 * loaded, the device manager's signals drive binding and unbinding, and binding rebuilds the
 * buttons from the engine's settings and the camera's value lists. A chosen list position then
 * travels back to the engine, with an offset where the engine counts from one. Samples go the
 * other way: they are copied under the engine's lock, brought to three channels and handed to the
 * image item, whose current picture is also the one a region is measured on. The camera's buttons
 * must be set before an engine is bound, because the limit buttons copy their lists.
 */
#include "automation/lrtimelapsescreen.h"

#include "automation/dslrintervaltimer.h"
#include "automation/dslrlrtimelapse.h"
#include "automation/intervaltimerdialog.h"
#include "automation/lrtdata.h"
#include "automation/lrtsettingsdialog.h"
#include "camera/devicescreen.h"
#include "camera/dslrdevicebuttons.h"
#include "camera/propertydialog.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "device/dslrprofile.h"
#include "image/imagerenderer.h"
#include "moco/mocodialog.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/messagemodel.h"
#include "shell/profiledialog.h"
#include "shell/screenmanager.h"

#include <QMutexLocker>

#include <opencv2/imgproc.hpp>

#include <cmath>

// A new screen has no engine and none of its own buttons; both come with bindEngine, normally by
// way of uiLoaded.
LrTimelapseScreen::LrTimelapseScreen(QObject* parent)
    : UiScreenBase(parent, QStringLiteral("LrTimelapseScreen.qml"))
{
}

DslrButtonModel* LrTimelapseScreen::cameraButton(int type) const
{
    DslrDeviceButtons* buttons = deviceButtons();
    return buttons ? buttons->getDslrButton(type) : nullptr;
}

// ---------------------------------------------------------------------------
// Binding

void LrTimelapseScreen::bindEngine(DslrLrTimelapse* engine)
{
    // Dropping the old connections first means that binding the same engine again does not deliver
    // its signals twice.
    if (m_lrTimelapse)
        disconnect(m_lrTimelapse.data(), nullptr, this, nullptr);
    clearButtons();
    m_lrTimelapse = engine;
    if (engine) {
        engine->setIsLrtMode(true);
        // The buttons take their starting positions by reading the engine directly, so they are
        // built before its change signals are connected.
        buildButtons(engine);
        connectEngine(engine);
    }
    emitAll();
    onRenderLrtImage();
}

// Only the connection and the pointer go. The screen's buttons stay until the next bindEngine
// clears them, and their presses are ignored meanwhile because the handlers check the engine
// pointer.
void LrTimelapseScreen::unbindEngine()
{
    if (m_lrTimelapse)
        disconnect(m_lrTimelapse.data(), nullptr, this, nullptr);
    m_lrTimelapse = nullptr;
}

void LrTimelapseScreen::selectIndex(DslrButtonModel* button, int index)
{
    if (button)
        button->setItemIndex(index);
}

void LrTimelapseScreen::addLimitButton(int type, const QString& placeholder, const QString& dialogTitle,
                                       int cameraType, int engineIndex)
{
    DslrButtonModel* button = addTextButton(type, placeholder);
    DslrButtonModel* source = cameraButton(cameraType);
    // Without a camera list the button keeps its placeholder and gets neither a dialog title nor a
    // selection.
    if (!source)
        return;
    button->copyListItems(source);
    button->setDialogTitle(dialogTitle);
    button->setItemIndex(engineIndex);
}

void LrTimelapseScreen::buildButtons(DslrLrTimelapse* engine)
{
    addTextButton(CaptureSampleButton, QStringLiteral("Capture sample"));

    DslrButtonModel* direction = addTextButton(LrtDirectionButton, QStringLiteral("Sunset"));
    direction->setDialogTitle(QStringLiteral("Auto Holy Grail Direction"));
    // The entries follow the enum's order, so a direction value is also its list position;
    // onButtonItemIndexChanged passes the position back as the direction.
    direction->addListItem(QStringLiteral("Sunset"), int(LRT_SUNSET));
    direction->addListItem(QStringLiteral("Sunrise"), int(LRT_SUNRISE));
    direction->setItemIndex(engine->lrtAutoDirection());

    addLimitButton(SlowestShutterButton, QStringLiteral("4\""), QStringLiteral("Slowest Shutter Speed"),
                   CameraShutterButton, engine->slowestShutterIndex());
    addLimitButton(MaxIsoButton, QStringLiteral("3200"), QStringLiteral("Max ISO value"), CameraIsoButton,
                   engine->maxIsoIndex());
    addLimitButton(MinIsoButton, QStringLiteral("100"), QStringLiteral("Min ISO value"), CameraIsoButton,
                   engine->minIsoIndex());
    addLimitButton(WideApertureButton, QStringLiteral("1.0"), QStringLiteral("Wide Aperture"), CameraApertureButton,
                   engine->wideApertureIndex());
    addLimitButton(SmallApertureButton, QStringLiteral("1.0"), QStringLiteral("Small Aperture"),
                   CameraApertureButton, engine->smallApertureIndex());

    addIconButton(IntervalTimerButton, QStringLiteral("timelapse.png"));
    addIconButton(ProfileButton, QStringLiteral("profiles.png"));
    addTextButton(SettingsButton, QStringLiteral("Settings"));
    addTextButton(MocoButton, QStringLiteral("MOCO"));

    DslrButtonModel* evStep = addTextButton(LrtEvStepButton, QStringLiteral("-"));
    evStep->setDialogTitle(QStringLiteral("Ev Step"));

    DslrButtonModel* frameCheck = addTextButton(FrameCheckButton, QStringLiteral("-"));
    frameCheck->setDialogTitle(QStringLiteral("Frame check count"));
    // An entry names the length of the correction cycle: the engine's count
    // of frames between checks plus the checked frame.
    for (int frames = 2; frames <= 6; ++frames)
        frameCheck->addListItem(QStringLiteral("%1 frame").arg(frames), frames - 1);
    // Position 0 stands for a count of 1, so an engine count of 3 selects position 2, "4 frame".
    // onButtonItemIndexChanged adds the one back.
    frameCheck->setItemIndex(engine->correctionFrameCount() - 1);

    DslrButtonModel* pool = addTextButton(AvgPoolSizeButton, QStringLiteral("-"));
    pool->setDialogTitle(QStringLiteral("Averages Pool Size"));
    pool->addListItem(QStringLiteral("OFF"), 0);
    pool->addListItem(QStringLiteral("3 avg."), 1);
    pool->addListItem(QStringLiteral("5 avg."), 2);
    // The engine's pool size is the list position and not the number of averages: 2 selects "5
    // avg.".
    pool->setItemIndex(engine->poolSize());

    addTextButton(NewSequenceButton, QStringLiteral("New sequence"));
    // Comes after the EV step button has been added, since the list is filled through a lookup of
    // that button.
    fillEvStepList();
}

void LrTimelapseScreen::fillEvStepList()
{
    DslrButtonModel* button = lrtEvStepBtn();
    DslrDeviceButtons* buttons = deviceButtons();
    DslrDeviceBase* device = buttons ? buttons->device() : nullptr;
    if (!button || !device)
        return;
    // The list can be filled again for the same button, so old entries are removed to avoid
    // duplicates.
    button->clearListItems();
    const double step = device->evStepValue();
    // Each count makes the list end at 2 EV: two steps of 1, four of 0.5 or six of a third. 1.0
    // and 0.5 are exact in binary, so comparing them with == works; any other step gets six
    // entries.
    const int count = step == 1.0 ? 2 : (step == 0.5 ? 4 : 6);
    for (int i = 1; i <= count; ++i)
        button->addListItem(QStringLiteral("%1 EV").arg(i * step, 0, 'f', 2), i - 1);
    // The engine counts EV steps from 1, the list from 0.
    if (m_lrTimelapse)
        button->setItemIndex(m_lrTimelapse->lrtEvStep() - 1);
}

// ---------------------------------------------------------------------------
// Following the active camera

void LrTimelapseScreen::uiLoaded()
{
    ScreenManager* window = screenManager();
    auto* manager = window ? qobject_cast<DslrDeviceManager*>(window->dslrDeviceManager()) : nullptr;
    if (!manager)
        return;
    // The unique connections keep a repeated uiLoaded from running the slots twice for one change.
    connect(manager, &DslrDeviceManager::activeDeviceChanged, this, &LrTimelapseScreen::onActiveDeviceChanged,
            Qt::UniqueConnection);
    connect(manager, &DslrDeviceManager::beforeActiveDeviceChange, this,
            &LrTimelapseScreen::onBeforeActiveDeviceChange, Qt::UniqueConnection);
    // The signal reports later changes only, so the camera that is already active is taken up by
    // hand.
    onActiveDeviceChanged(manager->activeDevice());
}

// Takes up the new active camera or leaves for the camera screen. When the screen has just lost a
// bound camera, the new one is kept only if it is already ramping; on first load any camera with
// an engine will do. With no camera at all, the device manager is shown as well.
void LrTimelapseScreen::onActiveDeviceChanged(DslrDeviceBase* device)
{
    ScreenManager* window = screenManager();
    if (window)
        window->setManagerVisible(device == nullptr);
    unbindEngine();
    DslrLrTimelapse* engine = device ? device->lrTimelapse() : nullptr;
    if (device) {
        // The flag is set only by onBeforeActiveDeviceChange, and only if an engine was bound
        // then. This path returns with the screen unbound and the flag still set.
        if (m_deviceChanging && !(engine && engine->isLrtAutoEnabled())) {
            showDeviceScreen();
            return;
        }
        // Must precede bindEngine, which reads the shutter, ISO and aperture lists through these
        // buttons.
        setDeviceButtons(window ? window->getDeviceButtons(device->deviceId()) : nullptr);
        m_lrTimelapse = engine;
        m_deviceChanging = false;
    }
    if (m_lrTimelapse)
        bindEngine(m_lrTimelapse);
    else
        showDeviceScreen();
}

void LrTimelapseScreen::onBeforeActiveDeviceChange()
{
    if (m_lrTimelapse) {
        m_deviceChanging = true;
        // The mode is switched off before unbinding, because unbindEngine clears the pointer
        // needed to reach the old engine.
        m_lrTimelapse->setIsLrtMode(false);
        unbindEngine();
    }
    // Dropped even when no engine was bound, so the screen does not go on offering the old
    // camera's buttons.
    setDeviceButtons(nullptr);
}

void LrTimelapseScreen::showDeviceScreen()
{
    if (ScreenManager* window = screenManager())
        window->openScreen(new DeviceScreen(window));
}

void LrTimelapseScreen::closeLrTimelapseScreen()
{
    if (!m_lrTimelapse)
        return;
    // A running ramp is not interrupted: the screen stays bound, the engine keeps its mode and
    // only the device manager is brought up. Otherwise the engine leaves the mode before the
    // camera screen opens.
    if (m_lrTimelapse->isLrtAutoEnabled()) {
        if (ScreenManager* window = screenManager())
            window->setManagerVisible(true);
        return;
    }
    m_lrTimelapse->setIsLrtMode(false);
    showDeviceScreen();
}

// ---------------------------------------------------------------------------
// Buttons

void LrTimelapseScreen::onButtonPressed(DslrButtonModel* btn)
{
    // Without an engine every button is dead, including those that only open a dialog.
    if (!btn || !m_lrTimelapse)
        return;
    ScreenManager* window = screenManager();
    switch (btn->buttonType()) {
    case CaptureSampleButton:
        m_lrTimelapse->captureSample();
        break;
    case LrtDirectionButton:
    case SlowestShutterButton:
    case MaxIsoButton:
    case MinIsoButton:
    case WideApertureButton:
    case SmallApertureButton:
    case LrtEvStepButton:
    case FrameCheckButton:
    case AvgPoolSizeButton:
        // The dialog works on the button itself; a changed selection reaches the engine through
        // onButtonItemIndexChanged.
        openDialog(new PropertyDialog(screenManagerObject(), btn));
        break;
    case IntervalTimerButton:
        if (window)
            openDialog(new IntervalTimerDialog(window));
        break;
    case ProfileButton:
        openDialog(new ProfileDialog(screenManagerObject(), DslrProfile::LrTimelapseProfile));
        break;
    case SettingsButton:
        openDialog(new LrtSettingsDialog(screenManagerObject(), this));
        break;
    case MocoButton:
        if (window)
            emit showDialog(new MocoDialog(window));
        break;
    case NewSequenceButton:
        m_lrTimelapse->newSequence();
        break;
    default:
        break;
    }
}

void LrTimelapseScreen::onButtonLongPressed(DslrButtonModel* btn)
{
    // Only the MOCO button reacts to a long press, and it does the same as on a short one.
    if (btn && btn->buttonType() == MocoButton)
        onButtonPressed(btn);
}

// Writes a new list position to the engine. The limit buttons hold copies of the camera's lists,
// so their positions are valid there without conversion; the EV step and the frame count are
// stored one higher.
void LrTimelapseScreen::onButtonItemIndexChanged(DslrButtonModel* btn, int index)
{
    DslrLrTimelapse* engine = m_lrTimelapse.data();
    if (!btn || !engine)
        return;
    switch (btn->buttonType()) {
    case LrtDirectionButton:
        engine->setLrtAutoDirection(index);
        break;
    case SlowestShutterButton:
        engine->setSlowestShutterIndex(index);
        break;
    case MaxIsoButton:
        engine->setMaxIsoIndex(index);
        break;
    case MinIsoButton:
        engine->setMinIsoIndex(index);
        break;
    case WideApertureButton:
        engine->setWideApertureIndex(index);
        break;
    case SmallApertureButton:
        engine->setSmallApertureIndex(index);
        break;
    case LrtEvStepButton:
        // Reverses the offset of fillEvStepList: with third steps, position 2 reads "1.00 EV" and
        // is stored as 3.
        engine->setLrtEvStep(index + 1);
        break;
    case FrameCheckButton:
        engine->setCorrectionFrameCount(index + 1);
        break;
    case AvgPoolSizeButton:
        engine->setPoolSize(index);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// The shown sample and its region

void LrTimelapseScreen::setImageRenderer(ImageRenderer* renderer)
{
    if (m_imageRenderer == renderer)
        return;
    m_imageRenderer = renderer;
    emit imageRendererChanged();
    // A newly attached image item has not been given the engine's current sample yet, so it is
    // sent at once instead of with the next capture.
    onRenderLrtImage();
}

ImageRenderer* LrTimelapseScreen::imageRenderer() const
{
    return m_imageRenderer.data();
}

void LrTimelapseScreen::setIsFullScreen(bool value)
{
    if (m_isFullScreen == value)
        return;
    m_isFullScreen = value;
    emit isFullScreenChanged();
}

// Sends the engine's current sample to the image item. Only the copying is done under the lock;
// conversion and display come after it, so the engine is not held up by them.
void LrTimelapseScreen::onRenderLrtImage()
{
    ImageRenderer* renderer = m_imageRenderer.data();
    DslrLrTimelapse* engine = m_lrTimelapse.data();
    if (!renderer || !engine)
        return;
    cv::Mat image;
    QByteArray exif;
    {
        // The engine may replace the sample meanwhile; the lock keeps this
        // one alive while it is copied.
        QMutexLocker locker(engine->lrtDataMutex());
        if (LrtData* data = engine->lrtData()) {
            image = data->image();
            exif = data->exif();
        }
    }
    // Samples are decoded as they are; the item shows three channels.
    try {
        // Changing the channel count makes cvtColor allocate a new buffer, so pixels still shared
        // with the engine's sample are not overwritten. Without a sample the image is empty; an
        // empty Mat reports one channel, cvtColor throws on it, and the catch below leads to an
        // empty picture being shown.
        if (image.channels() == 1)
            cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
        else if (image.channels() == 4)
            cv::cvtColor(image, image, cv::COLOR_BGRA2BGR);
    } catch (const cv::Exception&) {
        image.release();
    }
    renderer->setImageData(image, exif);
}

QRectF LrTimelapseScreen::clipToImage(const QRectF& rect, int imageWidth, int imageHeight)
{
    // A NaN or infinite coordinate would pass through the rounding below, so it is refused before
    // any arithmetic.
    if (!std::isfinite(rect.x()) || !std::isfinite(rect.y()) || !std::isfinite(rect.width())
        || !std::isfinite(rect.height()) || imageWidth <= 0 || imageHeight <= 0)
        return QRectF();
    const QRectF image(0, 0, imageWidth, imageHeight);
    // A rectangle dragged up or to the left has negative sizes; normalizing turns (50, 40, -20,
    // -10) into (30, 30, 20, 10) before it is intersected.
    QRectF clipped = rect.normalized() & image;
    if (clipped.isEmpty())
        return QRectF();
    // Whole pixels, still inside the picture.
    const double left = std::floor(clipped.left());
    const double top = std::floor(clipped.top());
    const double right = std::min(std::ceil(clipped.right()), double(imageWidth));
    const double bottom = std::min(std::ceil(clipped.bottom()), double(imageHeight));
    clipped = QRectF(left, top, right - left, bottom - top);
    return clipped.isEmpty() ? QRectF() : clipped;
}

QRectF LrTimelapseScreen::setRegion(double left, double top, double width, double height)
{
    ImageRenderer* renderer = m_imageRenderer.data();
    if (!m_lrTimelapse || !renderer)
        return QRectF();
    // One copy serves both for clipping and for measuring, so the rectangle always fits the pixels
    // the engine receives. With no picture its size is 0 by 0, which clipToImage answers with an
    // empty rectangle.
    const cv::Mat image = renderer->currentImage();
    const QRectF region = clipToImage(QRectF(left, top, width, height), image.cols, image.rows);
    if (region.isEmpty())
        return QRectF();
    // The engine gets a pointer to a local image, which is valid only during this call.
    m_lrTimelapse->setRegion(region, &image);
    return region;
}

void LrTimelapseScreen::clearRegion()
{
    ImageRenderer* renderer = m_imageRenderer.data();
    if (!m_lrTimelapse || !renderer)
        return;
    const cv::Mat image = renderer->currentImage();
    // The region is cleared even when no picture is shown; the engine is then given null in place
    // of an image.
    m_lrTimelapse->clearRegion(image.empty() ? nullptr : &image);
}

// ---------------------------------------------------------------------------
// Failures

void LrTimelapseScreen::onLrtGpsError()
{
    // Matters only while the automatic night compensation is on. It is switched off before the
    // message is shown, so further GPS errors end here and do not repeat the message.
    if (!m_lrTimelapse || !m_lrTimelapse->isAutoNightTimeComp())
        return;
    m_lrTimelapse->setIsAutoNightTimeComp(false);
    if (ScreenManager* window = screenManager())
        window->displayMessage(MessageModel::createMessage(QStringLiteral("Unable to acquire GPS location"), 2, true, 0));
}
