/*
 * Splits a live-view frame into a data block and a JPEG, maps keys and clicks to camera
 * coordinates, and draws the focus and detection areas. read comes first: it picks the offsets by
 * product id and fills the sizes, centre and areas that the other methods use. The block and JPEG
 * pointers point into the caller's data, so that data has to outlive their use, including the
 * level bytes that drawAreas reads later. Clicks and drawing use the same shown part of the image,
 * in opposite directions, and both mirror about its centre.
 */
#include "ptp/nikon/nikonlvframe.h"

#include "device/dslrdevicebase.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// These equal Qt::Key_Left to Qt::Key_Down, so a key code from a Qt key event can be passed on as
// it is.
constexpr int KeyLeft = 0x01000012;
constexpr int KeyUp = 0x01000013;
constexpr int KeyRight = 0x01000014;
constexpr int KeyDown = 0x01000015;

// OpenCV's usual channel order is blue, green, red, so yellow is full green plus full red.
const cv::Scalar kYellow(0, 255, 255);
const cv::Scalar kGreen(0, 255, 0);

// Mode 1 flips vertically, 2 horizontally and 3 both ways; other values flip nothing.
bool flipsX(int flipMode)
{
    return flipMode == 2 || flipMode == 3;
}

bool flipsY(int flipMode)
{
    return flipMode == 1 || flipMode == 3;
}

} // namespace

// Both offsets count from the end of the frame header. A null layout just asks whether the product
// is known; an unknown product returns false and leaves the layout untouched.
bool NikonLvFrame::layoutFor(quint16 productId, Layout* layout)
{
    int jpegAt = 0;
    int blockAt = 0;
    switch (productId) {
    case 0x019A: case 0x019C: case 0x0229: case 0x0349: case 0x034C: case 0x042C: case 0x042D:
    case 0x042F: case 0x0430: case 0x0431: case 0x0432: case 0x0433: case 0x0434: case 0x0435:
    case 0x0436: case 0x0437: case 0x0438: case 0x0439: case 0x043A: case 0x043B: case 0x043C:
    case 0x043D: case 0x043F: case 0x0440: case 0x0441: case 0x0604: case 0x0607: case 0x060A:
    case 0x060B:
        jpegAt = 384;
        blockAt = 8;
        break;
    case 0x0227: case 0x0428: case 0x0429: case 0x042A: case 0x042B: case 0x042E: case 0x0602:
    case 0x0605:
        jpegAt = 384;
        break;
    case 0x0421: case 0x0423: case 0x0426:
        jpegAt = 128;
        break;
    case 0x041A: case 0x041C: case 0x0420: case 0x0422: case 0x0425:
        jpegAt = 64;
        break;
    default:
        return false;
    }
    if (layout) {
        layout->jpegAt = jpegAt;
        layout->blockAt = blockAt;
    }
    return true;
}

// An id not listed here gets level bars, so a product added to layoutFor needs a look here too.
// The ids that layoutFor accepts and this default catches have blocks of 376 or 384 bytes, enough
// for level bytes 344 to 347.
NikonLvFrame::OverlayKind NikonLvFrame::overlayKind(quint16 productId)
{
    switch (productId) {
    case 0x0428: case 0x0429:
        return OverlayKind::DetectionAt62;
    case 0x0421: case 0x0423:
        return OverlayKind::DetectionAt50;
    case 0x041A: case 0x041C: case 0x0420: case 0x0422: case 0x0425: case 0x0426:
        return OverlayKind::AfOnly;
    default:
        return OverlayKind::WithLevelBars;
    }
}

// The high byte comes first: 0x12 0x34 gives 0x1234. An offset that does not fit in the block
// reads as 0, so callers need no check of their own.
int NikonLvFrame::u16(int offset) const
{
    if (offset < 0 || offset + 2 > m_blockSize)
        return 0;
    const auto* p = reinterpret_cast<const uchar*>(m_block + offset);
    return (int(p[0]) << 8) | int(p[1]);
}

int NikonLvFrame::u8(int offset) const
{
    if (offset < 0 || offset + 1 > m_blockSize)
        return 0;
    return int(reinterpret_cast<const uchar*>(m_block)[offset]);
}

int NikonLvFrame::levelByte(int offset) const
{
    return u8(offset);
}

// The object is reset before the checks, so a failed read leaves nothing of the previous frame
// behind.
bool NikonLvFrame::read(quint16 productId, const char* data, int size)
{
    *this = NikonLvFrame();
    Layout layout;
    if (!data || !layoutFor(productId, &layout))
        return false;
    // The JPEG must start inside the frame and bring at least one byte; the
    // block lies before it in every layout.
    if (size <= HeaderSize + layout.jpegAt)
        return false;
    const char* payload = data + HeaderSize;
    m_block = payload + layout.blockAt;
    // The size comes from the layout alone. The check above has shown that the JPEG starts inside
    // the frame, so the whole block before it is present.
    m_blockSize = layout.jpegAt - layout.blockAt;
    m_jpeg = payload + layout.jpegAt;
    m_jpegSize = size - HeaderSize - layout.jpegAt;
    m_kind = overlayKind(productId);

    m_w = u16(4);
    m_h = u16(6);
    m_dw = u16(8);
    m_dh = u16(10);
    m_cx = u16(12);
    m_cy = u16(14);
    m_af = {u16(16), u16(18), u16(20), u16(22)};
    m_remain = u16(38);
    switch (m_kind) {
    case OverlayKind::DetectionAt50:
        readDetections(50);
        break;
    case OverlayKind::DetectionAt62:
    case OverlayKind::WithLevelBars:
        readDetections(62);
        break;
    case OverlayKind::AfOnly:
        break;
    }
    return true;
}

