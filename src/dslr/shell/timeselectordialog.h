#pragma once

#include "shell/uidialogbase.h"

// The model of the duration dialog: it carries the starting duration and
// the display options to the view and passes the chosen duration on. It
// keeps no result of its own.
class TimeSelectorDialog : public UiDialogBase
{
    Q_OBJECT
    Q_PROPERTY(quint64 timeInMilis READ timeInMilis WRITE setTimeInMilis NOTIFY timeInMilisChanged)
    Q_PROPERTY(bool showHours READ showHours WRITE setShowHours NOTIFY showHoursChanged)
    Q_PROPERTY(bool showMilis READ showMilis WRITE setShowMilis NOTIFY showMilisChanged)
    Q_PROPERTY(bool simpleMilis READ simpleMilis WRITE setSimpleMilis NOTIFY simpleMilisChanged)

public:
    TimeSelectorDialog(QObject* screenManager, quint64 timeInMilis, const QString& dialogTitle, bool showHours,
                       bool showMilis, bool simpleMilis);

    quint64 timeInMilis() const { return m_timeInMilis; }
    bool showHours() const { return m_showHours; }
    bool showMilis() const { return m_showMilis; }
    bool simpleMilis() const { return m_simpleMilis; }

    void setTimeInMilis(quint64 timeInMilis);
    void setShowHours(bool showHours);
    void setShowMilis(bool showMilis);
    void setSimpleMilis(bool simpleMilis);

    // Called by the view's "Set" before it closes.
    Q_INVOKABLE void setSelectedTime(quint64 ms);

Q_SIGNALS:
    void timeSelected(quint64 ms);
    void timeInMilisChanged();
    void showHoursChanged();
    void showMilisChanged();
    void simpleMilisChanged();

private:
    quint64 m_timeInMilis;
    bool m_showHours;
    bool m_showMilis;
    bool m_simpleMilis;
};
