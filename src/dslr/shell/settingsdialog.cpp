#include "shell/settingsdialog.h"

#include "device/dslrdevicemanager.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "core/dslrsettings.h"
#include "shell/folderselectordialog.h"
#include "shell/screenmanager.h"
#include "shell/uiscreenbase.h"

#include <QLoggingCategory>
#include <QQmlEngine>

Q_LOGGING_CATEGORY(lcSettingsDialog, "lq.shell.settingsdialog")

namespace {

// Process-wide objects handed to the view must never be collected by the
// view's script engine.
QObject* keptByCpp(QObject* object)
{
    if (object)
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

} // namespace

SettingsDialog::SettingsDialog(QObject* parent)
    : UiDialogBase(parent, QStringLiteral("Settings.qml"))
{
    setDialogTitle(QStringLiteral("qLumenquarters settings"));
}

QObject* SettingsDialog::dslrSettings() const
{
    return keptByCpp(DslrSettings::instance());
}

QObject* SettingsDialog::deviceManager() const
{
    return keptByCpp(DslrDeviceManager::instance());
}

void SettingsDialog::selectFolder()
{
    ScreenManager* window = screenManager();
    if (!window) {
        // Without a window there is no layer to show the folder dialog in.
        qCWarning(lcSettingsDialog) << "no window to open the folder selection in";
        return;
    }
    auto* folderDialog = new FolderSelectorDialog(DslrSettings::instance()->savePath(), window);
    connect(folderDialog, &FolderSelectorDialog::folderSelected, this, &SettingsDialog::onFolderSelected);
    // This dialog belongs to no screen, so the folder dialog opens in the
    // window's dialog layer above it.
    window->openDialogOn(folderDialog, screen());
}

void SettingsDialog::deleteLocalThumbs()
{
    DslrSettings::instance()->clearThumbsFolder();
}

void SettingsDialog::onFolderSelected(const QString& folder)
{
    DslrSettings* settings = DslrSettings::instance();
    settings->setSavePath(folder);
    // The store may have rewritten the text (a "file://" URL, a relative
    // path) or refused it (a folder it cannot make); the gallery must list
    // the folder that downloads really go to, not what the dialog reported.
    const QString stored = settings->savePath();
    if (DslrImageObject* localFolder = DslrImageManager::instance()->localFolder())
        localFolder->setFilePath(stored);
}
