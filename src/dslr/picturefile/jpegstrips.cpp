#include "picturefile/jpegstrips.h"

#include "picturefile/bytesource.h"
#include "picturefile/jpegdecompressor.h"
#include "picturefile/jpegsegments.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include <jerror.h>
#include <pthread.h>

namespace {

// Where a single baseline scan's parts lie, and how its blocks are laid.
struct Plan
{
    int width = 0;
    int height = 0;
    // Where the frame header's height field is, and where the scan's data
    // starts (behind its header).
    qint64 heightAt = 0;
    qint64 dataAt = 0;
    // Pixels of one row of blocks (of the largest sampling) and how many
    // units of blocks make a row of them and the picture.
    int rowHeight = 0;
    qint64 unitsPerRow = 0;
    qint64 rows = 0;
    qint64 interval = 0;
    // Colours sampled more coarsely across rows than the brightness.
    bool rowsWidened = false;
    // Where each restart interval's data begins, in order.
    std::vector<qint64> intervals;
};

bool readPlan(const uchar* data, qint64 size, Plan* plan)
{
    MemorySource source(data, size);
    JpegSegments jpeg(source);
    JpegSegment segment;
    JpegFrameHeader frame;
    bool haveFrame = false;
    while (jpeg.next(&segment)) {
        if (segment.marker == 0xC0 || segment.marker == 0xC1) {
            // Baseline or extended sequential Huffman: the only frames
            // split here, and only one of them.
            if (haveFrame || !jpeg.readFrame(segment, &frame))
                return false;
            haveFrame = true;
            plan->heightAt = segment.dataOffset + 1;
        } else if (JpegSegments::isFrame(segment.marker)) {
            return false;
        } else if (segment.marker == 0xDD) {
            uchar interval[2];
            if (jpeg.read(segment, 0, reinterpret_cast<char*>(interval), 2) != 2)
                return false;
            plan->interval = (interval[0] << 8) | interval[1];
        } else if (segment.marker == 0xDA) {
            int components = 0;
            if (!haveFrame || !jpeg.readScanComponents(segment, &components) || components != frame.components
                || !jpeg.isWhole(segment))
                return false;
            plan->dataAt = segment.end();
        }
    }
    if (jpeg.stop() != JpegSegments::Stop::StartOfScan || plan->interval <= 0
        || (frame.components != 1 && frame.components != 3) || frame.width <= 0 || frame.height <= 0)
        return false;
    int hMax = 1, vMax = 1;
    for (int c = 0; c < frame.components; ++c) {
        if (frame.hSampling[c] < 1 || frame.hSampling[c] > 4 || frame.vSampling[c] < 1 || frame.vSampling[c] > 4)
            return false;
        hMax = std::max<int>(hMax, frame.hSampling[c]);
        vMax = std::max<int>(vMax, frame.vSampling[c]);
    }
    for (int c = 0; c < frame.components; ++c)
        plan->rowsWidened = plan->rowsWidened || frame.vSampling[c] < vMax;
    // A scan of one colour goes block by block, whatever its sampling.
    if (frame.components == 1)
        hMax = vMax = 1;
    plan->width = frame.width;
    plan->height = frame.height;
    plan->rowHeight = 8 * vMax;
    plan->unitsPerRow = (frame.width + 8 * hMax - 1) / (8 * hMax);
    plan->rows = (frame.height + plan->rowHeight - 1) / plan->rowHeight;
    return true;
}

// Finds where each restart interval begins: behind each marker RST0 to
// RST7, which must come in their turn. False when they do not, or when
// fewer come than the picture's blocks need.
bool findIntervals(const uchar* data, qint64 size, Plan* plan)
{
    const qint64 needed = (plan->unitsPerRow * plan->rows + plan->interval - 1) / plan->interval;
    plan->intervals.clear();
    plan->intervals.reserve(size_t(needed));
    plan->intervals.push_back(plan->dataAt);
    const uchar* p = data + plan->dataAt;
    const uchar* end = data + size;
    while (qint64(plan->intervals.size()) < needed && p + 1 < end) {
        const auto* mark = static_cast<const uchar*>(std::memchr(p, 0xFF, size_t(end - p - 1)));
        if (!mark)
            return false;
        const uchar code = mark[1];
        if (code == 0x00 || code == 0xFF) {
            // A stuffed byte of data, or fill before a marker.
            p = mark + 1;
            continue;
        }
        if (code != int(0xD0 + (plan->intervals.size() - 1) % 8))
            return false;
        plan->intervals.push_back(mark + 2 - data);
        p = mark + 2;
    }
    return qint64(plan->intervals.size()) == needed;
}

// The picture's header, then its data from a strip's first interval on:
// two pieces handed to the library one after the other.
struct TwoPieceSource
{
    jpeg_source_mgr manager{};
    const uchar* second = nullptr;
    size_t secondBytes = 0;
    bool secondGiven = false;
};

void noop(j_decompress_ptr) {}

boolean nextPiece(j_decompress_ptr cinfo)
{
    auto* source = reinterpret_cast<TwoPieceSource*>(cinfo->src);
    if (!source->secondGiven && source->secondBytes > 0) {
        source->secondGiven = true;
        source->manager.next_input_byte = source->second;
        source->manager.bytes_in_buffer = source->secondBytes;
        return TRUE;
    }
    // As the library's own memory source does at the end of the bytes: an
    // end of image, and a warning (which makes the strip a failure).
    static const JOCTET endOfImage[2] = {0xFF, JPEG_EOI};
    WARNMS(cinfo, JWRN_JPEG_EOF);
    source->manager.next_input_byte = endOfImage;
    source->manager.bytes_in_buffer = 2;
    return TRUE;
}

void skipBytes(j_decompress_ptr cinfo, long count)
{
    auto* source = reinterpret_cast<TwoPieceSource*>(cinfo->src);
    while (count > 0) {
        if (source->manager.bytes_in_buffer == 0)
            nextPiece(cinfo);
        const size_t step = std::min(size_t(count), source->manager.bytes_in_buffer);
        source->manager.next_input_byte += step;
        source->manager.bytes_in_buffer -= step;
        count -= long(step);
    }
}

// One strip: its decoder, its bytes, and the rows it writes.
struct Strip
{
    JpegDecompressor decoder;
    TwoPieceSource source;
    std::vector<uchar> header;
    // Rows decoded only for what they give the rows below, then dropped.
    int dropRows = 0;
    // The picture's rows this strip writes.
    int firstRow = 0;
    int endRow = 0;
    std::vector<uchar> dropped;
    cv::Mat* target = nullptr;
    bool ok = false;
    pthread_t thread{};
    bool threaded = false;
};

// Makes the strip's decoder and reads its header, on the calling thread:
// every allocation of the library happens here, none on the strip's thread.
bool prepare(Strip* s, const uchar* data, qint64 size, qint64 from, int stripHeight, bool grey, long memory)
{
    JpegDecompressor& d = s->decoder;
    if (setjmp(d.errors.back) != 0)
        return false;
    jpeg_create_decompress(&d.cinfo);
    s->source.manager.init_source = noop;
    s->source.manager.fill_input_buffer = nextPiece;
    s->source.manager.skip_input_data = skipBytes;
    s->source.manager.resync_to_restart = jpeg_resync_to_restart;
    s->source.manager.term_source = noop;
    s->source.manager.next_input_byte = s->header.data();
    s->source.manager.bytes_in_buffer = s->header.size();
    s->source.second = data + from;
    s->source.secondBytes = size_t(size - from);
    d.cinfo.src = &s->source.manager;
    jpeg_read_header(&d.cinfo, TRUE);
    d.cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    d.cinfo.dct_method = JDCT_ISLOW;
    d.cinfo.do_fancy_upsampling = TRUE;
    d.cinfo.mem->max_memory_to_use = memory;
    jpeg_start_decompress(&d.cinfo);
    if (int(d.cinfo.output_width) != s->target->cols || int(d.cinfo.output_height) != stripHeight
        || int(d.cinfo.output_components) != s->target->channels())
        return false;
    s->dropped.resize(size_t(s->target->cols) * size_t(s->target->channels()));
    return true;
}

// Decodes the strip's rows into the picture. Runs on the strip's thread.
bool readRows(Strip* s)
{
    JpegDecompressor& d = s->decoder;
    if (setjmp(d.errors.back) != 0)
        return false;
    const int rows = s->dropRows + (s->endRow - s->firstRow);
    // As many rows at a time as the library hands out at once.
    constexpr int Batch = 16;
    JSAMPROW batch[Batch];
    while (int(d.cinfo.output_scanline) < rows) {
        const int at = int(d.cinfo.output_scanline);
        // Dropped rows all go to the one spare row, and never share a call
        // with kept ones.
        const int count = at < s->dropRows ? std::min(Batch, s->dropRows - at) : std::min(Batch, rows - at);
        for (int i = 0; i < count; ++i)
            batch[i] = at < s->dropRows ? s->dropped.data() : s->target->ptr<uchar>(s->firstRow + at + i - s->dropRows);
        if (jpeg_read_scanlines(&d.cinfo, batch, JDIMENSION(count)) == 0)
            return false;
    }
    return d.errors.firstWarning < 0;
}

void* runStrip(void* strip)
{
    auto* s = static_cast<Strip*>(strip);
    s->ok = readRows(s);
    return nullptr;
}

// Where strips start, in rows of blocks: near equal shares of the picture,
// each at a row whose first interval restarts the markers' numbering.
std::vector<qint64> starts(const Plan& plan, int strips, qint64* step)
{
    // The rows of blocks at which an interval, and the numbering, begin.
    qint64 period = 0;
    for (qint64 row = 1; row < plan.rows; ++row) {
        const qint64 units = row * plan.unitsPerRow;
        if (units % plan.interval == 0 && (units / plan.interval) % 8 == 0) {
            period = row;
            break;
        }
    }
    *step = period;
    std::vector<qint64> out{0};
    if (period == 0)
        return out;
    for (int k = 1; k < strips; ++k) {
        const qint64 wanted = plan.rows * k / strips;
        const qint64 row = (wanted + period / 2) / period * period;
        if (row > out.back() && row < plan.rows)
            out.push_back(row);
    }
    return out;
}

} // namespace

