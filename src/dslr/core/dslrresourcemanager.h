#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

class DslrPropertyResource;
class QDomElement;

// The camera-property vocabulary: titles, value texts and value icons for
// (USB vendor id, property code) pairs, read once from the resource file, plus
// the formatters that turn numeric property values into short texts. Nothing
// is looked up before a camera connects, so the file is read on the first
// lookup unless a load was asked for before. Cameras look up from their own
// threads, two of them possibly first at once: the first read is made once,
// under a lock, and every lookup after it only reads.
class DslrResourceManager : public QObject
{
    Q_OBJECT
public:
    explicit DslrResourceManager(QObject* parent = nullptr);
    ~DslrResourceManager() override;

    static DslrResourceManager* instance();
    static void dropInstance();

    // Reads ":/Data/dslr/dslrproperties.xml" now. Returns false (and leaves
    // the vocabulary empty) when the file is missing or not well-formed.
    bool loadProperties();
    // Same, from any file; replaces what was loaded before.
    bool loadProperties(const QString& fileName);

    DslrPropertyResource* propertyResource(quint16 vendorId, quint16 propertyCode) const;
    QList<quint32> propertyKeys() const;
    int propertyCount() const;

    static QString formatShutter10000(quint32 value);
    static QString formatHundredths(qint32 value);
    static QString formatInteger(qint32 value);
    static QString formatThousandths(qint32 value);
    static QString formatSixths(qint32 value);
    static QString formatRationalShutter(quint32 value);
    static QString formatAutoOrValue(quint16 value);
    static QString formatShutter1000(quint32 value);

private:
    bool readFile(const QString& fileName);
    void readPropertyChildren(DslrPropertyResource* record, const QDomElement& propertyElement);
    // Reads the resource file if no load has been tried yet.
    void ensureRead() const;

    std::map<quint32, std::unique_ptr<DslrPropertyResource>> m_properties;
    mutable std::mutex m_readLock;
    mutable std::atomic<bool> m_readTried{false};
};
