#pragma once

#include "shell/uiscreenbase.h"

class DslrButtonModel;
class IntervalController;
class IntervalOperator;
class UiDialogBase;

// The model of the interval-controller screen ("IntervalControllerScreen.qml").
// It hands the view the process-wide controller, owns the button that sets
// the target frame rate of the finished movie, opens the operator and channel
// editors for what the user drops or clicks on the timeline, and applies
// their results to the frame chain. Starting, pausing and stopping are calls
// the view makes on the controller itself.
class IntervalControllerScreen : public UiScreenBase
{
    Q_OBJECT
    Q_PROPERTY(IntervalController* intervalController READ intervalController WRITE setIntervalController NOTIFY intervalControllerChanged)

public:
    enum ButtonType { BT_FPS = 1 };

    explicit IntervalControllerScreen(QObject* parent);

    int screenType() const override { return SCREEN_INTERVAL_CONTROLLER; }

    IntervalController* intervalController() const { return m_intervalController; }
    void setIntervalController(IntervalController* controller);

    void onButtonPressed(DslrButtonModel* btn) override;
    void onButtonItemIndexChanged(DslrButtonModel* btn, int index) override;

Q_SIGNALS:
    void intervalControllerChanged();

public Q_SLOTS:
    void onOperatorEditorFinished(bool isCancel, bool isNew, IntervalOperator* op, quint64 duration,
                                  int easingType, qint64 targetValue);
    void onChannelEditorFinished(bool isCancel, int channel, qint64 channelValue);

public:
    // Shows a new camera screen in place of this one.
    Q_INVOKABLE void closeIcScreen();
    Q_INVOKABLE DslrButtonModel* fpsButton() const;
    // A channel dropped on a frame: a new operator for it there, with its
    // editor open. Nothing happens for a frame or channel the chain lacks.
    Q_INVOKABLE void addNewOperator(uchar channel, int frameIndex);
    Q_INVOKABLE void editOperator(IntervalOperator* op);
    Q_INVOKABLE void editChannel(int channelIndex);

private:
    // The parent of the dialogs: the window, or this model outside one.
    QObject* dialogParent();
    void showEditor(UiDialogBase* dialog);

    // Not owned: the interval manager owns the controller and outlives every screen.
    IntervalController* m_intervalController = nullptr;
};
