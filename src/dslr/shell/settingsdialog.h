#pragma once

#include "shell/uidialogbase.h"

#include <QString>

class QObject;

// The application settings. Every control of the view writes its option
// straight into the settings store (or the device manager), which keeps it at
// once, so the dialog has nothing to save or undo; the model only adds the
// choice of the image folder and emptying the thumbnail folder on request.
class SettingsDialog : public UiDialogBase
{
    Q_OBJECT

public:
    explicit SettingsDialog(QObject* parent = nullptr);

    Q_INVOKABLE QObject* dslrSettings() const;
    Q_INVOKABLE QObject* deviceManager() const;
    // Opens the folder dialog on the current image folder, above this one.
    Q_INVOKABLE void selectFolder();
    // Empties the thumbnail folder now, whatever "delete on exit" says.
    Q_INVOKABLE void deleteLocalThumbs();

public Q_SLOTS:
    void onFolderSelected(const QString& folder);
};
