#include "automation/lrtdata.h"

#include "image/dslrexifreader.h"
#include "image/imagefiles.h"

#include <QLoggingCategory>

#include <opencv2/core.hpp>

Q_DECLARE_LOGGING_CATEGORY(lcLrTimelapse)

LrtData::LrtData()
    : QObject(nullptr)
{
}

LrtData::~LrtData() = default;

bool LrtData::load(const QString& path, QString* why)
{
    cv::Mat decoded;
    QString error, words;
    if (!imagefiles::read(path, decoded, imagefiles::Colour::AsStored, &error, &words)) {
        qCWarning(lcLrTimelapse) << "sample not decoded:" << path << error;
        if (why)
            *why = words.isEmpty() ? error : words;
    }
    // The reader answers every file, readable or not, with an object.
    setExif(DslrExifReader::readExif(path));
    setImage(decoded);
    return !decoded.empty();
}

cv::Mat LrtData::image() const
{
    QMutexLocker locker(&m_mutex);
    return m_image;
}

QByteArray LrtData::exif() const
{
    QMutexLocker locker(&m_mutex);
    return m_exif;
}

void LrtData::setImage(const cv::Mat& image)
{
    QMutexLocker locker(&m_mutex);
    m_image = image;
}

void LrtData::setExif(const QByteArray& exif)
{
    QMutexLocker locker(&m_mutex);
    m_exif = exif;
}
