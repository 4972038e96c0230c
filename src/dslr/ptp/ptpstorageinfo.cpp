/*
 * Decodes a StorageInfo dataset into the object's fields, in wire order through one reader.
 */
#include "ptp/ptpstorageinfo.h"

#include "device/dslrbuffer.h"
#include "ptp/ptpdatasetreader.h"

PtpStorageInfo::PtpStorageInfo(quint32 storageId, QObject* parent)
    : QObject(parent)
    , m_storageId(storageId)
{
}

bool PtpStorageInfo::parse(quint32 storageId, DslrBuffer* dataIn)
{
    // Set before the buffer is checked, so the id changes even when parsing fails; without data
    // the capacity and text fields keep their earlier values.
    m_storageId = storageId;
    m_error.clear();
    if (!dataIn || dataIn->size() < 12) {
        m_error = QStringLiteral("StorageInfo: no data");
        return false;
    }
    dataIn->setPosition(12);
    PtpDatasetReader r(*dataIn);
    m_storageType = r.u16("storage type");
    m_filesystemType = r.u16("filesystem type");
    m_accessCapability = r.u16("access capability");
    m_maxCapacity = r.u64("maximum capacity");
    m_freeSpaceInBytes = r.u64("free space in bytes");
    m_freeSpaceInImages = r.u32("free space in images");
    // The fixed fields take 26 bytes; a dataset that ends there is still a success.
    if (r.ok() && !r.atEnd())
        m_storageDescription = r.ptpString("storage description");
    if (r.ok() && !r.atEnd())
        m_volumeLabel = r.ptpString("volume label");
    if (!r.ok())
        m_error = QStringLiteral("StorageInfo: ") + r.error();
    return r.ok();
}
