#include "device/lvfetchpacer.h"

#include <algorithm>
#include <cmath>

int LvFetchPacer::noteAnswer(qint64 nowMs, bool newPicture)
{
    if (m_windowStartMs < 0) {
        m_windowStartMs = nowMs;
        m_answers = 0;
        m_newPictures = 0;
        return m_intervalMs;
    }
    ++m_answers;
    if (newPicture)
        ++m_newPictures;
    const qint64 elapsed = nowMs - m_windowStartMs;
    if (elapsed < WindowMs)
        return m_intervalMs;
    if (m_newPictures >= m_answers) {
        // Every answer new: the camera may be faster than the requests, or
        // the requests were late. Halving the pace finds a faster camera
        // within a few windows; jumping to the fastest tick made a steady
        // camera swing between that and its own rate, a request in two
        // fetching a repeat. Requests that came late (a busy machine, a
        // camera slow to answer) say nothing of the camera's rate: asking
        // more often would not bring them sooner, only add to the load, and
        // once the machine is free again the requests would come at several
        // a picture. So the pace is halved only when they kept it.
        //
        // A window's ends fall anywhere between two pictures, so n new
        // pictures in a row tell only that the camera made n-1 of them
        // within it; and the pace itself may be up to a tenth slower than
        // the lead promises (see below). From a few answers, all new is no
        // sign of a faster camera: seven requests of a 5 a second camera,
        // each 6 ms late, can all land on a new picture. So such a window
        // goes on until it has AllNewAnswers answers.
        if (m_answers < AllNewAnswers && elapsed < LongestWindowMs)
            return m_intervalMs;
        if (elapsed * 10 <= qint64(m_answers) * m_intervalMs * LateTenths)
            m_intervalMs = std::max(int(FastestMs), m_intervalMs / 2);
    } else if (m_newPictures > 0) {
        // A window's ends fall anywhere between two pictures, so its count
        // may be one short of the pictures the camera made in it: a tenth
        // of the count at most keeps the pace ahead by what the lead
        // promises less that tenth. A slow camera is counted for longer.
        if (m_newPictures < MinPictures && elapsed < LongestWindowMs)
            return m_intervalMs;
        const double pictureMs = double(elapsed) / m_newPictures;
        m_intervalMs = std::clamp(int(std::lround(pictureMs * Lead)), int(FastestMs), int(SlowestMs));
    }
    // No new picture at all (a still scene or a camera that stopped): the
    // rate stays as it was, so the next picture is seen as soon as before.
    m_windowStartMs = nowMs;
    m_answers = 0;
    m_newPictures = 0;
    return m_intervalMs;
}

void LvFetchPacer::reset()
{
    m_intervalMs = FastestMs;
    m_windowStartMs = -1;
    m_answers = 0;
    m_newPictures = 0;
}
