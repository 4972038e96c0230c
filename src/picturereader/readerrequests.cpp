#include "picturereader/readerrequests.h"

#include "picturereader/exifsummary.h"
#include "picturereader/filethumbnail.h"
#include "picturereader/gpstagging.h"
#include "picturereader/imagedecoder.h"
#include "picturereader/imagefiles.h"
#include "picturefile/picturebound.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

std::atomic<bool> s_outOfMemory{false};

using picturewire::Answer;
using picturewire::Outcome;

// What the libraries say when an allocation or a mapping failed under the
// reader's memory limit: LibRaw's own spelling ("Unsufficient memory"), its
// refusal of a raw larger than it was held to, and the system's words for
// ENOMEM, which a library that maps a file passes on.
bool saysOutOfMemory(const QString& error)
{
    return error.contains(QLatin1String("nsufficient memory"), Qt::CaseInsensitive)
           || error.contains(QLatin1String("Failed to allocate"), Qt::CaseInsensitive)
           || error.contains(QLatin1String("bad_alloc"))
           || error.contains(QLatin1String("Image too big for processing"))
           || error.contains(QString::fromLocal8Bit(std::strerror(ENOMEM)));
}

// What the raw decoder says of a file of no format it reads: not damage.
bool saysNotAPicture(const QString& error)
{
    return error.startsWith(QLatin1String("Unsupported file format"));
}

void refuse(Answer& answer, const QString& error, const QString& words)
{
    answer.outcome = Outcome::Refused;
    answer.error = error;
    if (!words.isEmpty())
        answer.words = words;
    else if (saysNotAPicture(error))
        answer.words = QStringLiteral("it is not a kind of picture the program can read");
    else
        answer.words = QStringLiteral("the picture is damaged or cut short (%1)").arg(error);
}

void tooLarge(Answer& answer, const QString& error)
{
    answer.outcome = Outcome::TooLarge;
    answer.error = error.isEmpty() ? QStringLiteral("out of memory") : error;
    answer.words = QStringLiteral("the picture is too large to read");
}

void setPicture(readerrequests::Result& result, const cv::Mat& picture)
{
    result.shared = picture;
    result.answer.outcome = Outcome::Done;
    result.answer.width = picture.cols;
    result.answer.height = picture.rows;
    result.answer.channels = picture.channels();
    result.answer.sharedBytes = qint64(picture.total()) * qint64(picture.elemSize());
}

// The viewer's JPEG, whole: a camera's picture is looked at 1:1 (a star
// field for its focus). Only when the reader's memory does not hold the
// whole picture is it decoded reduced, by 2, 4 or 8, as little as will do,
// and the reduction goes with the answer so that the viewer says so. A
// failed allocation leaves nothing behind in the decoder: it frees what it
// took before it reports the failure.
bool viewerJpeg(const QString& path, cv::Mat& picture, QString* error, QString* words, int* reduction)
{
    for (int r = 1;; r *= 2) {
        s_outOfMemory = false;
        picture.release();
        bool ok = false;
        try {
            ok = imagedecoder::decodeJpegFile(path, picture, error, words, r);
        } catch (const std::bad_alloc&) {
            s_outOfMemory = true;
        } catch (const cv::Exception& e) {
            if (e.code != cv::Error::StsNoMem)
                throw;
            s_outOfMemory = true;
        }
        if (ok) {
            *reduction = r;
            return true;
        }
        if (r == 8 || !(s_outOfMemory.load() || saysOutOfMemory(*error)))
            return false;
    }
}

