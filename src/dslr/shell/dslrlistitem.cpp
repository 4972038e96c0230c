/*
 * Keeps a list entry's title and icon, stores a changed value before emitting its signal so
 * handlers read the new one, and stays silent when an equal value is set.
 */
#include "shell/dslrlistitem.h"

DslrListItem::DslrListItem(const QString& title, const QString& icon, QObject* parent)
    : QObject(parent)
    , m_title(title)
    , m_icon(icon)
{
}

void DslrListItem::setTitle(const QString& title)
{
    if (m_title == title)
        return;
    m_title = title;
    emit titleChanged();
}

void DslrListItem::setIcon(const QString& icon)
{
    if (m_icon == icon)
        return;
    m_icon = icon;
    emit iconChanged();
}
