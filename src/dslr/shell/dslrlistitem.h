#pragma once

#include <QObject>
#include <QString>

// One entry of a button's value list: the text and (for pictogram values) the
// icon a value dialog shows.
class DslrListItem : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString icon READ icon WRITE setIcon NOTIFY iconChanged)

public:
    explicit DslrListItem(const QString& title = QString(), const QString& icon = QString(),
                          QObject* parent = nullptr);

    QString title() const { return m_title; }
    QString icon() const { return m_icon; }
    void setTitle(const QString& title);
    void setIcon(const QString& icon);

Q_SIGNALS:
    void titleChanged();
    void iconChanged();

private:
    QString m_title;
    QString m_icon;
};
