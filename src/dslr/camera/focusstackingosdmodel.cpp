/*
 * Backs the focus stacking panel: four list buttons choose the direction, the step size and the
 * two end points, while frame count and delay pass straight through. The values live in the
 * camera's stacking engine, not here. A choice goes from a button through onButtonItemIndexChanged
 * to an engine setter; the engine's change signals return through the onDevice slots, which move a
 * button or announce that a value should be read again. Without an engine, setters do nothing and
 * getters give zero.
 */
#include "focusstackingosdmodel.h"

#include "automation/dslrfocusstacking.h"
#include "camera/dslrdevicebuttons.h"
#include "camera/propertydialog.h"
#include "device/dslrdevicebase.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/uiscreenbase.h" // screenmanager.h needs the complete type
#include "shell/screenmanager.h"

namespace {

// List position and point number are the same here: row 0 is the entry without a point, row 1 is
// "FP 1", row 2 is "FP 2". The start and end handlers rely on this and pass the row on without an
// offset.
void addPointEntries(DslrButtonModel* btn, const QString& first)
{
    btn->addListItem(first, 0);
    for (int point = 1; point <= 2; ++point)
        btn->addListItem(QStringLiteral("FP %1").arg(point), point);
}

} // namespace

// The buttons are filled before the engine is looked up, so a model without a camera still has its
// four lists, only with no connections and the initial titles.
FocusStackingOsdModel::FocusStackingOsdModel(DslrDeviceButtons* deviceButtons)
    : UiButtonBase(deviceButtons ? deviceButtons->screenManagerObject() : nullptr)
    , m_deviceButtons(deviceButtons)
{
    DslrDeviceBase* camera = device();
    // Decides how the step is shown: as the number from focusStep() when true, or as a row of the
    // step button when false.
    m_hasFocusStep = camera && camera->hasFocusStep();

    DslrButtonModel* direction = addTextButton(FocusDirectionButton, QStringLiteral("Infinity"));
    direction->setDialogTitle(QStringLiteral("Focus stacking direction"));
    // Row order matters: the engine counts directions and steps from 1, rows count from 0, and the
    // code converts by adding or subtracting 1. Reordering entries would select the wrong value.
    direction->addListItem(QStringLiteral("Closest"), 1);
    direction->addListItem(QStringLiteral("Infinity"), 2);

    DslrButtonModel* step = addTextButton(FocusStepButton, QStringLiteral("Small"));
    step->setDialogTitle(QStringLiteral("Focus stacking step"));
    step->addListItem(QStringLiteral("Small"), 1);
    step->addListItem(QStringLiteral("Medium"), 2);
    step->addListItem(QStringLiteral("Large"), 3);

    DslrButtonModel* start = addTextButton(FocusStartButton, QStringLiteral("Current"));
    start->setDialogTitle(QStringLiteral("Start focus point"));
    addPointEntries(start, QStringLiteral("Current"));

    DslrButtonModel* end = addTextButton(FocusEndButton, QStringLiteral("None"));
    end->setDialogTitle(QStringLiteral("End focus point"));
    addPointEntries(end, QStringLiteral("None"));

    DslrFocusStacking* stacking = engine();
    if (!stacking)
        return;
    connect(stacking, SIGNAL(focusDirectionChanged(int)), this, SLOT(onDeviceFocusDirectionChanged(int)));
    connect(stacking, SIGNAL(focusPointStartChanged(uint)), this, SLOT(onDeviceFocusPointStartChanged(uint)));
    connect(stacking, SIGNAL(focusPointEndChanged(uint)), this, SLOT(onDeviceFocusPointEndChanged(uint)));
    connect(stacking, SIGNAL(focusStepChanged(int)), this, SLOT(onDeviceFocusStepChanged(int)));
    connect(stacking, SIGNAL(frameCountChanged(int)), this, SLOT(onDeviceFocusFrameCountChanged(int)));
    connect(stacking, SIGNAL(delayChanged()), this, SLOT(onDeviceFocusDelayChanged()));

    // Direction 2 becomes row 1, "Infinity".
    direction->setItemIndex(stacking->focusDirection() - 1);
    start->setItemIndex(int(stacking->focusPointStart()));
    end->setItemIndex(int(stacking->focusPointEnd()));
    if (m_hasFocusStep)
        emit focusStepChanged();
    else
        step->setItemIndex(stacking->focusStep() - 1);
}

FocusStackingOsdModel::~FocusStackingOsdModel() = default;

