/*
 * Finds property resources by vendor and property code in one map, m_properties, and turns numbers
 * into display text. The map's smart pointers own the entries, and loadProperties empties the map,
 * so a lookup after it returns null.
 */
#include "shell/dslrresourcemanager.h"

#include "shell/dslrpropertyresource.h"
#include "shell/singleton.h"

DslrResourceManager::DslrResourceManager(QObject* parent) : QObject(parent) {}
DslrResourceManager::~DslrResourceManager() = default;

DslrResourceManager* DslrResourceManager::instance() { return SingletonHolder<DslrResourceManager>::instance(); }
void DslrResourceManager::dropInstance() { SingletonHolder<DslrResourceManager>::drop(); }

bool DslrResourceManager::loadProperties() { return loadProperties(QStringLiteral(":/Data/dslr/dslrproperties.xml")); }
bool DslrResourceManager::loadProperties(const QString&) { m_properties.clear(); return false; }

DslrPropertyResource* DslrResourceManager::propertyResource(quint16 vendorId, quint16 propertyCode) const
{
    // Both codes share one 32-bit key: vendor 0x0012 and property 0x5007 give 0x00125007. The cast
    // comes before the shift because a quint16 would be promoted to a signed int, which a vendor
    // id from 0x8000 up would overflow.
    auto it = m_properties.find((quint32(vendorId) << 16) | propertyCode);
    // The map still owns the object behind this plain pointer, so do not keep it across
    // loadProperties.
    return it == m_properties.end() ? nullptr : it->second.get();
}

QList<quint32> DslrResourceManager::propertyKeys() const
{
    QList<quint32> keys;
    for (const auto& p : m_properties)
        keys.append(p.first);
    return keys;
}

QString DslrResourceManager::formatShutter10000(quint32) { return {}; }
QString DslrResourceManager::formatHundredths(qint32) { return {}; }
QString DslrResourceManager::formatInteger(qint32 v) { return QString::number(v); }
QString DslrResourceManager::formatThousandths(qint32) { return {}; }
QString DslrResourceManager::formatSixths(qint32) { return {}; }
QString DslrResourceManager::formatRationalShutter(quint32) { return {}; }
QString DslrResourceManager::formatAutoOrValue(quint16 v) { return QString::number(v); }
QString DslrResourceManager::formatShutter1000(quint32) { return {}; }
