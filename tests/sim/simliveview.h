#pragma once
// The simulated camera's live-view pictures: JPEG frames of a chosen size at
// an offered rate (a new picture every 1/fps s, the same picture until then;
// fps 0: a new one for every request), encoded ahead on a thread of their
// own so a request only takes a finished frame. Each picture carries its
// number in a row of black and white blocks and has a brightness that
// changes from frame to frame; fixtures replace the picture with a gray
// level, a pure colour, a sharp edge or a checkerboard; named malformed
// modes spoil the next N frames.
//
// Thread-safe; it never calls back into the camera.

#include <QByteArray>
#include <QRgb>
#include <QMutex>
#include <QWaitCondition>

#include <QElapsedTimer>
#include <QMap>
#include <QThread>
#include <QVector>

namespace lqsim {

class SimLiveView
{
public:
    enum class Fixture { Pattern, Gray, Colour, Edge, Checkerboard };
    enum class Malformed {
        None,
        GarbageJpeg,  // JPEG start marker, then noise
        HalfJpeg,     // a good JPEG cut in half
        ShortPayload, // the payload ends before the JPEG offset
        Tiny,         // no payload at all: a 12-byte container
        // Information blocks that lie (the personality that writes the
        // block carries them out):
        ZeroShownWidth,  // the displayed width is 0
        ZeroShownHeight, // the displayed height is 0
        DetectionCount255, // 255 detection areas announced
        ShortBlock,      // the payload ends inside the information block
        Overclaiming,    // overclaimingJpeg() in place of the picture
    };

    struct Frame
    {
        QByteArray jpeg;
        int number = 0;
        Malformed malformed = Malformed::None;
    };

    // One request as the camera took it: when (ms on the camera's steady
    // clock) and the picture it brought.
    struct Request
    {
        qint64 atMs = 0;
        int number = 0;
    };

    // The number code: 16 bits, least significant first, after one marker
    // block that is always white; blocks of blockSide(width) pixels on row
    // blockSide, starting at column blockSide.
    static int blockSide(int width) { return width / 40; }
    // The pattern's brightness of picture n, also the level of its patch
    // (patchRect) that nothing else is drawn on.
    static int brightness(int number) { return 40 + (number * 23) % 160; }
    static void patchRect(int width, int height, int* x, int* y, int* w, int* h);
    // Reads the number from a decoded picture of 3 bytes per pixel (any
    // channel order); -1 when the marker is missing. `inverted` says that the
    // picture came back as its negative (the number is still read).
    static int readNumber(const uchar* pixels, int width, int height, int bytesPerLine, bool* inverted = nullptr);

    SimLiveView();
    ~SimLiveView();
    SimLiveView(const SimLiveView&) = delete;
    SimLiveView& operator=(const SimLiveView&) = delete;

    // A band of the marker colour along the top of every picture (off by
    // default), so a picture of the screen shows where the frame's first row
    // went: a view that draws it upside down has the band at the bottom.
    static QRgb markerColour() { return 0xFFFF00FF; }
    static int markerBandHeight(int width) { return qMax(2, blockSide(width) / 2); }
    void setMarkerBand(bool on);

    void setSize(int width, int height);
    int width() const;
    int height() const;
    // Pictures offered per second; 0: a new picture for every request.
    void setOfferedFps(double fps);
    void setFixture(Fixture fixture, int b = 128, int g = 128, int r = 128);
    // The next `frames` requests get this kind of frame.
    void setMalformed(Malformed kind, int frames);

    // The frame for a request (counted as served).
    Frame takeFrame();

    int framesServed() const;
    // Requests that brought a picture other than the one served before.
    int newPicturesServed() const;
    // Pictures offered that no request brought: a newer one was served
    // before anyone asked for them.
    int picturesSkipped() const;
    // Distinct pictures made available so far (at the offered rate, those
    // whose time has come since the first request).
    int framesOffered() const;
    // Requests that found their picture not encoded yet.
    int lateEncodes() const;
    // The requests from the `from`-th served on (the first MaxRecorded of
    // the camera's life are kept).
    QVector<Request> requestsFrom(int from) const;
    static constexpr int MaxRecorded = 100000;

    // A whole JPEG of 159 bytes whose frame header claims 14,000 x 14,000
    // pixels: a decoder that believes it needs gigabytes.
    static QByteArray overclaimingJpeg();

    // One picture as JPEG, as the encoder makes it (for tests and benches
    // that want the same bytes).
    QByteArray encode(int number) const;

private:
    struct Settings
    {
        int width = 640;
        int height = 424;
        Fixture fixture = Fixture::Pattern;
        bool markerBand = false;
        int b = 128, g = 128, r = 128;
        int generation = 0; // changes with every setting: encoded frames go
    };
    static QByteArray encodeWith(const Settings& s, int number);
    int currentNumber(); // under m_mutex
    void startEncoder();
    void encoderLoop();

    mutable QMutex m_mutex;
    QWaitCondition m_wake;
    QThread* m_encoder = nullptr;
    bool m_stop = false;
    Settings m_settings;
    double m_fps = 0.0;
    QElapsedTimer m_clock; // started by the first request at an offered rate
    int m_counter = 0;     // numbers handed out at fps 0
    int m_offeredBase = 0; // numbers before the clock started
    int m_wanted = 1;      // the encoder's next job
    QMap<int, QByteArray> m_ready;
    Malformed m_malformed = Malformed::None;
    int m_malformedLeft = 0;
    int m_served = 0;
    int m_newServed = 0;
    int m_skipped = 0;
    int m_lastServed = 0; // the number of the picture served last
    int m_late = 0;
    QElapsedTimer m_requestClock; // started with the camera
    QVector<Request> m_requests;
};

} // namespace lqsim