void NikonLvFrame::readDetections(int countAt)
{
    const int count = u8(countAt);
    for (int i = 0; i < count; ++i) {
        // The count byte and one more byte precede the 8-byte records. With the count at 50 in a
        // 128-byte block, records start at 52 and at most nine fit, the last at 116.
        const int at = countAt + 2 + 8 * i;
        // A count larger than the block holds ends at the JPEG.
        if (at + 8 > m_blockSize)
            break;
        m_detections.append({u16(at), u16(at + 2), u16(at + 4), u16(at + 6)});
    }
}

// Moves the focus centre one step in the direction seen on screen, so a flipped axis reverses the
// sign. The result is kept within the image; for other keys the outputs stay untouched.
bool NikonLvFrame::keyMove(int key, int flipMode, int* fx, int* fy) const
{
    int x = m_af.centreX;
    int y = m_af.centreY;
    switch (key) {
    case KeyLeft:
        x += flipsX(flipMode) ? KeyStep : -KeyStep;
        break;
    case KeyRight:
        x += flipsX(flipMode) ? -KeyStep : KeyStep;
        break;
    case KeyUp:
        y += flipsY(flipMode) ? KeyStep : -KeyStep;
        break;
    case KeyDown:
        y += flipsY(flipMode) ? -KeyStep : KeyStep;
        break;
    default:
        return false;
    }
    *fx = std::clamp(x, 0, m_w);
    *fy = std::clamp(y, 0, m_h);
    return true;
}

bool NikonLvFrame::clickToCamera(double itemWidth, double itemHeight, int x, int y, int cols, int rows, int flipMode,
                                 int* fx, int* fy) const
{
    // Written as a negated comparison so that a NaN size is refused as well.
    if (!(itemWidth > 0.0) || !(itemHeight > 0.0) || cols <= 0 || rows <= 0 || m_dw <= 0 || m_dh <= 0)
        return false;
    // Fits the picture into the item with its proportions kept, by height first and by width if
    // that is too wide. An 800 by 600 item with a 640 by 320 picture first gives 1200 by 600, then
    // 800 by 400, with margins of 100 above and below.
    double dh = itemHeight;
    double dw = itemHeight * cols / rows;
    if (dw > itemWidth) {
        dw = itemWidth;
        dh = itemWidth * rows / cols;
    }
    // A click in the margin counts as one on the nearest picture edge.
    const double px = std::clamp(x - (itemWidth - dw) / 2.0, 0.0, dw);
    const double py = std::clamp(y - (itemHeight - dh) / 2.0, 0.0, dh);
    // Scales to camera units and adds the corner of the shown part. With 800 picture pixels, a
    // shown width of 6000 and a centre of 3000, px 400 gives 3000.
    int cx = int(px * m_dw / dw + (m_cx - m_dw / 2.0));
    int cy = int(py * m_dh / dh + (m_cy - m_dh / 2.0));
    // The picture was mirrored for display: the point is mirrored back about
    // the centre of the part shown (the whole image when not zoomed).
    if (flipsY(flipMode))
        cy = 2 * m_cy - cy;
    if (flipsX(flipMode))
        cx = 2 * m_cx - cx;
    // The camera takes unsigned coordinates inside its image.
    *fx = std::clamp(cx, 0, m_w);
    *fy = std::clamp(cy, 0, m_h);
    return true;
}

// Needs a shown width and height above zero, which drawAreas checks, since both are divisors.
void NikonLvFrame::drawArea(cv::Mat& overlay, const Area& area, int flipMode, bool detection) const
{
    const double x0 = m_cx - m_dw / 2.0;
    const double y0 = m_cy - m_dh / 2.0;
    const double sx = double(overlay.cols) / m_dw;
    const double sy = double(overlay.rows) / m_dh;
    const double cx = flipsX(flipMode) ? 2.0 * m_cx - area.centreX : area.centreX;
    const double cy = flipsY(flipMode) ? 2.0 * m_cy - area.centreY : area.centreY;
    // With 640 columns, a shown width of 6400 and a centre of 3200, an area 200 wide at 1000 spans
    // columns 90 to 110; flipped, its centre is 5400 and it spans 530 to 550.
    const double left = std::max(0.0, (cx - area.width / 2.0 - x0) * sx);
    const double top = std::max(0.0, (cy - area.height / 2.0 - y0) * sy);
    const double right = std::min(double(overlay.cols), left + area.width * sx);
    const double bottom = std::min(double(overlay.rows), top + area.height * sy);
    cv::rectangle(overlay, cv::Point(int(std::lround(left)), int(std::lround(top))),
                  cv::Point(int(std::lround(right)), int(std::lround(bottom))), detection ? kYellow : kGreen, 1,
                  cv::LINE_AA);
}

void NikonLvFrame::drawAreas(cv::Mat& overlay, int flipMode, bool movieMode) const
{
    if (overlay.empty())
        return;
    // Without a shown size the camera's coordinates cannot be placed.
    if (m_dw > 0 && m_dh > 0) {
        if (m_kind != OverlayKind::AfOnly) {
            for (const Area& area : m_detections)
                drawArea(overlay, area, flipMode, true);
        }
        // Drawn after the detections, so the green frame stays on top where they overlap.
        drawArea(overlay, m_af, flipMode, false);
    }
    // The bars are placed from the overlay's bottom edge and need no camera coordinates, so they
    // appear even when the shown size is 0.
    if (m_kind == OverlayKind::WithLevelBars && movieMode) {
        DslrDeviceBase::drawLvLevelBar(overlay, 10, overlay.rows - 30, 70, 10, levelByte(346), levelByte(344), 14);
        DslrDeviceBase::drawLvLevelBar(overlay, 10, overlay.rows - 15, 70, 10, levelByte(347), levelByte(345), 14);
    }
}
