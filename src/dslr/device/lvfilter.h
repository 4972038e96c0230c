#pragma once
// The live-view filters: image effects applied to each decoded live-view
// frame (8-bit BGR) before it is turned into RGB and published. They keep no
// state between frames; a filter may replace the caller's image with a new
// one of the same size and type.

namespace cv {
class Mat;
}

enum LvFilterType {
    LV_FILTER_OFF = 0,
    LV_FILTER_GRAY = 1,
    LV_FILTER_INVERT = 2,
    LV_FILTER_FOCUS_PEAK = 3,
    LV_FILTER_LAPLACIAN = 4,
    LV_FILTER_SEPIA = 5,
    LV_FILTER_CONTOURS = 6,
    LV_FILTER_SOBEL = 7,
    LV_FILTER_CANNY = 8,
    LV_FILTER_FAST = 9,
    LV_FILTER_COLOR_MAP = 10,
};

// Runs the effect of `filterType` on the frame; 0 and unknown types leave it
// untouched. `colorMapId` chooses the colour map of LV_FILTER_COLOR_MAP.
void applyLvFilter(int filterType, cv::Mat& frame, int colorMapId);

void lvFilterGray(cv::Mat& frame);
void lvFilterInvert(cv::Mat& frame);
// Edges (Laplacian of the blurred picture, widened) tinted red over it.
void lvFilterFocusPeak(cv::Mat& frame);
void lvFilterLaplacian(cv::Mat& frame);
void lvFilterSepia(cv::Mat& frame);
// Contour lines in colours that stay the same from frame to frame.
void lvFilterContours(cv::Mat& frame);
void lvFilterSobel(cv::Mat& frame);
// The picture kept only on its Canny edges, black elsewhere.
void lvFilterCanny(cv::Mat& frame);
// FAST corner points marked in red.
void lvFilterFast(cv::Mat& frame);
// An id outside the library's twelve maps (0..11) leaves the frame as it is.
void lvFilterColorMap(cv::Mat& frame, int colorMapId);
