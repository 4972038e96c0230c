#include "automation/lrtdata.h"

LrtData::LrtData()
    : QObject(nullptr)
{
}

LrtData::~LrtData() = default;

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
