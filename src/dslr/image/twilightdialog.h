#pragma once

#include "image/suncalc.h"
#include "shell/uidialogbase.h"

// The sun's day at the computer's position: the phase bands from night to
// day with their morning and evening times, the solar noon and the position
// they were computed for. Every opening makes its own sun calculation and
// asks for a fresh position.
class TwilightDialog : public UiDialogBase
{
    Q_OBJECT

public:
    // The parent is the window.
    explicit TwilightDialog(QObject* parent);
    ~TwilightDialog() override;

    // The dialog's own calculation; it stays the dialog's.
    Q_INVOKABLE QObject* sunCalc();
    // "HH:mm" in local time, "N/A" for 0 (an altitude not reached today).
    Q_INVOKABLE QString getTimeString(qulonglong time) const;
    // Computes again and asks for a fresh position.
    Q_INVOKABLE void recalculate();

public Q_SLOTS:
    void onSunCalcErrorGettingGps();

private:
    SunCalc m_sunCalc;
};
