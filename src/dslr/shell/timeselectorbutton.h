#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QString>

class ScreenManager;

// An invisible item that opens the duration dialog on the window and passes
// the chosen duration on as timeSelected.
class TimeSelectorButton : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(ScreenManager* screenManager READ screenManager WRITE setScreenManager NOTIFY screenManagerChanged)

public:
    explicit TimeSelectorButton(QQuickItem* parent = nullptr);
    ~TimeSelectorButton() override;

    ScreenManager* screenManager() const;
    void setScreenManager(ScreenManager* screenManager);

    // Opens a new duration dialog on the window. Returns false, and opens
    // nothing, while no screen manager is set.
    Q_INVOKABLE bool displayDialog(quint64 timeInMilis, const QString& dialogTitle = QStringLiteral("Select time"),
                                   bool showHours = false, bool showMilis = true, bool simpleMilis = false);

public Q_SLOTS:
    void onDialogTimeSelected(quint64 ms);

Q_SIGNALS:
    void timeSelected(quint64 ms);
    void screenManagerChanged();

private:
    // Not owned; the window outlives its views, but a guard costs nothing.
    QPointer<QObject> m_screenManager;
};
