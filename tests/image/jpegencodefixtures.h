#pragma once
// JPEGs laid out as cameras and editors write them, for the decoders' tests:
// any sampling of the colours, restart markers every so many units of
// blocks, baseline or progressive; and a colourful picture with sharp colour
// edges, where an inexact decode shows (stairs, fringes).

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace jpegencodefixtures {

struct Layout
{
    // The brightness's sampling factors; the colours' are 1 x 1. 0 x 0: a
    // grey picture.
    int h = 2;
    int v = 2;
    // Units of blocks between restart markers; 0 for none.
    int restartInterval = 0;
    bool progressive = false;
    int quality = 95;
};

inline QByteArray encode(const cv::Mat& bgr, const Layout& layout)
{
    const bool grey = layout.h == 0;
    cv::Mat input = bgr;
    if (grey)
        cv::cvtColor(bgr, input, cv::COLOR_BGR2GRAY);
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&c, &buffer, &length);
    c.image_width = JDIMENSION(input.cols);
    c.image_height = JDIMENSION(input.rows);
    c.input_components = grey ? 1 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, layout.quality, TRUE);
    if (!grey) {
        c.comp_info[0].h_samp_factor = layout.h;
        c.comp_info[0].v_samp_factor = layout.v;
        for (int i = 1; i < 3; ++i)
            c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    }
    if (layout.progressive)
        jpeg_simple_progression(&c);
    c.restart_interval = unsigned(layout.restartInterval);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = input.ptr<uchar>(int(c.next_scanline));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    const QByteArray bytes(reinterpret_cast<const char*>(buffer), int(length));
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return bytes;
}

// Saturated stripes and blocks of colour with hard edges, coloured letters,
// and a little grain so that the picture's data is not trivially small.
inline cv::Mat colourEdges(int width, int height, int seed = 1)
{
    cv::Mat img(height, width, CV_8UC3, cv::Scalar(40, 20, 10));
    const cv::Scalar colours[] = {{0, 0, 255}, {255, 0, 0}, {0, 255, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}};
    for (int x = 0, i = 0; x < width; x += 37, ++i)
        cv::rectangle(img, cv::Rect(x, 0, 13 + i % 7, height / 3), colours[i % 6], cv::FILLED);
    cv::RNG rng(quint64(seed) * 4099 + 7);
    for (int i = 0; i < 60; ++i) {
        const cv::Point at(rng.uniform(0, width), rng.uniform(height / 3, height));
        cv::rectangle(img, cv::Rect(at, cv::Size(rng.uniform(8, width / 6), rng.uniform(8, height / 6))),
                      colours[rng.uniform(0, 6)], cv::FILLED);
    }
    for (int y = height / 3 + 20; y < height; y += 90)
        cv::putText(img, "Focus 1:1 red on blue", cv::Point(10 + (y % 50), y), cv::FONT_HERSHEY_SIMPLEX, 1.3,
                    colours[(y / 90) % 6], 2, cv::LINE_8);
    cv::Mat grain(height, width, CV_8UC3);
    rng.fill(grain, cv::RNG::UNIFORM, 0, 12);
    img += grain;
    return img;
}

} // namespace jpegencodefixtures
