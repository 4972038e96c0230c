#include "intervalchanneldialog.h"

#include "interval/intervaleditorchannelmodel.h"
#include "interval/intervalchannel.h"
#include "interval/intervalframe.h"

IntervalChannelDialog::IntervalChannelDialog(QObject* parent, IntervalFrame* first, int channel)
    : UiDialogBase(parent, QStringLiteral("IntervalChannelDialog.qml"))
    , m_first(first)
    , m_channel(channel)
{
    setDialogTitle(QStringLiteral("Interval channel settings"));
    // Only "Save" and "Cancel" may end it: they report the result.
    setAllowClose(false);
    if (!first)
        return;
    setChannelValue(first->channelValue(quint8(channel)));
    if (channel >= 0 && channel < first->channelCount()) {
        m_channelObject = first->channelAt(channel);
        m_channelModel = createIntervalEditorChannelModel(m_channelObject, this);
    }
}

IntervalFrame* IntervalChannelDialog::first() const
{
    return m_first.data();
}

void IntervalChannelDialog::setChannelValue(qint64 value)
{
    if (m_channelValue == value)
        return;
    m_channelValue = value;
    emit channelValueChanged();
}

void IntervalChannelDialog::editorClosed(bool isCancel)
{
    // The value belongs to the channel the dialog opened on: when that one
    // left the program or moved to another position meanwhile, saving by
    // position would land it on another channel, so it is a cancel.
    if (!m_first || !m_channelObject || m_first->channelAt(m_channel) != m_channelObject)
        isCancel = true;
    emit editFinished(isCancel, m_channel, m_channelValue);
    closeDialog();
}
