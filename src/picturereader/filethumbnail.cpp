#include "picturereader/filethumbnail.h"

#include "picturereader/exivfile.h"
#include "picturefile/filebytes.h"
#include "picturereader/imagedecoder.h"
#include "picturereader/imagefiles.h"
#include "picturefile/jpegcodec.h"
#include "picturefile/thumbnailsize.h"

#include <QByteArray>
#include <QSize>
#include <QVector>

#include <climits>
#include <new>

#include <opencv2/core.hpp>

namespace {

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
        return thumbnailsize::fromJpeg(data, size, orientation, picture, error);
    if (size > INT_MAX)
        return false;
    if (!imagefiles::decode(QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)), picture,
                            imagefiles::Colour::Bgr, error, thumbnailsize::MaxWholePreviewPixels))
        return false;
    jpegcodec::orient(picture, orientation);
    return true;
}

// The file's previews, from the smallest up, but for those whose declared
// size is past what a thumbnail decode takes: a cheap first refusal, so such
// a preview is passed over for another.
Exiv2::PreviewPropertiesList usablePreviews(const Exiv2::PreviewManager& previews, QString* error)
{
    Exiv2::PreviewPropertiesList list;
    for (const Exiv2::PreviewProperties& p : previews.getPreviewProperties()) {
        const bool jpeg = p.mimeType_ == "image/jpeg";
        if (qint64(p.width_) * p.height_ <= (jpeg ? jpegcodec::MaxPixels : thumbnailsize::MaxWholePreviewPixels)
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

// The picture from the file's embedded preview, upright; false without a
// usable one. May throw Exiv2's errors.
bool previewPicture(const QString& path, cv::Mat& picture, QString* error)
{
    std::unique_ptr<Exiv2::Image> image = exivfile::open(path, error);
    if (!image)
        return false;
    Exiv2::PreviewManager previews(*image);
    const Exiv2::PreviewPropertiesList list = usablePreviews(previews, error);
    const int chosen = thumbnailsize::choosePreview(previewSizes(list));
    if (chosen < 0)
        return false;
    const Exiv2::PreviewImage preview = previews.getPreviewImage(list.at(size_t(chosen)));
    if (!preview.pData() || preview.size() == 0)
        return false;
    return decodePreview(preview, exivfile::orientation(image->exifData()), picture, error);
}

// The picture of a raw file from the raw decoder: its own thumbnail, else
// the raw decoded at reduced size.
bool rawPicture(const QString& path, cv::Mat& picture, QString* error)
{
    cv::Mat bitmap;
    imagedecoder::RawThumbnail thumb;
    thumb.bitmap = &bitmap;
    QString why;
    if (imagedecoder::rawThumbnail(path, thumb, thumbnailsize::MaxWholePreviewPixels, &why)) {
        const auto* data = reinterpret_cast<const uchar*>(thumb.jpeg.constData());
        if (!thumb.jpeg.isEmpty() && thumbnailsize::fromJpeg(data, thumb.jpeg.size(), thumb.orientation, picture, &why))
            return true;
        if (thumb.jpeg.isEmpty() && !bitmap.empty()) {
            jpegcodec::orient(bitmap, thumb.orientation);
            picture = bitmap;
            return true;
        }
    }
    // The viewer's own decode, at half size and upright: a raw of the
    // largest cameras without a preview takes some hundreds of megabytes
    // for it, which the reader's memory limit bounds.
    return imagedecoder::decodeRawFile(path, picture, error);
}

// The picture from a JPEG file itself, decoded reduced.
bool jpegPicture(const QString& path, cv::Mat& picture, QString* error)
{
    // A file that does not start as a JPEG (a raw without a preview) is
    // not read whole for nothing.
    QByteArray start;
    filebytes::read(path, 3, start);
    if (!jpegcodec::looksLikeJpeg(reinterpret_cast<const uchar*>(start.constData()), start.size()))
        return false;
    QByteArray bytes;
    if (!filebytes::readWhole(path, jpegcodec::MaxJpegBytes, bytes))
        return false;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    if (!jpegcodec::looksLikeJpeg(data, bytes.size()))
        return false;
    // Why the picture itself was refused is what the log is to say of a
    // JPEG without a thumbnail.
    return thumbnailsize::fromJpeg(data, bytes.size(), jpegcodec::OrientationFromData, picture, error);
}

} // namespace

namespace filethumbnail {

bool make(const QString& path, bool raw, cv::Mat& picture, QString* error)
{
    bool made = false;
    try {
        made = previewPicture(path, picture, error);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const Exiv2::AnyError& e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
    }
    // A JPEG without a usable preview of its own (every Sony capture, an
    // edited or exported photo) is its own preview, decoded reduced.
    if (!made)
        made = jpegPicture(path, picture, error);
    // A raw without one Exiv2 can use: the raw decoder's own thumbnail, else
    // the raw itself decoded at reduced size.
    if (!made && raw)
        made = rawPicture(path, picture, error);
    if (made)
        thumbnailsize::fit(picture);
    return made;
}

} // namespace filethumbnail
