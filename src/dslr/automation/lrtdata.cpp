#include "automation/lrtdata.h"

#include "image/dslrexifreader.h"
#include "image/picturereaderpool.h"

#include <QLoggingCategory>

#include <opencv2/core.hpp>

Q_DECLARE_LOGGING_CATEGORY(lcLrTimelapse)

LrtData::LrtData()
    : QObject(nullptr)
{
}

LrtData::~LrtData() = default;

bool LrtData::load(const QString& path, QString* why, const std::shared_ptr<ReadStop>& stop)
{
    // Parsed in a picture reader: a file that takes it past a limit fails
    // this sample only, told in a plain sentence.
    const auto decode = [&path](PictureReader& reader) { return reader.picture(path, true); };
    const PictureReader::Result read = PictureReaderPool::shared().with(stop, decode);
    const cv::Mat decoded = read.picture;
    if (!read.ok()) {
        qCWarning(lcLrTimelapse) << "sample not decoded:" << path << read.error;
        if (why)
            *why = read.words.isEmpty() ? read.error : read.words;
    }
    // The reader answers every file, readable or not, with an object; but a
    // file whose read ended for time or for the program's reader (on a file
    // system that stopped answering) would hold the EXIF read as long again
    // before the sample is told as failed.
    setExif(read.ok() || !read.passing() ? DslrExifReader::readExif(path, stop) : QByteArray());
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