DslrDeviceBase* FocusStackingOsdModel::device() const
{
    return m_deviceButtons ? m_deviceButtons->device() : nullptr;
}

// Looked up anew on each call, so a null device or engine is handled at the time of use.
DslrFocusStacking* FocusStackingOsdModel::engine() const
{
    DslrDeviceBase* camera = device();
    return camera ? camera->focusStacking() : nullptr;
}

void FocusStackingOsdModel::onButtonPressed(DslrButtonModel* btn)
{
    if (!btn)
        return;
    switch (btn->buttonType()) {
    case FocusDirectionButton:
    case FocusStepButton:
    case FocusStartButton:
    case FocusEndButton:
        if (ScreenManager* window = screenManager())
            window->openDialog(new PropertyDialog(window, btn));
        break;
    default:
        break;
    }
}

// Turns a row into an engine value: row 2 of the step list, "Large", sets step 3, while row 1 of a
// point list sets point 1.
void FocusStackingOsdModel::onButtonItemIndexChanged(DslrButtonModel* btn, int index)
{
    DslrFocusStacking* stacking = engine();
    if (!btn || !stacking)
        return;
    switch (btn->buttonType()) {
    case FocusDirectionButton:
        stacking->setFocusDirection(index + 1);
        break;
    case FocusStepButton:
        stacking->setFocusStep(index + 1);
        break;
    case FocusStartButton:
        stacking->setFocusPointStart(uint(index));
        // A point the camera has not remembered, or the other end's point,
        // is refused: the button goes back to what the engine holds.
        btn->setItemIndex(int(stacking->focusPointStart()));
        break;
    case FocusEndButton:
        stacking->setFocusPointEnd(uint(index));
        // Reads back as for the start point: if the engine still holds 0 after row 2 was picked,
        // the button returns to "None".
        btn->setItemIndex(int(stacking->focusPointEnd()));
        break;
    default:
        break;
    }
}

// The amount is passed on unchecked, and nothing is announced here; that waits for the engine's
// frameCountChanged.
void FocusStackingOsdModel::incDecFrameCount(int amount)
{
    if (DslrFocusStacking* stacking = engine())
        stacking->incDecFrameCount(amount);
}

void FocusStackingOsdModel::incDecFocusStep(int amount)
{
    if (DslrFocusStacking* stacking = engine())
        stacking->incDecFocusStep(amount);
}

void FocusStackingOsdModel::setFocusDelay(qulonglong delay)
{
    if (DslrFocusStacking* stacking = engine())
        stacking->setDelay(qint64(delay));
}

void FocusStackingOsdModel::stopFocusStacking()
{
    if (DslrFocusStacking* stacking = engine())
        stacking->stopFocusStacking();
}

QString FocusStackingOsdModel::focusStep() const
{
    DslrFocusStacking* stacking = engine();
    return QString::number(stacking ? stacking->focusStep() : 0);
}

QString FocusStackingOsdModel::frameCount() const
{
    DslrFocusStacking* stacking = engine();
    return QString::number(stacking ? stacking->frameCount() : 0);
}

qint64 FocusStackingOsdModel::focusDelay() const
{
    DslrFocusStacking* stacking = engine();
    return stacking ? stacking->delay() : 0;
}

void FocusStackingOsdModel::onDeviceFocusDirectionChanged(int direction)
{
    if (DslrButtonModel* btn = focusDirectionBtn())
        btn->setItemIndex(direction - 1);
}

void FocusStackingOsdModel::onDeviceFocusPointStartChanged(uint point)
{
    if (DslrButtonModel* btn = focusStartBtn())
        btn->setItemIndex(int(point));
}

void FocusStackingOsdModel::onDeviceFocusPointEndChanged(uint point)
{
    if (DslrButtonModel* btn = focusEndBtn())
        btn->setItemIndex(int(point));
}

// Only one display follows the step: listeners read the number again, or step 3 moves the button
// to row 2.
void FocusStackingOsdModel::onDeviceFocusStepChanged(int step)
{
    if (m_hasFocusStep)
        emit focusStepChanged();
    else if (DslrButtonModel* btn = focusStepBtn())
        btn->setItemIndex(step - 1);
}

// The new count is ignored because frameCount() reads it from the engine.
void FocusStackingOsdModel::onDeviceFocusFrameCountChanged(int)
{
    emit frameCountChanged();
}

void FocusStackingOsdModel::onDeviceFocusDelayChanged()
{
    emit focusDelayChanged();
}
