/*
 * Keeps the ids, title and parent link of one property resource and stores value and title pairs
 * in m_items through addItem. The lookups give fixed answers whatever has been added: null
 * pointers, empty strings and lists, a count of 0 and an index of -1, so callers must be ready for
 * them.
 */
#include "shell/dslrpropertyresource.h"

#include "shell/dslrresourcemanager.h"

// Giving a parent only stores the link; nothing here registers the new object with the parent or
// the manager.
DslrPropertyResource::DslrPropertyResource(DslrResourceManager* manager, quint16 id, quint16 vendorId,
                                           quint16 mapTo, const QString& title, DslrPropertyResource* parent)
    : m_manager(manager), m_id(id), m_vendorId(vendorId), m_mapTo(mapTo), m_title(title), m_parent(parent)
{
}
DslrPropertyResource::~DslrPropertyResource() = default;
DslrPropertyResource* DslrPropertyResource::subProperty(quint16) const { return nullptr; }
QList<quint16> DslrPropertyResource::subPropertyIds() const { return {}; }
QString DslrPropertyResource::itemTitle(quint32, quint16, quint16) const { return {}; }
QString DslrPropertyResource::iconPath(quint32, quint16, quint16) const { return {}; }
int DslrPropertyResource::itemIndex(quint32) const { return -1; }
QVector<quint32> DslrPropertyResource::itemValues() const { return {}; }
int DslrPropertyResource::itemCount() const { return 0; }
// The int 0 makes a valid QVariant, so isValid() cannot tell a caller that there is no item here;
// itemCount() can.
QVariant DslrPropertyResource::itemValueAt(int) const { return 0; }
void DslrPropertyResource::addItem(quint32 value, const QString& title) { m_items.insert(value, title); }
void DslrPropertyResource::addTitleMapping(quint32, quint16, quint32, quint16) {}
void DslrPropertyResource::addIconMapping(quint32, quint16, quint32, quint16, quint16) {}
DslrPropertyResource* DslrPropertyResource::addSubProperty(quint16, const QString&, quint16) { return nullptr; }
const DslrPropertyResource* DslrPropertyResource::mapTarget() const { return nullptr; }
const DslrPropertyResource* DslrPropertyResource::lookup(quint16, quint16) const { return nullptr; }
QString DslrPropertyResource::buildIconPath(quint16, quint32) const { return {}; }
