/*
 * Carries edits between the timeline view and the frame chain. A call from the view builds a
 * dialog and passes it to showEditor(); the dialog's editFinished signal later reaches one of the
 * two finished slots, which apply the result to the chain or drop it. The first frame is looked up
 * through the controller on each call, not kept from opening to finishing. The frame rate takes
 * its own path: a press opens a property dialog, and a changed item index writes the rate to the
 * controller.
 */
#include "intervalcontrollerscreen.h"

#include "camera/devicescreen.h"
#include "camera/propertydialog.h"
#include "interval/intervalchanneldialog.h"
#include "interval/intervalcontroller.h"
#include "interval/intervalframe.h"
#include "interval/intervalmanager.h"
#include "interval/intervaloperator.h"
#include "interval/intervaloperatordialog.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/screenmanager.h"

IntervalControllerScreen::IntervalControllerScreen(QObject* parent)
    : UiScreenBase(parent, QStringLiteral("IntervalControllerScreen.qml"))
{
    // Must come before the button is set up: the rate preselected below is read from this
    // controller.
    setIntervalController(IntervalManager::instance()->intervalController());

    DslrButtonModel* fps = addTextButton(BT_FPS, QStringLiteral("-"), -1);
    fps->setDialogTitle(QStringLiteral("Target FPS"));
    for (int rate : {24, 25, 29, 30})
        fps->addListItem(QString::number(rate), QVariant(rate), QString());
    // A rate that is none of the four keeps "-": the button must not claim
    // a rate the controller does not use.
    if (m_intervalController)
        fps->setItemIndexByListedValue(QVariant(m_intervalController->targetFps()));
}

void IntervalControllerScreen::setIntervalController(IntervalController* controller)
{
    if (m_intervalController == controller)
        return;
    // Stored before the signal, so a binding that reads the property again on the change gets the
    // new controller.
    m_intervalController = controller;
    emit intervalControllerChanged();
}

DslrButtonModel* IntervalControllerScreen::fpsButton() const
{
    return getDslrButton(BT_FPS);
}

void IntervalControllerScreen::onButtonPressed(DslrButtonModel* btn)
{
    if (!btn || btn->buttonType() != BT_FPS)
        return;
    showEditor(new PropertyDialog(dialogParent(), btn));
}

void IntervalControllerScreen::onButtonItemIndexChanged(DslrButtonModel* btn, int index)
{
    if (!btn || btn->buttonType() != BT_FPS || !m_intervalController)
        return;
    // The rate is taken from the item's value, not from its label. toUInt() gives 0 for a value
    // that is no number.
    m_intervalController->setTargetFps(int(btn->propertyValueAt(index).toUInt()));
}

QObject* IntervalControllerScreen::dialogParent()
{
    QObject* window = screenManagerObject();
    return window ? window : this;
}

void IntervalControllerScreen::showEditor(UiDialogBase* dialog)
{
    // Pairs with dialogParent(): the window opens the dialog when there is one, otherwise this
    // model does.
    if (ScreenManager* window = screenManager())
        window->openDialog(dialog);
    else
        openDialog(dialog);
}

void IntervalControllerScreen::addNewOperator(uchar channel, int frameIndex)
{
    IntervalFrame* first = m_intervalController ? m_intervalController->intervalFrame() : nullptr;
    // Negative indexes must be refused before the cast below: -1 as a uint would be 4294967295.
    if (!first || frameIndex < 0)
        return;
    IntervalFrame* frame = first->frameAt(uint(frameIndex));
    // Channels count from 0, so with three channels 2 is the last one accepted.
    if (!frame || int(channel) >= first->channelCount())
        return;
    // Not in the chain yet: the editor's result decides whether it joins.
    auto* op = new IntervalOperator(first);
    op->setTargetChannel(channel);
    op->setTargetFrame(frame);
    // Starts from the value the channel already has at this frame.
    op->setTargetValue(float(frame->channelValue(channel)));
    auto* dialog = new IntervalOperatorDialog(dialogParent(), op, true);
    connect(dialog, &IntervalOperatorDialog::editFinished, this, &IntervalControllerScreen::onOperatorEditorFinished);
    showEditor(dialog);
}

void IntervalControllerScreen::editOperator(IntervalOperator* op)
{
    if (!op)
        return;
    auto* dialog = new IntervalOperatorDialog(dialogParent(), op, false);
    connect(dialog, &IntervalOperatorDialog::editFinished, this, &IntervalControllerScreen::onOperatorEditorFinished);
    showEditor(dialog);
}

void IntervalControllerScreen::editChannel(int channelIndex)
{
    IntervalFrame* first = m_intervalController ? m_intervalController->intervalFrame() : nullptr;
    auto* dialog = new IntervalChannelDialog(dialogParent(), first, channelIndex);
    connect(dialog, &IntervalChannelDialog::editFinished, this, &IntervalControllerScreen::onChannelEditorFinished);
    showEditor(dialog);
}

void IntervalControllerScreen::onOperatorEditorFinished(bool isCancel, bool isNew, IntervalOperator* op,
                                                        quint64 duration, int easingType, qint64 targetValue)
{
    // Null also when the operator went while its editor was open.
    if (!op)
        return;
    if (isCancel) {
        // Only a new operator is discarded; an existing one stays as it was. deleteLater() leaves
        // the object alive until control is back in the event loop, so the dialog whose signal led
        // here can still finish with it.
        if (isNew)
            op->deleteLater();
        return;
    }
    IntervalFrame* first = m_intervalController ? m_intervalController->intervalFrame() : nullptr;
    const bool applied = first && first->applyOperatorEdit(op, duration, easingType, targetValue);
    // A new operator the chain did not take, or for which there was no chain, would otherwise
    // linger unused.
    if (!applied && isNew)
        op->deleteLater();
}

void IntervalControllerScreen::onChannelEditorFinished(bool isCancel, int channel, qint64 channelValue)
{
    // The range check protects the cast below: 256 would wrap to 0 and change the first channel.
    if (isCancel || channel < 0 || channel > 255)
        return;
    if (IntervalFrame* first = m_intervalController ? m_intervalController->intervalFrame() : nullptr)
        first->setChannelValue(quint8(channel), channelValue);
}

void IntervalControllerScreen::closeIcScreen()
{
    ScreenManager* window = screenManager();
    if (!window)
        return;
    // Parented to the window, not to this model, so the new screen does not go when the one it
    // replaces is deleted.
    window->openScreen(new DeviceScreen(window));
}
