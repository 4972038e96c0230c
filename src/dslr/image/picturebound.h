#pragma once
// How large a picture the reader hands back to the program, by what it is
// for. The reader may take a file's whole size under its own memory limit,
// but what it hands back the program holds: a few hundred kilobytes that
// declare 14,000 x 14,000 pixels must not make the program hold hundreds of
// megabytes. The reader reduces what goes past the bound before the pixels
// go into shared memory: a JPEG by decoding it reduced (1/2, 1/4, 1/8), any
// other picture by resizing it after its decode, there in the reader.
//
// - The ghost picture and the ramping sample are looked at on a screen, at
//   live-view size at most: ScreenPixels.
// - The viewer shows an ordinary camera picture whole, for zoom: a picture
//   of up to ViewerPixels, or of up to ViewerPixelsPerByte pixels per byte
//   of its file, whichever is more. Camera JPEGs carry 2 to 4 pixels a byte
//   (a 24 MP JPEG of 6 to 12 MB) and raws less than one; 24 leaves room for
//   the most compressed of them, and a picture that claims more than its
//   bytes can honestly carry is shown reduced to the bound.

#include <QtGlobal>

namespace cv {
class Mat;
}

namespace picturebound {

constexpr qint64 ScreenPixels = 4'000'000;
constexpr qint64 ViewerPixels = 16'000'000;
constexpr qint64 ViewerPixelsPerByte = 24;

// The most pixels the viewer is handed of a file of `fileBytes`.
constexpr qint64 viewerPixels(qint64 fileBytes)
{
    return fileBytes > ViewerPixels / ViewerPixelsPerByte ? ViewerPixelsPerByte * fileBytes : ViewerPixels;
}

// The least JPEG reduction (1, 2, 4 or 8) that brings a `width` x `height`
// picture within `maxPixels` (8 when none does); 1 for a bound of 0.
int jpegReduction(int width, int height, qint64 maxPixels);

// Resizes `picture` in place, keeping its shape, to at most `maxPixels`
// (averaging the pixels each new one covers); a picture within it, or a
// bound of 0, is left as it is.
void fit(cv::Mat& picture, qint64 maxPixels);

} // namespace picturebound
