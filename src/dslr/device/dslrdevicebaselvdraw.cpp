// DslrDeviceBase: the drawing services the drivers' live-view decoders use on
// the BGR picture before the frame job turns it into RGB: crop frames,
// aspect-ratio masks, grids, level bars and the picture-in-picture.

#include "device/dslrdevicebase.h"

#include "device/lvdata.h"
#include "helper/arearesize.h"

#include <opencv2/imgproc.hpp>

namespace {

// Draws straight into the BGR picture it is given and keeps nothing between calls. For the
// overlays the order matters: the crop frames come first, then the mask bands, whose pixel widths
// d and e then serve as the origin of the grid, so that the grid divides the unmasked area and not
// the whole picture. The level bar and the picture-in-picture do not depend on that and place
// themselves by their own arguments or the picture's size.
const cv::Scalar kRed(0, 0, 255);
const cv::Scalar kBlue(255, 0, 0);
const cv::Scalar kGreen(0, 255, 0);
const cv::Scalar kMask(30, 60, 30);
const cv::Scalar kGrid(144, 238, 144);

// The ratio divides both sides, so the centred frame keeps the picture's shape. With 1200x800 and
// 1.5 the margins are 200 and 133, which leaves a frame of 800x534.
void drawCropFrame(cv::Mat& image, double ratio, const cv::Scalar& colour)
{
    const int mx = int((image.cols - image.cols / ratio) / 2);
    const int my = int((image.rows - image.rows / ratio) / 2);
    cv::rectangle(image, cv::Rect(mx, my, image.cols - 2 * mx, image.rows - 2 * my), colour, 2, cv::LINE_AA);
}

void gridLine(cv::Mat& image, int x1, int y1, int x2, int y2)
{
    cv::line(image, cv::Point(x1, y1), cv::Point(x2, y2), kGrid, 1, cv::LINE_8);
}

} // namespace

void DslrDeviceBase::drawLvOverlays(cv::Mat& image, int refWidth, int refHeight, const LvData* job)
{
    if (!job || image.empty())
        return;
    const int cols = image.cols;
    const int rows = image.rows;

    if (job->lvCropingMode >= 1)
        drawCropFrame(image, 1.2, kRed);
    // Not an alternative to the test above: from mode 2 on both frames are drawn.
    if (job->lvCropingMode >= 2)
        drawCropFrame(image, 1.5, kBlue);

    // Bands above and below (e) or left and right (d) of the ratio's area.
    int d = 0;
    int e = 0;
    const float r = float(job->lvArDisplayValue);
    // Without a ratio or a reference size d and e stay 0, and the grid spans the whole picture.
    if (r > 0.0f && refWidth > 0 && refHeight > 0) {
        float fittedWidth, fittedHeight;
        // The largest area of ratio r inside the reference size. For 6000x4000 and r = 1, 6000 >
        // 4000 gives 4000x4000 and bands at the sides; for r = 2, 3000 is not above 4000, which
        // gives 6000x3000 and bands above and below.
        if (float(refWidth) / r > float(refHeight)) {
            fittedWidth = float(refHeight) * r;
            fittedHeight = float(refHeight);
        } else {
            fittedWidth = float(refWidth);
            fittedHeight = float(refWidth) / r;
        }
        if (float(refHeight) > fittedHeight) {
            e = int((float(refHeight) - fittedHeight) * 0.5f * float(rows) / float(refHeight));
            cv::rectangle(image, cv::Rect(0, 0, cols, e), kMask, cv::FILLED, cv::LINE_AA);
            cv::rectangle(image, cv::Rect(0, rows - e, cols, rows), kMask, cv::FILLED, cv::LINE_AA);
        } else if (float(refWidth) > fittedWidth) {
            // The band is worked out in reference units and scaled to the picture: 1000 of 6000
            // becomes 160 in a picture 960 wide.
            d = int((float(refWidth) - fittedWidth) * 0.5f * float(cols) / float(refWidth));
            cv::rectangle(image, cv::Rect(0, 0, d, rows), kMask, cv::FILLED, cv::LINE_AA);
            // The rectangle reaches past the right edge; OpenCV clips it, so just the last d
            // columns are filled.
            cv::rectangle(image, cv::Rect(cols - d, 0, cols, rows), kMask, cv::FILLED, cv::LINE_AA);
        }
    }

    const int mode = job->lvGridDisplayMode;
    if (mode >= 1 && mode <= 3) {
        // n is the number of parts per side. In mode 1 with cols 960 and d 160, the 640 visible
        // columns get lines at 373 and 586.
        const int n = mode == 1 ? 3 : mode == 2 ? 2 : 4;
        for (int k = 1; k < n; ++k) {
            const int x = d + k * (cols - 2 * d) / n;
            gridLine(image, x, e, x, rows - e);
            const int y = e + k * (rows - 2 * e) / n;
            gridLine(image, d, y, cols - d, y);
        }
    } else if (mode == 4) {
        // Each pair of lines lies the same distance from opposite edges of the unmasked area: 640
        // columns give a = 244, so with d = 160 and cols = 960 the lines are at 404 and 556.
        const int a = int((cols - 2 * d) / 2.618);
        const int b = int((rows - 2 * e) / 2.618);
        gridLine(image, d + a, e, d + a, rows - e);
        gridLine(image, cols - a - d, e, cols - a - d, rows - e);
        gridLine(image, d, e + b, cols - d, e + b);
        gridLine(image, d, rows - b - e, cols - d, rows - b - e);
    }
}

void DslrDeviceBase::drawLvLevelBar(cv::Mat& image, int x, int y, int w, int h, int value, int marker, int range)
{
    if (image.empty())
        return;
    cv::rectangle(image, cv::Point(x, y), cv::Point(x + w, y + h), kGreen, 1, cv::LINE_AA);
    // A camera that reports no range gets the outline only.
    if (range == 0)
        return;
    cv::rectangle(image, cv::Point(x + 2, y + 2), cv::Point(x + value * (w - 4) / range, y + h - 2), kGreen,
                  cv::FILLED, cv::LINE_8);
    // Multiplying before the integer division keeps the precision: w = 104, marker 50 and range
    // 100 give x + 52. The 4 taken off w keeps 2 pixels free at either end.
    const int mx = x + 2 + marker * (w - 4) / range;
    cv::line(image, cv::Point(mx, y + 2), cv::Point(mx, y + h - 2), kRed, 1, cv::LINE_AA);
}

void DslrDeviceBase::drawLvPictureInPicture(cv::Mat& image, const cv::Mat& picture)
{
    if (picture.empty() || image.empty() || picture.type() != image.type())
        return;
    const int width = image.cols / 4;
    // The size follows the main picture, not the inset's own proportions, so the inset may be
    // stretched. A 960x640 picture and an inset of up to 336 rows give 240x256 at (715, 379).
    const int height = int(image.rows * (picture.rows <= 336 ? 0.4 : 0.8));
    const cv::Rect area(image.cols - width - 5, image.rows - height - 5, width, height);
    // Taking a region outside the picture would make OpenCV throw.
    if (width <= 0 || height <= 0 || area.x < 0 || area.y < 0)
        return;
    cv::Mat shrunk;
    resizeArea(picture, shrunk, area.size());
    // This is a view on the picture's own pixels, so the blend below lands in the picture.
    cv::Mat region = image(area);
    // The weights add up to more than 1, so the inset brightens what is under it; in 8 bits, 200
    // over 100 comes to 280 and saturates at 255.
    cv::addWeighted(shrunk, 0.9f, region, 1.0, 0.0, region);
}
