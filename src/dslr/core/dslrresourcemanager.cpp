/*
 * Parses an XML property vocabulary into records keyed by vendor and property code, answers
 * lookups from them, and turns raw numeric property values into short texts. An explicit load or
 * the first lookup fills the map; both go through the same parsing step under one mutex and then
 * set an atomic flag, after which lookups skip the lock. The map owns the records, so a pointer
 * returned by a lookup is valid only until the next load clears them. The formatters are static,
 * use none of this state and need no load.
 */
#include "core/dslrresourcemanager.h"

#include "core/dslrpropertyresource.h"
#include "core/singleton.h"

#include <QDomDocument>
#include <QFile>
#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcVocabulary, "lq.shell")

const QString kResourceFile = QStringLiteral(":/Data/dslr/dslrproperties.xml");

// The text shown for a shutter value that cannot be a time (a zero divisor).
const QString kNoShutterText = QStringLiteral("--");

// Numbers in the vocabulary are hexadecimal, "0x" optional. Anything that is
// not a hexadecimal number fitting `maxValue` reads as 0.
quint32 hexAttribute(const QDomElement& element, const QString& name, quint32 defaultValue, quint32 maxValue)
{
    // Only an absent attribute takes the default. One that is present but empty or malformed gives
    // 0, even where the caller's default is something else.
    if (!element.hasAttribute(name))
        return defaultValue;
    QString text = element.attribute(name).trimmed();
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text = text.mid(2);
    if (text.isEmpty())
        return 0;
    // Checked by hand because toULongLong also accepts a sign or another "0x" prefix. The 0x7f
    // test comes first since isxdigit must not be given a negative char.
    for (const QChar c : qAsConst(text)) {
        if (c.unicode() > 0x7f || !isxdigit(c.toLatin1()))
            return 0;
    }
    bool ok = false;
    // Parsed as 64 bits so that 0x100000000 is seen to exceed a 32-bit limit instead of being cut
    // to 0x00000000; longer overflows clear `ok`.
    const qulonglong value = text.toULongLong(&ok, 16);
    if (!ok || value > maxValue)
        return 0;
    return quint32(value);
}

quint16 hex16(const QDomElement& e, const QString& name, quint16 defaultValue)
{
    return quint16(hexAttribute(e, name, defaultValue, 0xFFFF));
}

quint32 hex32(const QDomElement& e, const QString& name, quint32 defaultValue)
{
    return hexAttribute(e, name, defaultValue, 0xFFFFFFFFu);
}

// Fixed point with one decimal; a value that rounds to zero is written "0.0",
// never "-0.0".
QString oneDecimal(double value)
{
    // For example, -0.04 is formatted as "-0.0" and loses its sign below.
    QString text = QString::number(value, 'f', 1);
    if (text == QLatin1String("-0.0"))
        text = QStringLiteral("0.0");
    return text;
}

const QString kSecondsMark = QStringLiteral(" \"");

} // namespace

DslrResourceManager::DslrResourceManager(QObject* parent) : QObject(parent) {}

DslrResourceManager::~DslrResourceManager() = default;

DslrResourceManager* DslrResourceManager::instance()
{
    return SingletonHolder<DslrResourceManager>::instance();
}

void DslrResourceManager::dropInstance()
{
    SingletonHolder<DslrResourceManager>::drop();
}

bool DslrResourceManager::loadProperties()
{
    return loadProperties(kResourceFile);
}

bool DslrResourceManager::loadProperties(const QString& fileName)
{
    std::lock_guard<std::mutex> lock(m_readLock);
    const bool read = readFile(fileName);
    // Set after a failed read too: later lookups then find an empty vocabulary and do not fall
    // back to the built-in file. The release store publishes the filled map to threads that see
    // the flag.
    m_readTried.store(true, std::memory_order_release);
    return read;
}

