#pragma once

#include "shell/uiscreenbase.h"

class IntervalController;

// The model of the interval-controller screen ("IntervalControllerScreen.qml").
// It hands the view the process-wide controller; the program editing and the
// target frame-rate button are not built yet.
class IntervalControllerScreen : public UiScreenBase
{
    Q_OBJECT
    Q_PROPERTY(IntervalController* intervalController READ intervalController WRITE setIntervalController NOTIFY intervalControllerChanged)

public:
    explicit IntervalControllerScreen(QObject* parent);

    int screenType() const override { return SCREEN_INTERVAL_CONTROLLER; }

    IntervalController* intervalController() const { return m_intervalController; }
    void setIntervalController(IntervalController* controller);

Q_SIGNALS:
    void intervalControllerChanged();

private:
    // Not owned: the interval manager owns the controller and outlives every screen.
    IntervalController* m_intervalController = nullptr;
};
