// An image file as a camera or a disk might hand it over: its EXIF object,
// and its decoding as a JPEG and as a raw file, through the same file calls
// the viewer's decode step makes (the name's extension, not the content,
// picks the branch, so either decoder may get any bytes). Whatever the
// bytes, each ends with an answer: a picture is 8-bit BGR within the size
// cap or empty, and the EXIF object names the file.
#include "fuzzquiet.h"

#include "picturereader/exifsummary.h"
#include "picturereader/imagedecoder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const QString& scratchFile()
{
    // In memory where there is a tmpfs: the target writes every input.
    static const QString path = [] {
        const QString dir = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        return QStringLiteral("%1/lqfuzz-imagedecode-%2.img").arg(dir).arg(QCoreApplication::applicationPid());
    }();
    return path;
}

// Registered after the path exists, so it runs before the path goes.
void removeScratchFile()
{
    QFile::remove(scratchFile());
}

void checkPicture(bool ok, const cv::Mat& out)
{
    if (ok != !out.empty())
        std::abort();
    if (!out.empty() && (out.type() != CV_8UC3 || qint64(out.cols) * out.rows > imagedecoder::MaxPixels))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString& path = []() -> const QString& {
        lqFuzzQuietMessages();
        cv::setNumThreads(1);
        const QString& made = scratchFile();
        std::atexit(removeScratchFile);
        return made;
    }();
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            std::abort();
    }
    // The EXIF panel's reading, in this process (the program asks a
    // picture reader, which runs this same code).
    QJsonObject exif;
    exifsummary::fill(path, exifsummary::panelTags(), exif);
    if (exif.value(QStringLiteral("Image")).toString() != QFileInfo(path).fileName())
        std::abort();

    cv::Mat out;
    checkPicture(imagedecoder::decodeJpegFile(path, out), out);
    checkPicture(imagedecoder::decodeRawFile(path, out), out);
    return 0;
}
