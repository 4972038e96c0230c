#pragma once

#include "shell/uibase.h"

#include <QPointer>

class UiScreenBase;

// The model of a dialog view (a file under "qrc:/qml/qml/dialog/"): its
// title, whether the user may close it, and the screen that shows it.
class UiDialogBase : public UiBase
{
    Q_OBJECT
    Q_PROPERTY(UiScreenBase* screen READ screen WRITE setScreen NOTIFY screenChanged)
    Q_PROPERTY(QString dialogTitle READ dialogTitle WRITE setDialogTitle NOTIFY dialogTitleChanged)
    Q_PROPERTY(bool allowClose READ allowClose WRITE setAllowClose NOTIFY allowCloseChanged)

public:
    explicit UiDialogBase(QObject* parent = nullptr, const QString& uiPath = QString());

    UiScreenBase* screen() const;
    QString dialogTitle() const { return m_dialogTitle; }
    bool allowClose() const { return m_allowClose; }

    void setScreen(UiScreenBase* screen);
    void setDialogTitle(const QString& dialogTitle);
    void setAllowClose(bool allowClose);

    // Asks the view to close; models call it when their work is done.
    Q_INVOKABLE void closeDialog();
    // Called by the view when it is destroyed, before onDialogDestroyed().
    Q_INVOKABLE virtual void dialogIsClosing();

public Q_SLOTS:
    void onDialogDestroyed();

Q_SIGNALS:
    void screenChanged();
    void dialogTitleChanged();
    void doCloseDialog();
    void allowCloseChanged();

private:
    // The screen may go before a dialog that outlives it.
    QPointer<UiScreenBase> m_screen;
    QString m_dialogTitle;
    bool m_allowClose = true;
};
