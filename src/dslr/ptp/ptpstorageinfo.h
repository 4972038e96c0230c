#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

class DslrBuffer;

// One store of the camera (StorageInfo dataset, GetStorageInfo 0x1005). The
// id's high half is the physical store, its low half the logical one; a low
// half of 0 means no medium is in.
class PtpStorageInfo : public QObject
{
    Q_OBJECT
public:
    explicit PtpStorageInfo(quint32 storageId, QObject* parent = nullptr);

    // Stores the id and, with a buffer, reads the dataset from offset 12.
    // Returns false (with errorString) when a field runs past the bytes
    // present or there is no buffer; the two closing texts may be missing.
    bool parse(quint32 storageId, DslrBuffer* dataIn);
    QString errorString() const { return m_error; }

    quint32 storageId() const { return m_storageId; }
    bool isAvailable() const { return (m_storageId & 0xFFFF) != 0; }
    void clearLogicalId() { m_storageId &= 0xFFFF0000u; }
    quint16 physicalId() const { return quint16(m_storageId >> 16); }

    quint16 storageType() const { return m_storageType; }
    quint16 filesystemType() const { return m_filesystemType; }
    quint16 accessCapability() const { return m_accessCapability; }
    quint64 maxCapacity() const { return m_maxCapacity; }
    quint64 freeSpaceInBytes() const { return m_freeSpaceInBytes; }
    quint32 freeSpaceInImages() const { return m_freeSpaceInImages; }
    QString storageDescription() const { return m_storageDescription; }
    QString volumeLabel() const { return m_volumeLabel; }

    bool objectsLoaded() const { return m_objectsLoaded; }
    void setObjectsLoaded(bool loaded) { m_objectsLoaded = loaded; }
    // For the device, which lists the store's objects under it.
    QMutex* mutex() { return &m_mutex; }

private:
    quint32 m_storageId;
    quint16 m_storageType = 0;
    quint16 m_filesystemType = 0;
    quint16 m_accessCapability = 0;
    quint64 m_maxCapacity = 0;
    quint64 m_freeSpaceInBytes = 0;
    quint32 m_freeSpaceInImages = 0;
    QString m_storageDescription;
    QString m_volumeLabel;
    bool m_objectsLoaded = false;
    QMutex m_mutex;
    QString m_error;
};
