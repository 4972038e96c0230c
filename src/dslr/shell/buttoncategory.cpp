/*
 * Groups buttons under an id, a title and two flags, and offers them to QML as a list. The setters
 * emit only on a real change. The list holds bare pointers, so a button has to be taken out with
 * removeButton before it is deleted; otherwise buttonAt and visibleCount would reach a dead
 * object.
 */
#include "shell/buttoncategory.h"

#include "shell/dslrbuttonmodel.h"

ButtonCategory::ButtonCategory(QObject* parent)
    : QObject(parent)
{
}

QQmlListProperty<DslrButtonModel> ButtonCategory::buttons()
{
    // Only the count and at functions are given, so QML can read the list but not append to it or
    // clear it.
    return QQmlListProperty<DslrButtonModel>(this, nullptr, &ButtonCategory::buttonCount,
                                             &ButtonCategory::buttonAt);
}

int ButtonCategory::buttonCount(QQmlListProperty<DslrButtonModel>* list)
{
    return static_cast<ButtonCategory*>(list->object)->m_buttons.size();
}

DslrButtonModel* ButtonCategory::buttonAt(QQmlListProperty<DslrButtonModel>* list, int index)
{
    const auto& buttons = static_cast<ButtonCategory*>(list->object)->m_buttons;
    return index >= 0 && index < buttons.size() ? buttons.at(index) : nullptr;
}

void ButtonCategory::setId(int id)
{
    if (m_id == id)
        return;
    m_id = id;
    emit idChanged();
}

void ButtonCategory::setTitle(const QString& title)
{
    if (m_title == title)
        return;
    m_title = title;
    emit titleChanged();
}

void ButtonCategory::setIsEnabled(bool isEnabled)
{
    if (m_isEnabled == isEnabled)
        return;
    m_isEnabled = isEnabled;
    emit isEnabledChanged();
}

void ButtonCategory::setIsVisible(bool isVisible)
{
    if (m_isVisible == isVisible)
        return;
    m_isVisible = isVisible;
    emit isVisibleChanged();
}

void ButtonCategory::addButton(DslrButtonModel* button)
{
    if (!button || m_buttons.contains(button))
        return;
    m_buttons.append(button);
    emit buttonsChanged();
}

void ButtonCategory::removeButton(DslrButtonModel* button)
{
    // The pointer is only compared, not followed, and a button that was not a member causes no
    // signal.
    if (m_buttons.removeAll(button) > 0)
        emit buttonsChanged();
}

int ButtonCategory::visibleCount() const
{
    int count = 0;
    for (const DslrButtonModel* button : m_buttons) {
        // Asks the buttons alone; the category's own visibility does not change the count.
        if (button->isVisible())
            ++count;
    }
    return count;
}

#include "moc_buttoncategory.cpp"