void run(const picturewire::Request& request, readerrequests::Result& result)
{
    cv::Mat picture;
    QString error, words;
    bool ok = false;
    // The most pixels handed back (picturebound.h); 0 for no bound.
    qint64 bound = 0;
    switch (request.kind) {
    case picturewire::Kind::Thumbnail:
        ok = filethumbnail::make(request.path, request.raw, picture, &error);
        words = QStringLiteral("no preview (%1)").arg(error);
        break;
    case picturewire::Kind::Viewer:
        ok = request.raw ? imagedecoder::decodeRawFile(request.path, picture, &error)
                         : viewerJpeg(request.path, picture, &error, &words, &result.answer.reduction);
        break;
    case picturewire::Kind::Picture:
        bound = picturebound::ScreenPixels;
        ok = imagefiles::read(request.path, picture,
                              request.keepGrey ? imagefiles::Colour::AsStored : imagefiles::Colour::Bgr, &error,
                              &words, bound);
        break;
    case picturewire::Kind::Exif: {
        QJsonObject object;
        exifsummary::fill(request.path, exifsummary::panelTags(), object);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        result.answer.data = QJsonDocument(object).toBinaryData();
#pragma GCC diagnostic pop
        if (result.answer.data.size() > picturewire::MaxPacketBytes / 2)
            return refuse(result.answer, QStringLiteral("EXIF facts too long"), QString());
        result.answer.outcome = Outcome::Done;
        return;
    }
    case picturewire::Kind::GpsTags: {
        gpstagging::Position position;
        position.latitude = request.latitude;
        position.longitude = request.longitude;
        position.altitude = request.altitude;
        position.hasAltitude = request.hasAltitude;
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(request.taggedAtMs, Qt::UTC);
        ok = gpstagging::tag(request.path, position, at, picture, &error);
        words = error;
        break;
    }
    }
    if (!ok) {
        if (s_outOfMemory.load() || saysOutOfMemory(error))
            return tooLarge(result.answer, error);
        return refuse(result.answer, error.isEmpty() ? QStringLiteral("no picture") : error, words);
    }
    // Reduced here, under the reader's limit, before the pixels go to the
    // program: a JPEG came reduced already as far as 1/8 brings it.
    picturebound::fit(picture, bound);
    setPicture(result, picture);
}

} // namespace

namespace readerrequests {

void noteOutOfMemory()
{
    s_outOfMemory = true;
}

cv::Mat packetPicture(const Result& result)
{
    if (result.shared.empty() || result.answer.outcome != Outcome::Done || !result.answer.data.isEmpty())
        return cv::Mat();
    const qint64 bytes = qint64(result.shared.total()) * qint64(result.shared.elemSize());
    if (bytes != result.answer.sharedBytes
        || qint64(picturewire::encode(result.answer).size()) + bytes > picturewire::MaxPacketBytes)
        return cv::Mat();
    return result.shared.isContinuous() ? result.shared : result.shared.clone();
}

Result handle(const QByteArray& packet)
{
    picturewire::Request request;
    if (!picturewire::decode(packet, &request)) {
        Result result;
        refuse(result.answer, QStringLiteral("request not understood"), QStringLiteral("the program's request was not understood"));
        return result;
    }
    return handle(request);
}

Result handle(const picturewire::Request& request)
{
    Result result;
    s_outOfMemory = false;
    try {
        run(request, result);
    } catch (const std::bad_alloc&) {
        result = Result();
        tooLarge(result.answer, QStringLiteral("out of memory"));
    } catch (const cv::Exception& e) {
        result = Result();
        if (e.code == cv::Error::StsNoMem || s_outOfMemory.load())
            tooLarge(result.answer, QString::fromLocal8Bit(e.what()));
        else
            refuse(result.answer, QString::fromLocal8Bit(e.what()), QString());
    } catch (const std::exception& e) {
        result = Result();
        if (s_outOfMemory.load())
            tooLarge(result.answer, QString::fromLocal8Bit(e.what()));
        else
            refuse(result.answer, QString::fromLocal8Bit(e.what()), QString());
    } catch (...) {
        result = Result();
        refuse(result.answer, QStringLiteral("reading failed"), QString());
    }
    if (result.answer.outcome == Outcome::Done && s_outOfMemory.load() && result.shared.empty()
        && request.kind != picturewire::Kind::Exif)
        tooLarge(result.answer, QString());
    return result;
}

} // namespace readerrequests
