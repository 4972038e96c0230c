#pragma once

#include "shell/uibase.h"

class UiDialogBase;

// The model of a full-window screen view (a file under "qrc:/qml/qml/screen/").
// It can show dialogs in the screen's own dialog layer and close its view.
class UiScreenBase : public UiBase
{
    Q_OBJECT

public:
    explicit UiScreenBase(QObject* parent = nullptr, const QString& uiPath = QString());

    // Shows the dialog in this screen's dialog layer; a null dialog does nothing.
    void openDialog(UiDialogBase* dialog);
    Q_INVOKABLE void closeScreen();

public Q_SLOTS:
    // The screen view calls this when it is destroyed.
    void onScreenDestroyed();

Q_SIGNALS:
    void showDialog(UiDialogBase* dialogModel);
    void doCloseScreen();
};
