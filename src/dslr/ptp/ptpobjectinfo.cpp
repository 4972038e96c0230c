#include "ptp/ptpobjectinfo.h"

#include "device/dslrbuffer.h"
#include "ptp/ptpdatasetreader.h"
#include "core/dslrsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// Enough for any burst into one folder; beyond it something else is wrong.
constexpr int kMaxNameSuffix = 100000;

QString withoutControlCharacters(QString text)
{
    for (QChar& c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('_');
    }
    return text;
}
}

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
    QString name = r.ptpString("file name");
    const int backslash = name.indexOf(QLatin1Char('\\'));
    if (backslash >= 0)
        name = name.mid(backslash + 1);
    m_fileName = name;
    QString* const texts[] = { &m_captureDate, &m_modificationDate, &m_keywords };
    const char* const fields[] = { "capture date", "modification date", "keywords" };
    for (int i = 0; i < 3 && r.ok() && !r.atEnd(); ++i)
        *texts[i] = r.ptpString(fields[i]);
    if (!r.ok())
        m_error = QStringLiteral("ObjectInfo: ") + r.error();
    return r.ok();
}

QDateTime PtpObjectInfo::captureDateTime() const
{
    return QDateTime::fromString(m_captureDate.left(15), QStringLiteral("yyyyMMdd'T'hhmmss"));
}

QString PtpObjectInfo::safeFileName(const QString& cameraName)
{
    QString name = cameraName;
    const int cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        name = name.mid(cut + 1);
    name = withoutControlCharacters(name.trimmed()).trimmed();
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    return name;
}

QString PtpObjectInfo::localFileName(bool keepCameraName)
{
    const QString name = safeFileName(m_fileName);
    if (keepCameraName && !name.isEmpty()) {
        m_fileName = name;
        return name;
    }
    QString extension;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    extension = (dot >= 0 ? name.mid(dot + 1) : name).trimmed();
    if (extension.isEmpty()) {
        if (m_objectFormat == 0x3801)
            extension = QStringLiteral("jpg");
        else if (m_objectFormat == 0xB103)
            extension = QStringLiteral("cr2");
    }
    DslrSettings* settings = DslrSettings::instance();
    // The prefix is the user's, but it still must not name another folder.
    QString prefix = withoutControlCharacters(settings->imagePrefix());
    prefix.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    const int counter = settings->nextImageNumber(true);
    m_fileName = QStringLiteral("%1%2.%3").arg(prefix).arg(counter, 4, 10, QLatin1Char('0')).arg(extension);
    return m_fileName;
}

QString PtpObjectInfo::localFilePath(const QString& folder, bool keepCameraName)
{
    return reserveUniquePath(folder, localFileName(keepCameraName));
}

QString PtpObjectInfo::reserveUniquePath(const QString& folder, const QString& fileName)
{
    const QString name = safeFileName(fileName);
    if (name.isEmpty() || folder.isEmpty())
        return QString();
    const QDir dir(folder);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot is a hidden name, not an extension.
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int i = 0; i <= kMaxNameSuffix; ++i) {
        const QString candidate = i == 0 ? name : QStringLiteral("%1_%2%3").arg(base).arg(i).arg(extension);
        const QString path = dir.filePath(candidate);
        // NewOnly fails on an existing file, so two downloads racing for the
        // same name both get one of their own.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.close();
            return path;
        }
        if (!file.exists())
            return QString(); // not a name clash: the folder is not writable
    }
    return QString();
}
