/*
 * Sits between the interval timer of one camera and the view that shows it. Values are not kept
 * here: getters read the timer, setters pass straight to it, and the view learns of a change only
 * when the timer's signal comes back and is emitted again. The movie calculator is the exception,
 * with its own state worked out from the movie length, the frame rate and the current interval.
 * When the camera goes, the timer pointer is cleared and the getters fall back to fixed values
 * while the dialog closes.
 */
#include "automation/intervaltimerdialog.h"

#include "automation/dslrintervaltimer.h"
#include "camera/cameradialoglink.h"
#include "camera/propertydialog.h"
#include "device/dslrdevicebase.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/uiscreenbase.h" // screenmanager.h needs the complete type
#include "shell/screenmanager.h"

namespace {
// What the view shows without a camera.
constexpr qulonglong kDefaultInterval = 2000;
// The positions matter: updateMovieValues turns them back into rates, 0 for 24, 1 for 25 and 2 for
// 30. A change here must be made there too.
const QStringList kFrameRates = {QStringLiteral("24"), QStringLiteral("25"), QStringLiteral("30")};
}

// The position in this list is what the button reports and what is handed to the timer as its
// easing type: choosing InOutQuad passes 3. Inserting or sorting names would select other curves.
QStringList IntervalTimerDialog::easingNames()
{
    // The curve types in their enumeration order: the index is the type.
    static const QStringList names = {
        "Linear",     "InQuad",     "OutQuad",     "InOutQuad",   "OutInQuad",  "InCubic",    "OutCubic",
        "InOutCubic", "OutInCubic", "InQuart",     "OutQuart",    "InOutQuart", "OutInQuart", "InQuint",
        "OutQuint",   "InOutQuint", "OutInQuint",  "InSine",      "OutSine",    "InOutSine",  "OutInSine",
        "InExpo",     "OutExpo",    "InOutExpo",   "OutInExpo",   "InCirc",     "OutCirc",    "InOutCirc",
        "OutInCirc",  "InElastic",  "OutElastic",  "InOutElastic", "OutInElastic", "InBack",  "OutBack",
        "InOutBack",  "OutInBack",  "InBounce",    "OutBounce",   "InOutBounce", "OutInBounce", "InCurve",
        "OutCurve",   "SineCurve",  "CosineCurve"};
    return names;
}

// The active camera is looked up once, here. If there is none, the dialog opens without a timer
// and without the two buttons that bindCamera makes.
IntervalTimerDialog::IntervalTimerDialog(ScreenManager* screenManager)
    : IntervalTimerDialog(screenManager, CameraDialogLink::activeCamera())
{
}

IntervalTimerDialog::IntervalTimerDialog(QObject* parent, DslrDeviceBase* device)
    : UiDialogBase(parent, QStringLiteral("IntervalTimerDialog.qml"))
    , m_link(new CameraDialogLink(this, device))
{
    setDialogTitle(QStringLiteral("Interval timer"));
    connect(m_link, &CameraDialogLink::cameraGone, this, [this] {
        // Nothing more is read from or sent to a camera that went.
        if (m_timer)
            m_timer->disconnect(this);
        m_timer = nullptr;
        closeDialog();
    });
    if (device)
        bindCamera(device);
}

IntervalTimerDialog::~IntervalTimerDialog() = default;

