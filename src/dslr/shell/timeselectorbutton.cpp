#include "shell/timeselectorbutton.h"

#include "shell/uiscreenbase.h" // screenmanager.h's inline getters need it
#include "shell/screenmanager.h"
#include "shell/timeselectordialog.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcTimeSelector, "lq.shell.timeselector")

TimeSelectorButton::TimeSelectorButton(QQuickItem* parent)
    : QQuickItem(parent)
{
}

TimeSelectorButton::~TimeSelectorButton() = default;

ScreenManager* TimeSelectorButton::screenManager() const
{
    return qobject_cast<ScreenManager*>(m_screenManager.data());
}

void TimeSelectorButton::setScreenManager(ScreenManager* screenManager)
{
    if (m_screenManager.data() == screenManager)
        return;
    m_screenManager = screenManager;
    emit screenManagerChanged();
}

bool TimeSelectorButton::displayDialog(quint64 timeInMilis, const QString& dialogTitle, bool showHours,
                                       bool showMilis, bool simpleMilis)
{
    // A button placed before its view had a model to hand ignores clicks.
    ScreenManager* manager = screenManager();
    if (!manager)
        return false;
    auto* dialog = new TimeSelectorDialog(manager, timeInMilis, dialogTitle, showHours, showMilis, simpleMilis);
    // A direct connection on the GUI thread: "Set" reaches the button and its
    // users before the dialog closes. The connection goes with the button.
    connect(dialog, &TimeSelectorDialog::timeSelected, this, &TimeSelectorButton::onDialogTimeSelected);
    qCDebug(lcTimeSelector) << "opening duration dialog" << dialogTitle << timeInMilis;
    manager->openDialog(dialog);
    return true;
}

void TimeSelectorButton::onDialogTimeSelected(quint64 ms)
{
    emit timeSelected(ms);
}

#include "moc_timeselectorbutton.cpp"
