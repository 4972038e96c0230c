/*
 * Holds the values of one list entry and tells QML when they change: create() fills a new entry
 * silently, and each later setter signals only a real change.
 */
#include "mocoitem.h"

MocoItem::MocoItem(QObject* parent)
    : QObject(parent)
{
}

// The parent owns the new item. Device type stays 0, and uuid and object stay empty until their
// setters are called.
MocoItem* MocoItem::create(const QString& itemName, const QString& itemDescription,
                           const QString& address, int connectionType, QObject* parent)
{
    auto* item = new MocoItem(parent);
    item->m_itemName = itemName;
    item->m_itemDescription = itemDescription;
    item->m_address = address;
    item->m_connectionType = connectionType;
    return item;
}

void MocoItem::setItemName(const QString& itemName)
{
    // Setting an equal value emits nothing, which keeps bindings that write back what they read
    // from looping. The other setters here have the same guard.
    if (m_itemName == itemName)
        return;
    m_itemName = itemName;
    emit itemNameChanged();
}

void MocoItem::setItemDescription(const QString& itemDescription)
{
    if (m_itemDescription == itemDescription)
        return;
    m_itemDescription = itemDescription;
    emit itemDescriptionChanged();
}

void MocoItem::setAddress(const QString& address)
{
    if (m_address == address)
        return;
    m_address = address;
    emit addressChanged();
}

void MocoItem::setConnectionType(int connectionType)
{
    if (m_connectionType == connectionType)
        return;
    m_connectionType = connectionType;
    emit connectionTypeChanged();
}

void MocoItem::setDeviceType(int deviceType)
{
    if (m_deviceType == deviceType)
        return;
    m_deviceType = deviceType;
    emit deviceTypeChanged();
}
