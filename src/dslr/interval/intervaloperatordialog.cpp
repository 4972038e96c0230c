#include "intervaloperatordialog.h"

#include "interval/intervaleditorchannelmodel.h"
#include "interval/intervalframe.h"
#include "interval/intervaloperator.h"
#include "camera/propertydialog.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/screenmanager.h"

#include <QEasingCurve>
#include <QMetaEnum>

IntervalOperatorDialog::IntervalOperatorDialog(QObject* parent, IntervalOperator* op, bool isNew)
    : UiDialogBase(parent, QStringLiteral("IntervalOperatorDialog.qml"))
    , m_operator(op)
    , m_isNew(isNew)
{
    setDialogTitle(QStringLiteral("Interval operator settings"));
    // Only "Save" and "Cancel" may end it: they report the result.
    setAllowClose(false);

    // Every curve up to the cosine curve, named as the curve type and valued
    // by it; the spline and custom curves need points the editor cannot take.
    const QMetaEnum types = QMetaEnum::fromType<QEasingCurve::Type>();
    for (int type = 0; type <= int(QEasingCurve::CosineCurve); ++type)
        m_easingNames << QString::fromLatin1(types.valueToKey(type));
    DslrButtonModel* easing = addTextButton(EasingButton, QStringLiteral("Linear"));
    for (int i = 0; i < m_easingNames.size(); ++i)
        easing->addListItem(m_easingNames.at(i), i);
    easing->setDialogTitle(QStringLiteral("Easing type"));

    if (!op)
        return;
    IntervalFrame* frame = op->targetFrame();
    setTargetFrame(frame);
    if (frame && frame->first() != m_firstFrame) {
        m_firstFrame = frame->first();
        emit firstFrameChanged();
    }
    setEasingType(int(op->easingFunction()));
    setDuration(op->duration());
    // Truncated toward zero: 2500.75 edits as 2500, -2.7 as -2.
    setTargetValue(qint64(op->targetValue()));
    // A type outside the list selects nothing: the button keeps "Linear" and
    // the operator's own type is reported unless the user picks one.
    if (m_easingType >= 0 && m_easingType < m_easingNames.size())
        easing->setItemIndex(m_easingType);
    if (IntervalFrame* first = m_firstFrame.data())
        m_channelModel = createIntervalEditorChannelModel(first->channelAt(op->targetChannel()), this);
}

DslrButtonModel* IntervalOperatorDialog::easingBtn() const
{
    return getDslrButton(EasingButton);
}

void IntervalOperatorDialog::onButtonPressed(DslrButtonModel* btn)
{
    if (!btn || btn->buttonType() != EasingButton)
        return;
    if (ScreenManager* window = screenManager())
        window->openDialog(new PropertyDialog(window, btn));
}

void IntervalOperatorDialog::onButtonItemIndexChanged(DslrButtonModel* btn, int index)
{
    if (btn && btn->buttonType() == EasingButton)
        setEasingType(index);
}

IntervalOperator* IntervalOperatorDialog::intervalOperator() const
{
    return m_operator.data();
}

IntervalFrame* IntervalOperatorDialog::firstFrame() const
{
    return m_firstFrame.data();
}

IntervalFrame* IntervalOperatorDialog::targetFrame() const
{
    return m_targetFrame.data();
}

void IntervalOperatorDialog::setTargetFrame(IntervalFrame* frame)
{
    if (m_targetFrame == frame)
        return;
    m_targetFrame = frame;
    emit targetFrameChanged();
}

void IntervalOperatorDialog::setEasingType(int type)
{
    if (m_easingType == type)
        return;
    m_easingType = type;
    emit easingTypeChanged();
}

void IntervalOperatorDialog::setDuration(quint64 duration)
{
    if (m_duration == duration)
        return;
    m_duration = duration;
    emit durationChanged();
}

void IntervalOperatorDialog::setTargetValue(qint64 value)
{
    if (m_targetValue == value)
        return;
    m_targetValue = value;
    emit targetValueChanged();
}

void IntervalOperatorDialog::closeEditor(bool isCancel)
{
    // Without its operator or the frame it starts at there is nothing the
    // values could apply to: whatever the button, it is a cancel.
    if (!m_operator || !m_targetFrame)
        isCancel = true;
    emit editFinished(isCancel, m_isNew, m_operator.data(), m_duration, m_easingType, m_targetValue);
    closeDialog();
}
