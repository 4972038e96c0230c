#pragma once

#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QString>

class DslrButtonModel;

// A titled group of a model's buttons, shown as one section by the views.
// It never owns its members.
class ButtonCategory : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setIsEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool isVisible READ isVisible WRITE setIsVisible NOTIFY isVisibleChanged)
    Q_PROPERTY(QQmlListProperty<DslrButtonModel> buttons READ buttons NOTIFY buttonsChanged)

public:
    explicit ButtonCategory(QObject* parent = nullptr);

    int id() const { return m_id; }
    QString title() const { return m_title; }
    bool isEnabled() const { return m_isEnabled; }
    bool isVisible() const { return m_isVisible; }
    QQmlListProperty<DslrButtonModel> buttons();
    const QList<DslrButtonModel*>& buttonList() const { return m_buttons; }

    void setId(int id);
    void setTitle(const QString& title);
    void setIsEnabled(bool isEnabled);
    void setIsVisible(bool isVisible);

    // Appends unless the button is already a member.
    void addButton(DslrButtonModel* button);
    // Drops a member (used when its owner deletes it).
    void removeButton(DslrButtonModel* button);
    Q_INVOKABLE int visibleCount() const;

Q_SIGNALS:
    void idChanged();
    void titleChanged();
    void isEnabledChanged();
    void isVisibleChanged();
    void buttonsChanged();

private:
    static int buttonCount(QQmlListProperty<DslrButtonModel>* list);
    static DslrButtonModel* buttonAt(QQmlListProperty<DslrButtonModel>* list, int index);

    int m_id = 0;
    QString m_title;
    QList<DslrButtonModel*> m_buttons;
    bool m_isEnabled = true;
    bool m_isVisible = true;
};
