#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

class DslrBuffer;

// One image or file on the camera (ObjectInfo dataset, GetObjectInfo 0x1008,
// or built from a vendor event). Also decides the local name under which a
// download is saved. Written on the device's thread; localFileName runs in
// the download jobs.
class PtpObjectInfo : public QObject
{
    Q_OBJECT
public:
    explicit PtpObjectInfo(quint32 handle, QObject* parent = nullptr);
    PtpObjectInfo(quint32 handle, quint16 objectFormat, quint32 compressedSize, const QString& fileName,
                  QObject* parent = nullptr);

    // Reads the dataset from offset 12. Returns false (with errorString) when
    // a field runs past the bytes present or there is no buffer; the dates
    // and keywords may be missing altogether. A file name with a backslash
    // loses everything up to its first one (DCIM\100\X.JPG -> 100\X.JPG).
    bool parse(DslrBuffer* dataIn);
    QString errorString() const { return m_error; }

    quint32 handle() const { return m_handle; }
    quint32 storageId() const { return m_storageId; }
    quint16 objectFormat() const { return m_objectFormat; }
    quint16 protectionStatus() const { return m_protectionStatus; }
    quint32 compressedSize() const { return m_compressedSize; }
    quint16 thumbFormat() const { return m_thumbFormat; }
    quint32 thumbCompressedSize() const { return m_thumbCompressedSize; }
    quint32 thumbWidth() const { return m_thumbWidth; }
    quint32 thumbHeight() const { return m_thumbHeight; }
    quint32 imageWidth() const { return m_imageWidth; }
    quint32 imageHeight() const { return m_imageHeight; }
    quint32 imageBitDepth() const { return m_imageBitDepth; }
    quint32 parentObject() const { return m_parentObject; }
    quint16 associationType() const { return m_associationType; }
    quint32 associationDescription() const { return m_associationDescription; }
    quint32 sequenceNumber() const { return m_sequenceNumber; }
    QString fileName() const { return m_fileName; }
    QString captureDate() const { return m_captureDate; }
    QString modificationDate() const { return m_modificationDate; }
    QString keywords() const { return m_keywords; }
    QString extraText() const { return m_extraText; }
    void setExtraText(const QString& text) { m_extraText = text; }

    bool isReadOnly() const { return m_protectionStatus == 1; }
    // The PTP date "yyyyMMddThhmmss[.s][zone]"; invalid when unparsable.
    QDateTime captureDateTime() const;

    // The local name: the camera's own name (keepCameraName) made safe by
    // CameraFileName::safeName, or the image prefix, the next image counter
    // (four digits at least) and the camera's extension. A name that leaves
    // nothing usable ("", ".", "..") falls back to prefix and counter. The
    // object's file name becomes the result.
    QString localFileName(bool keepCameraName);
    // localFileName inside `folder` (CameraFileName::pathInFolder): the path
    // a download wishes for; it takes a free name beside it when that one is
    // taken (DownloadFile). Empty without a folder.
    QString localFilePath(const QString& folder, bool keepCameraName);

private:
    quint32 m_handle;
    quint32 m_storageId = 0;
    quint16 m_objectFormat = 0;
    quint16 m_protectionStatus = 0;
    quint32 m_compressedSize = 0;
    quint16 m_thumbFormat = 0;
    quint32 m_thumbCompressedSize = 0;
    quint32 m_thumbWidth = 0;
    quint32 m_thumbHeight = 0;
    quint32 m_imageWidth = 0;
    quint32 m_imageHeight = 0;
    quint32 m_imageBitDepth = 0;
    quint32 m_parentObject = 0;
    quint16 m_associationType = 0;
    quint32 m_associationDescription = 0;
    quint32 m_sequenceNumber = 0;
    QString m_fileName;
    QString m_captureDate;
    QString m_modificationDate;
    QString m_keywords;
    QString m_extraText;
    QString m_error;
};