// Fills both buttons and links the timer's signals to the slots below. A camera without a timer
// still gets its buttons; only the links are left out.
void IntervalTimerDialog::bindCamera(DslrDeviceBase* device)
{
    m_easingBtn = addTextButton(EasingButton, QStringLiteral("Linear"));
    const QStringList names = easingNames();
    // Each name carries its own position as the value. The entries are added before the current
    // one is selected, so that the index has something to point at.
    for (int i = 0; i < names.size(); ++i)
        m_easingBtn->addListItem(names.at(i), i);
    m_easingBtn->setDialogTitle(QStringLiteral("Easing type"));

    if (ScreenManager* window = screenManager())
        setDeviceButtons(window->getDeviceButtons(device->deviceId()));

    m_timer = device->intervalTimer();
    // Shows the curve that the timer already uses; without a timer the button keeps the text
    // Linear.
    if (m_timer)
        m_easingBtn->setItemIndex(m_timer->easingType());

    m_movieFpsBtn = addTextButton(MovieFpsButton, QStringLiteral("25"));
    for (int i = 0; i < kFrameRates.size(); ++i)
        m_movieFpsBtn->addListItem(kFrameRates.at(i), i);
    m_movieFpsBtn->setDialogTitle(QStringLiteral("Movie FPS"));
    // Position 1 is 25, the same rate as the button's first text.
    m_movieFpsBtn->setItemIndex(1);

    DslrIntervalTimer* timer = m_timer.data();
    if (!timer)
        return;
    // Made by name: the timer's signals come from the camera's, the
    // window's or the interval worker's thread, and arrive here queued.
    static const char* const links[][2] = {
        {SIGNAL(isStartedChanged()), SLOT(onStartedChanged())},
        {SIGNAL(isPausedChanged()), SLOT(onPausedChanged())},
        {SIGNAL(isBulbModeChanged()), SLOT(onBulbModeChanged())},
        {SIGNAL(isValidChanged()), SLOT(onIsValidChanged())},
        {SIGNAL(bulbStartChanged()), SLOT(onBulbTImeChanged())},
        {SIGNAL(isIntervalRampingEnabledChanged()), SLOT(onIntervalRampingEnabledChanged())},
        {SIGNAL(frameCountChanged()), SLOT(onFrameCountChanged())},
        {SIGNAL(currentFrameChanged()), SLOT(onCurrentFrameChanged())},
        {SIGNAL(intervalChanged()), SLOT(onIntervalChanged())},
        {SIGNAL(currentIntervalChanged()), SLOT(onCurrentIntervalChanged())},
        {SIGNAL(lastIntervalTimeChanged()), SLOT(onLastIntervalChanged())},
        {SIGNAL(totalElapsedChanged()), SLOT(onTotalElapsedChanged())},
        {SIGNAL(intervalRampingDurationChanged()), SLOT(onIntervalRampingDurationChanged())},
        {SIGNAL(intervalRampingIntervalChanged()), SLOT(onIntervalRampingIntervalChanged())},
        {SIGNAL(intervalRampingElapsedChanged()), SLOT(onintervalRampingElapsedChanged())},
        {SIGNAL(isShutterIntervalEnabledChanged()), SLOT(onIsShutterIntervalEnabled())},
    };
    for (const auto& link : links)
        connect(timer, link[0], this, link[1]);
}

// ---------------------------------------------------------------------------
// The timer's values (fixed defaults without one)

bool IntervalTimerDialog::isStarted() const
{
    // The test for a timer comes first in every getter here, so the view can go on reading after
    // the camera has gone.
    return m_timer && m_timer->isStarted();
}

bool IntervalTimerDialog::isPaused() const
{
    return m_timer && m_timer->isPaused();
}

bool IntervalTimerDialog::isBulbMode() const
{
    return m_timer && m_timer->isBulbMode();
}

bool IntervalTimerDialog::isIntervalRampingEnabled() const
{
    return m_timer && m_timer->isIntervalRampingEnabled();
}

bool IntervalTimerDialog::isValid() const
{
    return m_timer && m_timer->isValid();
}

bool IntervalTimerDialog::isShutterIntervalEnabled() const
{
    return m_timer && m_timer->isShutterIntervalEnabled();
}

qulonglong IntervalTimerDialog::interval() const
{
    // The one number that does not fall back to 0: without a timer the movie calculator still has
    // 2000 ms to multiply with.
    return m_timer ? m_timer->interval() : kDefaultInterval;
}

qulonglong IntervalTimerDialog::bulbTime() const
{
    return m_timer ? m_timer->bulbStartTime() : 0;
}

qulonglong IntervalTimerDialog::currentInterval() const
{
    return m_timer ? m_timer->currentInterval() : 0;
}

qulonglong IntervalTimerDialog::lastInterval() const
{
    return m_timer ? m_timer->lastIntervalTime() : 0;
}

qulonglong IntervalTimerDialog::totalElapsed() const
{
    return m_timer ? m_timer->totalElapsed() : 0;
}

qulonglong IntervalTimerDialog::intervalRampingDuration() const
{
    return m_timer ? m_timer->intervalRampingDuration() : 0;
}

