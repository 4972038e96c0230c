// The simulated Canon's live view: frames of records served by 0x9153 while
// the live-view output is on, the zoom (0x9158), the zoom frame (0x9159),
// movie live view (0x9133, 0x9134) and the AF result the frames carry after
// 0x9154. See simcanonliveview.h for what a frame holds.

#include "simcamera.h"
#include "simcanonliveview.h"
#include "simcanonrecords.h"
#include "simliveview.h"
#include "simpersonality.h"

#include <QImage>

#include <cmath>

namespace lqsim {

namespace {

constexpr quint16 kPropOutput = 0xD1B0;
constexpr quint32 kOutputOff = 0;
constexpr quint32 kOutputOn = 2;
constexpr quint32 kOutputMovie = 3;
constexpr int kJpegWidth = 1024;
constexpr int kJpegHeight = 680;

using State = SimCanonLiveView;

QByteArray record(quint32 type, const QByteArray& payload)
{
    return canonsim::eventRecord(type, payload);
}

QByteArray u32s(std::initializer_list<quint32> values)
{
    SimWriter w;
    for (quint32 v : values)
        w.u32(v);
    return w.data();
}

// A body without the property counts as off, so frame() keeps answering that it is not ready.
quint32 output(SimCamera& cam)
{
    const SimProperty* p = cam.property(kPropOutput);
    return p ? p->current.toUInt() : kOutputOff;
}

void setOutput(SimCamera& cam, quint32 value)
{
    if (SimProperty* p = cam.property(kPropOutput)) {
        p->current = value;
        canonsim::queuePropertyValue(cam, kPropOutput);
    }
}

struct Histograms
{
    // Table 0 holds luma, then red, green and blue, each with one counter per 8-bit level.
    quint32 table[4][256] = {};
};

// The three colours index the tables directly and must be 0 to 255; only the luma is bounded here.
// Blue 140, green 120 and red 100 give 116.3, counted at level 116.
void count(Histograms& h, int b, int g, int r)
{
    const int luma = qBound(0, int(0.299 * r + 0.587 * g + 0.114 * b + 0.5), 255);
    ++h.table[0][luma];
    ++h.table[1][r];
    ++h.table[2][g];
    ++h.table[3][b];
}

// Replaces the previous mean rather than adding to it. The pixel count must not be 0.
void addMean(State& s, double b, double g, double r, qint64 pixels)
{
    s.meanBgr[0] = b / double(pixels);
    s.meanBgr[1] = g / double(pixels);
    s.meanBgr[2] = r / double(pixels);
}

// The generator's JPEG, its histograms and its mean read back from the
// decoded picture (what a computer sees of it).
QByteArray jpegPicture(SimCamera& cam, State& s, Histograms& h)
{
    SimLiveView& lv = cam.liveView();
    if (lv.width() != kJpegWidth || lv.height() != kJpegHeight)
        lv.setSize(kJpegWidth, kJpegHeight);
    const SimLiveView::Frame frame = lv.takeFrame();
    const QByteArray jpeg = frame.jpeg;
    // A picture that only claims its size is not read back: that would cost
    // the simulator the gigabytes it claims.
    if (frame.malformed == SimLiveView::Malformed::Overclaiming)
        return jpeg;
    // If the bytes do not decode, the image is null: the loops do not run, the histograms stay
    // empty and the mean of an earlier frame is kept, while the JPEG is still served.
    const QImage image = QImage::fromData(jpeg, "JPEG").convertToFormat(QImage::Format_RGB888);
    double sum[3] = {0, 0, 0};
    for (int y = 0; y < image.height(); ++y) {
        // Fetched per row because QImage pads its lines to 4 bytes. RGB888 stores red first, so
        // p[2] is blue.
        const uchar* p = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x, p += 3) {
            count(h, p[2], p[1], p[0]);
            sum[0] += p[2];
            sum[1] += p[1];
            sum[2] += p[0];
        }
    }
    if (!image.isNull())
        addMean(s, sum[0], sum[1], sum[2], qint64(image.width()) * image.height());
    return jpeg;
}

// A raw picture: a red gradient across and a blue one down,
// as UYVY with signed chroma (the camera's 1.164 luma scale, no offset).
// The histograms and the mean are those of the colours the groups encode.
QByteArray rawPicture(State& s, Histograms& h)
{
    const int w = s.rawWidth;
    const int hgt = s.rawHeight;
    // One group covers two pixels, rounded up for an odd width: 5 pixels need 3 groups, or 12
    // bytes a row.
    const int groups = (w + 1) / 2;
    QByteArray pixels(groups * 4 * hgt, '\0');
    uchar* out = reinterpret_cast<uchar*>(pixels.data());
    double sum[3] = {0, 0, 0};
    for (int y = 0; y < hgt; ++y) {
        for (int g = 0; g < groups; ++g, out += 4) {
            const int red = 60 + (g * 100) / groups;
            const int green = 120;
            const int blue = 140 - (y * 60) / hgt;
            const double luma = (0.299 * red + 0.587 * green + 0.114 * blue) / 1.164;
            const int yy = qBound(0, int(std::lround(luma)), 255);
            // The chroma is worked out from the rounded luma, so it absorbs part of the rounding
            // error. The first group (red 60, green 120, blue 140) gets luma 90, u 17 and v -28,
            // which decode to 60, 120 and 139.
            const int u = qBound(-128, int(std::lround((blue - 1.164 * yy) / 2.018)), 127);
            const int v = qBound(-128, int(std::lround((red - 1.164 * yy) / 1.596)), 127);
            out[0] = uchar(qint8(u));
            out[1] = uchar(yy);
            out[2] = uchar(qint8(v));
            out[3] = uchar(yy);
            // What the group decodes to, for the tables and the mean.
            const int bb = qBound(0, int(1.164 * yy + 2.018 * u), 255);
            const int gg = qBound(0, int(1.164 * yy - 0.813 * v - 0.392 * u), 255);
            const int rr = qBound(0, int(1.164 * yy + 1.596 * v), 255);
            // The last group of an odd row counts as one pixel, which keeps the sums in step with
            // the width times height that addMean() divides by.
            const int n = (2 * g + 1 < w) ? 2 : 1;
            for (int i = 0; i < n; ++i) {
                count(h, bb, gg, rr);
                sum[0] += bb;
                sum[1] += gg;
                sum[2] += rr;
            }
        }
    }
    addMean(s, sum[0], sum[1], sum[2], qint64(w) * hgt);
    SimWriter head;
    head.u32(0).u32(quint32(w)).u32(quint32(hgt)).zeros(20);
    return head.data() + pixels;
}

QByteArray histogramRecord(const Histograms& h, bool shortened)
{
    SimWriter w;
    for (int t = 0; t < (shortened ? 1 : 4); ++t)
        for (int i = 0; i < 256; ++i)
            w.u32(h.table[t][i]);
    return record(3, w.data());
}

SimReply frame(SimCamera& cam, const SimRequest&)
{
    State& s = cam.vendor().canonLiveView;
    // Asking while the output is off rearms the countdown, so after switching on, the first
    // NotReadyFrames requests are refused again.
    if (output(cam) == kOutputOff) {
        s.notReadyLeft = State::NotReadyFrames;
        return SimReply::error(State::NotReady);
    }
    if (s.notReadyLeft > 0) {
        --s.notReadyLeft;
        return SimReply::error(State::NotReady);
    }
    ++s.framesServed;
    // Read before the counter drops, so a count of 2 spoils exactly the next two served frames.
    // Refused requests return earlier and use up no fault.
    const CanonLvFault fault = s.faultFrames > 0 ? CanonLvFault(s.fault) : CanonLvFault::None;
    if (s.faultFrames > 0)
        --s.faultFrames;

    // Filled while the picture is built, which is why the picture comes first here although its
    // record is appended after the histograms.
    Histograms h;
    QByteArray picture;
    const bool raw = s.raw || cam.personality().usbProductId == CanonRawLiveViewProduct;
    // This fault takes the raw path even on a JPEG body, so it needs a raw width and height set
    // beforehand.
    if (raw || fault == CanonLvFault::RawBeyondBytes) {
        picture = record(9, rawPicture(s, h));
        // Replaces the start of the record: mid(20) drops the inner 8-byte record header and the
        // first three words, and the new words claim 100 times the rows. The pixel data stays as
        // it was.
        if (fault == CanonLvFault::RawBeyondBytes)
            picture = record(9, u32s({0, quint32(s.rawWidth), quint32(s.rawHeight * 100)}) + picture.mid(20));
    } else if (fault == CanonLvFault::BadJpeg) {
        picture = record(1, QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(500, '\x5A'));
    } else {
        picture = record(1, jpegPicture(cam, s, h));
    }
    const quint32 afFlags = s.afRunning ? s.afResult : 0;

    QByteArray records;
    // A size of 0 gives a reader that steps by record size nothing to advance by.
    if (fault == CanonLvFault::FirstRecordSizeZero)
        records += u32s({0, 14, 6000, 4000});
    records += record(14, u32s({State::SensorWidth, State::SensorHeight}));
    records += record(4, u32s({s.zoom}));
    records += record(13, u32s({quint32(s.frameX), quint32(s.frameY), State::FrameWidth, State::FrameHeight}));
    // Claims a million AF frames while the record holds the data of one.
    if (fault == CanonLvFault::AfCountBeyondRecord)
        records += record(8, u32s({1000000, afFlags, 1, quint32(s.frameX), quint32(s.frameY), 600, 400}));
    else
        records += record(8, u32s({1, afFlags, 1, quint32(s.frameX), quint32(s.frameY), 600, 400}));
    records += record(15, u32s({2, quint32(-3), 10, quint32(-10)}));
    records += histogramRecord(h, fault == CanonLvFault::ShortHistogram);
    records += record(5, u32s({0}));
    records += picture;
    // Announces a record of 1 MiB with only 64 bytes behind its header.
    if (fault == CanonLvFault::RecordPastEnd)
        records += u32s({0x100000, 1}) + QByteArray(64, '\x11');
    // The list ends with a bare header: size 8, type 0, no payload.
    records += u32s({8, 0});
    return SimReply::withData(records);
}

SimReply zoom(SimCamera& cam, const SimRequest& rq)
{
    const quint32 ratio = rq.param(0);
    if (ratio != 1 && ratio != 5 && ratio != 10)
        return SimReply::error(Rc::InvalidParameter);
    cam.vendor().canonLiveView.zoom = ratio;
    return SimReply::ok();
}

SimReply moveFrame(SimCamera& cam, const SimRequest& rq)
{
    State& s = cam.vendor().canonLiveView;
    // A body keeps the frame inside the sensor whatever it is sent.
    s.frameX = int(qMin<quint32>(rq.param(0), State::SensorWidth - State::FrameWidth));
    s.frameY = int(qMin<quint32>(rq.param(1), State::SensorHeight - State::FrameHeight));
    return SimReply::ok();
}

SimReply movieOn(SimCamera& cam, const SimRequest&)
{
    if (output(cam) == kOutputOff)
        return SimReply::error(Rc::DeviceBusy);
    // A repeated start is accepted without queuing a second property change.
    if (output(cam) != kOutputMovie)
        setOutput(cam, kOutputMovie);
    return SimReply::ok();
}

// Goes back to ordinary live view, not to off, so frames keep coming. When no movie output is
// active it succeeds and changes nothing.
SimReply movieOff(SimCamera& cam, const SimRequest&)
{
    if (output(cam) == kOutputMovie)
        setOutput(cam, kOutputOn);
    return SimReply::ok();
}

} // namespace

