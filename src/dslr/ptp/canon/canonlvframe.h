#pragma once
// One Canon live-view frame as the camera sends it with 0x9153: the 12-byte
// container header, then records of the event-list form (u32 size with the
// header, u32 type, payload). The walk keeps the last record of each kind it
// uses: the picture (JPEG, or raw UYVY in type 9), the four histogram
// tables, the zoom ratio, the AF frames, the zoom frame, the sensor space and
// the level. Everything is read in place and checked against the record it
// lies in: the walk ends on a size under 8 or one that reaches past the
// frame, a raw picture must fit its record before a pixel is allocated, a
// histogram record is used only with all 4096 bytes of tables, and the AF
// count is bounded by the entries the record holds.
//
// Besides reading, it maps a click on the aspect-fitted live-view item and an
// arrow key to the sensor position the camera is sent, and draws the zoom
// frame and the AF frames on the overlay. A plain value class: the live-view
// thread makes one per frame; the bytes it was read from must outlive it.

#include <QVector>
#include <QtGlobal>

#include <opencv2/core.hpp>

class CanonLvFrame
{
public:
    enum class PictureKind { None, Jpeg, Raw };
    struct AfFrame
    {
        quint32 flags = 0;
        quint32 selected = 0;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    struct Rect
    {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    static constexpr int HeaderSize = 12;
    static constexpr int RecordHeaderSize = 8;
    static constexpr int HistogramBins = 256;
    static constexpr int HistogramBytes = 4 * HistogramBins * 4;
    static constexpr int RawPixelsAt = 40;
    static constexpr int AfEntrySize = 24;
    static constexpr int KeyStep = 50;
    // Sensor coordinates, sizes and the zoom ratio are read as u32 and kept
    // at most this large, so that sums of two of them never overflow an int.
    static constexpr int MaxCoordinate = 0xFFFFFF;
    // A raw picture wider or taller than this is not a live-view picture.
    static constexpr int MaxRawSide = 16384;

    // Walks the records of a whole 0x9153 data-in (header included). False
    // when the walk ended on a malformed record (what came before it is kept).
    bool read(const char* data, int size);

    PictureKind pictureKind() const { return m_pictureKind; }
    // The picture of the last picture record, in BGR order: decoded in
    // colour, or converted from raw UYVY. Empty without one, or when it does
    // not decode (an image-library error included).
    cv::Mat decodePicture() const;
    // The bytes of a JPEG picture record (null without one), for a caller
    // that decodes it itself.
    const uchar* jpegData() const;
    int jpegSize() const { return m_pictureKind == PictureKind::Jpeg ? m_pictureSize : 0; }

    // Table 0 luminance, 1 red, 2 green, 3 blue: a 256 x 1 CV_32S copy.
    bool hasHistograms() const { return m_histograms != nullptr; }
    cv::Mat histogram(int table) const;

    bool hasZoomRecord() const { return m_hasZoom; }
    int zoomRatio() const { return m_zoomRatio; }
    bool hasAfFrames() const { return m_hasAfFrames; }
    const QVector<AfFrame>& afFrames() const { return m_afFrames; }
    Rect zoomFrame() const { return m_zoomFrame; }
    bool hasSensorSpace() const { return m_sensorWidth > 0 && m_sensorHeight > 0; }
    int sensorWidth() const { return m_sensorWidth; }
    int sensorHeight() const { return m_sensorHeight; }
    // For a frame without its own sensor-space record.
    void setSensorSpace(int width, int height);
    bool hasLevel() const { return m_hasLevel; }
    // p0 to p3 of the level record, as signed values.
    int level(int index) const { return m_level[qBound(0, index, 3)]; }

    // Raw UYVY (signed U and V) to BGR, 16.16 fixed point, ceil(width / 2)
    // groups of four bytes per row. Empty when the sizes are not above 0 or
    // the rows need more than `bytes`.
    // Sixteen groups a step with AVX2 where the processor has it.
    static cv::Mat convertRaw(const uchar* pixels, qint64 bytes, int width, int height);
    // The same in the steps of processors without AVX2: for comparing the
    // two on any processor.
    static cv::Mat convertRawNarrow(const uchar* pixels, qint64 bytes, int width, int height);
    // The part of the picture shown at a zoom ratio: at 10 the sub-image
    // from (cols / 4, rows / 4) of (cols / 2 - cols / 4) x (rows / 2 - rows / 4),
    // copied; otherwise a copy of the whole.
    static cv::Mat cropForZoom(const cv::Mat& picture, int ratio);

    // The sensor position for a click at (clickX, clickY) on an item of
    // itemWidth x itemHeight that shows the sensor space aspect-fitted; in a
    // focus-frame mode the frame's centre goes there. False (no move)
    // without a sensor space or when the fitted picture has no size.
    bool clickTarget(double itemWidth, double itemHeight, int clickX, int clickY, bool focusFrameMode, int* x,
                     int* y) const;
    // The zoom frame moved by an arrow key (Qt key codes) on a picture shown
    // with the flip mode (1 vertical, 2 horizontal, 3 both), kept inside the
    // sensor space and never below 0. False for any other key, or when the
    // zoom frame's position is not known (x or y 0).
    bool keyTarget(int key, int flipMode, int* x, int* y) const;

    // The zoom frame in yellow and the AF frames that are shown (all of a
    // single one; of several only the selected ones without bit 0x10), green
    // or red for a focus result, white otherwise; scaled by sx, sy and
    // mirrored by the flip mode. True when a drawn frame carries a result.
    bool drawFrames(cv::Mat& overlay, float sx, float sy, int flipMode) const;
    static void drawSensorRect(cv::Mat& image, int x, int y, int width, int height, const cv::Scalar& colour,
                               float sx, float sy, int flipMode);

private:
    void readRecord(int at, quint32 size, quint32 type);
    quint32 u32(int at) const;
    int coordinate(int at) const;

    const char* m_data = nullptr;
    int m_size = 0;
    PictureKind m_pictureKind = PictureKind::None;
    int m_pictureAt = 0;   // first byte of the JPEG stream, or of the raw record
    int m_pictureSize = 0; // bytes of the JPEG stream, or of the raw record
    const char* m_histograms = nullptr;
    bool m_hasZoom = false;
    int m_zoomRatio = 1;
    bool m_hasAfFrames = false;
    QVector<AfFrame> m_afFrames;
    Rect m_zoomFrame;
    int m_sensorWidth = 0;
    int m_sensorHeight = 0;
    bool m_hasLevel = false;
    int m_level[4] = {0, 0, 0, 0};
};
