#pragma once
// Histograms of 8-bit images and their bar graphs. CHistLib is a plain value
// class that each caller makes for itself (no shared state), so the graphs
// can be drawn on any thread. drawHistogramOverlay and drawHistogramPanel
// build the live-view histogram panel: a separate image that the live-view
// pipeline lays over the picture.
//
// Graph geometry for n bars: (2 margin + histHeight) rows by
// (2 margin + n binWidth) columns; bar i stands at column margin + i binWidth
// and grows upwards from row margin + histHeight.

#include <opencv2/core.hpp>

class CHistLib
{
public:
    CHistLib();

    int histHeight = 150;
    int margin = 5;
    int bins = 256;
    int binWidth = 1;
    bool showFrame = true;
    cv::Scalar lineColor{255, 255, 255, 0};
    cv::Scalar frameColor{255, 255, 255, 0};
    cv::Scalar backgroundColor{0, 0, 0, 0};

    // One bins x 1 CV_32F histogram per channel of an 8-bit BGR (or BGRA)
    // image. Any other type raises cv::Exception -210 (StsUnsupportedFormat).
    void ComputeHistogramBGR(const cv::Mat& source, cv::Mat& blue, cv::Mat& green, cv::Mat& red) const;
    // The brightness histogram: an 8-bit single-channel source as it is, a
    // BGR or BGRA source through its HSV value channel. Other types raise
    // cv::Exception -210.
    void ComputeHistogramValue(const cv::Mat& source, cv::Mat& histogram) const;
    // The blue, green, red and luminance (BGR to gray) histograms of an 8-bit
    // BGR image in one pass over its pixels, as 256 x 1 CV_32F. With stride 1
    // the same counts as ComputeHistogramBGR and ComputeHistogramValue of the
    // gray image; with a larger stride about one pixel in `stride` is
    // counted, on a grid that thins the rows as well as the columns (see
    // the .cpp). Other types raise cv::Exception -210.
    static void ComputeHistogramsBGRLuma(const cv::Mat& source, cv::Mat& blue, cv::Mat& green, cv::Mat& red,
                                         cv::Mat& luminance, int stride = 1);
    // The stride the histogram panel counts a picture of this size with: 1
    // (every pixel) for a small one, else about 160,000 pixels counted.
    static int panelSampleStride(int cols, int rows);

    // Bars three columns apart (colour mode) or next to each other.
    void setColorMode(bool on);

    // The histogram must be a vector of at least two entries (one row or one
    // column) of 32-bit integers or 32/64-bit floats; anything else draws
    // nothing. An image that is not already the graph's size and CV_8UC3 is
    // reallocated (a view into a larger image then stops being that view).
    void DrawHistogram(const cv::Mat& histogram, cv::Mat& image, bool clear) const;
    // Scales the histogram in place so its largest entry is histHeight, then
    // DrawHistogram. A histogram whose largest entry is 0 is left as it is
    // and draws no bars.
    void DrawNormalizedHistogram(cv::Mat& histogram, cv::Mat& image, bool clear) const;
    // Scales the three in place by their common largest entry and draws them
    // as one additive colour graph (overlaps mix to cyan, magenta, yellow and
    // white).
    void DrawCombinedHistogram(cv::Mat& blue, cv::Mat& green, cv::Mat& red, cv::Mat& image, bool clear) const;

    void DrawBars(const cv::Mat& histogram, cv::Mat& image, const cv::Scalar& colour) const;
    // A height rounded to the nearest integer (halves to even); 0 draws nothing.
    void DrawBar(cv::Mat& image, int height, int x, const cv::Scalar& colour) const;
    void DrawBar(cv::Mat& image, float height, int x, const cv::Scalar& colour) const;
    void DrawBar(cv::Mat& image, double height, int x, const cv::Scalar& colour) const;
    void DrawFrame(cv::Mat& image, int barCount) const;

    // The number of entries of a histogram vector, 0 when it is not one.
    static int vectorLength(const cv::Mat& histogram);
    // The graph height the panel uses for a view `hint` pixels high (0: none).
    static int panelGraphHeight(int hint);

private:
    bool isGraphImage(const cv::Mat& image, int barCount) const;
    void prepareGraphImage(cv::Mat& image, int barCount, bool clear) const;
    void scaleInPlace(cv::Mat& histogram, double largest) const;
};

// Builds the panel from histograms the caller already has. Mode 0 returns at
// once and leaves the panel as it was; mode 1 stacks luminance, blue, green
// and red graphs; any other mode shows luminance above one combined colour
// graph. The panel has the source's type; its graphs only reach it when that
// is CV_8UC3. The histograms are scaled in place.
void drawHistogramPanel(const cv::Mat& source, cv::Mat& panel, cv::Mat& luminance, cv::Mat& red, cv::Mat& green,
                        cv::Mat& blue, int mode, int heightHint);
// Computes the blue, green, red and luminance histograms of an 8-bit BGR
// source and builds the panel from them. Mode 0 returns at once.
void drawHistogramOverlay(const cv::Mat& source, cv::Mat& panel, int mode, int heightHint);
