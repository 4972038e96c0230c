#include "shell/timeselectorbutton.h"

#include "shell/uiscreenbase.h" // screenmanager.h's inline getters need it
#include "shell/screenmanager.h"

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
    // The duration dialog is not part of this build yet: say so rather than
    // pretend that a dialog opened.
    qCWarning(lcTimeSelector) << "duration dialog not available:" << dialogTitle << timeInMilis
                              << showHours << showMilis << simpleMilis;
    return false;
}

void TimeSelectorButton::onDialogTimeSelected(quint64 ms)
{
    emit timeSelected(ms);
}

#include "moc_timeselectorbutton.cpp"
