#include "automation/lrtdata.h"

#include "image/dslrexifreader.h"

#include <QLoggingCategory>

#include <opencv2/imgcodecs.hpp>

Q_DECLARE_LOGGING_CATEGORY(lcLrTimelapse)

LrtData::LrtData()
    : QObject(nullptr)
{
}

LrtData::~LrtData() = default;

bool LrtData::load(const QString& path)
{
    cv::Mat decoded;
    try {
        decoded = cv::imread(path.toLocal8Bit().toStdString(), cv::IMREAD_ANYCOLOR);
    } catch (const cv::Exception& error) {
        qCWarning(lcLrTimelapse) << "sample not decoded:" << path << error.what();
        decoded = cv::Mat();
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
