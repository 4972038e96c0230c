#pragma once

#include <QObject>
#include <QString>

// One entry of a folder listing: its name and whether it is a folder.
class FileItemModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool isFolder READ isFolder WRITE setIsFolder NOTIFY isFolderChanged)

public:
    explicit FileItemModel(QObject* parent = nullptr);

    static FileItemModel* create(const QString& name, bool isFolder, QObject* parent);

    QString name() const { return m_name; }
    bool isFolder() const { return m_isFolder; }
    void setName(const QString& name);
    void setIsFolder(bool isFolder);

Q_SIGNALS:
    void nameChanged();
    void isFolderChanged();

private:
    QString m_name;
    bool m_isFolder = false;
};
