/*
 * Stores the value titles, per-model exceptions and alias of a property, and answers title, icon
 * and list questions by walking from record to record. A walk starts at the record it is called on
 * and moves on through a product mapping or the alias. Other properties are found through the
 * manager, while a sub-property's alias is sought among its siblings, except for icons. The walks
 * are loops with a fixed bound, so a cycle in the vocabulary ends them. The add methods keep
 * m_itemValues in step with the keys of m_items, which the position lookups rely on.
 */
#include "core/dslrpropertyresource.h"

#include "core/dslrresourcemanager.h"

#include <algorithm>

namespace {

// Aliases and mappings may point at each other; a vocabulary that forms a loop
// must end the lookup instead of recursing without bound.
constexpr int kMaxChainDepth = 16;

// Tells two kinds of miss apart: hasEntry is false when the value has no exceptions at all, and
// true with a null result when it has some but none for this product. Callers go on to the alias
// only in the first case. The returned pointer refers into the map and holds only while the map is
// unchanged.
const DslrValueMapping* mappingFor(const QMap<quint32, DslrPropertyResource::ProductMappings>& map,
                                   quint32 value, quint16 productId, bool allowWildcard, bool* hasEntry)
{
    const auto entry = map.constFind(value);
    *hasEntry = entry != map.constEnd();
    if (!*hasEntry)
        return nullptr;
    auto m = entry->constFind(productId);
    if (m != entry->constEnd())
        return &*m;
    // The exact product was tried first, so a model's own mapping wins over the wildcard 0xFFFF.
    if (allowWildcard) {
        m = entry->constFind(0xFFFF);
        if (m != entry->constEnd())
            return &*m;
    }
    return nullptr;
}

} // namespace

DslrPropertyResource::DslrPropertyResource(DslrResourceManager* manager, quint16 id, quint16 vendorId,
                                           quint16 mapTo, const QString& title, DslrPropertyResource* parent)
    : m_manager(manager), m_id(id), m_vendorId(vendorId), m_mapTo(mapTo), m_title(title), m_parent(parent)
{
}

DslrPropertyResource::~DslrPropertyResource() = default;

// The sub-property stays owned by this record; an unknown id gives null.
DslrPropertyResource* DslrPropertyResource::subProperty(quint16 id) const
{
    const auto it = m_subProperties.find(id);
    return it == m_subProperties.end() ? nullptr : it->second.get();
}

QList<quint16> DslrPropertyResource::subPropertyIds() const
{
    QList<quint16> ids;
    for (const auto& sub : m_subProperties)
        ids.append(sub.first);
    return ids;
}

const DslrPropertyResource* DslrPropertyResource::lookup(quint16 vendorId, quint16 code) const
{
    return m_manager ? m_manager->propertyResource(vendorId, code) : nullptr;
}

// The record whose items this one uses: a sibling for a sub-property, another
// property of the same vendor otherwise.
const DslrPropertyResource* DslrPropertyResource::mapTarget() const
{
    if (m_mapTo == 0)
        return nullptr;
    // An id missing among the siblings gives null; there is no second search among the top-level
    // properties.
    if (m_parent)
        return m_parent->subProperty(m_mapTo);
    return lookup(m_vendorId, m_mapTo);
}

// The offset counts for the mapping key but not for the plain title: value 3 with offset 0x100
// reads the title of 3 and looks for exceptions under 0x103. It is dropped once the walk leaves
// the first record.
QString DslrPropertyResource::itemTitle(quint32 value, quint16 productId, quint16 valueOffset) const
{
    const DslrPropertyResource* record = this;
    for (int depth = 0; depth < kMaxChainDepth; ++depth) {
        const QString title = record->m_items.value(value);
        const quint32 key = value + valueOffset;
        bool hasEntry = false;
        const DslrValueMapping* m = mappingFor(record->m_titleMappings, key, productId, false, &hasEntry);
        if (hasEntry) {
            // Only other models have an exception here, so the plain title stands and the alias is
            // not followed.
            if (!m)
                return title;
            // A mapping within the same record is final. The new value's own mappings are not
            // consulted, so two values that map to each other cannot loop here.
            if (m->propertyCode == 0 || m->propertyCode == record->m_id)
                return record->m_items.value(m->value);
            const DslrPropertyResource* other = record->lookup(record->m_vendorId, m->propertyCode);
            if (!other)
                return title;
            record = other;
            value = m->value;
            valueOffset = 0;
            continue;
        }
        // An alias that resolves takes over completely: the title read above is discarded even
        // when it is not empty.
        const DslrPropertyResource* target = record->mapTarget();
        if (!target)
            return title;
        record = target;
        valueOffset = 0;
    }
    return {};
}

// Numbers are written as zero-padded lower-case hex: vendor 0x04B0, property 0x5003 and value 2
// give the folder 0x04b05003 and the file 0x00000002.png. A sub-property adds its own folder below
// the one of its parent.
QString DslrPropertyResource::buildIconPath(quint16 pathVendor, quint32 value) const
{
    const auto hex = [](quint32 n, int width) { return QStringLiteral("%1").arg(n, width, 16, QLatin1Char('0')); };
    if (m_parent) {
        return QStringLiteral("qrc:/images/images/0x%1%2/0x%3/0x%4.png")
            .arg(hex(pathVendor, 4), hex(m_parent->m_id, 4), hex(m_id, 4), hex(value, 8));
    }
    return QStringLiteral("qrc:/images/images/0x%1%2/0x%3.png")
        .arg(hex(pathVendor, 4), hex(m_id, 4), hex(value, 8));
}

