#pragma once
// Closed outlines two pixels thick on an 8-bit 3-channel picture, pixel for
// pixel what cv::polylines(image, points, true, colour, 2, cv::LINE_8)
// draws, for the many short straight runs an edge's outline is made of.
//
// The library works out a filled quadrangle and a round end for every run,
// which for outlines of a few pixels a run costs more than the pixels. A
// run's pixels depend only on the step from its start to its end (the
// drawing is the same wherever it is moved by whole pixels), so the pixels
// of each short horizontal, vertical or diagonal step are asked of the
// library once and kept. A longer such run is the same pixels as short
// pieces of it laid end to end; runs in other directions, and runs that
// touch the picture's edge, are drawn by the library itself. An outline is
// the union of its runs drawn as lines, each with its round ends.

#include <opencv2/core.hpp>

#include <vector>

// Any other type of picture goes to cv::polylines.
void drawClosedOutline2(cv::Mat& image, const std::vector<cv::Point>& points, const cv::Scalar& colour);
