#pragma once
// How often live view asks the camera for a frame. A camera makes new
// pictures at its own rate (often 25 or 30 a second) and answers a request
// in between with the picture it gave last time; asking much faster only
// fetches repeats, each costing a transfer and a comparison. The pacer
// counts, over windows of about a second (for a slow camera, ten of its
// pictures), how many answers brought a new picture, and asks a little
// faster than the camera was seen to make them (so a picture is never
// skipped: at most one new one appears between two requests). When every
// answer of a window was new the camera may make more than it was asked
// for, so the next window asks twice as often (never faster than the
// fastest tick) and measures afresh, unless the requests came late.

#include <QtGlobal>

class LvFetchPacer
{
public:
    // The fastest and the slowest the requests go.
    static constexpr int FastestMs = 20;
    static constexpr int SlowestMs = 250;
    // The length of a counting window; one that measures the camera's rate
    // goes on until it has seen MinPictures new pictures, and one in which
    // every answer was new until it has AllNewAnswers answers, at most
    // LongestWindowMs.
    static constexpr int WindowMs = 1000;
    static constexpr int MinPictures = 10;
    static constexpr int AllNewAnswers = 20;
    static constexpr int LongestWindowMs = 4000;
    // The request interval over the camera's picture interval: below 1, so
    // the requests keep ahead of the pictures.
    static constexpr double Lead = 0.8;
    // Requests a window apart on average by more than their interval times
    // this many tenths came late. Below 1 / Lead: at the pace of a steady
    // camera the requests bring a repeat now and then, so a long window in
    // which every answer was new had its requests late.
    static constexpr int LateTenths = 11;

    // Notes the answer to one request at `nowMs` (any steady clock) and
    // whether it brought a picture other than the one before. Returns the
    // interval for the next requests in ms.
    int noteAnswer(qint64 nowMs, bool newPicture);
    int intervalMs() const { return m_intervalMs; }
    // Starts again at the fastest rate, e.g. when live view restarts.
    void reset();

private:
    int m_intervalMs = FastestMs;
    qint64 m_windowStartMs = -1;
    int m_answers = 0;
    int m_newPictures = 0;
};
