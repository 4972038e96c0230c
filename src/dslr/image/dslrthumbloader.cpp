#include "image/dslrthumbloader.h"

#include "core/dslrsettings.h"
#include "core/nativepath.h"
#include "image/dslrthumb.h"
#include "image/dslrimageobject.h"
#include "image/exivfile.h"
#include "image/filebytes.h"
#include "image/imagedecoder.h"
#include "image/imagefiles.h"
#include "image/jpegcodec.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

Q_LOGGING_CATEGORY(lcThumb, "lq.image.thumb")

namespace {

// Exiv2 writes its complaints about damaged files to stderr; they belong in
// the log, at debug level, since the job reports the failure itself.
void exivLogHandler(int level, const char* message)
{
    if (level >= Exiv2::LogMsg::warn)
        qCDebug(lcThumb) << "exiv2:" << QByteArray(message).trimmed();
}

std::string localPath(const QString& path)
{
    return nativepath::encode(path).toStdString();
}

// A JPEG preview far larger than a thumbnail is decoded at the largest
// reduction that still leaves at least thumbnail size. Previews in other
// formats (TIFF inside some raw files) are decoded whole, so no larger than
// MaxWholePreviewPixels. A preview is stored unturned, whatever the camera's
// orientation: it takes its picture's tag.
bool decodePreview(const Exiv2::PreviewImage& preview, int orientation, cv::Mat& picture, QString* error)
{
    const auto* data = reinterpret_cast<const uchar*>(preview.pData());
    const qint64 size = qint64(preview.size());
    if (jpegcodec::looksLikeJpeg(data, size))
        return DslrThumbLoader::decodeThumbnail(data, size, orientation, picture, error);
    if (size > INT_MAX)
        return false;
    if (!imagefiles::decode(QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)), picture,
                            imagefiles::Colour::Bgr, error, DslrThumbLoader::MaxWholePreviewPixels))
        return false;
    jpegcodec::orient(picture, orientation);
    return true;
}

// The file's previews, from the smallest up, but for those whose declared
// size is past what a thumbnail decode takes: a decoder would allocate all of
// it before finding out whether its data is there, so such a preview is
// passed over for another.
Exiv2::PreviewPropertiesList usablePreviews(const Exiv2::PreviewManager& previews, QString* error)
{
    Exiv2::PreviewPropertiesList list;
    for (const Exiv2::PreviewProperties& p : previews.getPreviewProperties()) {
        const bool jpeg = p.mimeType_ == "image/jpeg";
        if (qint64(p.width_) * p.height_ <= (jpeg ? jpegcodec::MaxPixels : DslrThumbLoader::MaxWholePreviewPixels)
            && qint64(p.size_) <= exivfile::PreviewBytes)
            list.push_back(p);
        else if (error)
            *error = QStringLiteral("preview of %1x%2 passed over").arg(p.width_).arg(p.height_);
    }
    return list;
}

QVector<QSize> previewSizes(const Exiv2::PreviewPropertiesList& list)
{
    QVector<QSize> sizes;
    for (const Exiv2::PreviewProperties& p : list)
        sizes.append(QSize(int(qMin<uint32_t>(p.width_, INT_MAX)), int(qMin<uint32_t>(p.height_, INT_MAX))));
    return sizes;
}

} // namespace

DslrThumbLoader::DslrThumbLoader(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<DslrThumb*>("DslrThumb*");
    Exiv2::LogMsg::setHandler(exivLogHandler);
}

DslrThumbLoader::~DslrThumbLoader()
{
    // Jobs that were never taken: nobody else refers to them any more.
    QMutexLocker locker(&m_queueMutex);
    qDeleteAll(m_pendingJobs);
    m_pendingJobs.clear();
}

int DslrThumbLoader::choosePreview(const QVector<QSize>& sizes)
{
    for (int i = 0; i < sizes.size(); ++i) {
        if (sizes.at(i).width() >= ThumbWidth || sizes.at(i).height() >= ThumbHeight)
            return i;
    }
    return sizes.size() - 1;
}

void DslrThumbLoader::setCameraFetch(CameraFetch fetch)
{
    QMutexLocker locker(&m_queueMutex);
    m_cameraFetch = std::move(fetch);
}

int DslrThumbLoader::pendingCount() const
{
    QMutexLocker locker(&m_queueMutex);
    return m_pendingJobs.size();
}

bool DslrThumbLoader::isRunning() const
{
    QMutexLocker locker(&m_queueMutex);
    return m_running;
}

