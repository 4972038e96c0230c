/*
 * Holds a folder entry's name and kind, and signals a setter call only when the value really
 * changes.
 */
#include "shell/fileitemmodel.h"

FileItemModel::FileItemModel(QObject* parent)
    : QObject(parent)
{
}

FileItemModel* FileItemModel::create(const QString& name, bool isFolder, QObject* parent)
{
    // The parent owns the new item. The fields are set directly because nobody can be connected to
    // its signals yet.
    auto* item = new FileItemModel(parent);
    item->m_name = name;
    item->m_isFolder = isFolder;
    return item;
}

void FileItemModel::setName(const QString& name)
{
    if (m_name == name)
        return;
    m_name = name;
    emit nameChanged();
}

void FileItemModel::setIsFolder(bool isFolder)
{
    if (m_isFolder == isFolder)
        return;
    m_isFolder = isFolder;
    emit isFolderChanged();
}