// Here the offset is part of the value that names the icon on the first record, unlike in
// itemTitle. The path is only composed; whether an image exists under it is not checked.
QString DslrPropertyResource::iconPath(quint32 value, quint16 productId, quint16 valueOffset) const
{
    const DslrPropertyResource* record = this;
    for (int depth = 0;; ++depth) {
        quint32 v = value + valueOffset;
        quint16 pathVendor = record->m_vendorId;
        // A chain that is too long still gives a path, built from the record reached last, where
        // itemTitle gives an empty string.
        if (depth >= kMaxChainDepth)
            return record->buildIconPath(pathVendor, v);
        bool hasEntry = false;
        const DslrValueMapping* m = mappingFor(record->m_iconMappings, v, productId, true, &hasEntry);
        if (hasEntry) {
            if (!m)
                return record->buildIconPath(pathVendor, v);
            // The mapping's vendor may differ from the record's, so it selects the image folder
            // here and the vendor to search in the lookup below.
            if (m->propertyCode == 0 || m->propertyCode == record->m_id)
                return record->buildIconPath(m->vendorId, m->value);
            const DslrPropertyResource* other = record->lookup(m->vendorId, m->propertyCode);
            if (!other)
                return record->buildIconPath(pathVendor, v);
            record = other;
            value = m->value;
            valueOffset = 0;
            continue;
        }
        // Icons of an alias always come from a property of the same vendor,
        // also for a sub-property.
        const DslrPropertyResource* target = record->m_mapTo ? record->lookup(record->m_vendorId, record->m_mapTo)
                                                             : nullptr;
        if (!target)
            return record->buildIconPath(pathVendor, v);
        record = target;
        valueOffset = 0;
    }
}

// An alias that does not resolve gives -1 here, although listOwner would then fall back to the
// last record it reached.
int DslrPropertyResource::itemIndex(quint32 value) const
{
    const DslrPropertyResource* record = this;
    for (int depth = 0; depth < kMaxChainDepth; ++depth) {
        if (record->m_mapTo == 0) {
            const auto& keys = record->m_itemValues;
            // lower_bound stops at the first key not below the value, so equality must be tested:
            // with keys 1, 3 and 5, value 3 gives index 1, while 4 stops at 5 and gives -1.
            const auto it = std::lower_bound(keys.constBegin(), keys.constEnd(), value);
            if (it == keys.constEnd() || *it != value)
                return -1;
            return int(it - keys.constBegin());
        }
        record = record->mapTarget();
        if (!record)
            return -1;
    }
    return -1;
}

// The record whose own items answer the list questions: the end of the alias
// chain, or the last record reached when a link does not resolve.
const DslrPropertyResource* DslrPropertyResource::listOwner() const
{
    const DslrPropertyResource* record = this;
    for (int depth = 0; depth < kMaxChainDepth && record->m_mapTo != 0; ++depth) {
        const DslrPropertyResource* target = record->mapTarget();
        if (!target)
            break;
        record = target;
    }
    return record;
}

QVector<quint32> DslrPropertyResource::itemValues() const
{
    return listOwner()->m_itemValues;
}

int DslrPropertyResource::itemCount() const
{
    return listOwner()->m_itemValues.size();
}

// A bad index or an unresolved alias gives a signed 0, which by its number looks like a real item
// value 0, so callers need itemCount for the bounds.
QVariant DslrPropertyResource::itemValueAt(int index) const
{
    const DslrPropertyResource* record = this;
    for (int depth = 0; depth < kMaxChainDepth; ++depth) {
        if (record->m_mapTo == 0) {
            if (index < 0 || index >= record->m_itemValues.size())
                return QVariant(0);
            return QVariant(quint32(record->m_itemValues.at(index)));
        }
        record = record->mapTarget();
        if (!record)
            return QVariant(0);
    }
    return QVariant(0);
}

void DslrPropertyResource::addItem(quint32 value, const QString& title)
{
    // This test must come before the insertion into m_items, or a new value would never reach
    // m_itemValues. A repeated value only gets its title replaced.
    if (!m_items.contains(value)) {
        // Files list values mostly in ascending order, which makes this an append.
        const auto at = std::lower_bound(m_itemValues.begin(), m_itemValues.end(), value);
        m_itemValues.insert(at, value);
    }
    m_items.insert(value, title);
}

void DslrPropertyResource::addTitleMapping(quint32 value, quint16 productId, quint32 mappedValue,
                                           quint16 propertyCode)
{
    ProductMappings& perProduct = m_titleMappings[value];
    // The first mapping for a product stays; later ones for the same value and product are
    // ignored, unlike titles in addItem.
    if (perProduct.contains(productId))
        return;
    perProduct.insert(productId, DslrValueMapping{m_vendorId, propertyCode, mappedValue});
}

void DslrPropertyResource::addIconMapping(quint32 value, quint16 productId, quint32 mappedValue,
                                          quint16 propertyCode, quint16 mappedVendorId)
{
    ProductMappings& perProduct = m_iconMappings[value];
    if (perProduct.contains(productId))
        return;
    perProduct.insert(productId,
                      DslrValueMapping{mappedVendorId ? mappedVendorId : m_vendorId, propertyCode, mappedValue});
}

// Sub-properties nest one level only, so a sub-property refuses with null. A known id returns the
// existing record, and the title and alias passed with it are ignored.
DslrPropertyResource* DslrPropertyResource::addSubProperty(quint16 id, const QString& title, quint16 mapTo)
{
    if (m_parent)
        return nullptr;
    auto& slot = m_subProperties[id];
    if (!slot)
        slot = std::make_unique<DslrPropertyResource>(m_manager, id, m_vendorId, mapTo, title, this);
    return slot.get();
}
