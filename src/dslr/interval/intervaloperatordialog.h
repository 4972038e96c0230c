#pragma once

#include "shell/uidialogbase.h"

#include <QPointer>
#include <QStringList>

class DslrButtonModel;
class IntervalFrame;
class IntervalOperator;

// The editor of one operator of the interval program: it works on copies of
// the operator's duration, easing and target value and reports them in
// editFinished when the user leaves with "Save" or "Cancel"; the opening
// screen applies or discards them. It never writes the operator itself.
class IntervalOperatorDialog : public UiDialogBase
{
    Q_OBJECT
    Q_PROPERTY(IntervalOperator* intervalOperator READ intervalOperator NOTIFY intervalOperatorChanged)
    Q_PROPERTY(bool isNew READ isNew NOTIFY isNewChanged)
    Q_PROPERTY(IntervalFrame* firstFrame READ firstFrame NOTIFY firstFrameChanged)
    Q_PROPERTY(IntervalFrame* targetFrame READ targetFrame WRITE setTargetFrame NOTIFY targetFrameChanged)
    Q_PROPERTY(int easingType READ easingType WRITE setEasingType NOTIFY easingTypeChanged)
    Q_PROPERTY(quint64 duration READ duration WRITE setDuration NOTIFY durationChanged)
    Q_PROPERTY(qint64 targetValue READ targetValue WRITE setTargetValue NOTIFY targetValueChanged)
    Q_PROPERTY(QObject* channelModel READ channelModel NOTIFY channelModelChanged)

public:
    // The easing button: its list holds the curve types from Linear to
    // CosineCurve, each valued by its type.
    static constexpr int EasingButton = 1;

    // The parent is the opening screen's screen manager; the operator must
    // have a target frame.
    IntervalOperatorDialog(QObject* parent, IntervalOperator* op, bool isNew);

    IntervalOperator* intervalOperator() const;
    bool isNew() const { return m_isNew; }
    IntervalFrame* firstFrame() const;
    IntervalFrame* targetFrame() const;
    int easingType() const { return m_easingType; }
    quint64 duration() const { return m_duration; }
    qint64 targetValue() const { return m_targetValue; }
    QObject* channelModel() const { return m_channelModel; }

    void setTargetFrame(IntervalFrame* frame);
    void setEasingType(int type);
    void setDuration(quint64 duration);
    void setTargetValue(qint64 value);

    // Reports the values (with whether the user cancelled) and closes. An
    // operator deleted while the dialog was open (its channel left the
    // program) is reported as null.
    Q_INVOKABLE void closeEditor(bool isCancel);
    Q_INVOKABLE DslrButtonModel* easingBtn() const;

    QStringList easingNames() const { return m_easingNames; }

    // The easing button opens its list; a pick becomes the easing type.
    void onButtonPressed(DslrButtonModel* btn) override;
    void onButtonItemIndexChanged(DslrButtonModel* btn, int index) override;

Q_SIGNALS:
    void intervalOperatorChanged();
    void isNewChanged();
    void firstFrameChanged();
    void targetFrameChanged();
    void easingTypeChanged();
    void durationChanged();
    void targetValueChanged();
    void editFinished(bool isCanceled, bool isNew, IntervalOperator* op, quint64 duration, int easing,
                      qint64 targetValue);
    void channelModelChanged();

private:
    // Guarded: the chain deletes an operator whose channel is removed, and
    // frames go when the chain shrinks, while this dialog may still be open.
    QStringList m_easingNames;
    QPointer<IntervalOperator> m_operator;
    QPointer<IntervalFrame> m_firstFrame;
    QPointer<IntervalFrame> m_targetFrame;
    bool m_isNew = false;
    int m_easingType = 0;
    quint64 m_duration = 0;
    qint64 m_targetValue = 0;
    QObject* m_channelModel = nullptr;
};
