/*
 * Turns the camera's description of one object into members, and those members into the name and
 * path of a local copy. The members come from the constructor's arguments or from parse(), which
 * walks the dataset through one reader and tests for failure at the end. The stored file name
 * feeds localFileName(), which replaces it with the local one; localFilePath() builds on that
 * call.
 */
#include "ptp/ptpobjectinfo.h"

#include "device/camerafilename.h"
#include "device/dslrbuffer.h"
#include "ptp/ptpdatasetreader.h"
#include "core/dslrsettings.h"

PtpObjectInfo::PtpObjectInfo(quint32 handle, QObject* parent)
    : QObject(parent)
    , m_handle(handle)
{
}

PtpObjectInfo::PtpObjectInfo(quint32 handle, quint16 objectFormat, quint32 compressedSize, const QString& fileName,
                             QObject* parent)
    : QObject(parent)
    , m_handle(handle)
    , m_objectFormat(objectFormat)
    , m_compressedSize(compressedSize)
    , m_fileName(fileName)
{
}

bool PtpObjectInfo::parse(DslrBuffer* dataIn)
{
    m_error.clear();
    if (!dataIn || dataIn->size() < 12) {
        m_error = QStringLiteral("ObjectInfo: no data");
        return false;
    }
    dataIn->setPosition(12);
    PtpDatasetReader r(*dataIn);
    // The reads must keep this order, as each starts where the one before ended. Members are
    // assigned before the reader's state is tested, so after a false return they do not describe
    // the object.
    m_storageId = r.u32("storage id");
    m_objectFormat = r.u16("object format");
    m_protectionStatus = r.u16("protection status");
    m_compressedSize = r.u32("object compressed size");
    m_thumbFormat = r.u16("thumb format");
    m_thumbCompressedSize = r.u32("thumb compressed size");
    m_thumbWidth = r.u32("thumb width");
    m_thumbHeight = r.u32("thumb height");
    m_imageWidth = r.u32("image width");
    m_imageHeight = r.u32("image height");
    m_imageBitDepth = r.u32("image bit depth");
    m_parentObject = r.u32("parent object");
    m_associationType = r.u16("association type");
    m_associationDescription = r.u32("association description");
    m_sequenceNumber = r.u32("sequence number");
    // A NUL inside the name does not end it: cut there, "DSC\0/../x.JPG"
    // would lose its extension and be saved as a file no listing shows. It
    // reads as '_', like any control character in a camera's name.
    QString name = r.ptpString("file name", true);
    name.replace(QChar(0), QLatin1Char('_'));
    const int backslash = name.indexOf(QLatin1Char('\\'));
    if (backslash >= 0)
        name = name.mid(backslash + 1);
    m_fileName = name;
    QString* const texts[] = { &m_captureDate, &m_modificationDate, &m_keywords };
    const char* const fields[] = { "capture date", "modification date", "keywords" };
    // A dataset that ends here is not an error: the texts not reached keep what they held before.
    for (int i = 0; i < 3 && r.ok() && !r.atEnd(); ++i)
        *texts[i] = r.ptpString(fields[i]);
    if (!r.ok())
        m_error = QStringLiteral("ObjectInfo: ") + r.error();
    return r.ok();
}

QDateTime PtpObjectInfo::captureDateTime() const
{
    // Fifteen characters cover date, T and time, so "20240131T101500.0" loses its fraction; a zone
    // is cut likewise and the result counts as local time.
    return QDateTime::fromString(m_captureDate.left(15), QStringLiteral("yyyyMMdd'T'hhmmss"));
}

QString PtpObjectInfo::localFileName(bool keepCameraName)
{
    const QString name = CameraFileName::safeName(m_fileName);
    if (keepCameraName && !name.isEmpty()) {
        m_fileName = name;
        return name;
    }
    QString extension;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A name without a dot is taken whole as the extension; one ending in a dot yields none and
    // leaves the choice to the format code.
    extension = (dot >= 0 ? name.mid(dot + 1) : name).trimmed();
    if (extension.isEmpty()) {
        if (m_objectFormat == 0x3801)
            extension = QStringLiteral("jpg");
        else if (m_objectFormat == 0xB103)
            extension = QStringLiteral("cr2");
    }
    DslrSettings* settings = DslrSettings::instance();
    // The prefix is the user's, but it still must not name another folder.
    const QString prefix = CameraFileName::safePart(settings->imagePrefix());
    const int counter = settings->nextImageNumber(true);
    // Prefix "IMG_", counter 7 and extension "CR2" give "IMG_0007.CR2"; counter 12345 keeps its
    // five digits. A repeated call asks for another number.
    m_fileName = QStringLiteral("%1%2.%3").arg(prefix).arg(counter, 4, 10, QLatin1Char('0')).arg(extension);
    return m_fileName;
}

QString PtpObjectInfo::localFilePath(const QString& folder, bool keepCameraName)
{
    return CameraFileName::pathInFolder(folder, localFileName(keepCameraName));
}
