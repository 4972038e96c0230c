#pragma once
// The size of the program's thumbnails and the making of one from JPEG
// bytes, shared by the picture reader (thumbnails of files) and the program
// (the small thumbnails a connected camera sends).

#include <QSize>
#include <QString>
#include <QVector>

namespace cv {
class Mat;
}

namespace thumbnailsize {

// Largest size of a thumbnail; a picture of another shape keeps it within
// these (a portrait is at most Height high).
constexpr int Width = 160;
constexpr int Height = 120;

// A JPEG is decoded reduced to near thumbnail size while it decodes; other
// formats (the TIFF previews of some raw files, PNG, WebP) only whole. Such
// a preview of more pixels than this (some 50 MB of picture) is passed over
// for a smaller one or refused: a cheap first refusal before the reader's
// own limits.
constexpr qint64 MaxWholePreviewPixels = 16'000'000;

// Brings a picture larger than a thumbnail within Width x Height, its shape
// kept. Never throws for an 8-bit picture.
void fit(cv::Mat& picture);

// A thumbnail from JPEG bytes: decoded reduced to no less than thumbnail
// size, turned by `orientation` (jpegcodec's), and fitted. Never throws.
bool fromJpeg(const uchar* data, qint64 size, int orientation, cv::Mat& out, QString* error = nullptr);

// Which of a file's embedded previews (listed from the smallest up) becomes
// the thumbnail: the first that reaches thumbnail size in either direction,
// else the largest. -1 for an empty list.
int choosePreview(const QVector<QSize>& sizes);

} // namespace thumbnailsize
