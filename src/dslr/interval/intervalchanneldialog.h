#pragma once

#include "shell/uidialogbase.h"

#include <QPointer>

class IntervalChannel;
class IntervalFrame;

// The editor of one channel's starting value (its value in the first frame
// of the program). It works on a copy and reports it in editFinished when
// the user leaves with "Save" or "Cancel"; the opening screen applies it.
class IntervalChannelDialog : public UiDialogBase
{
    Q_OBJECT
    Q_PROPERTY(IntervalFrame* first READ first NOTIFY firstChanged)
    Q_PROPERTY(int channel READ channel NOTIFY channelChanged)
    Q_PROPERTY(qint64 channelValue READ channelValue WRITE setChannelValue NOTIFY channelValueChanged)
    Q_PROPERTY(QObject* channelModel READ channelModel NOTIFY channelModelChanged)

public:
    // The parent is the opening screen's screen manager.
    IntervalChannelDialog(QObject* parent, IntervalFrame* first, int channel);

    IntervalFrame* first() const;
    int channel() const { return m_channel; }
    qint64 channelValue() const { return m_channelValue; }
    QObject* channelModel() const { return m_channelModel; }

    void setChannelValue(qint64 value);

    // Reports the value (with whether the user cancelled) and closes.
    Q_INVOKABLE void editorClosed(bool isCancel);

Q_SIGNALS:
    void firstChanged();
    void channelChanged();
    void channelValueChanged();
    void editFinished(bool isCancel, int channel, qint64 channelValue);
    void channelModelChanged();

private:
    QPointer<IntervalFrame> m_first;
    QPointer<IntervalChannel> m_channelObject;
    int m_channel = 0;
    qint64 m_channelValue = 0;
    QObject* m_channelModel = nullptr;
};
