#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QString>

class ButtonCategory;
class DslrButtonModel;
class DslrPropertyBase;
class ScreenManager;

// Root of every model that owns buttons. The buttons live in a registry
// keyed by the integer button type the model chose for them; their presses
// and changes arrive through the five virtual handlers below, which are also
// slots so that the buttons reach them by name.
class UiButtonBase : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ScreenManager* screenManager READ screenManager NOTIFY screenManagerChanged)
    Q_PROPERTY(QQmlListProperty<ButtonCategory> categories READ categories NOTIFY categoriesChanged)

public:
    enum ScreenType {
        SCREEN_NONE = 0,
        SCREEN_DEVICE = 1,
        SCREEN_IMAGE_GALLERY = 2,
        SCREEN_LRTIMELAPSE = 3,
        SCREEN_NMX = 4,
        SCREEN_INTERVAL_CONTROLLER = 5
    };
    Q_ENUM(ScreenType)

    // The parent is the window; it is also the model's screen manager.
    explicit UiButtonBase(QObject* parent = nullptr);

    virtual int screenType() const { return SCREEN_NONE; }

    ScreenManager* screenManager() const;
    // The window as a plain object, for models that only need it as a parent.
    QObject* screenManagerObject() const { return m_screenManager; }
    QQmlListProperty<ButtonCategory> categories();

    void registerButton(int buttonType, DslrButtonModel* btn, int categoryId = -1);
    DslrButtonModel* addPropertyButton(int buttonType, DslrPropertyBase* property,
                                       int subPropertyCode = 0, int categoryId = -1);
    DslrButtonModel* addIconButton(int buttonType, const QString& icon, int categoryId = -1);
    DslrButtonModel* addTextButton(int buttonType, const QString& title, int categoryId = -1);

    Q_INVOKABLE DslrButtonModel* getDslrButton(int buttonType) const;
    bool hasButton(int buttonType) const;
    DslrButtonModel* collectButton(int buttonType, QList<DslrButtonModel*>* list) const;
    static DslrButtonModel* appendButton(DslrButtonModel* btn, QList<DslrButtonModel*>* list);

    ButtonCategory* addCategory(int id, const QString& title);
    ButtonCategory* getCategory(int id) const;
    void addButtonToCategory(int buttonType, int categoryId);

    void clearButtons();

    const QList<DslrButtonModel*>& buttonList() const { return m_buttons; }
    const QList<ButtonCategory*>& categoryList() const { return m_categories; }

Q_SIGNALS:
    void screenManagerChanged();
    void categoriesChanged();

public Q_SLOTS:
    virtual void onButtonPressed(DslrButtonModel* btn);
    virtual void onButtonLongPressed(DslrButtonModel* btn);
    virtual void onButtonRepeatPressed(DslrButtonModel* btn);
    virtual void onButtonPropertyChanged(DslrButtonModel* btn);
    virtual void onButtonItemIndexChanged(DslrButtonModel* btn, int index);

private:
    static int categoryCount(QQmlListProperty<ButtonCategory>* list);
    static ButtonCategory* categoryAt(QQmlListProperty<ButtonCategory>* list, int index);

    QObject* const m_screenManager;
    QList<DslrButtonModel*> m_buttons;
    QHash<int, DslrButtonModel*> m_buttonIndex;
    QList<ButtonCategory*> m_categories;
    QHash<int, ButtonCategory*> m_categoryIndex;
};