void DslrThumbLoader::enqueueThumb(DslrThumb* job)
{
    if (!job)
        return;
    QMutexLocker locker(&m_queueMutex);
    if (m_pendingJobs.contains(job->jobKey())) {
        // The same node asked twice: one thumbnail answers both.
        job->deleteLater();
        return;
    }
    m_pendingJobs.insert(job->jobKey(), job);
    // Woken under the same mutex the loop checks the queue with, so a job
    // queued between the loop's check and its wait can't be missed.
    m_wakeCondition.wakeAll();
}

void DslrThumbLoader::pauseLoader(bool value)
{
    QMutexLocker locker(&m_queueMutex);
    m_paused = value;
    if (!value)
        m_wakeCondition.wakeAll();
}

void DslrThumbLoader::stopLoader()
{
    QMutexLocker locker(&m_queueMutex);
    m_stopRequested = true;
    m_wakeCondition.wakeAll();
}

void DslrThumbLoader::startLoader()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "startLoader", Qt::AutoConnection);
        return;
    }
    {
        QMutexLocker locker(&m_queueMutex);
        if (m_running)
            return;
        m_running = true;
    }
    for (;;) {
        DslrThumb* job = nullptr;
        {
            QMutexLocker locker(&m_queueMutex);
            while (!m_stopRequested && (m_paused || m_pendingJobs.isEmpty()))
                m_wakeCondition.wait(&m_queueMutex);
            if (m_stopRequested)
                break;
            auto it = m_pendingJobs.begin();
            job = it.value();
            m_pendingJobs.erase(it);
        }
        const QUuid key = job->jobKey();
        bool ok = false;
        if (job->isCameraJob()) {
            runCameraJob(job);
            ok = QFileInfo::exists(job->thumbPath());
        } else {
            ok = makeThumbnail(job);
            emit job->thumbLoadFinished(ok);
        }
        // The job lives on the thread that made it; its answer was posted
        // to the node before this, so the node still gets it.
        job->deleteLater();
        emit jobDone(key, ok);
    }
    QMutexLocker locker(&m_queueMutex);
    m_running = false;
}

void DslrThumbLoader::runCameraJob(DslrThumb* job)
{
    CameraFetch fetch;
    {
        QMutexLocker locker(&m_queueMutex);
        fetch = m_cameraFetch;
    }
    // The camera answers on its own thread while the loader waits. When no
    // camera is open, or the camera returns without answering (it went away,
    // or has no thumbnails), the job reports failure itself, so that its
    // node leaves the pending state instead of waiting for good.
    if (!fetch || !fetch(job))
        qCDebug(lcThumb) << "no open camera for the thumbnail of object" << job->objectId();
    if (!job->hasReported())
        emit job->thumbLoadFinished(false);
}

bool DslrThumbLoader::decodeThumbnail(const uchar* data, qint64 size, int orientation, cv::Mat& out, QString* error)
{
    try {
        if (!jpegcodec::decode(data, size, out, jpegcodec::Request::thumbnail(ThumbWidth, ThumbHeight, orientation),
                               error))
            return false;
        fitThumbnail(out);
        return true;
    } catch (const std::exception& e) {
        out.release();
        if (error)
            *error = QString::fromLocal8Bit(e.what());
        return false;
    }
}

void DslrThumbLoader::fitThumbnail(cv::Mat& picture)
{
    // Brought within the cache's size with its shape kept: every view fits
    // it into its cell as it is, so a portrait stays a portrait.
    if (picture.rows <= ThumbHeight && picture.cols <= ThumbWidth)
        return;
    const double scale = std::min(double(ThumbWidth) / picture.cols, double(ThumbHeight) / picture.rows);
    const cv::Size size(std::clamp(int(std::lround(picture.cols * scale)), 1, ThumbWidth),
                        std::clamp(int(std::lround(picture.rows * scale)), 1, ThumbHeight));
    cv::resize(picture, picture, size, 0, 0, cv::INTER_LINEAR);
}