qulonglong IntervalTimerDialog::intervalRampingInterval() const
{
    return m_timer ? m_timer->intervalRampingInterval() : 0;
}

qulonglong IntervalTimerDialog::intervalRampingElapsed() const
{
    return m_timer ? m_timer->intervalRampingElapsed() : 0;
}

uint IntervalTimerDialog::frameCount() const
{
    return m_timer ? m_timer->frameCount() : 0;
}

uint IntervalTimerDialog::currentFrame() const
{
    return m_timer ? m_timer->currentFrame() : 0;
}

// Emits nothing itself. The view updates when the timer announces the change, so a value that the
// timer does not take is not shown as if it were set. Without a timer the call is dropped; the
// setters below follow the same pattern.
void IntervalTimerDialog::setIsShutterIntervalEnabled(bool value)
{
    if (m_timer)
        m_timer->setIsShutterIntervalEnabled(value);
}

void IntervalTimerDialog::setInterval(qulonglong value)
{
    if (m_timer)
        m_timer->setInterval(value);
}

void IntervalTimerDialog::setBulbTime(qulonglong value)
{
    if (m_timer)
        m_timer->setBulbStartTime(value);
}

void IntervalTimerDialog::setIntervalRampingDuration(qulonglong value)
{
    if (m_timer)
        m_timer->setIntervalRampingDuration(value);
}

void IntervalTimerDialog::setIntervalRampingInterval(qulonglong value)
{
    if (m_timer)
        m_timer->setIntervalRampingInterval(value);
}

void IntervalTimerDialog::setFrameCount(uint value)
{
    if (m_timer)
        m_timer->setFrameCount(value);
}

// ---------------------------------------------------------------------------
// The movie calculator

void IntervalTimerDialog::setMovieTime(qulonglong value)
{
    // The comparison has to come before the assignment. The signal goes out even for an unchanged
    // value, but the frames and the capture time are worked out again only when the length
    // differs.
    const bool changed = m_movieTime != value;
    m_movieTime = value;
    emit movieTimeChanged();
    if (changed)
        updateMovieValues(m_fpsIndex);
}

void IntervalTimerDialog::setMovieRequiredFrames(int value)
{
    if (m_movieRequiredFrames == value)
        return;
    m_movieRequiredFrames = value;
    emit movieRequiredFramesChanged();
}

void IntervalTimerDialog::setMovieCaptureTime(qulonglong value)
{
    if (m_movieCaptureTime == value)
        return;
    m_movieCaptureTime = value;
    emit movieCaptureTimeChanged();
}

// Works out how many frames the movie needs and how long shooting them takes. A length of 10500 ms
// at 25 frames a second counts as 10 seconds, so 250 frames; at an interval of 2000 ms that is
// 500000 ms of shooting.
void IntervalTimerDialog::updateMovieValues(int fpsIndex)
{
    // Remembered so that a later change of the movie length or the interval can repeat the
    // calculation at the same rate.
    m_fpsIndex = fpsIndex;
    // Any index other than 1 or 2, including a negative one, counts as 24.
    const int fps = fpsIndex == 1 ? 25 : fpsIndex == 2 ? 30 : 24;
    // Whole seconds only: a part of a second needs no frame of its own.
    const qulonglong frames = (m_movieTime / 1000) * qulonglong(fps);
    // The product is made in 64 bits and limited before the cast, because a very long movie needs
    // more frames than an int can hold.
    setMovieRequiredFrames(int(qMin<qulonglong>(frames, qulonglong(std::numeric_limits<int>::max()))));
    // Uses the stored frame count, so it must follow the line above; the time then matches the
    // limited number of frames that is shown.
    setMovieCaptureTime(interval() * qulonglong(m_movieRequiredFrames));
}

// ---------------------------------------------------------------------------
// Commands

DslrButtonModel* IntervalTimerDialog::easingBtn() const
{
    return m_easingBtn;
}

DslrButtonModel* IntervalTimerDialog::movieFpsBtn() const
{
    return m_movieFpsBtn;
}

void IntervalTimerDialog::clearFrames()
{
    setFrameCount(0);
}

