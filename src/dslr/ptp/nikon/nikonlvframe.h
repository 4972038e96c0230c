#pragma once
// One Nikon live-view frame as the camera sends it with 0x9203: the 12-byte
// container header, then an information block (zoom window, AF area,
// detection areas, remaining time, sound levels) and the JPEG, at offsets
// that depend on the model. The block is read in place, big-endian, and
// every offset and count is checked against the bytes there: a frame too
// short for its block or its JPEG offset is not usable, and detection areas
// are taken only while they end before the JPEG.
//
// Besides reading, it maps between camera coordinates and the decoded
// picture: the AF move of an arrow key, the camera point of a click on the
// aspect-fitted live-view item, and the rectangles drawn on the overlay.
// A plain value class: the live-view thread makes one per frame.

#include <QList>
#include <QtGlobal>

namespace cv {
class Mat;
}

class NikonLvFrame
{
public:
    // Where the frame's parts start, counted from the payload.
    struct Layout
    {
        int jpegAt = 0;
        int blockAt = 0;
    };
    // Which areas a model's overlay shows.
    enum class OverlayKind {
        DetectionAt62,  // detection areas (count at 62) and the AF area
        DetectionAt50,  // detection areas (count at 50) and the AF area
        AfOnly,         // the AF area only
        WithLevelBars,  // detection areas at 62, the AF area, level bars in movie live view
    };
    // An area of the camera's image: size and centre.
    struct Area
    {
        int width = 0;
        int height = 0;
        int centreX = 0;
        int centreY = 0;
    };

    static constexpr int HeaderSize = 12;
    static constexpr int KeyStep = 50;

    // False for a model whose frames are not decoded.
    static bool layoutFor(quint16 productId, Layout* layout);
    static OverlayKind overlayKind(quint16 productId);

    // Reads the block of a whole 0x9203 data-in (header included). False,
    // with nothing read, for a model outside the table or a frame that ends
    // before its JPEG offset or holds no JPEG bytes.
    bool read(quint16 productId, const char* data, int size);

    const char* jpegData() const { return m_jpeg; }
    int jpegSize() const { return m_jpegSize; }
    OverlayKind kind() const { return m_kind; }

    int wholeWidth() const { return m_w; }
    int wholeHeight() const { return m_h; }
    int shownWidth() const { return m_dw; }
    int shownHeight() const { return m_dh; }
    int shownCentreX() const { return m_cx; }
    int shownCentreY() const { return m_cy; }
    Area afArea() const { return m_af; }
    int remainingTime() const { return m_remain; }
    const QList<Area>& detectionAreas() const { return m_detections; }
    // The level bytes at 344 to 347 (zero when the block has none).
    int levelByte(int offset) const;
    // Part of the image shown, not all of it.
    bool isZoomed() const { return m_dw != m_w || m_dh != m_h; }

    // The AF centre moved by an arrow key (Qt key codes) on a picture shown
    // with the flip mode (1 vertical, 2 horizontal, 3 both), kept inside the
    // whole image. False for any other key.
    bool keyMove(int key, int flipMode, int* fx, int* fy) const;
    // The camera point of a click at (x, y) on an item of itemWidth x
    // itemHeight showing the cols x rows picture aspect-fitted; a click in
    // the margin goes to the nearest edge. False (no point) when a size the
    // mapping divides by is zero.
    bool clickToCamera(double itemWidth, double itemHeight, int x, int y, int cols, int rows, int flipMode,
                       int* fx, int* fy) const;

    // Draws the model's areas on a BGR overlay of the decoded picture's
    // size (thickness 1, anti-aliased): detection areas yellow, the AF area
    // green, mirrored by the flip mode; with movieMode and a model that has
    // them, the two level bars.
    void drawAreas(cv::Mat& overlay, int flipMode, bool movieMode) const;

private:
    int u16(int offset) const;
    int u8(int offset) const;
    // Detection areas whose count is at countAt and list at countAt + 2.
    void readDetections(int countAt);
    void drawArea(cv::Mat& overlay, const Area& area, int flipMode, bool detection) const;

    const char* m_block = nullptr;
    int m_blockSize = 0; // bytes of the block before the JPEG
    const char* m_jpeg = nullptr;
    int m_jpegSize = 0;
    OverlayKind m_kind = OverlayKind::AfOnly;
    int m_w = 0, m_h = 0, m_dw = 0, m_dh = 0, m_cx = 0, m_cy = 0;
    Area m_af;
    int m_remain = 0;
    QList<Area> m_detections;
};