bool DslrThumbLoader::makeThumbnail(DslrThumb* job)
{
    if (!job || job->sourcePath().isEmpty() || job->thumbPath().isEmpty())
        return false;
    const QString sourcePath = job->sourcePath();
    const QString thumbPath = job->thumbPath();
    if (!nativepath::isFile(sourcePath))
        return false;
    cv::Mat picture;
    QString error;
    bool made = false;
    try {
        made = previewPicture(sourcePath, picture, &error);
    } catch (const Exiv2::AnyError& e) {
        error = QString::fromLocal8Bit(e.what());
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    // A JPEG without a usable preview of its own (every Sony capture, an
    // edited or exported photo) is its own preview, decoded reduced.
    if (!made)
        made = jpegPicture(sourcePath, picture, &error);
    // A raw without one Exiv2 can use: the raw decoder's own thumbnail, else
    // the raw itself decoded at reduced size.
    if (!made && DslrImageObject::isRawExtension(QFileInfo(sourcePath).suffix().toLower()))
        made = rawPicture(sourcePath, picture, &error);
    if (!made) {
        qCInfo(lcThumb) << "no thumbnail for" << sourcePath << ":" << error;
        return false;
    }
    // Written beside the final name and renamed, so a view never reads a
    // half-written thumbnail.
    const QString partPath = DslrSettings::thumbnailPartPath(thumbPath);
    try {
        fitThumbnail(picture);
        if (!jpegcodec::writeFile(partPath, picture, 95, &error)) {
            QFile::remove(partPath);
            return false;
        }
    } catch (const std::exception& e) {
        qCDebug(lcThumb) << "no thumbnail for" << sourcePath << ":" << e.what();
        QFile::remove(partPath);
        return false;
    }
    if (std::rename(localPath(partPath).c_str(), localPath(thumbPath).c_str()) != 0) {
        QFile::remove(partPath);
        return false;
    }
    return QFileInfo::exists(thumbPath);
}

bool DslrThumbLoader::previewPicture(const QString& sourcePath, cv::Mat& picture, QString* error)
{
    // open() recognises the file type itself, so no separate type probe (a
    // second open and read). It reads what the file's directories point to,
    // wherever it lies, and of the previews no more than Exiv2 needs to list
    // them; the chosen one is read whole after. Everything is read, never
    // mapped: a file cut short meanwhile ends a read early instead of the
    // program.
    std::unique_ptr<Exiv2::Image> image = exivfile::open(sourcePath, error, exivfile::Reading::Previews);
    if (!image)
        return false;
    Exiv2::PreviewManager previews(*image);
    const Exiv2::PreviewPropertiesList list = usablePreviews(previews, error);
    const int chosen = choosePreview(previewSizes(list));
    if (chosen < 0)
        return false;
    const Exiv2::PreviewProperties wanted = list.at(size_t(chosen));
    if (!exivfile::fillPreview(*image, wanted, error))
        return false;
    const Exiv2::PreviewImage preview = previews.getPreviewImage(wanted);
    if (!preview.pData() || preview.size() == 0)
        return false;
    if (!decodePreview(preview, exivfile::orientation(image->exifData()), picture, error)) {
        qCDebug(lcThumb) << "preview can't be decoded:" << sourcePath << (error ? *error : QString());
        return false;
    }
    return true;
}

bool DslrThumbLoader::rawPicture(const QString& sourcePath, cv::Mat& picture, QString* error)
{
    cv::Mat bitmap;
    imagedecoder::RawThumbnail thumb;
    thumb.bitmap = &bitmap;
    QString why;
    if (imagedecoder::rawThumbnail(sourcePath, thumb, MaxWholePreviewPixels, MaxRawDecodeBytes, &why)) {
        const auto* data = reinterpret_cast<const uchar*>(thumb.jpeg.constData());
        if (!thumb.jpeg.isEmpty() && decodeThumbnail(data, thumb.jpeg.size(), thumb.orientation, picture, &why))
            return true;
        if (thumb.jpeg.isEmpty() && !bitmap.empty()) {
            jpegcodec::orient(bitmap, thumb.orientation);
            picture = bitmap;
            return true;
        }
    }
    qCDebug(lcThumb) << "no raw thumbnail in" << sourcePath << ":" << why;
    // The viewer's own decode, at half size and upright, held to what a
    // thumbnail may take.
    return imagedecoder::decodeRawFile(sourcePath, picture, error, MaxRawDecodeBytes);
}

bool DslrThumbLoader::jpegPicture(const QString& sourcePath, cv::Mat& picture, QString* error)
{
    QByteArray bytes;
    if (!filebytes::readWhole(sourcePath, jpegcodec::MaxJpegBytes, bytes))
        return false;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    if (!jpegcodec::looksLikeJpeg(data, bytes.size()))
        return false;
    // Why the picture itself was refused is what the log is to say of a
    // JPEG without a thumbnail.
    return decodeThumbnail(data, bytes.size(), jpegcodec::OrientationFromData, picture, error);
}
