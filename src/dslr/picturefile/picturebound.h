#pragma once
// How large a picture the reader hands back to the program, by what it is
// for. The reader may take a file's whole size under its own memory limit,
// but what it hands back the program holds: a picture for a small screen
// comes at that screen's size, whatever the file declares. The reader
// reduces what goes past the bound before the pixels go into shared memory:
// a JPEG by decoding it reduced (1/2, 1/4, 1/8), any other picture by
// resizing it after its decode, there in the reader.
//
// The ghost picture and the ramping sample are looked at on a screen, at
// live-view size at most: ScreenPixels. The viewer has no such bound: it
// shows a camera's picture whole, for zoom, up to the largest sensors made
// (jpegcodec::MaxPixels holds every picture), and smaller only where the
// reader's memory does not hold it whole (readerrequests).

#include <QtGlobal>

namespace cv {
class Mat;
}

namespace picturebound {

constexpr qint64 ScreenPixels = 4'000'000;

// The least JPEG reduction (1, 2, 4 or 8) that brings a `width` x `height`
// picture within `maxPixels` (8 when none does); 1 for a bound of 0.
int jpegReduction(int width, int height, qint64 maxPixels);

// Resizes `picture` in place, keeping its shape, to at most `maxPixels`
// (averaging the pixels each new one covers); a picture within it, or a
// bound of 0, is left as it is.
void fit(cv::Mat& picture, qint64 maxPixels);

} // namespace picturebound
