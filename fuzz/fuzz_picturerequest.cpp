// The picture reader's handling of a request, as lq-picturereader runs it:
// the first byte picks the request (its kind, raw or not, grey kept or
// not), the rest is the file it names. Whatever the file, the handler
// answers, and the answer is one the program accepts: a picture within the
// size cap and of the kind asked, or a refusal with words. The wire's own
// decoding gets the same bytes as a request and as an answer packet.
// scripts/fuzz holds each input to a memory limit and a time limit, as the
// reader is held.
#include "fuzzquiet.h"

#include "picturefile/jpegcodec.h"
#include "picturefile/picturebound.h"
#include "picturefile/picturewire.h"
#include "picturereader/readerrequests.h"
#include "picturefile/thumbnailsize.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QString scratchFile()
{
    const QString dir = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    return QStringLiteral("%1/lqfuzz-picturerequest-%2.img").arg(dir).arg(QCoreApplication::applicationPid());
}

const QString& path()
{
    static const QString made = scratchFile();
    return made;
}

void removeScratchFile()
{
    QFile::remove(path());
}

void check(const picturewire::Request& request, readerrequests::Result result)
{
    // As the reader sends it: bytes that fit the packet go in it, and no
    // shared memory with them.
    const cv::Mat packed = readerrequests::packetPicture(result);
    const bool inPacket = !packed.empty();
    if (inPacket) {
        result.answer.data =
            QByteArray(reinterpret_cast<const char*>(packed.data), int(packed.total() * packed.elemSize()));
        result.answer.sharedBytes = 0;
        result.shared.release();
    }
    const picturewire::Answer& a = result.answer;
    // Every answer fits a packet and reads back as itself.
    const QByteArray packet = picturewire::encode(a);
    picturewire::Answer back;
    if (packet.size() > picturewire::MaxPacketBytes || !picturewire::decode(packet, &back)
        || back.outcome != a.outcome || back.data != a.data || back.sharedBytes != a.sharedBytes)
        std::abort();
    if (a.outcome != picturewire::Outcome::Done) {
        if (!result.shared.empty() || a.words.isEmpty() || inPacket)
            std::abort();
        return;
    }
    if (request.kind == picturewire::Kind::Exif)
        return;
    // A thumbnail always fits the packet; the bytes are where the answer
    // says, as many as its shape takes.
    const qint64 bytes = request.kind == picturewire::Kind::GpsTags ? qint64(a.width)
                                                                     : qint64(a.width) * a.height * a.channels;
    if (request.kind == picturewire::Kind::Thumbnail && !inPacket)
        std::abort();
    if (inPacket ? (a.sharedBytes != 0 || a.data.size() != bytes || !result.shared.empty())
                 : (result.shared.empty() || result.shared.depth() != CV_8U || a.sharedBytes != bytes
                    || a.sharedBytes != qint64(result.shared.total() * result.shared.elemSize())))
        std::abort();
    if (request.kind == picturewire::Kind::GpsTags)
        return;
    if (qint64(a.width) * a.height > jpegcodec::MaxPixels || (a.channels != 1 && a.channels != 3))
        std::abort();
    if (request.kind == picturewire::Kind::Thumbnail
        && (a.width > thumbnailsize::Width || a.height > thumbnailsize::Height))
        std::abort();
    if (request.kind == picturewire::Kind::Picture && qint64(a.width) * a.height > picturebound::ScreenPixels)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        lqFuzzQuietMessages();
        cv::setNumThreads(1);
        path();
        std::atexit(removeScratchFile);
        return true;
    }();
    (void)ready;
    if (size < 1)
        return 0;
    const QByteArray raw(reinterpret_cast<const char*>(data), int(size));
    picturewire::Request asRequest;
    picturewire::Answer asAnswer;
    picturewire::decode(raw, &asAnswer);
    // A packet that is no request is refused in words (the bytes are not
    // handled as one: a path they named could be any file of the machine).
    if (!picturewire::decode(raw, &asRequest) && readerrequests::handle(QByteArray()).answer.words.isEmpty())
        std::abort();

    const QByteArray file = raw.mid(1);
    {
        QFile out(path());
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(file) != file.size())
            std::abort();
    }
    picturewire::Request request;
    request.path = path();
    request.kind = picturewire::Kind(1 + data[0] % 5);
    request.raw = data[0] & 0x10;
    request.keepGrey = data[0] & 0x20;
    request.latitude = 48.8583;
    request.longitude = -2.2945;
    request.hasAltitude = data[0] & 0x40;
    request.altitude = 10;
    request.taggedAtMs = 1'500'000'000'000;
    check(request, readerrequests::handle(picturewire::encode(request)));
    return 0;
}