namespace jpegstrips {

bool decode(const uchar* data, qint64 size, cv::Mat& target, bool grey, int strips, long memoryEach)
{
    Plan plan;
    if (strips < 2 || !data || !readPlan(data, size, &plan) || target.cols != plan.width
        || target.rows != plan.height || target.channels() != (grey ? 1 : 3) || target.depth() != CV_8U)
        return false;
    qint64 step = 0;
    const std::vector<qint64> first = starts(plan, strips, &step);
    if (first.size() < 2 || !findIntervals(data, size, &plan))
        return false;
    std::vector<std::unique_ptr<Strip>> all;
    for (size_t k = 0; k < first.size(); ++k) {
        auto s = std::make_unique<Strip>();
        s->target = &target;
        // The widened colours of a strip's first rows come from the rows
        // above: it begins one step earlier, and drops what that gives.
        const qint64 from = plan.rowsWidened && k > 0 ? first[k] - step : first[k];
        const bool last = k + 1 == first.size();
        s->firstRow = int(first[k] * plan.rowHeight);
        s->endRow = last ? plan.height : int(first[k + 1] * plan.rowHeight);
        s->dropRows = int((first[k] - from) * plan.rowHeight);
        // One row of blocks past its end, for its last rows' widened
        // colours; the picture's own end where that reaches it.
        const qint64 through = last ? plan.height : std::min<qint64>(plan.height, s->endRow + plan.rowHeight);
        const int stripHeight = int(through - from * plan.rowHeight);
        s->header.assign(data, data + plan.dataAt);
        s->header[size_t(plan.heightAt)] = uchar(stripHeight >> 8);
        s->header[size_t(plan.heightAt) + 1] = uchar(stripHeight & 0xFF);
        const qint64 interval = from * plan.unitsPerRow / plan.interval;
        if (!prepare(s.get(), data, size, plan.intervals[size_t(interval)], stripHeight, grey, memoryEach))
            return false;
        all.push_back(std::move(s));
    }
    pthread_attr_t attr;
    const bool attrs = ::pthread_attr_init(&attr) == 0;
    const bool sized = attrs && ::pthread_attr_setstacksize(&attr, StackBytes) == 0;
    for (size_t k = 1; k < all.size() && sized; ++k)
        all[k]->threaded = ::pthread_create(&all[k]->thread, &attr, runStrip, all[k].get()) == 0;
    if (attrs)
        ::pthread_attr_destroy(&attr);
    // The first strip here, and any whose thread could not be started.
    for (const auto& s : all) {
        if (!s->threaded)
            runStrip(s.get());
    }
    bool ok = true;
    for (const auto& s : all) {
        if (s->threaded)
            ::pthread_join(s->thread, nullptr);
        ok = ok && s->ok;
    }
    return ok;
}

} // namespace jpegstrips
