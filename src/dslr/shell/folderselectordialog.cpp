/*
 * Lets the user walk through folders: each move goes through setCurrentFolder, which stores the
 * path, announces it and then lists the folder anew. The entries and drives are child objects of
 * the dialog, and QML reads them through list properties that point at the member lists.
 * selectFolder reports the current path and closes the dialog.
 */
#include "shell/folderselectordialog.h"

#include "shell/fileitemmodel.h"

#include <QDir>
#include <QFileInfo>

FolderSelectorDialog::FolderSelectorDialog(const QString& folder, QObject* parent)
    : UiDialogBase(parent, QStringLiteral("FolderSelectorDialog.qml"))
{
    setDialogTitle(QStringLiteral("Select folder"));
    // The path starts empty, so an empty folder counts as unchanged here and no entries are
    // listed.
    setCurrentFolder(folder);
    for (const QFileInfo& drive : QDir::drives())
        m_drives.append(FileItemModel::create(drive.absoluteFilePath(), true, this));
}

QQmlListProperty<FileItemModel> FolderSelectorDialog::items()
{
    return QQmlListProperty<FileItemModel>(this, &m_items);
}

QQmlListProperty<FileItemModel> FolderSelectorDialog::drives()
{
    return QQmlListProperty<FileItemModel>(this, &m_drives);
}

void FolderSelectorDialog::setCurrentFolder(const QString& folder)
{
    if (m_currentFolder == folder)
        return;
    m_currentFolder = folder;
    // Handlers of this signal still see the old entries; the new ones are announced by
    // itemsChanged at the end of refreshItems.
    Q_EMIT currentFolderChanged();
    refreshItems();
}

void FolderSelectorDialog::setIsAddingFolder(bool adding)
{
    if (m_isAddingFolder == adding)
        return;
    m_isAddingFolder = adding;
    Q_EMIT isAddingFolderChanged();
}

void FolderSelectorDialog::refreshItems()
{
    // The views may still hold the old entries until the event loop runs.
    while (!m_items.isEmpty())
        m_items.takeFirst()->deleteLater();

    const QDir dir(m_currentFolder);
    // Hidden entries are left out because QDir::Hidden is not asked for, while NoDot drops "." but
    // keeps "..".
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Drives | QDir::NoDot,
                                                    QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries)
        m_items.append(FileItemModel::create(entry.fileName(), !entry.isFile(), this));

    // A folder that cannot be read (or is gone) still offers the way up.
    if (m_items.isEmpty())
        m_items.append(FileItemModel::create(QStringLiteral(".."), true, this));

    Q_EMIT itemsChanged();
}

void FolderSelectorDialog::folderPressed(const QString& folder)
{
    QDir dir(m_currentFolder);
    // From /home/pics, ".." leads to /home. Pressing a plain file makes cd fail, so the dialog
    // stays where it is.
    if (!dir.cd(folder))
        return;
    setCurrentFolder(dir.absolutePath());
}

bool FolderSelectorDialog::createNewFolder(const QString& folder)
{
    setIsAddingFolder(false);

    const QString name = folder.trimmed();
    // One plain name: no separator of any platform and no "." or "..", so the
    // new folder is always a direct child of the current one.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    // QDir takes an empty path as the program's working directory, so without this check the
    // folder would be created there.
    if (m_currentFolder.isEmpty())
        return false;

    QDir dir(m_currentFolder);
    // mkdir also fails when the name already exists, so a duplicate returns false and the current
    // folder stays.
    if (!dir.exists() || !dir.mkdir(name) || !dir.cd(name))
        return false;
    setCurrentFolder(dir.absolutePath());
    return true;
}

void FolderSelectorDialog::moveToDrive(const QString& drive)
{
    setCurrentFolder(drive);
}

void FolderSelectorDialog::selectFolder()
{
    Q_EMIT folderSelected(m_currentFolder);
    closeDialog();
}
