#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <QVector>

#include <map>
#include <memory>

// How one item is shown on one camera model: as item `value` of property
// `propertyCode` (0 or the record's own id: the record itself). `vendorId`
// only matters for icons, whose folders may belong to another vendor.
struct DslrValueMapping
{
    quint16 vendorId = 0;
    quint16 propertyCode = 0;
    quint32 value = 0;
};

class DslrResourceManager;

// One camera property (or one sub-property of a packed property) of the
// vocabulary: its title, the titles of its known values, the per-model
// exceptions to those titles and icons, and an optional alias (`mapTo`) whose
// values it shares. Records are filled once by the loader and only read after.
class DslrPropertyResource
{
public:
    using ProductMappings = QMap<quint16, DslrValueMapping>;

    DslrPropertyResource(DslrResourceManager* manager, quint16 id, quint16 vendorId,
                         quint16 mapTo, const QString& title,
                         DslrPropertyResource* parent = nullptr);
    ~DslrPropertyResource();

    DslrPropertyResource(const DslrPropertyResource&) = delete;
    DslrPropertyResource& operator=(const DslrPropertyResource&) = delete;

    quint16 id() const { return m_id; }
    quint16 vendorId() const { return m_vendorId; }
    quint16 mapTo() const { return m_mapTo; }
    DslrPropertyResource* parent() const { return m_parent; }

    QString propertyTitle() const { return m_title; }
    DslrPropertyResource* subProperty(quint16 id) const;
    QList<quint16> subPropertyIds() const;

    QString itemTitle(quint32 value, quint16 productId = 0, quint16 valueOffset = 0) const;
    QString iconPath(quint32 value, quint16 productId = 0, quint16 valueOffset = 0) const;
    int itemIndex(quint32 value) const;
    QVector<quint32> itemValues() const;
    int itemCount() const;
    QVariant itemValueAt(int index) const;

    // Builders, used by the loader only.
    void addItem(quint32 value, const QString& title);
    void addTitleMapping(quint32 value, quint16 productId, quint32 mappedValue, quint16 propertyCode);
    void addIconMapping(quint32 value, quint16 productId, quint32 mappedValue, quint16 propertyCode,
                        quint16 mappedVendorId);
    DslrPropertyResource* addSubProperty(quint16 id, const QString& title, quint16 mapTo);

    // Read access for checks over the whole vocabulary.
    const QMap<quint32, QString>& items() const { return m_items; }
    const QMap<quint32, ProductMappings>& titleMappings() const { return m_titleMappings; }
    const QMap<quint32, ProductMappings>& iconMappings() const { return m_iconMappings; }

private:
    const DslrPropertyResource* mapTarget() const;
    const DslrPropertyResource* listOwner() const;
    const DslrPropertyResource* lookup(quint16 vendorId, quint16 code) const;
    QString buildIconPath(quint16 pathVendor, quint32 value) const;

    DslrResourceManager* m_manager;
    quint16 m_id;
    quint16 m_vendorId;
    quint16 m_mapTo;
    QString m_title;
    DslrPropertyResource* m_parent;
    QMap<quint32, QString> m_items;
    // The item values in ascending order, kept beside the map so that the
    // position lookups cost a binary search and a list costs no rebuild.
    QVector<quint32> m_itemValues;
    QMap<quint32, ProductMappings> m_titleMappings;
    QMap<quint32, ProductMappings> m_iconMappings;
    std::map<quint16, std::unique_ptr<DslrPropertyResource>> m_subProperties;
};
