#include "shell/uibuttonbase.h"

#include "shell/uiscreenbase.h" // before screenmanager.h, whose inline getters need it
#include "shell/buttoncategory.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/screenmanager.h"

UiButtonBase::UiButtonBase(QObject* parent)
    : QObject(parent)
    , m_screenManager(parent)
{
}

ScreenManager* UiButtonBase::screenManager() const
{
    return qobject_cast<ScreenManager*>(m_screenManager);
}

QQmlListProperty<ButtonCategory> UiButtonBase::categories()
{
    return QQmlListProperty<ButtonCategory>(this, nullptr, &UiButtonBase::categoryCount,
                                            &UiButtonBase::categoryAt);
}

int UiButtonBase::categoryCount(QQmlListProperty<ButtonCategory>* list)
{
    return static_cast<UiButtonBase*>(list->object)->m_categories.size();
}

ButtonCategory* UiButtonBase::categoryAt(QQmlListProperty<ButtonCategory>* list, int index)
{
    const auto& categories = static_cast<UiButtonBase*>(list->object)->m_categories;
    return index >= 0 && index < categories.size() ? categories.at(index) : nullptr;
}

void UiButtonBase::registerButton(int buttonType, DslrButtonModel* btn, int categoryId)
{
    if (!btn)
        return;
    m_buttons.append(btn);

    // By name on purpose: subclasses override the handlers, and the string
    // form keeps every override reachable without a cast in each model.
    connect(btn, SIGNAL(buttonPressed(DslrButtonModel*)), this, SLOT(onButtonPressed(DslrButtonModel*)));
    connect(btn, SIGNAL(buttonLongPressed(DslrButtonModel*)), this, SLOT(onButtonLongPressed(DslrButtonModel*)));
    connect(btn, SIGNAL(buttonRepeatPressed(DslrButtonModel*)), this, SLOT(onButtonRepeatPressed(DslrButtonModel*)));
    connect(btn, SIGNAL(propertyChanged(DslrButtonModel*)), this, SLOT(onButtonPropertyChanged(DslrButtonModel*)));
    connect(btn, SIGNAL(itemIndexChanged(DslrButtonModel*,int)), this,
            SLOT(onButtonItemIndexChanged(DslrButtonModel*,int)));

    // The first button of a type is the one the model finds again; -1 marks
    // buttons the model never looks up.
    if (buttonType != -1 && !m_buttonIndex.contains(buttonType))
        m_buttonIndex.insert(buttonType, btn);
    btn->setButtonType(buttonType);

    if (ButtonCategory* category = m_categoryIndex.value(categoryId, nullptr))
        category->addButton(btn);
}

DslrButtonModel* UiButtonBase::addPropertyButton(int buttonType, DslrPropertyBase* property,
                                                 int subPropertyCode, int categoryId)
{
    if (!property)
        return nullptr;
    DslrButtonModel* btn = DslrButtonModel::createPropertyButton(
        buttonType, property, this, static_cast<quint16>(subPropertyCode));
    registerButton(buttonType, btn, categoryId);
    return btn;
}

DslrButtonModel* UiButtonBase::addIconButton(int buttonType, const QString& icon, int categoryId)
{
    DslrButtonModel* btn = DslrButtonModel::createIconButton(buttonType, icon, this);
    registerButton(buttonType, btn, categoryId);
    return btn;
}

DslrButtonModel* UiButtonBase::addTextButton(int buttonType, const QString& title, int categoryId)
{
    DslrButtonModel* btn = DslrButtonModel::createTextButton(buttonType, title, this);
    registerButton(buttonType, btn, categoryId);
    return btn;
}

DslrButtonModel* UiButtonBase::getDslrButton(int buttonType) const
{
    return m_buttonIndex.value(buttonType, nullptr);
}

bool UiButtonBase::hasButton(int buttonType) const
{
    return m_buttonIndex.contains(buttonType);
}

DslrButtonModel* UiButtonBase::collectButton(int buttonType, QList<DslrButtonModel*>* list) const
{
    DslrButtonModel* btn = getDslrButton(buttonType);
    if (btn && list)
        list->append(btn);
    return btn;
}

DslrButtonModel* UiButtonBase::appendButton(DslrButtonModel* btn, QList<DslrButtonModel*>* list)
{
    if (btn && list)
        list->append(btn);
    return btn;
}

ButtonCategory* UiButtonBase::addCategory(int id, const QString& title)
{
    if (id < 0)
        return nullptr;
    if (ButtonCategory* existing = m_categoryIndex.value(id, nullptr))
        return existing;
    auto* category = new ButtonCategory(this);
    category->setId(id);
    category->setTitle(title);
    m_categories.append(category);
    m_categoryIndex.insert(id, category);
    emit categoriesChanged();
    return category;
}

ButtonCategory* UiButtonBase::getCategory(int id) const
{
    return m_categoryIndex.value(id, nullptr);
}

void UiButtonBase::addButtonToCategory(int buttonType, int categoryId)
{
    DslrButtonModel* btn = getDslrButton(buttonType);
    ButtonCategory* category = getCategory(categoryId);
    if (btn && category)
        category->addButton(btn);
}

void UiButtonBase::clearButtons()
{
    m_buttonIndex.clear();
    while (!m_buttons.isEmpty()) {
        DslrButtonModel* btn = m_buttons.takeFirst();
        // Cut the connections now: the button lives on until the event loop
        // deletes it, and a late press must not reach a model that has moved on.
        disconnect(btn, nullptr, this, nullptr);
        // A category must not keep a pointer to a button that is going away.
        for (ButtonCategory* category : qAsConst(m_categories))
            category->removeButton(btn);
        btn->deleteLater();
    }
}

void UiButtonBase::onButtonPressed(DslrButtonModel*) {}
void UiButtonBase::onButtonLongPressed(DslrButtonModel*) {}
void UiButtonBase::onButtonRepeatPressed(DslrButtonModel*) {}
void UiButtonBase::onButtonPropertyChanged(DslrButtonModel*) {}
void UiButtonBase::onButtonItemIndexChanged(DslrButtonModel*, int) {}

// Compiled here, where the pointer types of the properties and slots are complete.
#include "moc_uibuttonbase.cpp"