bool DslrResourceManager::readFile(const QString& fileName)
{
    m_properties.clear();

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcVocabulary) << "property vocabulary" << fileName << "cannot be read:" << file.errorString();
        return false;
    }
    QDomDocument document(QStringLiteral("dslrproperties"));
    QString error;
    int line = 0;
    int column = 0;
    if (!document.setContent(&file, &error, &line, &column)) {
        qCWarning(lcVocabulary) << "property vocabulary" << fileName << "is not well-formed XML:" << error
                                << "at line" << line << "column" << column;
        return false;
    }
    file.close();

    const QDomElement root = document.documentElement();
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement propertyElement = node.toElement();
        // Comments and text between the records convert to null elements and are skipped like
        // foreign tags.
        if (propertyElement.isNull() || propertyElement.tagName() != QLatin1String("property"))
            continue;
        const quint16 vendor = hex16(propertyElement, QStringLiteral("vendor"), 0);
        const quint16 id = hex16(propertyElement, QStringLiteral("id"), 0);
        const quint16 mapTo = hex16(propertyElement, QStringLiteral("mapTo"), 0);
        auto record = std::make_unique<DslrPropertyResource>(this, id, vendor, mapTo,
                                                             propertyElement.attribute(QStringLiteral("title")));
        readPropertyChildren(record.get(), propertyElement);
        // A later record for the same property replaces the earlier one.
        m_properties[(quint32(vendor) << 16) | id] = std::move(record);
    }
    return true;
}

void DslrResourceManager::readPropertyChildren(DslrPropertyResource* record, const QDomElement& propertyElement)
{
    // Mapping entries without a propertyCode refer to the property they stand in.
    const quint16 ownId = record->id();
    for (QDomElement child = propertyElement.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("subProperty")) {
            DslrPropertyResource* sub = record->addSubProperty(hex16(child, QStringLiteral("id"), 0),
                                                               child.attribute(QStringLiteral("title")),
                                                               hex16(child, QStringLiteral("mapTo"), 0));
            if (!sub)
                continue;
            for (QDomElement item = child.firstChildElement(QStringLiteral("item")); !item.isNull();
                 item = item.nextSiblingElement(QStringLiteral("item"))) {
                // Items of a sub-property carry only a value and a title; mapping groups are read
                // only for the property's direct items.
                sub->addItem(hex32(item, QStringLiteral("id"), 0), item.attribute(QStringLiteral("title")));
            }
        } else if (tag == QLatin1String("item")) {
            const quint32 value = hex32(child, QStringLiteral("id"), 0);
            record->addItem(value, child.attribute(QStringLiteral("title")));
            for (QDomElement group = child.firstChildElement(); !group.isNull();
                 group = group.nextSiblingElement()) {
                const bool titles = group.tagName() == QLatin1String("titleMapping");
                const bool icons = group.tagName() == QLatin1String("iconMapping");
                if (!titles && !icons)
                    continue;
                for (QDomElement map = group.firstChildElement(QStringLiteral("map")); !map.isNull();
                     map = map.nextSiblingElement(QStringLiteral("map"))) {
                    const quint16 code = hex16(map, QStringLiteral("propertyCode"), ownId);
                    if (titles) {
                        record->addTitleMapping(value, hex16(map, QStringLiteral("productId"), 0),
                                                hex32(map, QStringLiteral("value"), 0), code);
                    } else {
                        // The defaults differ from those of a title mapping: a missing productId
                        // becomes 0xFFFF instead of 0, and a missing value becomes the item's own
                        // value instead of 0.
                        record->addIconMapping(value, hex16(map, QStringLiteral("productId"), 0xFFFF),
                                               hex32(map, QStringLiteral("value"), value), code,
                                               hex16(map, QStringLiteral("mappedVendorId"), 0));
                    }
                }
            }
        }
    }
}