namespace canonsim {

// Sets the output off without queuing a property event, unlike setOutput(), and rearms the
// countdown for the next start. Zoom, frame position and pending faults are kept.
void endCanonLiveView(SimCamera& cam)
{
    if (SimProperty* p = cam.property(kPropOutput))
        p->current = kOutputOff;
    State& s = cam.vendor().canonLiveView;
    s.notReadyLeft = State::NotReadyFrames;
    s.afRunning = false;
}

void installCanonLiveViewHandlers(QHash<quint16, SimHandler>& t)
{
    t.insert(0x9153, frame);
    t.insert(0x9158, zoom);
    t.insert(0x9159, moveFrame);
    t.insert(0x9133, movieOn);
    t.insert(0x9134, movieOff);
    // The frames carry the focus result from the AF start to its stop.
    const SimHandler start = t.value(0x9154);
    // A missing handler comes back empty, and the wrappers then answer ok themselves.
    const SimHandler stop = t.value(0x9160);
    t.insert(0x9154, [start](SimCamera& cam, const SimRequest& rq) {
        const SimReply reply = start ? start(cam, rq) : SimReply::ok();
        // A refused start leaves afRunning as it was. The stop below clears it whatever its own
        // handler answers.
        if (reply.code == Rc::Ok)
            cam.vendor().canonLiveView.afRunning = true;
        return reply;
    });
    t.insert(0x9160, [stop](SimCamera& cam, const SimRequest& rq) {
        cam.vendor().canonLiveView.afRunning = false;
        return stop ? stop(cam, rq) : SimReply::ok();
    });
}

} // namespace canonsim

void canonLiveViewSetRaw(SimCamera& camera, bool raw, int width, int height)
{
    // The size is stored even when raw is false, because a raw product or the RawBeyondBytes fault
    // still uses it. Both numbers must be positive, since rawPicture() divides by values made from
    // them.
    camera.runLocked([&] {
        State& s = camera.vendor().canonLiveView;
        s.raw = raw;
        s.rawWidth = width;
        s.rawHeight = height;
    });
}

void canonLiveViewSetFault(SimCamera& camera, CanonLvFault fault, int frames)
{
    camera.runLocked([&] {
        State& s = camera.vendor().canonLiveView;
        s.fault = int(fault);
        s.faultFrames = frames;
    });
}

void canonLiveViewSetAfResult(SimCamera& camera, quint32 flags)
{
    camera.runLocked([&] { camera.vendor().canonLiveView.afResult = flags; });
}

SimCanonLiveView canonLiveViewState(SimCamera& camera)
{
    SimCanonLiveView copy;
    camera.runLocked([&] { copy = camera.vendor().canonLiveView; });
    return copy;
}

} // namespace lqsim
