#pragma once

#include "automation/lrtimelapsescreen.h"
#include "shell/uidialogbase.h"

#include <QPointer>

// The exposure-ramping settings dialog ("LrtSettingsDialog.qml"): the less
// frequent ramping settings. It has no logic of its own: the view binds every
// control to the screen model it was opened from.
class LrtSettingsDialog : public UiDialogBase
{
    Q_OBJECT
    Q_PROPERTY(LrTimelapseScreen* lrtScreen READ lrtScreen NOTIFY lrtScreenChanged)

public:
    // The screen is not owned.
    LrtSettingsDialog(QObject* parent, LrTimelapseScreen* screen);

    LrTimelapseScreen* lrtScreen() const { return m_screen.data(); }

Q_SIGNALS:
    void lrtScreenChanged();

private:
    QPointer<LrTimelapseScreen> m_screen;
};
