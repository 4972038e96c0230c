#include "intervaloperatordialog.h"

#include "interval/intervaleditorchannelmodel.h"
#include "interval/intervalframe.h"
#include "interval/intervaloperator.h"

IntervalOperatorDialog::IntervalOperatorDialog(QObject* parent, IntervalOperator* op, bool isNew)
    : UiDialogBase(parent, QStringLiteral("IntervalOperatorDialog.qml"))
    , m_operator(op)
    , m_isNew(isNew)
{
    setDialogTitle(QStringLiteral("Interval operator settings"));
    // Only "Save" and "Cancel" may end it: they report the result.
    setAllowClose(false);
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
    if (IntervalFrame* first = m_firstFrame.data())
        m_channelModel = createIntervalEditorChannelModel(first->channelAt(op->targetChannel()), this);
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
    emit editFinished(isCancel, m_isNew, m_operator.data(), m_duration, m_easingType, m_targetValue);
    closeDialog();
}
