#pragma once

#include "shell/uidialogbase.h"

#include <QList>
#include <QQmlListProperty>
#include <QString>

class FileItemModel;

// A dialog that lets the user pick a folder by browsing the file system:
// the drive roots, the entries of the current folder, and new folders made
// inside the current one. It only reports the chosen folder.
class FolderSelectorDialog : public UiDialogBase
{
    Q_OBJECT
    Q_PROPERTY(QString currentFolder READ currentFolder WRITE setCurrentFolder NOTIFY currentFolderChanged)
    Q_PROPERTY(QQmlListProperty<FileItemModel> items READ items NOTIFY itemsChanged)
    Q_PROPERTY(QQmlListProperty<FileItemModel> drives READ drives NOTIFY drivesChanged)
    Q_PROPERTY(bool isAddingFolder READ isAddingFolder WRITE setIsAddingFolder NOTIFY isAddingFolderChanged)

public:
    explicit FolderSelectorDialog(const QString& folder, QObject* parent = nullptr);

    QString currentFolder() const { return m_currentFolder; }
    QQmlListProperty<FileItemModel> items();
    QQmlListProperty<FileItemModel> drives();
    const QList<FileItemModel*>& itemList() const { return m_items; }
    const QList<FileItemModel*>& driveList() const { return m_drives; }
    bool isAddingFolder() const { return m_isAddingFolder; }

    void setCurrentFolder(const QString& folder);
    void setIsAddingFolder(bool adding);

    Q_INVOKABLE void folderPressed(const QString& folder);
    // Creates one folder inside the current one and moves into it. The name
    // can never lead out of the current folder.
    Q_INVOKABLE bool createNewFolder(const QString& folder);
    Q_INVOKABLE void moveToDrive(const QString& drive);
    Q_INVOKABLE void selectFolder();

Q_SIGNALS:
    void currentFolderChanged();
    void itemsChanged();
    void drivesChanged();
    void isAddingFolderChanged();
    void folderSelected(const QString& folder);

private:
    void refreshItems();

    QString m_currentFolder;
    QList<FileItemModel*> m_items;
    QList<FileItemModel*> m_drives;
    bool m_isAddingFolder = false;
};
