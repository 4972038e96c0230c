/*
 * Feeds the duration view through notifying properties and relays its choice by signal. Each
 * setter stores before it signals and stays silent on an equal value, so a two-way binding settles
 * instead of looping.
 */
#include "shell/timeselectordialog.h"

TimeSelectorDialog::TimeSelectorDialog(QObject* screenManager, quint64 timeInMilis, const QString& dialogTitle,
                                       bool showHours, bool showMilis, bool simpleMilis)
    : UiDialogBase(screenManager, QStringLiteral("TimeSelectorDialog.qml"))
    , m_timeInMilis(timeInMilis)
    , m_showHours(showHours)
    , m_showMilis(showMilis)
    , m_simpleMilis(simpleMilis)
{
    setDialogTitle(dialogTitle);
}

void TimeSelectorDialog::setTimeInMilis(quint64 timeInMilis)
{
    if (m_timeInMilis == timeInMilis)
        return;
    m_timeInMilis = timeInMilis;
    emit timeInMilisChanged();
}

void TimeSelectorDialog::setShowHours(bool showHours)
{
    if (m_showHours == showHours)
        return;
    m_showHours = showHours;
    emit showHoursChanged();
}

void TimeSelectorDialog::setShowMilis(bool showMilis)
{
    if (m_showMilis == showMilis)
        return;
    m_showMilis = showMilis;
    emit showMilisChanged();
}

void TimeSelectorDialog::setSimpleMilis(bool simpleMilis)
{
    if (m_simpleMilis == simpleMilis)
        return;
    m_simpleMilis = simpleMilis;
    emit simpleMilisChanged();
}

// Leaves timeInMilis alone: opened at 5000 and set to 8000, the dialog emits 8000 and still holds
// 5000. Choosing the starting value again emits too.
void TimeSelectorDialog::setSelectedTime(quint64 ms)
{
    emit timeSelected(ms);
}

#include "moc_timeselectordialog.cpp"