void DslrResourceManager::ensureRead() const
{
    // Lookups only read the vocabulary; filling it on the first one is part
    // of reading it, as a cache fills.
    if (m_readTried.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(m_readLock);
    // Another thread may have finished the read while this one waited for the lock; reading again
    // would clear records it already uses. Relaxed order is enough because the mutex orders the
    // two.
    if (m_readTried.load(std::memory_order_relaxed))
        return;
    // Calls readFile directly, since loadProperties would lock the same non-recursive mutex again.
    // The flag is set only afterwards, and also on failure, so a missing file is not retried on
    // each lookup.
    const_cast<DslrResourceManager*>(this)->readFile(kResourceFile);
    m_readTried.store(true, std::memory_order_release);
}

int DslrResourceManager::propertyCount() const
{
    ensureRead();
    return int(m_properties.size());
}

DslrPropertyResource* DslrResourceManager::propertyResource(quint16 vendorId, quint16 propertyCode) const
{
    ensureRead();
    // Vendor 0x1234 with code 0x5007 gives key 0x12345007. The match is exact: records without a
    // vendor attribute lie under vendor 0 and are found only by asking for vendor 0. The cast
    // keeps the shift out of signed int.
    const auto it = m_properties.find((quint32(vendorId) << 16) | propertyCode);
    return it == m_properties.end() ? nullptr : it->second.get();
}

QList<quint32> DslrResourceManager::propertyKeys() const
{
    ensureRead();
    QList<quint32> keys;
    // The map is ordered, so the keys come out ascending, by vendor and then by code.
    for (const auto& p : m_properties)
        keys.append(p.first);
    return keys;
}

QString DslrResourceManager::formatShutter10000(quint32 value)
{
    if (value == 0)
        return kNoShutterText;
    if (value < 10000) {
        // Nearest integer to 10000 / value, halves upwards, without floating point.
        const quint32 doubled = 20000u / value;
        // For 32, 20000 / 32 is 625 and 626 / 2 gives "1/313", where the exact quotient is 312.5.
        return QStringLiteral("1/%1").arg((doubled + 1) / 2);
    }
    // From 10000 up the value is shown in seconds: 25000 becomes 2.5.
    return oneDecimal(value / 10000.0) + kSecondsMark;
}

QString DslrResourceManager::formatHundredths(qint32 value)
{
    return oneDecimal(value / 100.0);
}

QString DslrResourceManager::formatInteger(qint32 value)
{
    return QString::number(value);
}

QString DslrResourceManager::formatThousandths(qint32 value)
{
    return oneDecimal(value / 1000.0);
}

QString DslrResourceManager::formatSixths(qint32 value)
{
    // The value counts sixths, so 2 gives "0.3" and -2 gives "-0.3".
    return oneDecimal(value / 6.0);
}

QString DslrResourceManager::formatRationalShutter(quint32 value)
{
    // These codes must be matched before the split into halves; 0xFFFFFFFF would otherwise read as
    // 65535/65535, one second.
    switch (value) {
    case 0xFFFFFFFFu:
        return QStringLiteral("Bulb");
    case 0xFFFFFFFEu:
        return QStringLiteral("Flash");
    case 0xFFFFFFFDu:
        return QStringLiteral("Time");
    default:
        break;
    }
    // The high half is the numerator and the low half the denominator: 0x0001007D is 1/125.
    const quint32 numerator = value >> 16;
    const quint32 denominator = value & 0xFFFF;
    if (denominator == 0)
        return kNoShutterText;
    if (numerator >= denominator)
        return oneDecimal(double(numerator) / denominator) + kSecondsMark;
    // Reduced to a numerator of one: 10/25 becomes "1/2.5". Numerators 0 and 1 fall through and
    // are written as they are.
    if (numerator > 1)
        return QStringLiteral("1/%1").arg(oneDecimal(double(denominator) / numerator));
    return QStringLiteral("%1/%2").arg(numerator).arg(denominator);
}

QString DslrResourceManager::formatAutoOrValue(quint16 value)
{
    if (value == 0xFFFF)
        return QStringLiteral("Auto");
    return QString::number(value);
}

QString DslrResourceManager::formatShutter1000(quint32 value)
{
    // Tested first because this value also has the top bit set and would be shown as a huge number
    // of seconds.
    if (value == 0xFFFFFFFFu)
        return QStringLiteral("Bulb");
    // The top bit selects the unit and the other 31 bits count thousandths. 0x800009C4 holds 2500
    // with the bit set and means 2.5 seconds; plain 2500 means "1/2.5".
    const bool seconds = value & 0x80000000u;
    const quint32 thousandths = value & 0x7FFFFFFFu;
    if (!seconds && thousandths == 0)
        return kNoShutterText; // "1/0" is no exposure time
    // Whole numbers are written without a decimal, so 125000 gives "1/125" and not "1/125.0".
    const QString number = thousandths % 1000 == 0 ? QString::number(thousandths / 1000)
                                                   : oneDecimal(thousandths / 1000.0);
    if (seconds)
        return number + kSecondsMark;
    return QStringLiteral("1/%1").arg(number);
}