void IntervalTimerDialog::setRequiredMovieFrames()
{
    // Hands the calculator's result to the timer as its frame count. The lower limit matters
    // because a negative int turned into uint becomes huge: -1 would ask for 4294967295 frames.
    setFrameCount(uint(qMax(0, m_movieRequiredFrames)));
}

void IntervalTimerDialog::startTimer()
{
    if (m_timer)
        m_timer->startTimer();
}

void IntervalTimerDialog::stopTimer()
{
    if (m_timer)
        m_timer->stopTimer();
}

// The argument is not used. The new state is the opposite of what the timer reports at this
// moment, so each call toggles.
void IntervalTimerDialog::pauseTimer(bool)
{
    if (m_timer)
        m_timer->pauseResumeTimer(!m_timer->isPaused());
}

void IntervalTimerDialog::startIntervalRamping()
{
    if (m_timer)
        m_timer->startIntervalRamping();
}

void IntervalTimerDialog::stopIntervalRamping()
{
    if (m_timer)
        m_timer->stopIntervalRamping();
}

// Opens the list of choices for the two buttons made in bindCamera and ignores other buttons. The
// choice comes back through onButtonItemIndexChanged.
void IntervalTimerDialog::onButtonPressed(DslrButtonModel* btn)
{
    if (!btn || (btn->buttonType() != EasingButton && btn->buttonType() != MovieFpsButton))
        return;
    if (ScreenManager* window = screenManager())
        window->openDialog(new PropertyDialog(window, btn));
}

// The index means something different for each button: for easing it is the curve type itself, for
// the movie rate it is a position in kFrameRates.
void IntervalTimerDialog::onButtonItemIndexChanged(DslrButtonModel* btn, int index)
{
    if (!btn)
        return;
    if (btn->buttonType() == EasingButton) {
        // Without a timer the chosen curve is dropped, whereas the movie rate below still takes
        // effect because the calculator belongs to the dialog.
        if (m_timer)
            m_timer->setEasingType(index);
    } else if (btn->buttonType() == MovieFpsButton) {
        updateMovieValues(index);
    }
}

// ---------------------------------------------------------------------------
// The timer's announcements, announced again

void IntervalTimerDialog::onStartedChanged()
{
    emit isStartedChanged();
}

void IntervalTimerDialog::onPausedChanged()
{
    emit isPausedChanged();
}

void IntervalTimerDialog::onBulbModeChanged()
{
    emit isBulbModeChanged();
}

void IntervalTimerDialog::onIsValidChanged()
{
    emit isValidChanged();
}

void IntervalTimerDialog::onBulbTImeChanged()
{
    emit bulbTimeChanged();
}

void IntervalTimerDialog::onIntervalRampingEnabledChanged()
{
    emit isIntervalRampingEnabledChanged();
}

void IntervalTimerDialog::onFrameCountChanged()
{
    emit frameCountChanged();
}

void IntervalTimerDialog::onCurrentFrameChanged()
{
    emit currentFrameChanged();
}

void IntervalTimerDialog::onIntervalChanged()
{
    emit intervalChanged();
    // The capture time depends on the interval, so it has to follow. With 250 frames, going from
    // 2000 to 3000 ms raises it from 500000 to 750000 ms, while the number of frames stays the
    // same.
    updateMovieValues(m_fpsIndex);
}

void IntervalTimerDialog::onCurrentIntervalChanged()
{
    emit currentIntervalChanged();
}

void IntervalTimerDialog::onLastIntervalChanged()
{
    // The timer calls this value lastIntervalTime and the dialog calls it lastInterval, so the
    // signal changes its name on the way.
    emit lastIntervalChanged();
}

void IntervalTimerDialog::onTotalElapsedChanged()
{
    emit totalElapsedChanged();
}

void IntervalTimerDialog::onIntervalRampingDurationChanged()
{
    emit intervalRampingDurationChanged();
}

void IntervalTimerDialog::onIntervalRampingIntervalChanged()
{
    emit intervalRampingIntervalChanged();
}

void IntervalTimerDialog::onintervalRampingElapsedChanged()
{
    emit intervalRampingElapsedChanged();
}

void IntervalTimerDialog::onIsShutterIntervalEnabled()
{
    emit isShutterIntervalEnabledChanged();
}
