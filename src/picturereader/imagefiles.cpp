#include "picturereader/imagefiles.h"

#include "core/nativepath.h"
#include "picturefile/filebytes.h"
#include "picturefile/jpegcodec.h"
#include "picturefile/picturebound.h"
#include "picturereader/picturesize.h"

#include <QFile>
#include <QFileInfo>
#include <QLibrary>

#include <atomic>
#include <mutex>

#include <dlfcn.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using DecodeFunction = int (*)(const unsigned char*, long long, int, cv::Mat*, char*, int);

struct Module
{
    DecodeFunction decode = nullptr;
    QString error;
    // Never unloaded: pictures it made may outlive any one read.
    QLibrary* library = nullptr;
};

std::atomic<bool> s_loaded{false};

// The module sits beside the picture reader and lqcore, wherever they were
// loaded from (the build tree of the program, of the tests, or an installed
// copy): the file that holds the path calls (the reader, or lqcore where a
// test calls this directly) tells the folder.
QString modulePath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&nativepath::encode), &info) == 0 || !info.dli_fname)
        return QStringLiteral("liblqimagefiles.so");
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath() + QStringLiteral("/liblqimagefiles.so");
}

const Module& module()
{
    static std::once_flag once;
    static Module loaded;
    std::call_once(once, [] {
        QLibrary* library = loaded.library = new QLibrary(modulePath());
        loaded.decode = reinterpret_cast<DecodeFunction>(library->resolve("lqDecodeImageBytes"));
        if (loaded.decode)
            s_loaded = true;
        else
            loaded.error = QStringLiteral("picture reader not available: %1").arg(library->errorString());
    });
    return loaded;
}

int readFlags(imagefiles::Colour colour)
{
    return colour == imagefiles::Colour::Bgr ? cv::IMREAD_COLOR : cv::IMREAD_ANYCOLOR;
}

bool fail(cv::Mat& out, QString* error, const QString& why)
{
    out.release();
    if (error)
        *error = why;
    return false;
}

// Every JPEG, from a file or from memory (previews inside camera files), goes
// through the one JPEG entry with its bounds and orientation. Damaged data is
// kept as the library could make it out: samples, ghost images and previews
// were read whole even then, and the viewer is the one that refuses it.
bool decodeJpeg(const QByteArray& bytes, cv::Mat& out, imagefiles::Colour colour, qint64 maxPixels, QString* error,
                QString* words, int reduction = 1)
{
    jpegcodec::Request request;
    request.maxPixels = maxPixels;
    request.reduction = reduction;
    request.damage = jpegcodec::Damage::Accept;
    // A grey JPEG stays one channel, as OpenCV's reader gave it.
    request.keepGrey = colour == imagefiles::Colour::AsStored;
    QString why;
    jpegcodec::Refusal refusal = jpegcodec::Refusal::None;
    if (jpegcodec::decode(bytes, out, request, &why, &refusal))
        return true;
    if (error)
        *error = why;
    if (words)
        *words = imagefiles::jpegInWords(bytes, refusal, why, maxPixels);
    return false;
}

} // namespace

namespace imagefiles {

bool read(const QString& path, cv::Mat& out, Colour colour, QString* error, QString* words, qint64 maxPixelsOut)
{
    out.release();
    // Read, never handed to a reader by name: some map the file (TIFF), and a
    // file cut short under a mapping ends the program.
    QByteArray bytes;
    QString why;
    if (!filebytes::readWhole(path, MaxFileBytes, bytes, &why)) {
        if (words)
            *words = QStringLiteral("the file could not be read (%1)").arg(why);
        return fail(out, error, why);
    }
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    jpegcodec::FrameInfo frame;
    if (maxPixelsOut > 0 && jpegcodec::looksLikeJpeg(data, bytes.size())
        && jpegcodec::scanFrame(data, bytes.size(), &frame))
        return decodeJpeg(bytes, out, colour, jpegcodec::MaxPixels, error, words,
                          picturebound::jpegReduction(frame.width, frame.height, maxPixelsOut));
    return decode(bytes, out, colour, error, jpegcodec::MaxPixels, words);
}

bool decode(const QByteArray& bytes, cv::Mat& out, Colour colour, QString* error, qint64 maxPixels, QString* words)
{
    out.release();
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    if (jpegcodec::looksLikeJpeg(data, bytes.size()))
        return decodeJpeg(bytes, out, colour, maxPixels, error, words);
    const auto refuse = [&](const QString& why, const QString& inWords) {
        if (words)
            *words = inWords;
        return fail(out, error, why);
    };
    // The other decoders allocate the whole declared picture before they
    // find out whether the data is there: the size is checked first.
    picturesize::Declared declared;
    if (!picturesize::read(data, bytes.size(), &declared)) {
        const QString inWords = picturesize::inWords(false, declared, bytes.size(), maxPixels);
        if (declared.format == picturesize::Format::Unknown)
            return refuse(QStringLiteral("not a picture format the program reads"), inWords);
        if (!declared.refusal.isEmpty())
            return refuse(declared.refusal, inWords);
        return refuse(QStringLiteral("%1 header damaged or cut short").arg(picturesize::formatName(declared.format)),
                      inWords);
    }
    QString why;
    if (!picturesize::allowed(declared, bytes.size(), maxPixels, &why))
        return refuse(why, picturesize::inWords(true, declared, bytes.size(), maxPixels));
    const Module& codecs = module();
    if (!codecs.decode)
        return refuse(codecs.error, QStringLiteral("the program's picture reader is missing (%1)").arg(codecs.error));
    char message[256] = {};
    if (!codecs.decode(data, bytes.size(), readFlags(colour), &out, message, int(sizeof message))) {
        const QString text = QString::fromLocal8Bit(message);
        return refuse(text, QStringLiteral("the %1 picture is damaged or cut short (%2)")
                                .arg(picturesize::formatName(declared.format), text));
    }
    return true;
}

QString jpegInWords(const QByteArray& bytes, jpegcodec::Refusal refusal, const QString& why, qint64 maxPixels)
{
    QString words;
    // Named as a JPEG but not one at all: not damage, another kind of file.
    if (refusal == jpegcodec::Refusal::NotJpeg
        && !jpegcodec::looksLikeJpeg(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size()))
        return QStringLiteral("it is not a kind of picture the program can read");
    if (refusal == jpegcodec::Refusal::TooLarge) {
        const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
        picturesize::Declared declared;
        const bool read = picturesize::read(data, bytes.size(), &declared);
        words = picturesize::inWords(read, declared, bytes.size(), maxPixels);
    }
    if (words.isEmpty())
        words = refusal == jpegcodec::Refusal::TooLarge
                    ? QStringLiteral("it claims to be larger than its data could hold (%1)").arg(why)
                    : QStringLiteral("the JPEG picture is damaged or cut short (%1)").arg(why);
    return words;
}

bool codecModuleLoaded()
{
    return s_loaded.load();
}

} // namespace imagefiles
